#pragma once
// 128-bit content hashes (XXH3): what incremental packing compares to tell
// whether an input or an atlas file is still what it was. Not cryptographic;
// they only need to notice edits, and to cost far less than reading the bytes.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace mq {

struct ContentHash {
    std::uint64_t low = 0, high = 0;
    bool operator==(const ContentHash &) const = default;
    // 32 hex digits.
    QString toHex() const;
    static bool fromHex(const QString &text, ContentHash &out);
};

ContentHash hashBytes(const void *data, std::size_t size);

// A hash built from several parts in order (each part's length counts, so
// "ab"+"c" differs from "a"+"bc").
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &) = delete;
    ContentHasher &operator=(const ContentHasher &) = delete;
    void add(const void *data, std::size_t size);
    void add(const QString &text);
    void add(std::int64_t value);
    void add(const ContentHash &h);
    ContentHash result() const;

private:
    void *m_state;
};

struct FileStamp;

// Hashes a regular file's bytes, streamed. size is its length in bytes.
// False, with error set, when it is not a regular file or cannot be read.
// stamp, when given, is the file's stamp taken before it was read, or
// invalid when there is none to trust.
bool hashFile(const QString &path, ContentHash &hash, std::int64_t &size, QString *error = nullptr,
              FileStamp *stamp = nullptr);

} // namespace mq

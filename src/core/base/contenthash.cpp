// Content hashes on XXH3-128.
#include "contenthash.h"
#include "inputfiles.h"
#include "threadlocal.h"

#include <QFile>
#include <QFileInfo>

#include <xxhash.h>

#include <algorithm>
#include <new>
#include <vector>

namespace mq {

QString ContentHash::toHex() const
{
    return QStringLiteral("%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 16, 16, QLatin1Char('0'));
}

bool ContentHash::fromHex(const QString &text, ContentHash &out)
{
    if (text.size() != 32)
        return false;
    bool okHigh = false, okLow = false;
    out.high = text.left(16).toULongLong(&okHigh, 16);
    out.low = text.mid(16).toULongLong(&okLow, 16);
    return okHigh && okLow;
}

ContentHash hashBytes(const void *data, std::size_t size)
{
    const XXH128_hash_t h = XXH3_128bits(data, size);
    return {h.low64, h.high64};
}

ContentHasher::ContentHasher() : m_state(XXH3_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH3_128bits_reset(static_cast<XXH3_state_t *>(m_state));
}

ContentHasher::~ContentHasher()
{
    XXH3_freeState(static_cast<XXH3_state_t *>(m_state));
}

void ContentHasher::add(const void *data, std::size_t size)
{
    add(std::int64_t(size));
    XXH3_128bits_update(static_cast<XXH3_state_t *>(m_state), data, size);
}

void ContentHasher::add(const QString &text)
{
    add(text.constData(), std::size_t(text.size()) * sizeof(QChar));
}

void ContentHasher::add(std::int64_t value)
{
    XXH3_128bits_update(static_cast<XXH3_state_t *>(m_state), &value, sizeof value);
}

void ContentHasher::add(const ContentHash &h)
{
    const std::uint64_t parts[2] = {h.low, h.high};
    XXH3_128bits_update(static_cast<XXH3_state_t *>(m_state), parts, sizeof parts);
}

ContentHash ContentHasher::result() const
{
    const XXH128_hash_t h = XXH3_128bits_digest(static_cast<XXH3_state_t *>(m_state));
    return {h.low64, h.high64};
}

namespace {

// Files are hashed in pieces of at most this: a buffer that stays in the
// cache, and few pages to fault in per thread.
constexpr qint64 kHashChunk = qint64(1) << 20;

// XXH3-128 over a file's pieces, its state freed however reading ends.
class PieceHasher {
public:
    PieceHasher() : m_state(XXH3_createState())
    {
        if (!m_state)
            throw std::bad_alloc();
        XXH3_128bits_reset(m_state);
    }
    ~PieceHasher() { XXH3_freeState(m_state); }
    PieceHasher(const PieceHasher &) = delete;
    PieceHasher &operator=(const PieceHasher &) = delete;
    void add(const char *data, std::size_t size) { XXH3_128bits_update(m_state, data, size); }
    ContentHash result() const
    {
        const XXH128_hash_t h = XXH3_128bits_digest(m_state);
        return {h.low64, h.high64};
    }

private:
    XXH3_state_t *m_state;
};

// The quick way of hashFile (see openRegularQuickly): false when it cannot
// hash the file as stat gave it, and the usual way, which says what is
// wrong, takes over.
bool hashQuickly(const QString &path, ContentHash &hash, std::int64_t &size, std::vector<char> &buffer,
                 FileStamp *stamp)
{
    std::filebuf file;
    qint64 expected = 0;
    if (!openRegularQuickly(path, file, expected, stamp))
        return false;
    const std::size_t want = std::size_t(std::clamp<qint64>(expected, 1, kHashChunk));
    if (buffer.size() < want)
        buffer.resize(want);
    size = 0;
    std::streamsize n = file.sgetn(buffer.data(), std::streamsize(want));
    if (n >= expected) {
        // Most files: one read, hashed in one go.
        const XXH128_hash_t h = XXH3_128bits(buffer.data(), std::size_t(n));
        hash = {h.low64, h.high64};
        size = n;
        return true;
    }
    PieceHasher hasher;
    bool whole = true;
    for (;;) {
        hasher.add(buffer.data(), std::size_t(n));
        size += n;
        if (size >= expected)
            break;
        if (n < std::streamsize(want)) {
            whole = false; // cut short: an error, or the file shrank
            break;
        }
        n = file.sgetn(buffer.data(), std::streamsize(want));
    }
    hash = hasher.result();
    return whole;
}

} // namespace

bool hashFile(const QString &path, ContentHash &hash, std::int64_t &size, QString *error, FileStamp *stamp)
{
    MQ_THREAD_LOCAL(std::vector<char>, buffer);
    if (hashQuickly(path, hash, size, buffer, stamp))
        return true;
    size = 0;
    if (stamp)
        *stamp = FileStamp();
    // One stat, checked before opening: a FIFO would block the open, a
    // device never ends. Tens of thousands of files are hashed per pack, so
    // each costs as few system calls as can be.
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (error)
            *error = info.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // Read as the size stat gave, in one call for most files: a file that
    // changed since then hashes differently all the same.
    const std::size_t want = std::size_t(std::clamp<qint64>(info.size(), 1, kHashChunk));
    if (buffer.size() < want)
        buffer.resize(want);
    PieceHasher hasher;
    bool ok = true;
    for (;;) {
        const qint64 n = f.read(buffer.data(), qint64(want));
        if (n < 0) {
            ok = false;
            if (error)
                *error = f.errorString();
            break;
        }
        hasher.add(buffer.data(), std::size_t(n));
        size += n;
        if (n < qint64(want) || size >= info.size())
            break;
    }
    hash = hasher.result();
    return ok;
}

} // namespace mq

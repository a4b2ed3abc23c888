#pragma once
// What each input file of the last pack held, by its stamp: a file that is
// still the same file (device and inode) with the size, modification time
// and change time it had when its bytes were hashed is taken at that hash
// without being read again. Only stamps that had settled before the hashing
// are kept (see settledBefore), so a write in the same timestamp tick as the
// read can never hide, and only those of file systems that keep a true
// change time (see changetimetrust.h): on a FAT stick a repaint can keep
// every other part of the stamp.
//
// Kept in the output folder beside the pack manifest. It is only a shortcut:
// a missing or damaged file means every input is read again, never a wrong
// atlas. A pack reads it whole before it starts, so it is a flat binary
// table, not JSON: thirty thousand entries load in a millisecond instead of
// tens of them.

#include "contenthash.h"
#include "inputfiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace mq {

class InputStamps {
public:
    // What a path is known by (a hash of its UTF-8 bytes); worth taking
    // once per file, on the thread that stamps it.
    static ContentHash keyOf(const QString &path);
    // The hash of the file when the stamp recorded for it is stamp. Stamps
    // read from a file are sorted, so several threads may look them up at
    // once; after put(), the first lookup sorts them.
    const ContentHash *find(const ContentHash &key, const FileStamp &stamp) const;
    // Records what the file held; a stamp that is not valid is not kept. A
    // file put twice keeps the later.
    void put(const ContentHash &key, const FileStamp &stamp, const ContentHash &hash);
    std::size_t size() const { return m_entries.size(); }
    bool operator==(const InputStamps &other) const;

    QByteArray toBytes() const;
    // Replaces the entries with those of bytes; false (and no entries) when
    // they cannot be read, fault saying why, or when they are an older
    // version's, fault left alone.
    bool fromBytes(const QByteArray &bytes, QString *fault);

private:
    // Files are known by the 128-bit hash of their path's UTF-8 bytes: the
    // same hash that tells their contents apart.
    struct Entry {
        ContentHash path;
        FileStamp stamp;
        ContentHash hash;
    };
    // Sorted by path, one entry per path, before any lookup.
    void settle() const;

    mutable std::vector<Entry> m_entries;
    mutable bool m_sorted = true;
};

// "<outputDir>/.mothquill-pack-stamps"
QString inputStampsPath(const QString &outputDir);

// Reads the stamps kept in outputDir. A missing or outdated file gives none
// and no fault; a damaged one gives none and fault reads after the file's
// name.
InputStamps readInputStamps(const QString &outputDir, QString *fault);

} // namespace mq

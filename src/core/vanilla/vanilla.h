#pragma once
// The vanilla record: every sprite path of an untouched dump with its
// fingerprint, and what each loaded sprite is against it (untouched, edited,
// missing, unreadable, new). A cache keyed by file size and modification time
// lets the window ask again and again without decoding again.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "spritehandler.h"

#include <cstdint>
#include <functional>

namespace mq {

namespace vanilla {

enum class State : std::uint8_t { Untouched, Edited, Missing, Unreadable, New };

// "untouched", "edited", "missing", "unreadable", "new"
QString stateName(State state);

// "~/Mothquill Creator/vanilla.json"
QString defaultRecordPath();

// A record holds a path and a fingerprint per untouched sprite, about 60
// bytes a row; this allows some two million rows.
inline constexpr qint64 kMaxRecordBytes = qint64(128) << 20;
// The cache file holds a little more per sprite than the record.
inline constexpr qint64 kMaxCacheBytes = qint64(256) << 20;

struct Record {
    QHash<QString, std::int64_t> fingerprints;
    bool contains(const QString &path) const { return fingerprints.contains(path); }
};

// Reads a record in file order; the first entry of a path counts. Entries
// whose value is not a fingerprint text are skipped and named in problems.
// False, with fault reading after the path ("does not exist", ...), when the
// file as a whole cannot be used.
bool readRecord(const QString &path, Record &out, QStringList &problems, QString *fault);

class FingerprintCache;

// The record of the loaded sprite table: each distinct path once, in table
// order, "path": "fingerprint text". Files that cannot be read are left out
// and named in problems. entries gets the number of paths written.
// With a cache, every file is still read, and the cache learns each one.
// read, when given, gets every fingerprint read, for buildDuplicatesTable.
QByteArray buildRecord(QStringList &problems, int *entries = nullptr, FingerprintCache *learn = nullptr,
                       spriteHandler::DistinctFingerprints *read = nullptr);

// A sprite's file and region, as the metadata gives them.
struct SpriteRef {
    QString path; // relative
    int xr = 0, yr = 0, w = 0, h = 0;
};
SpriteRef tableSprite(int row);
// The first row of each distinct path, in table order.
QList<int> distinctPathRows();

// Remembers each file's fingerprint with the file's size, modification time
// and region; a file whose size or time moved is read again.
class FingerprintCache {
public:
    // False when the file cannot be read (error says why); missing is set
    // when it does not exist at all. reread decodes even a known file.
    bool fingerprint(const SpriteRef &sprite, std::int64_t &value, bool *missing = nullptr, QString *error = nullptr,
                     bool reread = false);
    // What fingerprint() gives for one file: the value, whether it could be
    // read, whether it is gone, and why not.
    struct Answer {
        std::int64_t value = 0;
        bool readable = false;
        bool missing = false;
        QString error;
    };
    // fingerprint() for every sprite, answers in the order given, with the
    // file work on every core: the stamps, the decodes of the files the cache
    // does not hold as they are now, and each decoded file's second stamp.
    QList<Answer> fingerprintAll(const QList<SpriteRef> &sprites);
    // Fingerprints, on every core, the files the cache does not hold as they
    // are now, so that the fingerprint calls after it find them all.
    void readAhead(const QList<SpriteRef> &sprites) { fingerprintAll(sprites); }
    // A file's size and modification time (the file system's own ticks).
    struct Stamp {
        qint64 size = -1;
        qint64 mtime = 0;
        bool operator==(const Stamp &) const = default;
    };
    // The file's stamp as it is now; false when it is gone or no regular file.
    static bool stampOf(const SpriteRef &sprite, Stamp &stamp);
    // Takes a fingerprint read elsewhere from the file as it was at `before`,
    // taken before the decode. A file whose stamp moved since was rewritten
    // during the decode: what was read may be neither version, so the entry
    // is dropped and the next ask reads the file again.
    void learn(const SpriteRef &sprite, const Stamp &before, std::int64_t value, bool readable, const QString &error);
    // Test seam: called after each decode, before the file is stamped again.
    void setAfterDecode(std::function<void(const QString &full)> hook) { m_afterDecode = std::move(hook); }
    void clear();
    qsizetype size() const { return m_entries.size(); }
    // Number of files decoded (or learnt) since the cache was made.
    qsizetype decodes() const { return m_decodes; }
    // True when entries changed since the last load or save.
    bool changed() const { return m_changed; }

    // fingerprintcache.json in the desktop's cache folder (CacheLocation):
    // kept between runs so that only files changed since are decoded again.
    // A cache left in "~/Mothquill Creator" by earlier versions is moved there.
    static QString defaultPath();
    // Replaces the entries with the file's; a file that cannot be used leaves
    // the cache empty (fault says why; a missing file is no fault).
    bool load(const QString &path, QString *fault);
    // Writes the readable entries, creating the folder; unreadable files are
    // read again next time.
    bool save(const QString &path, QString *error);

private:
    struct Entry {
        qint64 size = -1;
        qint64 mtime = 0;
        int xr = 0, yr = 0, w = 0, h = 0;
        std::int64_t value = 0;
        bool readable = false;
        QString error;
    };
    // The file's size and time; false (the entry forgotten) when it is gone or
    // no regular file.
    bool stamp(const QString &full, qint64 &size, qint64 &mtime, bool *missing, QString *error);
    void store(const QString &full, const SpriteRef &sprite, qint64 size, qint64 mtime, Entry e);
    // Stores e under `before` when the file still has that stamp; otherwise
    // forgets the file. Called after decoding it.
    void storeIfUnchanged(const QString &full, const SpriteRef &sprite, const Stamp &before, Entry e);

    QHash<QString, Entry> m_entries; // by full path
    qsizetype m_decodes = 0;
    bool m_changed = false;
    std::function<void(const QString &)> m_afterDecode;
};

// The state of one sprite against the record. With no cache the file is
// always read. error says why a file could not be read.
State check(const SpriteRef &sprite, const Record &record, FingerprintCache *cache = nullptr, QString *error = nullptr);
// The state of the sprite at path, from what the cache answered for it.
State stateOf(const QString &path, const FingerprintCache::Answer &answer, const Record &record);

struct CategoryCount {
    QString category;
    int total = 0;
    int edited = 0;
    int missing = 0;
    int unreadable = 0;
    int added = 0; // sprites not in the record
};

// "Knight Main: 12 edited, 0 missing of 2,403", with ", N new" and
// ", N unreadable" before " of" when there are any.
QString categoryLine(const CategoryCount &count);
// Thousands grouped with ",": 2403 -> "2,403".
QString groupedNumber(qint64 n);

// Every row of the loaded sprite table checked, each distinct path once.
struct TableStatus {
    QList<State> rowState;           // one per table row
    QList<int> reportRows;           // first row of each path that is not untouched, in table order
    QStringList problems;            // unreadable files, one line each
    QList<CategoryCount> categories; // in category map order, categories with rows only
    bool complete() const;           // every file could be read
};
TableStatus checkTable(const Record &record, FingerprintCache *cache = nullptr);

// An edited-only pack: disables every enabled category of the map with no
// edited, new, missing or unreadable sprite (a missing or unreadable one may
// be a repaint cut short, so its category is packed) and returns their names
// in map order.
QStringList disableUnchangedCategories(const TableStatus &status);


} // namespace vanilla

} // namespace mq

#pragma once
// The untouched copy: every sprite file of the vanilla record kept as it was
// recorded, in "<user folder>/untouched", so a repaint can be compared with
// the untouched frame and reverted to it. Files are kept under their
// relative paths, as the record keys them, and each is cloned where the file
// system shares blocks (copy-on-write) and copied elsewhere.
//
// A file counts only once the copy on disk has the record's fingerprint. The
// manifest, which lists every such file with its size and content hash, is
// removed before a copy starts and written last: a copy cut short has none
// and is never taken for complete. Two copies at once are kept apart by a
// lock in the folder. A revert checks the kept bytes against the manifest,
// backs up the file it replaces as every action does, then writes through
// the atomic path, so Undo and `mothquill restore` bring the repaint back.

#include "contenthash.h"
#include "vanilla.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace mq {

// "<home>/Mothquill Creator/untouched"
QString defaultUntouchedFolder();

struct UntouchedFile {
    std::int64_t fingerprint = 0;
    qint64 size = 0;
    ContentHash hash;
};

struct UntouchedCopy {
    QString folder;
    QString basePath; // the dump it was made from
    QString created;
    QHash<QString, UntouchedFile> files; // by relative path with "/" separators
    // Where the kept file of relativePath is ("" when it is not kept).
    QString filePath(const QString &relativePath) const;
};

// The manifest of the copy in folder. With a record, only files whose
// fingerprint the record still gives are kept (a record built again since
// may call other pixels untouched). False, with fault saying why, when
// there is no complete copy.
bool openUntouchedCopy(const QString &folder, const vanilla::Record *record, UntouchedCopy &out, QString *fault);

// What copying the sprites would take, before anything is written: their
// files' sizes (each file once; missing ones count nothing).
qint64 untouchedCopyBytes(const QString &basePath, const QList<vanilla::SpriteRef> &sprites);
// "12.3 MB"
QString megabytes(qint64 bytes);

struct UntouchedCopyOptions {
    QString folder;                    // defaultUntouchedFolder() for the user's own
    QString basePath;                  // the dump's base path
    QList<vanilla::SpriteRef> sprites; // each file once, as the record holds them
    vanilla::Record record;            // the fingerprints each copy must have
    const std::atomic<bool> *cancelled = nullptr;
    // After each file, in order, on the calling thread (the files themselves
    // are copied on every core).
    std::function<void(int done, int total)> progress;
    int lockWaitMs = 10 * 1000;
};

struct UntouchedCopyReport {
    bool complete = false; // the manifest is written; problems name what it lacks
    int files = 0;         // files kept and verified
    int cloned = 0;        // of those, the clones
    qint64 bytes = 0;
    QStringList problems; // files left out, one line each
    QString fault;        // why there is no copy at all
};

UntouchedCopyReport makeUntouchedCopy(const UntouchedCopyOptions &options);

struct RevertOptions {
    QString folder;                                         // the copy's folder
    QString basePath;                                       // the dump whose files are reverted
    QStringList paths;                                      // full paths of sprite files in it
    const vanilla::Record *record = nullptr;                // when given, the copy must agree with it
    QString action = QStringLiteral("Revert to Untouched"); // named in the backup's manifest
};

struct RevertReport {
    QStringList reverted;  // full paths put back
    QStringList unchanged; // full paths already byte for byte untouched
    QStringList problems;  // one line each, naming the file
    QString backupFolder;  // where the replaced files were kept, "" when none
    bool ok() const { return problems.isEmpty(); }
};

RevertReport revertToUntouched(const RevertOptions &options);

} // namespace mq

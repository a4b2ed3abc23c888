// The untouched copy: making it, reading its manifest, reverting from it.
#include "untouchedcopy.h"
#include "vanillashared.h"

#include "atomicwrite.h"
#include "backups.h"
#include "image.h"
#include "inputfiles.h"
#include "jsonfile.h"
#include "jsontext.h"
#include "parallel.h"
#include "spritehandler.h"
#include "userfolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSysInfo>

#include <simdjson.h>

#include <vector>

namespace mq {
namespace {

// The manifest and the lock sit beside the "files" folder, not in it, so no sprite's relative path
// can collide with either of them.
const QString kManifest = QStringLiteral("manifest.json");
const QString kFiles = QStringLiteral("files");
const QString kLock = QStringLiteral(".lock");
// A copy of tens of thousands of files takes minutes; a lock older than this
// is left by a process that hung or died on another machine.
constexpr int kStaleLockMs = 30 * 60 * 1000;

// Turns every backslash on every platform, which QDir::fromNativeSeparators would not do outside
// Windows. Manifest keys and the keys of UntouchedCopy::files are in this form, so a path must
// pass through here before it is looked up.
QString slashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Meant to be called straight after a failed tryLock, since it reads the error that call left in
// the lock.
QString lockFault(const QLockFile &lock, const QString &file)
{
    qint64 pid = 0;
    QString host, app;
    // LockFailedError means that someone else holds the lock. With other errors there is no holder
    // to name.
    if (lock.error() != QLockFile::LockFailedError)
        return QStringLiteral("%1 cannot be written").arg(native(file));
    if (!lock.getLockInfo(&pid, &host, &app))
        return QStringLiteral("%1: not a lock file: remove it").arg(native(file));
    QString holder = QStringLiteral("process %1").arg(pid);
    if (!app.isEmpty())
        holder += QStringLiteral(" (%1)").arg(app);
    // The host is named only when it is another machine, where the process number would mean
    // nothing to the user here.
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        holder += QStringLiteral(" on %1").arg(host);
    return QStringLiteral("%1 is held by %2; try again once it has finished, or end it").arg(native(file), holder);
}

// Writes the entries in the sequence of order, because QHash iterates in no stable one. Each path
// in order must also be a key of files: the const lookup gives a default entry for a missing key,
// which would be written as if it were real.
QByteArray manifestBytes(const QString &basePath, const QList<QString> &order,
                         const QHash<QString, UntouchedFile> &files)
{
    QByteArray json = "{\n  \"basePath\": " + jsonString(basePath) + ",\n  \"created\": "
                      + jsonString(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) + ",\n  \"files\": {";
    bool first = true;
    for (const QString &rel : order) {
        const UntouchedFile &f = files[rel];
        json += first ? "\n    " : ",\n    ";
        first = false;
        // The fingerprint is written as a string so that JSON readers that hold numbers as doubles
        // cannot round its 64 bits. openUntouchedCopy expects a string here and a plain integer
        // for the size.
        json += jsonString(rel) + ": {\"fingerprint\": \"" + QByteArray::number(qlonglong(f.fingerprint))
                + "\", \"size\": " + QByteArray::number(f.size) + ", \"hash\": \"" + f.hash.toHex().toLatin1() + "\"}";
    }
    json += first ? "}\n}\n" : "\n  }\n}\n";
    return json;
}

} // namespace

QString defaultUntouchedFolder()
{
    return userDataDir() + QStringLiteral("/untouched");
}

// Answers from the loaded manifest alone and does not look at the disk, so the file named may have
// been changed or deleted since.
QString UntouchedCopy::filePath(const QString &relativePath) const
{
    const QString rel = slashes(relativePath);
    if (!files.contains(rel))
        return QString();
    return folder + QLatin1Char('/') + kFiles + QLatin1Char('/') + rel;
}

QString megabytes(qint64 bytes)
{
    // Rounded up, so a small dump never reads as "0.0 MB".
    const qint64 tenths = (bytes + 104857) / 104858;
    // The divisor is a tenth of 1048576 bytes, rounded up. One byte gives (1 + 104857) / 104858 =
    // 1 tenth, "0.1 MB"; 1048576 bytes give 10 tenths, "1.0 MB"; only zero bytes read as "0.0 MB".
    return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

qint64 untouchedCopyBytes(const QString &basePath, const QList<vanilla::SpriteRef> &sprites)
{
    qint64 total = 0;
    for (const vanilla::SpriteRef &s : sprites) {
        FileStamp stamp;
        if (stampOf(basePath + QLatin1Char('/') + slashes(s.path), stamp))
            total += stamp.size;
    }
    return total;
}

// A broken manifest fails the call, but a broken entry is only skipped, so success may still leave
// out.files short or empty. fault is written without a null check and must point to a string.
bool openUntouchedCopy(const QString &folder, const vanilla::Record *record, UntouchedCopy &out, QString *fault)
{
    // Cleared first, so a failed call never leaves the files of an earlier copy in out.
    out = UntouchedCopy();
    out.folder = folder;
    const QString manifest = folder + QLatin1Char('/') + kManifest;
    if (!isRegularFile(manifest)) {
        *fault = QStringLiteral("no untouched copy is kept in %1").arg(native(folder));
        return false;
    }
    // The parser owns the memory that obj and the string views point into, so it has to outlive
    // them. What is kept in out is converted to QString first.
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    QString why;
    if (!readJsonObject(parser, manifest, obj, &why)) {
        *fault = QStringLiteral("%1 %2").arg(native(manifest), why);
        return false;
    }
    std::string_view text;
    // get() returns an error code, so "!" means success. basePath and created are optional and
    // stay empty when missing, whereas a missing "files" object is a fault.
    if (!obj["basePath"].get_string().get(text))
        out.basePath = vanilla::detail::qs(text);
    if (!obj["created"].get_string().get(text))
        out.created = vanilla::detail::qs(text);
    simdjson::dom::object files;
    if (obj["files"].get_object().get(files)) {
        *fault = QStringLiteral("%1 lists no files").arg(native(manifest));
        return false;
    }
    // The record's paths as the copy keeps them.
    QHash<QString, std::int64_t> recorded;
    if (record) {
        recorded.reserve(record->fingerprints.size());
        for (auto it = record->fingerprints.cbegin(); it != record->fingerprints.cend(); ++it)
            recorded.insert(slashes(it.key()), it.value());
    }
    out.files.reserve(qsizetype(files.size()));
    for (auto field : files) {
        const QString rel = vanilla::detail::qs(field.key);
        simdjson::dom::object entry;
        std::string_view fp, hash;
        std::int64_t size = -1;
        UntouchedFile f;
        // Each get() here is true on error, so the first bad part skips the entry. A key with a
        // backslash is refused because lookups use "/" and would never find it.
        if (!isSafeRelativePath(rel) || rel.contains(QLatin1Char('\\')) || field.value.get_object().get(entry)
            || entry["fingerprint"].get_string().get(fp) || entry["size"].get_int64().get(size)
            || entry["hash"].get_string().get(hash) || size < 0
            || !vanilla::detail::parseFingerprintText(vanilla::detail::qs(fp), f.fingerprint)
            || !ContentHash::fromHex(vanilla::detail::qs(hash), f.hash))
            continue;
        f.size = size;
        // A path the record lacks yields kUnreadableFingerprint, which makeUntouchedCopy never
        // keeps, so its entry is dropped like one whose fingerprint has changed.
        if (record && recorded.value(rel, spriteHandler::kUnreadableFingerprint) != f.fingerprint)
            continue;
        out.files.insert(rel, f);
    }
    return true;
}

// Works in a fixed order: lock, remove the old manifest, make the folders, copy and check in
// parallel, write the new manifest. Files that fail are listed in problems and do not stop the
// rest, so complete can be true with problems present. fault is set only when the run ends without
// a manifest.
UntouchedCopyReport makeUntouchedCopy(const UntouchedCopyOptions &options)
{
    UntouchedCopyReport report;
    const QString folder = options.folder;
    if (!QDir().mkpath(folder)) {
        report.fault = QStringLiteral("%1: the folder cannot be created").arg(native(folder));
        return report;
    }
    // Held for the whole copy: a second one would write the manifest of
    // files the first is still replacing.
    const QString lockPath = folder + QLatin1Char('/') + kLock;
    QLockFile lock(lockPath);
    // QLockFile's default of 30 seconds would let a second run take over the lock while a long
    // copy is still going. The lock is released when it goes out of scope, on every return below.
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(options.lockWaitMs)) {
        report.fault = lockFault(lock, lockPath);
        return report;
    }
    // Gone before the first file changes, so a copy cut short is never complete.
    const QString manifest = folder + QLatin1Char('/') + kManifest;
    if (QFileInfo::exists(manifest) && !QFile::remove(manifest)) {
        report.fault = QStringLiteral("%1 cannot be replaced").arg(native(manifest));
        return report;
    }

    // Each file once, whatever separators the metadata used.
    QList<int> unique;
    {
        QSet<QString> seen;
        // Holds indices into options.sprites, and the first spelling wins: of "ui\a.png" and
        // "ui/a.png" only the earlier is copied, so two workers never write the same target.
        for (int k = 0; k < int(options.sprites.size()); ++k)
            if (!seen.contains(slashes(options.sprites[k].path))) {
                seen.insert(slashes(options.sprites[k].path));
                unique << k;
            }
    }
    // Folders are made here, one after the other: on Windows two threads
    // making the same folder at once may both fail.
    QSet<QString> noFolder;
    {
        QSet<QString> made;
        for (const int k : std::as_const(unique)) {
            const QString rel = slashes(options.sprites[k].path);
            // Skipped so that no folder is made outside the copy; copyOne reports the path as a
            // problem later.
            if (!isSafeRelativePath(rel))
                continue;
            // Built exactly as targetDir in copyOne, since that string is looked up in noFolder.
            const QString dir = QFileInfo(folder + QLatin1Char('/') + kFiles + QLatin1Char('/') + rel).absolutePath();
            if (made.contains(dir) || noFolder.contains(dir))
                continue;
            if (QDir().mkpath(dir))
                made.insert(dir);
            else
                noFolder.insert(dir);
        }
    }
    // Without a cancelled flag this is always false and the copy runs to its end.
    const auto stopped = [&] { return options.cancelled && *options.cancelled; };
    // One file's copy and check, on a worker: most of it is waiting for the
    // disk to sync, so every core keeps a file in flight.
    struct Result {
        UntouchedFile file;
        bool kept = false, cloned = false;
        QString problem;
    };
    const auto copyOne = [&](const vanilla::SpriteRef &s, Result &r) {
        // Slots are used again for later files, so what an earlier file left must be wiped.
        r = Result();
        const QString rel = slashes(s.path);
        const QString source = options.basePath + QLatin1Char('/') + rel;
        const auto leaveOut = [&](const QString &why) {
            r.problem = QStringLiteral("%1: not kept (%2)").arg(native(source), why);
        };
        // Looked up with the path as the sprite spells it, not the "/" form, because the record is
        // keyed that way.
        const std::int64_t want = options.record.fingerprints.value(s.path, spriteHandler::kUnreadableFingerprint);
        if (!isSafeRelativePath(rel))
            return leaveOut(QStringLiteral("its path leads outside the dump"));
        if (want == spriteHandler::kUnreadableFingerprint)
            return leaveOut(QStringLiteral("it is not in the vanilla record"));
        const QString target = folder + QLatin1Char('/') + kFiles + QLatin1Char('/') + rel;
        const QString targetDir = QFileInfo(target).absolutePath();
        QString error;
        if (noFolder.contains(targetDir))
            return leaveOut(QStringLiteral("the folder %1 cannot be created").arg(native(targetDir)));
        if (!copyFileAtomic(source, qint64(kMaxDecodedBytes), target, &r.cloned, &error))
            return leaveOut(error);
        // What is on disk now is what counts, not what was read.
        std::int64_t size = 0;
        // The fingerprint ties the copy to the record. The hash and size are for
        // revertToUntouched, which can then check the kept bytes without decoding the image.
        if (!spriteHandler::fileFingerprint(target, s.xr, s.yr, s.w, s.h, r.file.fingerprint, &error)
            || !hashFile(target, r.file.hash, size, &error)) {
            QFile::remove(target);
            return leaveOut(QStringLiteral("the copy cannot be read back: %1").arg(error));
        }
        if (r.file.fingerprint != want) {
            QFile::remove(target);
            return leaveOut(QStringLiteral("it differs from the vanilla record"));
        }
        r.file.size = size;
        r.kept = true;
    };

    // Filled only in the second callback below, which runs in order on the calling thread, so
    // neither these nor report need a lock.
    QHash<QString, UntouchedFile> kept;
    QList<QString> order;
    const int total = int(unique.size());
    std::vector<Result> results(256);
    orderedParallel(
        total, coreCount(), int(results.size()),
        [&](int k, int slot) {
            if (!stopped())
                copyOne(options.sprites[unique[k]], results[std::size_t(slot)]);
        },
        [&](int k, int slot) {
            const Result &r = results[std::size_t(slot)];
            // Tested before the result is used, because a worker that saw the flag left its slot
            // unfilled or holding another file's result. This relies on the flag staying set once
            // it is set.
            if (stopped())
                return;
            if (r.kept) {
                const QString rel = slashes(options.sprites[unique[k]].path);
                kept.insert(rel, r.file);
                order << rel;
                ++report.files;
                report.cloned += r.cloned ? 1 : 0;
                report.bytes += r.file.size;
            } else {
                report.problems << r.problem;
            }
            // Counts files dealt with, including those left out, so progress reaches total even
            // when some have problems.
            if (options.progress)
                options.progress(k + 1, total);
        });
    // Files already copied stay on disk, but without a manifest openUntouchedCopy will not accept
    // them.
    if (stopped()) {
        report.fault = QStringLiteral("cancelled");
        return report;
    }
    QString error;
    if (!writeFileAtomic(manifest, manifestBytes(options.basePath, order, kept), &error)) {
        report.fault = QStringLiteral("%1: not written (%2)").arg(native(manifest), error);
        return report;
    }
    report.complete = true;
    return report;
}

// Takes each path on its own: a problem is noted and the loop goes on, so files reverted before it
// stay reverted. Every check, and the backup, comes before the write.
RevertReport revertToUntouched(const RevertOptions &options)
{
    RevertReport report;
    UntouchedCopy copy;
    QString fault;
    if (!openUntouchedCopy(options.folder, options.record, copy, &fault)) {
        report.problems << fault;
        return report;
    }
    const QString base = QDir::cleanPath(QFileInfo(options.basePath).absoluteFilePath());
    {
        // The block ends the action before lastAction() is asked for its folder below.
        const backups::Action action(options.action);
        for (const QString &given : options.paths) {
            const QString full = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
            const QString shown = native(full);
            // The added "/" keeps siblings out: with base "/d/dump", "/d/dump2/a.png" is refused,
            // while "/d/dump/ui/a.png" passes and gives the relative path "ui/a.png".
            if (options.basePath.isEmpty() || !full.startsWith(base + QLatin1Char('/'))) {
                report.problems << QStringLiteral("%1: not in the dump's root folders (%2)").arg(shown, native(base));
                continue;
            }
            const QString rel = full.mid(base.size() + 1);
            // The match is exact, so a path that differs only in letter case counts as not kept.
            const auto entry = copy.files.constFind(rel);
            if (entry == copy.files.cend()) {
                report.problems << QStringLiteral("%1: not in the untouched copy").arg(shown);
                continue;
            }
            if (!staysInsideRoot(base, rel, &fault)) {
                report.problems << QStringLiteral("%1 %2").arg(shown, fault);
                continue;
            }
            // The kept bytes must be the ones the copy verified.
            QByteArray bytes;
            const QString keptPath = copy.filePath(rel);
            if (!readRegularFile(keptPath, entry->size, bytes, &fault)) {
                report.problems << QStringLiteral("%1: its untouched copy %2 %3").arg(shown, native(keptPath), fault);
                continue;
            }
            if (bytes.size() != entry->size || hashBytes(bytes.constData(), std::size_t(bytes.size())) != entry->hash) {
                report.problems << QStringLiteral(
                                       "%1: its untouched copy %2 has changed since it was kept; not reverted")
                                       .arg(shown, native(keptPath));
                continue;
            }
            // A file that is gone passes this test and can be put back; a folder or other object
            // in its place is left alone.
            if (QFileInfo::exists(full) && !isRegularFile(full)) {
                report.problems << QStringLiteral("%1: is not a regular file; not reverted").arg(shown);
                continue;
            }
            QByteArray now;
            // A current file that cannot be read does not end the revert; it goes on to the backup
            // step. An identical one is neither backed up nor written.
            if (readRegularFile(full, qint64(kMaxDecodedBytes), now, &fault) && now == bytes) {
                report.unchanged << full;
                continue;
            }
            QString error;
            // Without a backup the repaint would be lost for good, so a failure here leaves the
            // file as it is.
            if (!backups::keep(base, rel, &error)) {
                report.problems
                    << QStringLiteral("%1: not reverted, as its backup could not be written (%2)").arg(shown, error);
                continue;
            }
            if (!writeFileAtomic(full, bytes, &error)) {
                report.problems << QStringLiteral("%1: not written (%2)").arg(shown, error);
                continue;
            }
            backups::noteRewritten();
            report.reverted << full;
        }
    }
    report.backupFolder = backups::lastAction().folder;
    return report;
}

} // namespace mq

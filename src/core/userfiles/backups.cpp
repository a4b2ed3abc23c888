// Backups of sprite files before they are rewritten, and putting them back.
#include "backups.h"

#include "atomicwrite.h"
#include "backupclaims.h"
#include "counted.h"
#include "image.h"
#include "inputfiles.h"
#include "jsonfile.h"
#include "userfolders.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>

#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace mq {

namespace backups {
namespace {

const QString kManifest = QStringLiteral(".backup.json");
const QString kLockFile = QStringLiteral(".lock");
// A folder being made: ".partial-<ms since the epoch>-<random>". Only ours are
// named so, and only those older than an hour are removed: a younger one may
// belong to an action still running in another process.
const QString kPartialPrefix = QStringLiteral(".partial-");
constexpr qint64 kPartialMaxAgeMs = qint64(3600) * 1000;
// A backup of 6,000 files is removed in a few seconds; a lock older than
// this is left over from a process that hung or died on another machine.
constexpr int kStaleLockMs = 10 * 60 * 1000;
// Manifests written before counts were recorded: files are counted, this far.
constexpr int kMaxCounted = 1000000;

// Copies may run on worker threads; one lock keeps the action's state whole.
std::recursive_mutex g_mutex;
int g_depth = 0;
Summary g_summary;
QString g_action;          // what the outermost action is, for the manifest
QString g_created;         // when its folder was made
QString g_basePath;        // the dump its folder belongs to
QString g_spared;          // the name of a folder the rotation must not remove (a restore's source)
QSet<QString> g_keptPaths; // relative paths kept by this action: the first bytes are the ones to keep
int g_lockWaitLeftMs = 0;  // what is left of this action's one wait for the backups lock
QString g_lockFault;       // why the lock could not be taken: the action does not ask again

QString slashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The system's own words: "Permission denied", "No space left on device".
QString reason(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message());
}

// A link (or a Windows junction) is never entered nor removed through.
bool isRealFolder(const QFileInfo &fi)
{
    return fi.isDir() && !fi.isSymLink() && !fi.isJunction();
}

// Removes a folder we made and everything in it, never entering a link or a
// junction found inside (QDir::removeRecursively would enter a junction).
bool removeTree(const QString &path)
{
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo fi = it.nextFileInfo();
        if (isRealFolder(fi))
            ok = removeTree(fi.filePath()) && ok;
        else
            ok = (QFile::remove(fi.filePath()) || QDir().rmdir(fi.filePath())) && ok;
    }
    return QDir().rmdir(path) && ok;
}

// Exists, even as a dangling link.
bool taken(const QString &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(mq::fsPath(path), ec).type() != std::filesystem::file_type::not_found;
}

bool isRegularFile(const QString &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(mq::fsPath(path), ec).type() == std::filesystem::file_type::regular;
}

// The lock that every process takes in the backups folder to name a new
// folder, claim one or remove old ones. An action waits for it once, for
// kLockWaitMs in all; once it could not be taken, the action's later tries
// fail at once with the same fault. Call with g_mutex held.
class FolderLock {
public:
    explicit FolderLock(const QString &root) : m_lock(root + QLatin1Char('/') + kLockFile)
    {
        // A lock left by a process that died on this machine is taken over
        // at once; one from elsewhere, or a hung process, after kStaleLockMs.
        m_lock.setStaleLockTime(kStaleLockMs);
        if (!g_lockFault.isEmpty())
            return;
        // A link or a folder in its place is never taken over: waiting would not help.
        if (taken(m_lock.fileName()) && !isRegularFile(m_lock.fileName())) {
            g_lockFault = notALockFile();
            return;
        }
        QElapsedTimer waited;
        waited.start();
        m_locked = m_lock.tryLock(g_lockWaitLeftMs);
        g_lockWaitLeftMs = int(std::max<qint64>(0, g_lockWaitLeftMs - waited.elapsed()));
        if (!m_locked)
            g_lockFault = describe();
    }
    bool locked() const { return m_locked; }
    QString fault() const { return g_lockFault; }

private:
    QString notALockFile() const
    {
        return QStringLiteral("%1: not a lock file: remove it").arg(QDir::toNativeSeparators(m_lock.fileName()));
    }
    QString describe() const
    {
        const QString file = QDir::toNativeSeparators(m_lock.fileName());
        if (m_lock.error() != QLockFile::LockFailedError)
            return QStringLiteral("%1 cannot be written").arg(file);
        qint64 pid = 0;
        QString host, app;
        if (!isRegularFile(m_lock.fileName()) || !m_lock.getLockInfo(&pid, &host, &app))
            return notALockFile();
        QString holder = QStringLiteral("process %1").arg(pid);
        if (!app.isEmpty())
            holder += QStringLiteral(" (%1)").arg(app);
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            holder += QStringLiteral(" on %1").arg(host);
        return QStringLiteral("%1 is held by %2; try again once it has finished, or end it").arg(file, holder);
    }

    QLockFile m_lock;
    bool m_locked = false;
};

QByteArray manifestBytes(int files)
{
    QJsonObject manifest;
    manifest.insert(QStringLiteral("basePath"), g_basePath);
    manifest.insert(QStringLiteral("created"), g_created);
    if (!g_action.isEmpty())
        manifest.insert(QStringLiteral("action"), g_action);
    if (files >= 0)
        manifest.insert(QStringLiteral("files"), files);
    return QJsonDocument(manifest).toJson();
}

// Makes this action's folder: under a temporary name until its manifest is
// in, then renamed, under the lock, to a name no other folder has.
bool makeFolder(const QString &basePath, QString *error)
{
    if (!g_lockFault.isEmpty())
        return fail(error, g_lockFault); // this action already waited for the lock
    const QString root = folder();
    std::error_code ec;
    std::filesystem::create_directories(mq::fsPath(root), ec);
    if (ec)
        return fail(error, QStringLiteral("the folder %1 cannot be created: %2").arg(root, reason(ec)));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString partial = root + QLatin1Char('/') + kPartialPrefix + QString::number(now.toMSecsSinceEpoch())
                            + QLatin1Char('-') + QString::number(QRandomGenerator::system()->generate(), 16);
    std::filesystem::create_directory(mq::fsPath(partial), ec);
    if (ec)
        return fail(error, QStringLiteral("no folder can be made in %1: %2").arg(root, reason(ec)));
    g_basePath = basePath;
    g_created = now.toString(Qt::ISODateWithMs);
    QString why;
    if (!mq::writeFileAtomic(partial + QLatin1Char('/') + kManifest, manifestBytes(-1), &why)) {
        removeTree(partial);
        return fail(error, QStringLiteral("%1 cannot be written: %2").arg(partial + QLatin1Char('/') + kManifest, why));
    }
    const FolderLock lock(root);
    if (!lock.locked()) {
        removeTree(partial);
        return fail(error, lock.fault());
    }
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss'Z'"));
    QString name = stamp;
    for (int n = 2; taken(root + QLatin1Char('/') + name); ++n)
        name = QStringLiteral("%1-%2").arg(stamp).arg(n);
    const QString path = root + QLatin1Char('/') + name;
    std::filesystem::rename(mq::fsPath(partial), mq::fsPath(path), ec);
    if (ec) {
        removeTree(partial);
        return fail(error, QStringLiteral("%1 cannot be renamed to %2: %3").arg(partial, name, reason(ec)));
    }
    g_summary.folder = path;
    return true;
}

// Every regular file under a backup folder but its manifest, relative to it,
// up to max; what is neither a folder nor a regular file (a link, a device)
// goes to others. Links are never followed.
QStringList filesOf(const QString &backupFolder, int max, QStringList *others = nullptr)
{
    QStringList files;
    QDirIterator it(backupFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir dir(backupFolder);
    while (it.hasNext() && files.size() < max) {
        const QFileInfo fi = it.nextFileInfo();
        const QString rel = dir.relativeFilePath(fi.filePath());
        if (isRealFolder(fi) || rel == kManifest)
            continue;
        if (fi.isFile() && !fi.isSymLink() && !fi.isJunction())
            files << rel;
        else if (others)
            *others << rel;
    }
    files.sort();
    return files;
}

// The folders with a manifest; counts come from the manifest, or, for one
// written before they were recorded, from the folder when withCounts.
QList<Entry> scan(bool withCounts)
{
    QList<Entry> entries;
    const QDir root(folder());
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        if (name.startsWith(kPartialPrefix))
            continue;
        Entry e;
        e.name = name;
        e.path = root.filePath(name);
        if (!isRealFolder(QFileInfo(e.path)))
            continue;
        const QString manifest = e.path + QLatin1Char('/') + kManifest;
        const QFileInfo mfi(manifest);
        if (!mfi.exists() && !mfi.isSymLink())
            continue; // not one of ours, or not finished
        simdjson::dom::parser parser;
        simdjson::dom::object obj;
        QString fault;
        std::string_view base, created, action;
        std::int64_t files = -1;
        if (mfi.isSymLink()) {
            e.fault = QStringLiteral("its manifest is a link");
        } else if (!readJsonObject(parser, manifest, obj, &fault)) {
            e.fault = QStringLiteral("its manifest %1").arg(fault);
        } else if (obj.at_key("basePath").get_string().get(base) || obj.at_key("created").get_string().get(created)) {
            e.fault = QStringLiteral("its manifest lacks \"basePath\" or \"created\"");
        } else {
            e.basePath = QString::fromUtf8(base.data(), qsizetype(base.size()));
            e.created = QDateTime::fromString(QString::fromUtf8(created.data(), qsizetype(created.size())),
                                              Qt::ISODateWithMs);
            if (!obj.at_key("action").get_string().get(action))
                e.action = QString::fromUtf8(action.data(), qsizetype(action.size()));
            if (obj.at_key("files").get_int64().get(files) || files < 0 || files > kMaxCounted)
                files = -1;
        }
        if (files >= 0)
            e.files = int(files);
        else if (withCounts)
            e.files = int(filesOf(e.path, kMaxCounted).size());
        entries.append(e);
    }
    // Newest first; a folder whose manifest cannot be read counts as oldest.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.created.isValid() != b.created.isValid())
            return a.created.isValid();
        if (a.created != b.created)
            return a.created > b.created;
        if (a.name.size() != b.name.size())
            return a.name.size() > b.name.size(); // "...Z-10" is newer than "...Z-9"
        return a.name > b.name;
    });
    return entries;
}

// Our temporary folders older than an hour: left by an action that died
// before its folder was complete.
QStringList stalePartials(const QDir &root)
{
    QStringList stale;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &name : root.entryList({kPartialPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
        const QString stamp = name.mid(kPartialPrefix.size()).section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const qint64 made = stamp.toLongLong(&ok);
        if (ok && now - made > kPartialMaxAgeMs && isRealFolder(QFileInfo(root.filePath(name))))
            stale << name;
    }
    return stale;
}

// Keeps the newest kKeep complete folders (always this action's own and the
// spared one), removing older ones and our stale temporary folders.
void rotate()
{
    const QString rootPath = folder();
    const FolderLock lock(rootPath);
    if (!lock.locked()) {
        g_summary.notes << QStringLiteral("Old backup folders were not removed: %1").arg(lock.fault());
        return;
    }
    const QDir root(rootPath);
    QStringList removed, failed;
    const QString own = QFileInfo(g_summary.folder).fileName();
    const QStringList claimed = claimedFolders(rootPath); // being read by a live process
    int kept = 0;
    for (const Entry &e : scan(false)) {
        if (!e.fault.isEmpty())
            continue; // not counted, never removed: someone should look at it
        if (e.name == own || e.name == g_spared || claimed.contains(e.name) || kept < kKeep) {
            ++kept;
            continue;
        }
        (isRealFolder(QFileInfo(e.path)) && removeTree(e.path) ? removed : failed) << e.name;
    }
    if (!removed.isEmpty())
        g_summary.notes << QStringLiteral("Removed %1, keeping the newest %2: %3")
                               .arg(mq::counted(removed.size(), "old backup folder", "old backup folders"))
                               .arg(kKeep)
                               .arg(removed.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        g_summary.notes << QStringLiteral("Could not remove %1: %2")
                               .arg(failed.size() == 1 ? QStringLiteral("an old backup folder")
                                                       : QStringLiteral("old backup folders"),
                                    failed.join(QStringLiteral(", ")));
    QStringList cleaned;
    for (const QString &name : stalePartials(root)) {
        if (removeTree(root.filePath(name)))
            cleaned << name;
    }
    if (!cleaned.isEmpty())
        g_summary.notes << QStringLiteral("Removed %1 older than an hour: %2")
                               .arg(
                                   mq::counted(cleaned.size(), "unfinished backup folder", "unfinished backup folders"))
                               .arg(cleaned.join(QStringLiteral(", ")));
}

} // namespace

QString folder()
{
    return mq::userDataDir() + QStringLiteral("/backups");
}

QList<Entry> list()
{
    return scan(true);
}

Action::Action(const QString &what)
{
    const std::lock_guard lock(g_mutex);
    if (g_depth++ == 0) {
        g_summary = Summary{};
        g_keptPaths.clear();
        g_action = what;
        g_spared.clear();
        g_lockWaitLeftMs = kLockWaitMs;
        g_lockFault.clear();
    }
}

Action::~Action()
{
    const std::lock_guard lock(g_mutex);
    if (--g_depth != 0 || g_summary.folder.isEmpty())
        return;
    if (g_summary.rewritten == 0) {
        // Every file is as it was: its backup is not needed, and nothing
        // may be rotated out for it.
        removeTree(g_summary.folder);
        g_summary.folder.clear();
        return;
    }
    QString why;
    if (!mq::writeFileAtomic(g_summary.folder + QLatin1Char('/') + kManifest, manifestBytes(g_summary.kept), &why))
        g_summary.notes << QStringLiteral("The count of files in %1 was not recorded (%2); it is counted when listed")
                               .arg(g_summary.folder, why);
    rotate();
}

const Summary &lastAction()
{
    return g_summary;
}

bool keep(const QString &basePath, const QString &relativePath, QString *error)
{
    const QString rel = slashes(relativePath);
    const QString source = basePath + QLatin1Char('/') + rel;
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink())
        return true;
    const std::lock_guard lock(g_mutex);
    if (g_keptPaths.contains(rel))
        return true;
    QByteArray bytes;
    QString fault;
    if (!mq::readRegularFile(source, qint64(mq::kMaxDecodedBytes), bytes, &fault))
        return fail(error, QStringLiteral("the file %1").arg(fault));
    // Outside an action (a caller that forgot one) the file gets a folder of its own.
    const Action own{QString()};
    if (g_summary.folder.isEmpty() && !makeFolder(basePath, error))
        return false;
    const QString target = g_summary.folder + QLatin1Char('/') + rel;
    if (!QDir().mkpath(QFileInfo(target).path()))
        return fail(error, QStringLiteral("%1 cannot be created").arg(QFileInfo(target).path()));
    QString why;
    if (!mq::writeFileAtomic(target, bytes, &why))
        return fail(error, QStringLiteral("%1: %2").arg(target, why));
    g_keptPaths.insert(rel);
    ++g_summary.kept;
    return true;
}

void noteRewritten()
{
    const std::lock_guard lock(g_mutex);
    ++g_summary.rewritten;
}

bool restore(const Entry &entry, QStringList &done, QStringList &problems)
{
    if (entry.basePath.isEmpty()) {
        problems << QStringLiteral("%1: cannot be restored, %2").arg(entry.path, entry.fault);
        return false;
    }
    if (!isRealFolder(QFileInfo(entry.path))) {
        problems << QStringLiteral("%1: cannot be restored, it is not a folder").arg(entry.path);
        return false;
    }
    const Action action(QStringLiteral("restore of %1").arg(entry.name));
    std::unique_ptr<Claim> claim;
    {
        const std::lock_guard lock(g_mutex);
        g_spared = entry.name; // the folder restored from is never rotated out by its own restore
        // Claimed under the lock, so no other process's rotation removes it
        // from now on, and it is known to be there still.
        const FolderLock folderLock(folder());
        if (!folderLock.locked()) {
            problems << QStringLiteral("%1: cannot be restored, %2").arg(entry.path, folderLock.fault());
            return false;
        }
        if (!isRealFolder(QFileInfo(entry.path)) || !isRegularFile(entry.path + QLatin1Char('/') + kManifest)) {
            problems << QStringLiteral("%1: cannot be restored, it is no longer there").arg(entry.path);
            return false;
        }
        claim = std::make_unique<Claim>(folder(), entry.name);
        if (!claim->held()) {
            problems
                << QStringLiteral("%1: cannot be restored, it cannot be claimed (%2)").arg(entry.path, claim->fault());
            return false;
        }
    }
    bool all = true;
    QStringList others;
    const QStringList files = filesOf(entry.path, std::numeric_limits<int>::max(), &others);
    for (const QString &rel : std::as_const(others)) {
        problems << QStringLiteral("%1: not restored, its backup %2 is not a regular file")
                        .arg(entry.basePath + QLatin1Char('/') + rel, entry.path + QLatin1Char('/') + rel);
        all = false;
    }
    mq::Image image;
    for (const QString &rel : files) {
        const QString target = entry.basePath + QLatin1Char('/') + rel;
        QString fault;
        QByteArray bytes;
        if (!mq::isSafeRelativePath(rel) || !mq::staysInsideRoot(entry.basePath, rel, &fault)) {
            problems << QStringLiteral("%1: not restored, it %2")
                            .arg(target, fault.isEmpty() ? QStringLiteral("leaves the base folder") : fault);
            all = false;
            continue;
        }
        if (!mq::readRegularFile(entry.path + QLatin1Char('/') + rel, qint64(mq::kMaxDecodedBytes), bytes, &fault)) {
            problems << QStringLiteral("%1: not restored, its backup %2").arg(target, fault);
            all = false;
            continue;
        }
        if (!mq::decodePngBuffer(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                                 image, &fault)) {
            problems << QStringLiteral("%1: not restored, its backup is not a PNG (%2)").arg(target, fault);
            all = false;
            continue;
        }
        if (!keep(entry.basePath, rel, &fault)) {
            problems << QStringLiteral("%1: not restored, since what it holds now cannot be backed up (%2)")
                            .arg(target, fault);
            all = false;
            continue;
        }
        QDir().mkpath(QFileInfo(target).path());
        if (!mq::writeFileAtomic(target, bytes, &fault)) {
            problems << QStringLiteral("%1: cannot be written (%2)").arg(target, fault);
            all = false;
            continue;
        }
        noteRewritten();
        done << target;
    }
    return all;
}

} // namespace backups

} // namespace mq

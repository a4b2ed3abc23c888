// Backups of sprite files before they are rewritten, and putting them back.
#include "backups.h"

#include "atomicwrite.h"
#include "image.h"
#include "inputfiles.h"
#include "jsonfile.h"
#include "spritehandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <simdjson.h>

#include <algorithm>
#include <mutex>

namespace backups {
namespace {

const QString kManifest = QStringLiteral(".backup.json");

// Copies may run on worker threads; one lock keeps the action's state whole.
std::recursive_mutex g_mutex;
int g_depth = 0;
Summary g_summary;
QSet<QString> g_keptPaths; // relative paths kept by this action: the first bytes are the ones to keep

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

// Makes this action's folder, unique even when two actions fall in one
// second, with its manifest.
bool makeFolder(const QString &basePath, QString *error)
{
    const QString root = folder();
    if (!QDir().mkpath(root))
        return fail(error, QStringLiteral("the folder %1 cannot be created").arg(root));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Dashes stand where ISO time has colons, since Windows allows no colon in a file name.
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss'Z'"));
    QString name = stamp;
    // mkdir fails on a name already taken, so it tests and claims in one step: the second folder
    // in a second ends in Z-2, the third in Z-3. Giving up after -1000 also ends the loop when the
    // root accepts no folder at all.
    for (int n = 2; !QDir(root).mkdir(name); ++n) {
        if (n > 1000)
            return fail(error, QStringLiteral("no new folder can be made in %1").arg(root));
        name = QStringLiteral("%1-%2").arg(stamp).arg(n);
    }
    const QString path = root + QLatin1Char('/') + name;
    QJsonObject manifest;
    manifest.insert(QStringLiteral("basePath"), basePath);
    manifest.insert(QStringLiteral("created"), now.toString(Qt::ISODateWithMs));
    if (!mq::writeFileAtomic(path + QLatin1Char('/') + kManifest, QJsonDocument(manifest).toJson(), error)) {
        QDir(path).removeRecursively();
        return false;
    }
    // Set only once the manifest is on disk; while it is empty, keep tries to make a folder again
    // for the next file.
    g_summary.folder = path;
    return true;
}

QStringList filesOf(const QString &backupFolder)
{
    QStringList files;
    QDirIterator it(backupFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir dir(backupFolder);
    while (it.hasNext()) {
        const QString rel = dir.relativeFilePath(it.next());
        if (rel != kManifest)
            files << rel;
    }
    files.sort();
    return files;
}

void prune()
{
    // The list comes newest first, so the entries from index kKeep on are the ones to go, and
    // folders with an unreadable manifest are the first to fall there. One that cannot be removed
    // is tried again by a later prune.
    const QList<Entry> entries = list();
    if (entries.size() <= kKeep)
        return;
    QStringList removed, failed;
    for (qsizetype k = kKeep; k < entries.size(); ++k)
        (QDir(entries[k].path).removeRecursively() ? removed : failed) << entries[k].name;
    if (!removed.isEmpty())
        g_summary.notes << QStringLiteral("Removed %1 old backup folder(s), keeping the newest %2: %3")
                               .arg(removed.size())
                               .arg(kKeep)
                               .arg(removed.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        g_summary.notes << QStringLiteral("Could not remove old backup folder(s): %1")
                               .arg(failed.join(QStringLiteral(", ")));
}

} // namespace

QString folder()
{
    return spriteHandler::userDataDir() + QStringLiteral("/backups");
}

QList<Entry> list()
{
    QList<Entry> entries;
    const QDir root(folder());
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        Entry e;
        e.name = name;
        e.path = root.filePath(name);
        simdjson::dom::parser parser;
        simdjson::dom::object obj;
        QString fault;
        // get returns an error code, so a true result below means a missing key or a value that is
        // no string. The views point into the parser's memory and are copied to QStrings before it
        // goes out of scope.
        std::string_view base, created;
        if (!readJsonObject(parser, e.path + QLatin1Char('/') + kManifest, obj, &fault)) {
            e.fault = QStringLiteral("its manifest %1").arg(fault);
        } else if (obj.at_key("basePath").get_string().get(base) || obj.at_key("created").get_string().get(created)) {
            e.fault = QStringLiteral("its manifest lacks \"basePath\" or \"created\"");
        } else {
            e.basePath = QString::fromUtf8(base.data(), qsizetype(base.size()));
            e.created = QDateTime::fromString(QString::fromUtf8(created.data(), qsizetype(created.size())),
                                              Qt::ISODateWithMs);
        }
        e.files = int(filesOf(e.path).size());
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

Action::Action()
{
    const std::lock_guard lock(g_mutex);
    // An inner Action, such as the one keep makes, must not clear what the outer one has gathered,
    // or one action's files would be spread over several folders.
    if (g_depth++ == 0) {
        g_summary = Summary{};
        g_keptPaths.clear();
    }
}

Action::~Action()
{
    const std::lock_guard lock(g_mutex);
    if (--g_depth != 0 || g_summary.folder.isEmpty())
        return;
    if (g_summary.kept == 0) {
        // Only the manifest: every backup failed. Nothing there to restore.
        QDir(g_summary.folder).removeRecursively();
        g_summary.folder.clear();
        return;
    }
    prune();
}

// Refers to the live summary, which the next outermost Action resets; copy what must outlast that.
const Summary &lastAction()
{
    return g_summary;
}

bool keep(const QString &basePath, const QString &relativePath, QString *error)
{
    const QString rel = slashes(relativePath);
    const QString source = basePath + QLatin1Char('/') + rel;
    // A file that is not there has nothing to keep, so the caller may go on and create it.
    // exists() follows links, hence the second test: a link with a missing target goes on to the
    // read instead of passing as absent.
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink())
        return true;
    // The constructor of own below takes this mutex again on the same thread, so it has to be
    // recursive.
    const std::lock_guard lock(g_mutex);
    if (g_keptPaths.contains(rel))
        return true;
    QByteArray bytes;
    QString fault;
    // Read before any folder is made, so an unreadable source leaves no new backup folder behind.
    if (!mq::readRegularFile(source, qint64(mq::kMaxDecodedBytes), bytes, &fault))
        return fail(error, QStringLiteral("the file %1").arg(fault));
    // Outside an action (a caller that forgot one) the file gets a folder of its own.
    const Action own;
    if (g_summary.folder.isEmpty() && !makeFolder(basePath, error))
        return false;
    const QString target = g_summary.folder + QLatin1Char('/') + rel;
    if (!QDir().mkpath(QFileInfo(target).path()))
        return fail(error, QStringLiteral("%1 cannot be created").arg(QFileInfo(target).path()));
    QString why;
    if (!mq::writeFileAtomic(target, bytes, &why))
        return fail(error, QStringLiteral("%1: %2").arg(target, why));
    // Recorded after the copy is written, so a failed file can be tried again. A kept count of 0
    // is also what tells ~Action to drop the folder.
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
    // One action for the whole restore: the files it overwrites go into one new backup, and
    // pruning waits until the loop is over, so it does not remove the folder being read.
    const Action action;
    bool all = true;
    for (const QString &rel : filesOf(entry.path)) {
        const QString target = entry.basePath + QLatin1Char('/') + rel;
        QString fault;
        QByteArray bytes;
        // When the first test refuses a path, the second is not run and fault stays empty; the
        // message then uses its own words.
        if (!spriteHandler::isSafeRelativePath(rel) || !mq::staysInsideRoot(entry.basePath, rel, &fault)) {
            problems << QStringLiteral("%1: not restored, it %2").arg(target, fault.isEmpty() ? QStringLiteral("leaves the base folder") : fault);
            all = false;
            continue;
        }
        if (!mq::readRegularFile(entry.path + QLatin1Char('/') + rel, qint64(mq::kMaxDecodedBytes), bytes, &fault)) {
            problems << QStringLiteral("%1: not restored, its backup %2").arg(target, fault);
            all = false;
            continue;
        }
        // A target whose present bytes cannot be kept is left as it is. One that no longer exists
        // passes, since keep has nothing to copy.
        if (!keep(entry.basePath, rel, &fault)) {
            problems << QStringLiteral("%1: not restored, since what it holds now cannot be backed up (%2)")
                            .arg(target, fault);
            all = false;
            continue;
        }
        // The folder may have gone since the backup was made. If it cannot be made again, the
        // write below fails and reports it.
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

#pragma once
// Backups of sprite files before they are rewritten. Each action (Select Main
// Copy, Autoreplace All, a sync, a restore) keeps the previous bytes of every
// file it rewrites in one folder, "<user folder>/backups/<UTC time>", under
// the file's relative path, with a small manifest naming the dump's base path,
// the action and the number of files.
//
// A folder is made under a temporary name and renamed into place once its
// manifest is written; an action that rewrote nothing leaves no folder. After
// an action, folders beyond the newest kKeep complete ones are removed, under
// a lock shared by every process. Only folders with a manifest, and our own
// temporary folders older than an hour, are ever removed; links and folders
// the program did not make are left alone, as is every folder a live process
// is restoring from (see backupclaims.h).
//
// An action waits for that lock once, kLockWaitMs at most; when it cannot be
// had, nothing more is backed up (so nothing more is rewritten) and the fault
// names the process that holds it, or says that ".lock" is not a lock file.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace mq {

namespace backups {

inline constexpr int kKeep = 50;
// Longer than a rotation takes to remove a folder of 6,000 files.
inline constexpr int kLockWaitMs = 10 * 1000;

// "<home>/Mothquill Creator/backups"
QString folder();

struct Entry {
    QString name;     // the folder's name
    QString path;     // its full path
    QString basePath; // the dump's base path, "" when the manifest is unreadable
    QString action;   // what made it ("duplicates sync"), "" when not recorded
    QDateTime created;
    int files = 0;
    QString fault; // why the manifest could not be read, "" when it could
};

// Every backup folder with a manifest, newest first. Folders without one
// (another program's, or one still being made) and links are not listed.
QList<Entry> list();

// While an Action lives, every file kept goes into one folder, made when the
// first file is kept. Actions nest: an inner one joins the outer, whose name
// the manifest records. When the outermost ends, the folder is removed if no
// file was rewritten; otherwise old folders are rotated out.
class Action {
public:
    explicit Action(const QString &what);
    ~Action();
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;
};

// The last action that ended (read it after the action, on its thread).
// keep() and noteRewritten() may be called from worker threads.
struct Summary {
    QString folder;    // "" when no file was rewritten: then no folder is left
    int kept = 0;      // files backed up
    int rewritten = 0; // files rewritten after their backup
    QStringList notes; // e.g. the removal of old backup folders
};
const Summary &lastAction();

// Copies the current bytes of basePath/relativePath into the action's folder.
// A file that does not exist needs no backup. False, with the reason, when
// the backup could not be written: the file must then not be rewritten.
bool keep(const QString &basePath, const QString &relativePath, QString *error);
// Counts a file rewritten after keep().
void noteRewritten();

// Puts every PNG file of a backup back under its base path, keeping what each
// replaces as a new backup first (one action, "restore of NAME"). done lists
// the files put back; links and files that are not PNGs are problems. True
// when every file was restored.
bool restore(const Entry &entry, QStringList &done, QStringList &problems);

} // namespace backups

} // namespace mq

// `mothquill backups` and `mothquill restore [NAME]`.
#include "backups.h"
#include "commands.h"
#include "counted.h"

using namespace mq;

// clang-format off
const CommandDef kBackupsCommand{
    "backups",
    runBackups,
    "usage: mothquill backups\n"
    "Lists the backup folders in ~/Mothquill Creator/backups, newest first, one\n"
    "line each, separated by tabs: its name, its number of files, the action that\n"
    "made it (\"Select Main Copy\", \"Autoreplace All\", \"duplicates sync\",\n"
    "\"restore of NAME\"; \"-\" for a folder an older version made) and the dump's\n"
    "base path. Select Main Copy, Autoreplace All, duplicates sync and restore\n"
    "back up every file before they rewrite it; see mothquill help restore.\n"
    "\n",
    {{"backups", {}}},
    "exit status: 0 every folder could be read, 1 otherwise, 2 usage error\n"
    "\n"
    "example: mothquill backups\n"};
// clang-format on

// clang-format off
const CommandDef kRestoreCommand{
    "restore",
    runRestore,
    "usage: mothquill restore [NAME]\n"
    "Puts every file of the backup folder NAME (default: the newest, as\n"
    "mothquill backups lists them) back where it was, printing each file and\n"
    "then how many were restored. What it replaces is backed up first, in a new\n"
    "folder (\"restore of NAME\") that is then the newest: so restoring the newest\n"
    "folder again undoes a restore; to step further back, restore an older\n"
    "folder by its name. Only regular files that decode as PNG are put back.\n"
    "\n",
    {{"restore", {}}},
    "exit status: 0 every file was restored, 1 otherwise, 2 usage error\n"
    "\n"
    "example: mothquill restore 2026-12-15T09-30-12Z\n"};
// clang-format on

namespace {

// Relays the notes of the most recent backup action to stderr, one a line. They come from shared
// state, so runRestore calls this only after backups::restore has returned.
void printNotes(CommandIo &io)
{
    for (const QString &note : backups::lastAction().notes)
        io.err << note << '\n';
}

} // namespace

// Prints the list on stdout and each fault on stderr, so a script can split stdout at the tabs. A
// folder with a fault still gets its line; it only turns the exit status to 1.
int runBackups(const QStringList &args, CommandIo &io)
{
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kBackupsCommand.forms[0], args, parsed, io))
        return *done;
    if (!parsed.words.isEmpty())
        return usageError(io, QStringLiteral("backups"), unexpected(parsed.words[0]));
    const QList<backups::Entry> entries = backups::list();
    // Having no backups is not a failure: the message goes to stderr, the loop below has nothing
    // to do and the status stays 0.
    if (entries.isEmpty())
        io.err << "no backups in " << backups::folder() << '\n';
    bool clean = true;
    for (const backups::Entry &e : entries) {
        // The dash keeps the column count fixed: a folder without a recorded action still gives
        // four fields, as in NAME, "12 files", "-", base path.
        const QString action = e.action.isEmpty() ? QStringLiteral("-") : e.action;
        io.out << e.name << '\t' << mq::counted(e.files, "file", "files") << '\t' << action << '\t' << e.basePath
               << '\n';
        if (!e.fault.isEmpty()) {
            io.err << e.path << ": " << e.fault << '\n';
            clean = false;
        }
    }
    return clean ? 0 : 1;
}

// Picks one entry, lets backups::restore put its files back, then reports what it filled into the
// two lists. A partial restore is told in full: the files that went back, the problems, the count,
// and status 1.
int runRestore(const QStringList &args, CommandIo &io)
{
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kRestoreCommand.forms[0], args, parsed, io))
        return *done;
    if (parsed.words.size() > 1)
        return usageError(io, QStringLiteral("restore"), unexpected(parsed.words[1]));
    const bool newest = parsed.words.isEmpty();
    const QString name = parsed.words.value(0);
    const QList<backups::Entry> entries = backups::list();
    const backups::Entry *chosen = nullptr;
    for (const backups::Entry &e : entries) {
        // The list runs newest first, so without a name the first entry free of faults wins: if
        // the newest is faulty, the second is taken. A folder asked for by name is taken even with
        // a fault. The pointer refers into entries, which must outlive the restore.
        if (newest ? e.fault.isEmpty() : e.name == name) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        if (newest)
            io.err << "restore: no backup to restore in " << backups::folder() << '\n';
        else
            io.err << "restore: no backup named \"" << name << "\" in " << backups::folder() << '\n';
        return 1;
    }
    QStringList done, problems;
    const bool all = backups::restore(*chosen, done, problems);
    for (const QString &file : std::as_const(done))
        io.out << "restored " << file << '\n';
    for (const QString &p : std::as_const(problems))
        io.err << p << '\n';
    io.out << mq::counted(done.size(), "file", "files") << " restored from " << chosen->name << '\n';
    // stdout is flushed before more goes to stderr, so that on a terminal the count appears ahead
    // of the backup message.
    io.out.flush();
    // Read only after the restore, since it describes the action that has just run.
    const backups::Summary &summary = backups::lastAction();
    if (!summary.folder.isEmpty())
        io.err << "the replaced files were backed up to " << summary.folder << '\n';
    printNotes(io);
    return all ? 0 : 1;
}

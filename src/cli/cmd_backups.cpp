// `mothquill backups` and `mothquill restore [NAME]`.
#include "backups.h"
#include "commands.h"

const char *const kBackupsUsage = "usage: mothquill backups\n"
                                  "       mothquill restore [NAME]\n"
                                  "backups  lists the backup folders, newest first: name, files, the action that made\n"
                                  "         it (\"duplicates sync\", \"restore of NAME\"...), the dump's base path\n"
                                  "restore  puts every file of backup NAME (default: the newest) back where it was,\n"
                                  "         keeping what it replaces as a new backup first (so restoring the\n"
                                  "         newest folder again undoes a restore; restore an older one by name)\n";

namespace {

void printNotes(CommandIo &io)
{
    for (const QString &note : backups::lastAction().notes)
        io.out << note << '\n';
}

} // namespace

int runBackups(const QStringList &args, CommandIo &io)
{
    if (!args.isEmpty()) {
        if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
            io.out << kBackupsUsage;
            return 0;
        }
        io.err << "backups: takes no arguments\n" << kBackupsUsage;
        return 2;
    }
    const QList<backups::Entry> entries = backups::list();
    if (entries.isEmpty())
        io.err << "no backups in " << backups::folder() << '\n';
    bool clean = true;
    for (const backups::Entry &e : entries) {
        const QString action = e.action.isEmpty() ? QStringLiteral("-") : e.action;
        io.out << e.name << '\t' << e.files << " file(s)\t" << action << '\t' << e.basePath << '\n';
        if (!e.fault.isEmpty()) {
            io.err << e.path << ": " << e.fault << '\n';
            clean = false;
        }
    }
    return clean ? 0 : 1;
}

int runRestore(const QStringList &args, CommandIo &io)
{
    if (!args.isEmpty() && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        io.out << kBackupsUsage;
        return 0;
    }
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(QLatin1String("--")))) {
        io.err << "restore: takes at most one backup name\n" << kBackupsUsage;
        return 2;
    }
    const QList<backups::Entry> entries = backups::list();
    const backups::Entry *chosen = nullptr;
    for (const backups::Entry &e : entries) {
        if (args.isEmpty() ? e.fault.isEmpty() : e.name == args[0]) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        if (args.isEmpty())
            io.err << "restore: no backup to restore in " << backups::folder() << '\n';
        else
            io.err << "restore: no backup named \"" << args[0] << "\" in " << backups::folder() << '\n';
        return 1;
    }
    QStringList done, problems;
    const bool all = backups::restore(*chosen, done, problems);
    for (const QString &file : std::as_const(done))
        io.out << "restored " << file << '\n';
    for (const QString &p : std::as_const(problems))
        io.err << p << '\n';
    io.out << done.size() << " file(s) restored from " << chosen->name << '\n';
    const backups::Summary &summary = backups::lastAction();
    if (!summary.folder.isEmpty())
        io.out << "the replaced files were backed up to " << summary.folder << '\n';
    printNotes(io);
    return all ? 0 : 1;
}

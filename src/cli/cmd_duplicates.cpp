// `mothquill duplicates build|check|sync`.
#include "backups.h"
#include "commands.h"
#include "counted.h"
#include "groupstate.h"
#include "spritehandler.h"

#include <QDir>
#include <QFileInfo>

using namespace mq;

namespace {

// Shared by the check and sync forms below, so both describe the option alike. It has to stand
// above kDuplicatesCommand, which copies it: objects of one source file are initialised in the
// order of their definitions.
const OptionSpec kTableOption{"--table", nullptr, "FILE", false, "read this table instead"};

} // namespace

// parse() finds its form by name, joining "duplicates " and the user's word. A further command
// therefore needs a form here, its word in the test in runDuplicates and a branch in the dispatch
// at that function's end.
const CommandDef kDuplicatesCommand{
    "duplicates",
    runDuplicates,
    "usage: mothquill duplicates build [-o FILE] [--force] [ROOT...]\n"
    "       mothquill duplicates check [--table FILE] [--animation NAME] [--all]\n"
    "                                  [ROOT...]\n"
    "       mothquill duplicates sync [--table FILE] [ROOT...]\n"
    "build  writes a duplicates table from an untouched dump to your own table,\n"
    "       ~/Mothquill Creator/duplicatedata.json, and says where on stderr\n"
    "check  says of each group whether it is untouched (no copy repainted), in\n"
    "       step (every copy carries the same repaint) or out of step (the copies\n"
    "       differ), then counts them: \"99 groups: 96 untouched, 2 in step, 1 out\n"
    "       of step\"; untouched groups are only counted, unless --all\n"
    "sync   copies each group's most recently modified, edited member over the\n"
    "       others, backing up each file it rewrites; a group whose copies already\n"
    "       show it is reported \"in step\" and left alone\n"
    "check and sync read your own table when it exists, else the\n"
    "duplicatedata.json that comes with the program.\n"
    "\n",
    {{"duplicates build",
      {{"--out", "-o", "FILE", false, "write this file instead of your own table;\n\"-\" prints the table"},
       {"--force", nullptr, nullptr, false, "replace your own table (the old one is kept in\nthe backups folder)"}}},
     {"duplicates check",
      {kTableOption,
       {"--animation", nullptr, "NAME", false, "only the groups of one animation"},
       {"--all", nullptr, nullptr, false, "list untouched groups too"}}},
     {"duplicates sync", {kTableOption}}},
    "exit status: 0 done, 1 something could not be read or written (each problem\n"
    "is named), 2 usage error, 3 (check) some group is out of step\n"
    "\n"
    "example: mothquill duplicates check --all ~/dump\n"};

namespace {

// What parse() read from the command line, for all three commands together. The has... flags tell
// an option that was given from one left out, whatever its value.
struct Options {
    QString out, table, animation;
    bool hasOut = false, hasTable = false, hasAnimation = false, force = false;
    bool all = false; // check: list untouched groups too
    QStringList roots;
};

// Options may come before or after the roots. Returns nothing when the
// command is to go on, else its status (after its help or a usage error).
std::optional<int> parse(const QString &command, const QStringList &args, Options &o, CommandIo &io)
{
    // The word "check" becomes "duplicates check", which selects the option list of that form and
    // also names the command in a usage error. The byte array is a named local because constData()
    // points into it during the call.
    const QByteArray form = "duplicates " + command.toLatin1();
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(commandForm(kDuplicatesCommand, form.constData()), args, parsed, io))
        return *done;
    o.hasOut = parsed.has("--out");
    o.out = parsed.value("--out");
    o.force = parsed.has("--force");
    o.hasTable = parsed.has("--table");
    o.table = parsed.value("--table");
    o.hasAnimation = parsed.has("--animation");
    o.animation = parsed.value("--animation");
    o.all = parsed.has("--all");
    o.roots = parsed.words;
    expandRoots(o.roots, io);
    // Tested after expandRoots, which takes the list by reference and may change it, so what
    // counts is the list that will really be loaded.
    if (o.roots.isEmpty())
        return usageError(io, QString::fromLatin1(form), QStringLiteral("no root folder given"));
    return std::nullopt;
}

// Shows the list that the spriteHandler calls leave behind, so it belongs right after the call
// whose problems are to be told.
void printProblems(CommandIo &io)
{
    for (const QString &p : std::as_const(spriteHandler::duplicatesProblems))
        io.err << p << '\n';
}

// Makes the table in memory first and touches the disk only once it is known to be whole. Then
// there are three ways out: printed to stdout for "-", written to the -o file, or put in the
// user's own table with the old one backed up. Everything but the table itself goes to stderr, so
// piped output holds nothing else.
int build(const Options &o, CommandIo &io)
{
    QStringList leftOut;
    const QByteArray table = spriteHandler::buildDuplicatesTable(&leftOut);
    printProblems(io);
    // Told before the test below, so the user sees what was left out even when no table gets
    // written.
    for (const QString &line : std::as_const(leftOut))
        io.err << line << '\n';
    // A table missing what could not be read would pass for a whole one.
    if (!spriteHandler::loadProblems.isEmpty() || !spriteHandler::duplicatesProblems.isEmpty()) {
        io.err << "duplicates build: some input could not be read; no table written\n";
        return 1;
    }
    if (o.hasOut && o.out == QLatin1String("-")) {
        io.out << QString::fromUtf8(table);
        return 0;
    }
    // By default the table goes where both programs look first, so it works
    // without writing into the program's own folder.
    const QString out = o.hasOut ? o.out : spriteHandler::userDuplicatesTablePath();
    // Only the default path has its folder made here. mkpath also succeeds when the folder already
    // exists, so a later build passes this step as well.
    if (!o.hasOut && !QDir().mkpath(spriteHandler::userDataDir())) {
        io.err << spriteHandler::userDataDir() << ": the folder cannot be created\n";
        return 1;
    }
    QString error;
    // The order matters: keep the old table, write the new one, then note the rewrite. If keeping
    // fails, the function returns before the write and the old table stays in place. A file named
    // with -o is replaced without a backup.
    if (!o.hasOut) {
        // The table a user built (and perhaps amended) is kept before a forced rebuild.
        const backups::Action backupAction(QStringLiteral("duplicates build"));
        const QFileInfo info(out);
        if (!backups::keep(info.absolutePath(), info.fileName(), &error)) {
            io.err << QDir::toNativeSeparators(out) << ": the old table cannot be backed up (" << error
                   << "); not replaced\n";
            return 1;
        }
        if (!mq::writeFileAtomic(out, table, &error)) {
            io.err << out << ": cannot be written (" << error << ")\n";
            return 1;
        }
        backups::noteRewritten();
    } else if (!mq::writeFileAtomic(out, table, &error)) {
        io.err << out << ": cannot be written (" << error << ")\n";
        return 1;
    }
    io.err << "wrote " << QDir::toNativeSeparators(out) << '\n';
    if (!o.hasOut) {
        // Asked for after the block above has ended, and the backup action with it. The folder is
        // named only when a file was really kept.
        const backups::Summary &kept = backups::lastAction();
        if (kept.kept > 0)
            io.err << "the old table was kept in " << QDir::toNativeSeparators(kept.folder) << '\n';
        for (const QString &note : kept.notes)
            io.err << note << '\n';
    }
    return 0;
}

// Loads the groups and tells the problems met on the way. The result says only whether a table was
// loaded: problems can exist beside a true result, so both callers test the problem lists again
// for their exit status.
bool loadGroups(const QString &animation, CommandIo &io)
{
    spriteHandler::loadDuplicates(animation);
    printProblems(io);
    return spriteHandler::duplicatesTableLoaded;
}

// Names every member whose file cannot be fingerprinted; true when none.
bool membersReadable(const QStringList &members, CommandIo &io)
{
    bool all = true;
    QString error;
    for (const QString &m : members) {
        const int row = spriteHandler::firstRowOf(m);
        std::int64_t value = 0;
        // A member without a row in the sprite table (a negative row) is passed over and does not
        // count as unreadable. The loop goes on after a failure, so one run names every bad file.
        if (row >= 0 && !spriteHandler::fingerprintOf(row, value, &error)) {
            io.err << spriteHandler::fullPath(m) << ": cannot be read (" << error << ")\n";
            all = false;
        }
    }
    return all;
}

QString groupCount(int n)
{
    return mq::counted(n, "group", "groups");
}

// Judges each group without changing a file. Groups go to stdout as a key line followed by its
// members, each indented by a tab, then the totals; layout remarks and problems go to stderr.
int check(const Options &o, CommandIo &io)
{
    if (!loadGroups(o.animation, io))
        return 1;
    // Starts out true when loading already met problems, so a check over incomplete input ends
    // with status 1 even if every group it could see is fine.
    bool unreadable = !spriteHandler::loadProblems.isEmpty() || !spriteHandler::duplicatesProblems.isEmpty();
    // Only a remark: the loop and the totals line still run, and this alone does not change the
    // exit status.
    if (spriteHandler::duplicatesUsableGroups == 0)
        io.err << spriteHandler::noDuplicateGroupsText() << '\n';
    int untouched = 0, inStep = 0, outOfStep = 0;
    const int groups = int(spriteHandler::duplicatesList.size());
    for (int k = 0; k < groups; ++k) {
        // The hash list and the group list run in parallel: entry k of one is the key of group k
        // in the other.
        const QString &key = spriteHandler::duplicatesHashList[k];
        const QStringList members = spriteHandler::sortByHash(k, key);
        const groupstate::Report state = groupstate::judge(members, key);
        // Each group raises exactly one counter, so the three add up to the group total, as in 99
        // = 96 + 2 + 1.
        switch (state.state) {
        case groupstate::State::Untouched: ++untouched; break;
        case groupstate::State::InStep: ++inStep; break;
        case groupstate::State::OutOfStep: ++outOfStep; break;
        }
        // Untouched groups only say the dump was not repainted there.
        if (state.state != groupstate::State::Untouched || o.all) {
            io.out << key << '\t' << groupstate::word(state.state) << '\n';
            for (const QString &m : members)
                io.out << '\t' << m << '\n';
        }
        const QString layouts = groupstate::layoutsText(key, members, state);
        if (!layouts.isEmpty())
            io.err << layouts << '\n';
        // The files are tried one by one only when the judgement reports unreadable members, which
        // spares that work for the other groups. This second look is what gives the file names and
        // reasons.
        if (state.unreadable > 0 && !membersReadable(members, io))
            unreadable = true;
    }
    io.out << groupCount(groups) << ": " << untouched << " untouched, " << inStep << " in step, " << outOfStep
           << " out of step\n";
    // Unreadable input outranks a group out of step: with one of each the status is 1, not 3,
    // because the counts cannot be relied on then. Status 3 thus means that the check was complete
    // and found a difference.
    if (unreadable)
        return 1;
    return outOfStep ? 3 : 0;
}

// Runs the copy group by group and sorts each result into copied, in step or not fully copied. A
// failing group does not stop the rest; it is told at once and remembered for the exit status. The
// table to read was set by runDuplicates, so no options are passed in.
int sync(CommandIo &io)
{
    if (!loadGroups(QString(), io))
        return 1;
    int copied = 0, inStep = 0;
    bool failed = !spriteHandler::loadProblems.isEmpty() || !spriteHandler::duplicatesProblems.isEmpty();
    const int groups = int(spriteHandler::duplicatesList.size());
    {
        // One backup folder for the whole sync.
        const backups::Action backupAction(QStringLiteral("duplicates sync"));
        for (int k = 0; k < groups; ++k) {
            QString from;
            spriteHandler::CopyOutcome outcome;
            // The result tells whether a copy was attempted, not whether it succeeded; success
            // also needs an empty problem list. A group with no attempt gets no status line and
            // enters neither count.
            const bool tried = spriteHandler::autoreplaceGroup(k, &from, &outcome);
            const bool clean = spriteHandler::duplicatesProblems.isEmpty();
            const QString &key = spriteHandler::duplicatesHashList[k];
            // A group counts as copied only when every member was written,
            // and as in step when no member needed a write.
            if (tried && clean && outcome.rewritten == 0) {
                // Copying from a member of two groups writes the first: this
                // group is in step only when the copy looked at it.
                if (outcome.group == k) {
                    ++inStep;
                    io.out << key << "\tin step\n";
                    // Nothing was written, yet some copies have another layout, so the group is
                    // judged afresh to get the text for the user.
                    if (outcome.otherLayouts) {
                        const QStringList members = spriteHandler::sortByHash(k, key);
                        const QString layouts = groupstate::layoutsText(key, members, groupstate::judge(members, key));
                        if (!layouts.isEmpty())
                            io.err << layouts << '\n';
                    }
                }
            } else if (tried && clean) {
                ++copied;
                io.out << key << "\tcopied from " << from << '\n';
            } else if (tried) {
                // Counted neither as copied nor as in step. With 5 groups, 3 copied, 1 in step and
                // 1 of this kind, the last line reads "5 groups, 3 copied, 1 in step" and the
                // status is 1.
                io.out << key << "\tnot fully copied from " << from << '\n';
            }
            for (const QString &line : std::as_const(outcome.widened))
                io.err << line << '\n';
            // Once set, failed stays set: later groups that copy well do not bring the status back
            // to 0.
            if (!clean) {
                failed = true;
                printProblems(io);
            }
        }
    }
    io.out << groupCount(groups) << ", " << copied << " copied, " << inStep << " in step\n";
    io.out.flush();
    // The block above has closed the backup action, so this summary covers the whole sync and not
    // one group.
    const backups::Summary &summary = backups::lastAction();
    if (!summary.folder.isEmpty())
        io.err << mq::counted(summary.rewritten, "file", "files") << " rewritten; their previous versions are in "
               << summary.folder << '\n';
    for (const QString &note : summary.notes)
        io.err << note << '\n';
    return failed ? 1 : 0;
}

} // namespace

// Settles the command word first, then the options, then loads the roots and hands over. Each step
// that cannot go on returns its own status, so build, check and sync start with the roots loaded
// and the sprite table made.
int runDuplicates(const QStringList &args, CommandIo &io)
{
    // Catches help only as the very first argument. After a command word, as in "duplicates check
    // --help", it is left to parse().
    if (!args.isEmpty() && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        io.out << commandUsage(QStringLiteral("duplicates"));
        return 0;
    }
    const QString duplicates = QStringLiteral("duplicates");
    if (args.isEmpty())
        return usageError(io, duplicates, QStringLiteral("no command given (build, check or sync)"));
    const QString command = args[0];
    if (isOption(command))
        return usageError(io, duplicates, unknownOption(command));
    if (command != QLatin1String("build") && command != QLatin1String("check") && command != QLatin1String("sync"))
        return usageError(io, duplicates, QStringLiteral("unknown command '%1'").arg(command));
    Options o;
    if (const std::optional<int> done = parse(command, args.mid(1), o, io))
        return *done;
    // A table rebuilt from an edited dump would miss the groups whose copies
    // differ by then, and the user's own table may hold groups added by hand.
    if (command == QLatin1String("build") && !o.hasOut && !o.force
        && QFileInfo::exists(spriteHandler::userDuplicatesTablePath())) {
        // This refusal is the only place where --force counts. It comes before loadRoots, so the
        // user need not wait for a whole dump to load to learn of it, and it leaves -o alone,
        // which does not touch the user's table.
        io.err << "duplicates build: " << QDir::toNativeSeparators(spriteHandler::userDuplicatesTablePath())
               << " exists; build the table from an untouched dump and pass --force to replace it (the old table is "
                  "kept in the backups folder)\n";
        return 1;
    }
    if (!loadRoots(o.roots, io))
        return 1;
    spriteHandler::loadAnimations(QString());
    // Has to be set before check or sync calls loadGroups, which receives no path of its own.
    spriteHandler::duplicatesTablePath = o.table;
    if (command == QLatin1String("build"))
        return build(o, io);
    if (command == QLatin1String("check"))
        return check(o, io);
    // Only sync is left here, as any other word was turned away above.
    return sync(io);
}

// `mothquill vanilla build`: the record of an untouched dump (and its
// untouched copy); `mothquill vanilla revert`: files put back from that copy.
#include "backups.h"
#include "commands.h"
#include "counted.h"
#include "spritehandler.h"
#include "untouchedcopy.h"
#include "vanilla.h"

#include <QDir>
#include <QFileInfo>

using namespace mq;

// The order of the forms matters: runVanilla parses build with forms[0] and runRevert parses
// revert with forms[1].
const CommandDef kVanillaCommand{
    "vanilla",
    runVanilla,
    "usage: mothquill vanilla build [-o FILE] [--force] [--keep-copy] [ROOT...]\n"
    "       mothquill vanilla revert PATH...\n"
    "build fingerprints every sprite of an untouched dump and writes the record\n"
    "that mothquill status and the window compare against, one \"path\":\n"
    "\"fingerprint\" pair per sprite, then says on stderr where it wrote. Make it\n"
    "once, before anything is repainted.\n"
    "revert puts each sprite file PATH back as the untouched copy keeps it, after\n"
    "backing up the file it replaces (mothquill restore brings it back).\n"
    "\n",
    {{"vanilla build",
      {{"--out", "-o", "FILE", false, "write this file instead of\n~/Mothquill Creator/vanilla.json"},
       {"--force", nullptr, nullptr, false, "replace an existing record"},
       {"--keep-copy", nullptr, nullptr, false,
        "also keep an untouched copy of every sprite file\nin ~/Mothquill Creator/untouched, for revert"}}},
     {"vanilla revert", {}}},
    "exit status: 0 every sprite could be read (build) or reverted (revert), 1\n"
    "something could not be read or written (the record then leaves those\n"
    "sprites out), 2 usage error\n"
    "\n"
    "example: mothquill vanilla build --keep-copy ~/dump\n"
    "         mothquill vanilla revert ~/dump/Knight/Idle/0.png\n"};

namespace {

// Names "vanilla build" in the message, so it suits that form alone; the dispatcher and runRevert
// call the global overload with their own names.
int usageError(CommandIo &io, const QString &fault)
{
    return ::usageError(io, QStringLiteral("vanilla build"), fault);
}

// Each PATH put back from the untouched copy, into the dump it was made of.
int runRevert(const QStringList &args, CommandIo &io)
{
    // Loads no roots: the folder and the base path both come from the opened copy, so a revert
    // does not depend on spriteHandler having been filled.
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kVanillaCommand.forms[1], args, parsed, io))
        return *done;
    if (parsed.words.isEmpty())
        return ::usageError(io, QStringLiteral("vanilla revert"), QStringLiteral("no file given"));
    mq::UntouchedCopy copy;
    QString fault;
    if (!mq::openUntouchedCopy(mq::defaultUntouchedFolder(), nullptr, copy, &fault)) {
        io.err << "vanilla revert: " << fault << "; keep one with mothquill vanilla build --keep-copy\n";
        return 1;
    }
    // The record, when there is one, must still call the kept pixels untouched.
    vanilla::Record record;
    QStringList skipped;
    const bool haveRecord = QFileInfo::exists(vanilla::defaultRecordPath())
                            && vanilla::readRecord(vanilla::defaultRecordPath(), record, skipped, &fault);
    // options.record points at the local record, which therefore has to outlive the
    // revertToUntouched call; null stands for having no record to compare with.
    mq::RevertOptions options;
    options.folder = copy.folder;
    options.basePath = copy.basePath;
    options.paths = parsed.words;
    options.record = haveRecord ? &record : nullptr;
    options.action = QStringLiteral("vanilla revert");
    const mq::RevertReport report = mq::revertToUntouched(options);
    // Results go to stdout and problems to stderr, so a script can read the list of files without
    // the faults mixed in.
    for (const QString &file : report.reverted)
        io.out << "reverted " << QDir::toNativeSeparators(file) << '\n';
    for (const QString &file : report.unchanged)
        io.out << "already untouched " << QDir::toNativeSeparators(file) << '\n';
    for (const QString &p : report.problems)
        io.err << p << '\n';
    // Files that were already untouched are not counted: with 2 put back and 1 unchanged the line
    // says 2.
    io.out << mq::counted(report.reverted.size(), "file", "files") << " reverted\n";
    // Without this flush the backup note on stderr could show up ahead of the buffered list it
    // refers to.
    io.out.flush();
    if (!report.backupFolder.isEmpty())
        io.err << "the replaced files were backed up to " << QDir::toNativeSeparators(report.backupFolder) << '\n';
    for (const QString &note : backups::lastAction().notes)
        io.err << note << '\n';
    return report.ok() ? 0 : 1;
}

// The copy of every file the record just written holds.
bool keepCopy(const QString &recordPath, CommandIo &io)
{
    // The record is read back from disk, so the copy is made against what was in fact written and
    // not against data still in memory.
    vanilla::Record record;
    QStringList skipped;
    QString fault;
    if (!vanilla::readRecord(recordPath, record, skipped, &fault)) {
        io.err << "vanilla build: " << QDir::toNativeSeparators(recordPath) << ' ' << fault
               << "; no untouched copy kept\n";
        return false;
    }
    mq::UntouchedCopyOptions options;
    options.folder = mq::defaultUntouchedFolder();
    // loadRoots sets this base path, so keepCopy can run only after the roots are loaded.
    options.basePath = spriteHandler::basepath;
    // A sprite that could not be read while the record was built has no entry in it, and is left
    // out of the copy as well.
    for (const int row : vanilla::distinctPathRows())
        if (record.contains(spriteHandler::spritePath.at(row)))
            options.sprites << vanilla::tableSprite(row);
    // Moved only after the loop above, which still looks paths up in it; the local record must not
    // be used past this point.
    options.record = std::move(record);
    const mq::UntouchedCopyReport report = mq::makeUntouchedCopy(options);
    for (const QString &p : report.problems)
        io.err << p << '\n';
    if (!report.complete) {
        io.err << "vanilla build: no untouched copy kept (" << report.fault << ")\n";
        return false;
    }
    // The parenthesis opened here is closed after the optional clone count, so both parts have to
    // stay in step.
    io.err << "kept an untouched copy of " << vanilla::groupedNumber(report.files)
           << (report.files == 1 ? " sprite file" : " sprite files") << " (" << mq::megabytes(report.bytes);
    if (report.cloned > 0)
        io.err << ", " << vanilla::groupedNumber(report.cloned) << " shared with the dump as clones";
    io.err << ") in " << QDir::toNativeSeparators(options.folder) << '\n';
    // A copy that was completed but met problems still gives false, which turns the exit status of
    // build into 1.
    return report.problems.isEmpty();
}

} // namespace

int runVanilla(const QStringList &args, CommandIo &io)
{
    const QString command = QStringLiteral("vanilla");
    if (args.isEmpty())
        return ::usageError(io, command, QStringLiteral("no command given (build, revert)"));
    // Has to stand before the isOption test, which would take -h and --help for unknown options.
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        io.out << commandUsage(command);
        return 0;
    }
    if (isOption(args[0]))
        return ::usageError(io, command, unknownOption(args[0]));
    // mid(1) drops the word "revert", so the form's parser sees just what follows it.
    if (args[0] == QLatin1String("revert"))
        return runRevert(args.mid(1), io);
    if (args[0] != QLatin1String("build"))
        return ::usageError(io, command, QStringLiteral("unknown command '%1'").arg(args[0]));

    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kVanillaCommand.forms[0], args.mid(1), parsed, io))
        return *done;
    const bool haveOut = parsed.has("--out"), force = parsed.has("--force"), keep = parsed.has("--keep-copy");
    QString out = parsed.value("--out");
    // The message takes its option name from parsed.spelling, not from a fixed "--out", as the
    // option can also be given as -o.
    if (haveOut && out.isEmpty())
        return usageError(io, needsValue(parsed.spelling.value(QStringLiteral("--out"))));
    // The window and revert check the copy against the default record.
    if (keep && haveOut)
        return usageError(io,
                          QStringLiteral("--keep-copy keeps a copy beside your own record; it does not go with --out"));
    QStringList roots = parsed.words;
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    if (!haveOut)
        out = vanilla::defaultRecordPath();

    // A record rebuilt from an edited dump would call every edit untouched.
    if (QFileInfo::exists(out) && !force) {
        // This refusal comes before loadRoots, so no sprite is read for a record that would not be
        // written.
        io.err << "vanilla build: " << QDir::toNativeSeparators(out)
               << " exists; build the record from an untouched dump and pass --force to replace it\n";
        return 1;
    }

    if (!loadRoots(roots, io))
        return 1;
    // loadRoots succeeds as soon as something was loaded, so metadata files that failed are
    // remembered here. The run goes on and ends with status 1.
    bool clean = spriteHandler::loadProblems.isEmpty();
    spriteHandler::loadAnimations(QString());

    // The window's cache learns every file read here, so its first
    // comparison need not read them again.
    vanilla::FingerprintCache cache;
    QString cacheFault;
    // A cache that did not load is still handed to buildRecord, but it is not saved afterwards, so
    // the file on disk stays as it was.
    const bool cacheLoaded = cache.load(vanilla::FingerprintCache::defaultPath(), &cacheFault);
    QStringList problems;
    int entries = 0;
    const QByteArray json = vanilla::buildRecord(problems, &entries, &cache);
    for (const QString &p : std::as_const(problems))
        io.err << p << '\n';
    // Unreadable sprites do not stop the record from being written; they only decide the exit
    // status.
    clean = clean && problems.isEmpty();

    const QString folder = QFileInfo(out).absolutePath();
    // Only the default folder is created. With --out, a folder that does not exist shows up as a
    // failed write below. mkpath also succeeds when the folder is already there.
    if (!haveOut && !QDir().mkpath(folder)) {
        io.err << "vanilla build: cannot create the folder " << QDir::toNativeSeparators(folder) << '\n';
        return 1;
    }
    QString error;
    if (!mq::writeFileAtomic(out, reinterpret_cast<const std::uint8_t *>(json.constData()), std::size_t(json.size()),
                             &error)) {
        io.err << QDir::toNativeSeparators(out) << ": cannot be written (" << error << ")\n";
        return 1;
    }
    // Reached only once the record is on disk. A cache that cannot be saved is reported but leaves
    // the exit status alone, since the record itself is whole.
    if (cacheLoaded && !cache.save(vanilla::FingerprintCache::defaultPath(), &error))
        io.err << "vanilla build: the fingerprint cache could not be kept (" << error << ")\n";
    io.err << "wrote " << vanilla::groupedNumber(entries) << (entries == 1 ? " sprite" : " sprites") << " to "
           << QDir::toNativeSeparators(out) << '\n';
    if (!problems.isEmpty())
        io.err << mq::counted(problems.size(), "sprite", "sprites") << " could not be read and are not in the record\n";
    // keepCopy stands left of && on purpose: the other way round, an earlier problem would
    // short-circuit the expression and no copy would be made.
    if (keep)
        clean = keepCopy(out, io) && clean;
    return clean ? 0 : 1;
}

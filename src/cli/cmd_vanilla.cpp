// `mothquill vanilla build`: the record of an untouched dump.
#include "commands.h"
#include "counted.h"
#include "spritehandler.h"
#include "vanilla.h"

#include <QDir>
#include <QFileInfo>

using namespace mq;

const CommandDef kVanillaCommand{
    "vanilla",
    runVanilla,
    "usage: mothquill vanilla build [-o FILE] [--force] [ROOT...]\n"
    "Fingerprints every sprite of an untouched dump and writes the record that\n"
    "mothquill status and the window compare against, one \"path\": \"fingerprint\"\n"
    "pair per sprite, then says on stderr where it wrote. Make it once, before\n"
    "anything is repainted.\n"
    "\n",
    {{"vanilla build",
      {{"--out", "-o", "FILE", false, "write this file instead of\n~/Mothquill Creator/vanilla.json"},
       {"--force", nullptr, nullptr, false, "replace an existing record"}}}},
    "exit status: 0 every sprite could be read, 1 something could not be read or\n"
    "written (the record then leaves those sprites out), 2 usage error\n"
    "\n"
    "example: mothquill vanilla build ~/dump\n"};

namespace {

int usageError(CommandIo &io, const QString &fault)
{
    return ::usageError(io, QStringLiteral("vanilla build"), fault);
}

} // namespace

int runVanilla(const QStringList &args, CommandIo &io)
{
    const QString command = QStringLiteral("vanilla");
    if (args.isEmpty())
        return ::usageError(io, command, QStringLiteral("no command given (build)"));
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        io.out << commandUsage(command);
        return 0;
    }
    if (isOption(args[0]))
        return ::usageError(io, command, unknownOption(args[0]));
    if (args[0] != QLatin1String("build"))
        return ::usageError(io, command, QStringLiteral("unknown command '%1'").arg(args[0]));

    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kVanillaCommand.forms[0], args.mid(1), parsed, io))
        return *done;
    const bool haveOut = parsed.has("--out"), force = parsed.has("--force");
    QString out = parsed.value("--out");
    if (haveOut && out.isEmpty())
        return usageError(io, needsValue(parsed.spelling.value(QStringLiteral("--out"))));
    QStringList roots = parsed.words;
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    if (!haveOut)
        out = vanilla::defaultRecordPath();

    // A record rebuilt from an edited dump would call every edit untouched.
    if (QFileInfo::exists(out) && !force) {
        io.err << "vanilla build: " << QDir::toNativeSeparators(out)
               << " exists; build the record from an untouched dump and pass --force to replace it\n";
        return 1;
    }

    if (!loadRoots(roots, io))
        return 1;
    bool clean = spriteHandler::loadProblems.isEmpty();
    spriteHandler::loadAnimations(QString());

    // The window's cache learns every file read here, so its first
    // comparison need not read them again.
    vanilla::FingerprintCache cache;
    QString cacheFault;
    const bool cacheLoaded = cache.load(vanilla::FingerprintCache::defaultPath(), &cacheFault);
    QStringList problems;
    int entries = 0;
    const QByteArray json = vanilla::buildRecord(problems, &entries, &cache);
    for (const QString &p : std::as_const(problems))
        io.err << p << '\n';
    clean = clean && problems.isEmpty();

    const QString folder = QFileInfo(out).absolutePath();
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
    if (cacheLoaded && !cache.save(vanilla::FingerprintCache::defaultPath(), &error))
        io.err << "vanilla build: the fingerprint cache could not be kept (" << error << ")\n";
    io.err << "wrote " << vanilla::groupedNumber(entries) << (entries == 1 ? " sprite" : " sprites") << " to "
           << QDir::toNativeSeparators(out) << '\n';
    if (!problems.isEmpty())
        io.err << mq::counted(problems.size(), "sprite", "sprites")
               << " could not be read and are not in the record\n";
    return clean ? 0 : 1;
}

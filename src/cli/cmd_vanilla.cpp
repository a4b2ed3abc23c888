// `mothquill vanilla build`: the record of an untouched dump.
#include "commands.h"
#include "spritehandler.h"
#include "vanilla.h"

#include <QDir>
#include <QFileInfo>

const char *const kVanillaUsage =
    "usage: mothquill vanilla build ROOT... [-o FILE] [--force]\n"
    "  fingerprints every sprite of an untouched dump and writes the record that\n"
    "  `mothquill status` and the window compare against, one \"path\": \"fingerprint\"\n"
    "  pair per sprite. FILE defaults to ~/Mothquill Creator/vanilla.json; an\n"
    "  existing record is only replaced with --force.\n"
    "  Exit status: 0 when every sprite could be read, 1 when something could not\n"
    "  be read or written (the record then leaves those sprites out), 2 on a\n"
    "  usage error.\n";

namespace {

int usageError(CommandIo &io, const QString &why)
{
    io.err << "vanilla: " << why << '\n' << kVanillaUsage;
    return 2;
}

} // namespace

int runVanilla(const QStringList &args, CommandIo &io)
{
    if (args.isEmpty())
        return usageError(io, QStringLiteral("no command given"));
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        io.out << kVanillaUsage;
        return 0;
    }
    if (args[0] != QLatin1String("build"))
        return usageError(io, QStringLiteral("unknown command %1").arg(args[0]));

    QString out;
    bool haveOut = false, force = false, optionsDone = false;
    QStringList roots;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (optionsDone || !a.startsWith(QLatin1Char('-'))) {
            roots << a;
        } else if (a == QLatin1String("--")) {
            optionsDone = true;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--out") || a.startsWith(QLatin1String("--out="))) {
            if (haveOut)
                return usageError(io, QStringLiteral("the output file is given twice"));
            if (a.startsWith(QLatin1String("--out="))) {
                out = a.mid(6);
            } else {
                if (i + 1 >= args.size())
                    return usageError(io, QStringLiteral("%1 needs a value").arg(a));
                out = args[++i];
            }
            if (out.isEmpty())
                return usageError(io, QStringLiteral("the output file name is empty"));
            haveOut = true;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            io.out << kVanillaUsage;
            return 0;
        } else {
            return usageError(io, QStringLiteral("unknown option %1").arg(a));
        }
    }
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
    io.out << "wrote " << vanilla::groupedNumber(entries) << " sprite(s) to " << QDir::toNativeSeparators(out)
           << '\n';
    if (!problems.isEmpty())
        io.err << problems.size() << " sprite(s) could not be read and are not in the record\n";
    return clean ? 0 : 1;
}

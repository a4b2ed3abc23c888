#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"

const char *const kSampleDumpUsage = "usage: mothquill sample-dump OUTDIR [--seed N] [--size small|standard|large]\n";

namespace {

int usageError(CommandIo &io, const QString &why)
{
    io.err << "sample-dump: " << why << '\n' << kSampleDumpUsage;
    return 2;
}

} // namespace

int runSampleDump(const QStringList &args, CommandIo &io)
{
    QString outDir;
    std::uint64_t seed = 1;
    DumpSize size = DumpSize::Small;
    QString sizeText = QStringLiteral("small");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            io.out << kSampleDumpUsage;
            return 0;
        }
        if (arg == QLatin1String("--seed") || arg == QLatin1String("--size")) {
            if (i + 1 >= args.size())
                return usageError(io, QStringLiteral("%1 needs a value").arg(arg));
            const QString value = args[++i];
            if (arg == QLatin1String("--seed")) {
                bool ok = false;
                seed = value.toULongLong(&ok);
                if (!ok)
                    return usageError(io, QStringLiteral("--seed needs a whole number from 0 up, not \"%1\"").arg(value));
            } else if (value == QLatin1String("small")) {
                size = DumpSize::Small;
            } else if (value == QLatin1String("standard")) {
                size = DumpSize::Standard;
            } else if (value == QLatin1String("large")) {
                size = DumpSize::Large;
            } else {
                return usageError(io, QStringLiteral("unknown size \"%1\"").arg(value));
            }
            if (arg == QLatin1String("--size"))
                sizeText = value;
            continue;
        }
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            return usageError(io, QStringLiteral("unknown option %1").arg(arg));
        if (!outDir.isEmpty())
            return usageError(io, QStringLiteral("only one output folder may be given"));
        outDir = arg;
    }
    if (outDir.isEmpty())
        return usageError(io, QStringLiteral("no output folder given"));

    SampleDumpStats stats;
    QString error;
    // The large dump takes a while: show how far it got, on a terminal only.
    SampleDumpProgress progress;
    if (io.errIsTerminal) {
        progress = [&io](int done, int total) {
            io.err << "\r\x1b[Kwriting sprite files: " << done << '/' << total;
            io.err.flush();
        };
    }
    const bool written = writeSampleDump(outDir, seed, size, &stats, &error, progress);
    if (io.errIsTerminal) {
        io.err << "\r\x1b[K";
        io.err.flush();
    }
    if (!written) {
        io.err << "sample-dump: " << error << '\n';
        return 1;
    }
    io.out << "Wrote a " << sizeText << " sample dump (seed " << QString::number(seed) << ") to " << outDir << '\n'
           << "  roots:      " << stats.roots.size() << " (" << stats.roots.join(QStringLiteral(", ")) << ")\n"
           << "  categories: " << stats.categories << '\n'
           << "  sprites:    " << stats.sprites << " (" << stats.flipped << " flipped, " << stats.duplicateGroups.size()
           << " duplicate groups)\n"
           << "  files:      " << stats.files << " (" << stats.rgbFiles << " RGB, " << stats.greyAlphaFiles
           << " grey+alpha, " << QString::number(double(stats.decodedBytes) / (1024.0 * 1024.0), 'f', 1)
           << " MiB decoded)\n";

    // The dump is untouched, so its duplicates table is built the way a user
    // builds one from a real dump (`duplicates build`).
    QStringList roots;
    for (const QString &root : std::as_const(stats.roots))
        roots << outDir + QLatin1Char('/') + root;
    if (io.errIsTerminal) {
        io.err << "building the duplicates table...";
        io.err.flush();
    }
    if (!loadRoots(roots, io))
        return 1;
    spriteHandler::loadAnimations(QString());
    const QByteArray table = spriteHandler::buildDuplicatesTable();
    if (io.errIsTerminal) {
        io.err << "\r\x1b[K";
        io.err.flush();
    }
    for (const QString &problem : std::as_const(spriteHandler::duplicatesProblems))
        io.err << problem << '\n';
    const QString tableFile = outDir + QStringLiteral("/duplicatedata.json");
    if (!mq::writeFileAtomic(tableFile, reinterpret_cast<const std::uint8_t *>(table.constData()),
                             std::size_t(table.size()), &error)) {
        io.err << "sample-dump: " << tableFile << ": cannot be written (" << error << ")\n";
        return 1;
    }
    io.out << "  duplicates: " << tableFile << '\n';
    return 0;
}

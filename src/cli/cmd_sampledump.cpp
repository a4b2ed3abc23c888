/*
 * Makes a synthetic sprite dump in a folder, then loads that dump back to build its duplicates
 * table. The arguments are settled before anything is written. writeSampleDump then fills the
 * folder and returns the root names in its stats, and loadRoots takes those names to fill the
 * spriteHandler state that buildDuplicatesTable works from, so writing has to succeed before
 * loading starts. Progress and results go to io.err.
 */
#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"

#include <QDir>

using namespace mq;

const CommandDef kSampleDumpCommand{
    "sample-dump",
    runSampleDump,
    "usage: mothquill sample-dump OUTDIR [--seed N] [--size small|standard|large]\n"
    "Writes a synthetic sprite dump into OUTDIR, which must be new or empty, to\n"
    "try the tools on: several root folders, each with 0.Atlases/SpriteInfo.json\n"
    "and numbered frames, flipped and padded sprites, a few RGB and grey+alpha\n"
    "files, planted duplicates, and the dump's own duplicatedata.json. It tells\n"
    "on stderr what it wrote, and on a terminal how far it got.\n"
    "\n",
    {{"sample-dump",
      {{"--seed", nullptr, "N", false, "which dump to make (default 1); the same seed gives\nthe same files"},
       {"--size", nullptr, "SIZE", false,
        "small (default), standard (about 6,000 sprites) or\nlarge (about 30,000)"}}}},
    "exit status: 0 written, 1 the folder is not empty or cannot be written,\n"
    "2 usage error\n"
    "\n"
    "example: mothquill sample-dump ~/mq-sample --size standard\n"};

namespace {

// Fills in the command name, so callers here pass just the fault; the result is the global
// overload's 2.
int usageError(CommandIo &io, const QString &fault)
{
    return ::usageError(io, QStringLiteral("sample-dump"), fault);
}

} // namespace

int runSampleDump(const QStringList &args, CommandIo &io)
{
    ParsedArgs parsed;
    // A returned value ends the run with that status, even a 0, so the test is for a value being
    // present and not for a non-zero one.
    if (const std::optional<int> done = parseArgs(kSampleDumpCommand.forms[0], args, parsed, io))
        return *done;
    std::uint64_t seed = 1;
    if (parsed.has("--seed")) {
        bool ok = false;
        // ok turns false for text that is no decimal number, for "-1" and for anything above
        // 18446744073709551615, so a seed that does not fit is refused and not cut down.
        seed = parsed.value("--seed").toULongLong(&ok);
        if (!ok)
            return usageError(
                io, QStringLiteral("'--seed' needs a whole number from 0 up, not '%1'").arg(parsed.value("--seed")));
    }
    DumpSize size = DumpSize::Small;
    // The text is kept beside the enum because the closing message prints it. The comparison is
    // case-sensitive: "Large" is a usage error.
    const QString sizeText = parsed.has("--size") ? parsed.value("--size") : QStringLiteral("small");
    if (sizeText == QLatin1String("standard"))
        size = DumpSize::Standard;
    else if (sizeText == QLatin1String("large"))
        size = DumpSize::Large;
    else if (sizeText != QLatin1String("small"))
        return usageError(io, QStringLiteral("'--size' needs small, standard or large, not '%1'").arg(sizeText));
    if (parsed.words.size() > 1)
        return usageError(io, unexpected(parsed.words[1]));
    // value(0) gives an empty string when there are no words, so a missing OUTDIR and an empty one
    // meet the same test.
    const QString outDir = parsed.words.value(0);
    if (outDir.isEmpty())
        return usageError(io, QStringLiteral("no output folder given"));

    SampleDumpStats stats;
    QString error;
    // The large dump takes a while: show how far it got, on a terminal only.
    SampleDumpProgress progress;
    if (io.errIsTerminal) {
        progress = [&io](int done, int total) {
            // \r goes back to the first column and ESC[K erases to the end of the line, so each
            // count overwrites the last. With no newline at the end, the flush is what makes it
            // show at once.
            io.err << "\r\x1b[Kwriting sprite files: " << done << '/' << total;
            io.err.flush();
        };
    }
    const bool written = writeSampleDump(outDir, seed, size, &stats, &error, progress);
    // Erased on failure too, so that the error below starts on an empty line.
    if (io.errIsTerminal) {
        io.err << "\r\x1b[K";
        io.err.flush();
    }
    if (!written) {
        io.err << "sample-dump: " << error << '\n';
        return 1;
    }
    // What was written where is a message, like every command's "wrote".
    io.err << "Wrote a " << sizeText << " sample dump (seed " << QString::number(seed) << ") to "
           << QDir::toNativeSeparators(outDir) << '\n'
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
    // The stats hold bare root names: "Knight" under "/tmp/s" becomes "/tmp/s/Knight". The shared
    // prefix also gives the roots the one parent folder loadRoots insists on.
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
    io.err << "  duplicates: " << tableFile << '\n';
    return 0;
}

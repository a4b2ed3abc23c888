// mothquill pack --out DIR [--disable CATEGORY]... [--smallest] [--full] ROOT...
#include "commands.h"
#include "packer.h"
#include "spritehandler.h"

#include <QFileInfo>

using namespace mq;

const CommandDef kPackCommand{
    "pack",
    runPack,
    "usage: mothquill pack -o DIR [--disable CATEGORY]... [--smallest] [--full]\n"
    "                      [--edited-only [--vanilla FILE]] [ROOT...]\n"
    "Packs every category of the roots' metadata, except the disabled ones, into\n"
    "DIR/CATEGORY.png, printing one line per atlas (\"CATEGORY.png 2048x1024\").\n"
    "The roots must share one parent folder. An atlas whose metadata, input\n"
    "files and settings are those of the last pack into DIR, and whose file is\n"
    "still the one written then, is left as it is (\"CATEGORY.png unchanged\");\n"
    "DIR/.mothquill-pack.json records that. Input files that are as\n"
    "DIR/.mothquill-pack-stamps recorded them (the same file, size and times,\n"
    "on a file system with a true change time: not FAT or exFAT) are not read\n"
    "again.\n"
    "\n",
    {{"pack",
      {{"--out", "-o", "DIR", false, "the folder the atlases go to; it must exist"},
       {"--disable", nullptr, "CATEGORY", true, "leave this category out (may be repeated)"},
       {"--smallest", nullptr, nullptr, false, "write the smallest files, taking about twice as long"},
       {"--full", nullptr, nullptr, false, "pack every atlas, also the unchanged ones"},
       {"--edited-only", nullptr, nullptr, false,
        "pack only the categories holding a sprite that is\n"
        "edited or new against the vanilla record (see\n"
        "mothquill help status), or missing or unreadable\n"
        "(named, its place left transparent); print\n"
        "\"skipped CATEGORY ...\" for each of the others"},
       {"--vanilla", nullptr, "FILE", false,
        "with --edited-only: compare with this record instead\nof ~/Mothquill Creator/vanilla.json"}}}},
    "exit status: 0 every atlas written whole, 1 something could not be loaded,\n"
    "read or written, or a category's name cannot be a file name on every\n"
    "system (each problem is named), 2 usage error\n"
    "\n"
    "example: mothquill pack -o ~/atlases ~/dump\n"};

namespace {

int usageError(CommandIo &io, const QString &fault)
{
    return ::usageError(io, QStringLiteral("pack"), fault);
}

// Clears the progress line so that ordinary output starts on a clean line.
void clearProgress(CommandIo &io)
{
    if (io.errIsTerminal) {
        io.err << "\r\x1b[K";
        io.err.flush();
    }
}

} // namespace

int runPack(const QStringList &args, CommandIo &io)
{
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kPackCommand.forms[0], args, parsed, io))
        return *done;
    const bool haveOut = parsed.has("--out");
    const QString outDir = parsed.value("--out"), recordPath = parsed.value("--vanilla");
    const QStringList disabled = parsed.values("--disable");
    QStringList roots = parsed.words;
    const bool editedOnly = parsed.has("--edited-only"), smallest = parsed.has("--smallest"),
               full = parsed.has("--full");
    if (!haveOut || outDir.isEmpty())
        return usageError(io, QStringLiteral("no output folder given (--out DIR)"));
    if (!QFileInfo(outDir).isDir())
        return usageError(io, QStringLiteral("the output folder '%1' does not exist").arg(outDir));
    if (!recordPath.isEmpty() && !editedOnly)
        return usageError(io, QStringLiteral("'--vanilla' goes with '--edited-only'"));
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));

    const bool loaded = loadRoots(roots, io);
    bool clean = spriteHandler::loadProblems.isEmpty();
    if (!loaded) {
        io.err << "pack: no metadata could be loaded\n";
        io.err.flush();
        return 1;
    }
    // A misspelt name must not pack (and overwrite) the atlas it meant to spare.
    for (const QString &name : std::as_const(disabled)) {
        if (!spriteHandler::categories.contains(name))
            return usageError(io, QStringLiteral("no category named '%1' (known: %2)")
                                      .arg(name, spriteHandler::categories.keys().join(QStringLiteral(", "))));
    }
    for (const QString &name : std::as_const(disabled))
        spriteHandler::categories[name] = false;
    spriteHandler::loadAnimations(QString());
    if (editedOnly && !keepEditedCategories(recordPath, io))
        return 1;

    mq::PackOptions options;
    options.outputDir = outDir;
    options.priority = smallest ? mq::AtlasPriority::Smallest : mq::AtlasPriority::Fast;
    options.full = full;
    options.atlasDone = [&io](const mq::PackedAtlas &a) {
        clearProgress(io);
        if (a.outcome == mq::AtlasOutcome::Unchanged)
            io.out << a.category << ".png unchanged\n";
        else
            io.out << a.category << ".png " << a.width << 'x' << a.height << '\n';
        io.out.flush();
    };
    options.progress = [&io](const QString &category, int index, int count) {
        if (!io.errIsTerminal)
            return;
        io.err << "\r\x1b[Kpacking " << (index + 1) << '/' << count << ": " << category;
        io.err.flush();
    };
    const mq::PackReport report = mq::packAtlases(options);
    const bool written = !report.writeFailed;
    clearProgress(io);

    for (const QString &note : report.notes)
        io.err << note << '\n';
    for (const QString &problem : report.problems)
        io.err << problem << '\n';
    clean = clean && report.problems.isEmpty();
    if (!written)
        io.err << "pack: stopped, an atlas could not be written\n";
    io.err.flush();
    io.out.flush();
    return written && clean ? 0 : 1;
}

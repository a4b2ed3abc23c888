// mothquill pack --out DIR [--disable CATEGORY]... [--smallest] [--full] [--watch] ROOT...
#include "commands.h"
#include "interrupt.h"
#include "livepack.h"
#include "packer.h"
#include "spritehandler.h"

#include <QEventLoop>
#include <QFileInfo>

using namespace mq;

// The table only lists the options; which of them go together is enforced by hand in runPack.
// --disable is the one option that may be repeated, so runPack reads it with values() where the
// others use value() or has().
const CommandDef kPackCommand{
    "pack",
    runPack,
    "usage: mothquill pack -o DIR [--disable CATEGORY]... [--smallest] [--full]\n"
    "                      [--edited-only [--vanilla FILE] | --watch] [ROOT...]\n"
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
       {"--smallest", nullptr, nullptr, false, "write the smallest files, taking several times as long"},
       {"--full", nullptr, nullptr, false, "pack every atlas, also the unchanged ones"},
       {"--edited-only", nullptr, nullptr, false,
        "pack only the categories holding a sprite that is\n"
        "edited or new against the vanilla record (see\n"
        "mothquill help status), or missing or unreadable\n"
        "(named, its place left transparent); print\n"
        "\"skipped CATEGORY ...\" for each of the others"},
       {"--vanilla", nullptr, "FILE", false,
        "with --edited-only: compare with this record instead\nof ~/Mothquill Creator/vanilla.json"},
       {"--watch", nullptr, nullptr, false,
        "after packing, stay and pack again on every save: a\n"
        "sprite file saved under the roots (its folder is\n"
        "watched) repacks the categories it belongs to, once\n"
        "the saves have settled (a burst gives one pack),\n"
        "printing \"packed after save: CATEGORY...\" and its\n"
        "atlases; Ctrl+C (or SIGTERM) ends it after the atlas\n"
        "being written"}}}},
    "exit status: 0 every atlas written whole, 1 something could not be loaded,\n"
    "read or written, or a category's name cannot be a file name on every\n"
    "system (each problem is named), 2 usage error; with --watch, once ended\n"
    "by Ctrl+C: 0 when the last pack wrote every atlas whole, 1 when not\n"
    "\n"
    "example: mothquill pack -o ~/atlases ~/dump\n"};

namespace {

int usageError(CommandIo &io, const QString &fault)
{
    // Calls the shared helper with three arguments, not this overload, and adds the command's
    // name.
    return ::usageError(io, QStringLiteral("pack"), fault);
}

// Clears the progress line so that ordinary output starts on a clean line.
void clearProgress(CommandIo &io)
{
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line. Neither is sent when stderr is not a terminal, so a log file holds no control
    // characters.
    if (io.errIsTerminal) {
        io.err << "\r\x1b[K";
        io.err.flush();
    }
}

// One pack into options.outputDir, told as it goes; true when every atlas
// was written whole.
bool packOnce(mq::PackOptions options, CommandIo &io)
{
    // Called for each atlas as it is done. The progress line is wiped first, since both streams
    // may share one terminal, and stdout is flushed at once so that a reader on a pipe sees each
    // atlas without waiting for the end. The callbacks are set on this function's own copy of the
    // options, so the caller's stay as they were.
    options.atlasDone = [&io](const mq::PackedAtlas &a) {
        clearProgress(io);
        if (a.outcome == mq::AtlasOutcome::Unchanged)
            io.out << a.category << ".png unchanged\n";
        else
            io.out << a.category << ".png " << a.width << 'x' << a.height << '\n';
        io.out.flush();
    };
    // Rewrites a single line in place and leaves the cursor on it, which is why clearProgress has
    // to run before other output. The index counts from 0: index 0 of 5 shows as "1/5".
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
    if (!written)
        io.err << "pack: stopped, an atlas could not be written\n";
    io.err.flush();
    io.out.flush();
    // Two separate conditions: a failed write stops the pack, whereas a problem can be reported
    // although every atlas was written. Either one makes the result false.
    return written && report.problems.isEmpty();
}

// Packs again on every save until Ctrl+C. The pack itself runs on this
// thread; a Ctrl+C during it is seen by its cancel check, so the atlas under
// way is written whole (an atomic write) and no later one is started.
int watchAndPack(mq::PackOptions options, bool clean, CommandIo &io)
{
    // Declared before the interrupt watch and the pack watcher, whose callbacks refer to it.
    // Locals are destroyed in reverse order, so the loop outlives both.
    QEventLoop loop;
    mq::InterruptWatch interrupt([&loop] { loop.quit(); });
    // Copied into every later pack along with the other options, so a Ctrl+C is noticed during
    // packs made after a save as well as during the first.
    options.cancelRequested = [] { return mq::InterruptWatch::requested(); };
    // The pack stands on the left of && on purpose: with clean first, a load problem would skip
    // the packing altogether.
    bool lastWhole = packOnce(options, io) && clean;
    // The loop is not running yet, so its quit() has nothing to end. Without this test, a Ctrl+C
    // during the first pack would still lead into the watching below.
    if (mq::InterruptWatch::requested())
        return lastWhole ? 0 : 1;

    // Only the saved categories are packed; against the manifest, so an
    // atlas whose inputs came out the same is left as it is.
    const CategoryMap chosen = spriteHandler::categories;
    // --full holds for the first pack only; kept on, it would write unchanged atlases again after
    // each save.
    options.full = false;
    mq::LivePackOptions live;
    // Runs on this thread from within the event loop. It narrows the shared category map to the
    // saved categories, packs, and puts the full choice back. Its captures are references to
    // locals of this function, all declared before the watcher that calls it.
    live.pack = [&](const QStringList &saved) {
        const CategoryMap narrowed = mq::savedCategoriesOnly(chosen, saved);
        // Returns before anything is changed, so a save that touches no chosen category leaves the
        // exit status of the last pack as it was.
        if (narrowed.isEmpty())
            return;
        QStringList names;
        // Entries can be present but switched off, so only those with a true value are named.
        for (qsizetype i = 0; i < narrowed.size(); ++i)
            if (narrowed.valueAt(i))
                names << narrowed.keyAt(i);
        io.err << "packed after save: " << names.join(QLatin1Char(' ')) << '\n';
        io.err.flush();
        // The packer gets its categories from this shared map and not from an argument. The sprite
        // table is built again after the map is set, then packed from. Restoring chosen afterwards
        // matters, as the watching covers every chosen category and not just the last ones saved.
        spriteHandler::categories = narrowed;
        spriteHandler::loadAnimations(QString());
        // Replaces the earlier result and does not add to it: a failed first pack followed by a
        // whole one ends with status 0, and the other way round with 1.
        lastWhole = packOnce(options, io);
        spriteHandler::categories = chosen;
        // The pack kept this thread busy, so an interrupt that came during it is looked up here
        // and ends the loop.
        if (mq::InterruptWatch::requested())
            loop.quit();
    };
    mq::LivePack watcher(live);
    const mq::LiveWatchReport watched = watcher.watch();
    // A folder that cannot be watched is named, and the watching goes on with the others; it does
    // not affect the exit status.
    for (const QString &folder : watched.refused)
        io.err << "pack: cannot watch " << folder << "; saves there are not packed\n";
    io.err << "watching " << watched.folders << (watched.folders == 1 ? " folder" : " folders")
           << " for saves; Ctrl+C ends\n";
    io.err.flush();
    loop.exec();
    io.err << "pack: stopped watching\n";
    io.err.flush();
    return lastWhole ? 0 : 1;
}

} // namespace

// Goes from cheap to costly: option checks, loading, choosing the categories, packing. The choice
// is kept in spriteHandler::categories, shared state that later steps read, so it must be complete
// before packOnce or watchAndPack starts.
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
               full = parsed.has("--full"), watch = parsed.has("--watch");
    if (!haveOut || outDir.isEmpty())
        return usageError(io, QStringLiteral("no output folder given (--out DIR)"));
    if (!QFileInfo(outDir).isDir())
        return usageError(io, QStringLiteral("the output folder '%1' does not exist").arg(outDir));
    if (!recordPath.isEmpty() && !editedOnly)
        return usageError(io, QStringLiteral("'--vanilla' goes with '--edited-only'"));
    // Which categories count as edited is only decided once, before the
    // first pack; saves would bring in others.
    if (watch && editedOnly)
        return usageError(io, QStringLiteral("'--watch' does not go with '--edited-only'"));
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));

    const bool loaded = loadRoots(roots, io);
    // Taken right after loading and carried to the end: when some metadata loaded and some did
    // not, the pack still runs, but its status is 1.
    bool clean = spriteHandler::loadProblems.isEmpty();
    if (!loaded) {
        io.err << "pack: no metadata could be loaded\n";
        io.err.flush();
        return 1;
    }
    // A misspelt name must not pack (and overwrite) the atlas it meant to spare.
    for (const QString &name : std::as_const(disabled)) {
        // Names can be checked only now, because the known categories come from the loaded
        // metadata. All of them are checked before the first is switched off.
        if (!spriteHandler::categories.contains(name))
            return usageError(io, QStringLiteral("no category named '%1' (known: %2)")
                                      .arg(name, spriteHandler::categories.keys().join(QStringLiteral(", "))));
    }
    // Disabled categories stay in the map with the value false; they are not removed.
    for (const QString &name : std::as_const(disabled))
        spriteHandler::categories[name] = false;
    // Follows the disabling, so the sprite table is made with the final choice in place.
    spriteHandler::loadAnimations(QString());
    if (editedOnly && !keepEditedCategories(recordPath, io))
        return 1;

    mq::PackOptions options;
    options.outputDir = outDir;
    options.priority = smallest ? mq::AtlasPriority::Smallest : mq::AtlasPriority::Fast;
    options.full = full;
    // Here too packOnce comes first, so a load problem changes the status without stopping the
    // pack.
    if (!watch)
        return packOnce(options, io) && clean ? 0 : 1;
    return watchAndPack(options, clean, io);
}

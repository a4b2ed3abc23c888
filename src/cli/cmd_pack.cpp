// mothquill pack --out DIR [--disable CATEGORY]... [--smallest] [--full] ROOT...
#include "commands.h"
#include "packer.h"
#include "spritehandler.h"

#include <QFileInfo>

const char *const kPackUsage =
    "usage: mothquill pack --out DIR [--disable CATEGORY]... [--smallest] [--full]\n"
    "                      [--edited-only [--vanilla FILE]] ROOT...\n"
    "  packs every category of the roots' metadata, except the disabled ones,\n"
    "  into DIR/CATEGORY.png; the roots must share one parent folder.\n"
    "  An atlas whose metadata, input files and settings are those of the last\n"
    "  pack into DIR, and whose file is still the one written then, is left as\n"
    "  it is (\"CATEGORY.png unchanged\"); DIR/.mothquill-pack.json records that.\n"
    "  --full packs every atlas all the same.\n"
    "  --smallest writes the smallest files, taking about twice as long.\n"
    "  --edited-only packs only the categories holding a sprite that is edited\n"
    "  or new against the vanilla record (see `mothquill status`), or that is\n"
    "  missing or can no longer be read (named, its place left transparent).\n"
    "  Exit status: 0 when every atlas was written whole, 1 when something\n"
    "  could not be loaded, read or written (each problem is printed), 2 on\n"
    "  a usage error. -o is short for --out.\n";

namespace {

int usageError(CommandIo &io, const QString &why)
{
    io.err << "pack: " << why << '\n' << kPackUsage;
    io.err.flush();
    return 2;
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
    QString outDir;
    bool haveOut = false;
    QStringList disabled, roots;
    bool optionsDone = false;
    bool editedOnly = false, smallest = false, full = false;
    QString recordPath;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool isOut = a == QLatin1String("--out") || a == QLatin1String("-o");
        if (optionsDone || (!isOut && !a.startsWith(QLatin1String("--")))) {
            roots << a;
        } else if (a == QLatin1String("--")) {
            optionsDone = true;
        } else if (a == QLatin1String("--edited-only")) {
            editedOnly = true;
        } else if (a == QLatin1String("--smallest")) {
            smallest = true;
        } else if (a == QLatin1String("--full")) {
            full = true;
        } else if (a == QLatin1String("--vanilla")) {
            if (i + 1 >= args.size())
                return usageError(io, QStringLiteral("--vanilla needs a value"));
            recordPath = args[++i];
        } else if (isOut || a == QLatin1String("--disable")) {
            if (i + 1 >= args.size())
                return usageError(io, QStringLiteral("%1 needs a value").arg(a));
            if (isOut) {
                if (haveOut)
                    return usageError(io, QStringLiteral("--out given twice"));
                outDir = args[++i];
                haveOut = true;
            } else {
                disabled << args[++i];
            }
        } else if (a.startsWith(QLatin1String("--out="))) {
            if (haveOut)
                return usageError(io, QStringLiteral("--out given twice"));
            outDir = a.mid(6);
            haveOut = true;
        } else if (a.startsWith(QLatin1String("--disable="))) {
            disabled << a.mid(10);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            io.out << kPackUsage;
            return 0;
        } else {
            return usageError(io, QStringLiteral("unknown option %1").arg(a));
        }
    }
    if (!haveOut || outDir.isEmpty())
        return usageError(io, QStringLiteral("no output folder given (--out DIR)"));
    if (!QFileInfo(outDir).isDir())
        return usageError(io, QStringLiteral("the output folder does not exist: %1").arg(outDir));
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    if (!recordPath.isEmpty() && !editedOnly)
        return usageError(io, QStringLiteral("--vanilla goes with --edited-only"));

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
            return usageError(io, QStringLiteral("no category named \"%1\" (known: %2)")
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

/*
 * Turns the command line into one command run and its exit status. Words that stand in for a
 * command (--help, -h, --version, help) are answered first, from the usage text here or from a
 * command's own. Otherwise the first word is looked up in the command list, and the words after it
 * go to that command's run function together with the shared output streams. Faults in the words
 * end in usageError, while running out of memory inside a command is caught here and becomes
 * status 1.
 */
#include "bigalloc.h"
#include "commands.h"
#include "mqversion.h"

#include <QCoreApplication>

#include <cstdio>
#include <new>
#ifdef Q_OS_WIN
#include <io.h>
// The Windows runtime has these two calls under names with an underscore; the aliases let main use
// one spelling on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

using namespace mq;

namespace {

// Every command and every option; `help COMMAND` tells more. The lines that
// start with two spaces and a word name the commands: the manual page and the
// shell completion read them.
// clang-format off
const char *const kUsage =
    "usage: mothquill <command> [options]\n"
    "       mothquill help [COMMAND] | --help | --version\n"
    "\n"
    "Does the window's jobs on a sprite dump without a window. ROOT... is one or\n"
    "more root folders of the dump (each holding 0.Atlases/SpriteInfo.json), or\n"
    "the dump folder that holds them; with no ROOT, the root folders open in the\n"
    "window. After \"--\" every word is a ROOT, even one starting with \"-\".\n"
    "\n"
    "commands:\n"
    "  sample-dump OUTDIR [--seed N] [--size small|standard|large]\n"
    "      write a synthetic sprite dump for trying the tools\n"
    "  pack -o DIR [--disable CATEGORY]... [--smallest] [--full]\n"
    "       [--edited-only [--vanilla FILE] | --watch] [ROOT...]\n"
    "      pack every enabled category into an atlas PNG\n"
    "  fingerprint [ROOT...] | fingerprint --region XR,YR,W,H FILE\n"
    "      print sprite fingerprints\n"
    "  duplicates build [-o FILE] [--force] [ROOT...]\n"
    "             check [--table FILE] [--animation NAME] [--all] [ROOT...]\n"
    "             sync [--table FILE] [ROOT...]\n"
    "      build a duplicates table from an untouched dump; tell which groups of\n"
    "      duplicate sprites are untouched, in step or out of step; copy each\n"
    "      group's newest repaint over its other copies\n"
    "  vanilla build [-o FILE] [--force] [--keep-copy] [ROOT...]\n"
    "          revert PATH...\n"
    "      record the fingerprints of an untouched dump (and keep a copy of its\n"
    "      files); put sprite files back as that copy keeps them\n"
    "  status [--all] [--json] [--vanilla FILE] [ROOT...]\n"
    "      list the sprites that differ from the vanilla record\n"
    "  backups\n"
    "      list the backups of rewritten files, newest first, with what made them\n"
    "  restore [NAME]\n"
    "      put the files of a backup (default: the newest) back\n"
    "  export-animation --animation NAME -o FILE [--delay MS] [--zoom N] [--once]\n"
    "                   [ROOT...]\n"
    "      write an animation as an animated WebP or GIF\n"
    "\n"
    "options:\n"
    "  -o, --out DIR       pack: the folder the atlases go to (it must exist)\n"
    "  -o, --out FILE      duplicates build, vanilla build: the file to write\n"
    "                      instead of your own table or record; for duplicates\n"
    "                      build, \"-\" prints the table\n"
    "  -o, --out FILE      export-animation: the .webp or .gif to write\n"
    "  --disable CATEGORY  pack: leave this category out (may be repeated)\n"
    "  --edited-only       pack: only the categories holding a sprite that is\n"
    "                      edited, new, missing or unreadable\n"
    "  --vanilla FILE      pack --edited-only, status: compare with this record\n"
    "                      instead of ~/Mothquill Creator/vanilla.json\n"
    "  --smallest          pack: the smallest files, several times as slow\n"
    "  --full              pack: every atlas, also those unchanged since the last\n"
    "                      pack into the folder\n"
    "  --watch             pack: then pack the saved categories again on every\n"
    "                      save under the roots, until Ctrl+C\n"
    "  --force             duplicates build, vanilla build: replace your own table\n"
    "                      or record\n"
    "  --keep-copy         vanilla build: also keep an untouched copy of every\n"
    "                      sprite file in ~/Mothquill Creator/untouched\n"
    "  --table FILE        duplicates check, sync: read this duplicates table\n"
    "  --animation NAME    duplicates check: only the groups of one animation;\n"
    "                      export-animation: the animation to write\n"
    "  --delay MS          export-animation: milliseconds a frame (default 80)\n"
    "  --zoom N            export-animation: each pixel as N x N (default 1)\n"
    "  --once              export-animation: play once instead of looping\n"
    "  --all               duplicates check: list untouched groups too;\n"
    "                      status: list every category, also those unchanged\n"
    "  --json              status: print one JSON document\n"
    "  --region XR,YR,W,H  fingerprint: one region of FILE, YR counted up from\n"
    "                      its bottom edge\n"
    "  --seed N            sample-dump: which dump to make (default 1)\n"
    "  --size SIZE         sample-dump: small (default), standard or large\n"
    "  -h, --help          print the help of the command it follows\n"
    "  --version           print the version\n"
    "\n"
    "Results go to stdout; what was written where, progress and problems go to\n"
    "stderr. A usage error is one line naming the fault, then where to read more.\n"
    "\n"
    "exit status (every command): 0 done, 1 some input could not be read or some\n"
    "file not written (each problem is named), 2 usage error, 3 some\n"
    "duplicate group out of step (duplicates check)\n";
// clang-format on

} // namespace

int main(int argc, char *argv[])
{
    // A run of this program ends when its command does: its heap may keep
    // what it takes (see bigalloc.h).
    mq::preferHugePagesForHeap();
    // The window's name, so that both programs share one cache folder.
    QCoreApplication::setApplicationName(QStringLiteral("mothquill-creator"));
    QCoreApplication app(argc, argv);
    // Both streams buffer, so text goes out at a flush or when the stream is destroyed; the early
    // returns below count on the destructors.
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Asked of stderr and not stdout, because progress goes there: with the results redirected to
    // a file, stderr can still be a terminal. Braces refuse to narrow an int to bool, hence the
    // cast.
    CommandIo io{out, err, bool(isatty(fileno(stderr)))};
    // The first argument is the program's own name; without it `mothquill pack -o d` leaves pack,
    // -o and d, and args[0] is the command.
    QStringList args = app.arguments().mid(1);
    // Must come before the first use of args[0], which an empty list does not have.
    if (args.isEmpty())
        return usageError(io, QString(), QStringLiteral("no command given"));
    // Words after these are not looked at: `mothquill --help pack` prints the whole usage, not
    // that of pack.
    if (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        out << kUsage;
        return 0;
    }
    if (args[0] == QLatin1String("--version")) {
        out << "mothquill " << MQ_VERSION << '\n';
        return 0;
    }
    // `help` alone is one word and prints the whole usage, `help pack` is two and prints that of
    // pack, `help pack x` is three and is refused, naming x.
    if (args[0] == QLatin1String("help")) {
        if (args.size() > 2)
            return usageError(io, QStringLiteral("help"), unexpected(args[2]));
        if (args.size() < 2) {
            out << kUsage;
            return 0;
        }
        if (const QString usage = commandUsage(args[1]); !usage.isEmpty()) {
            out << usage;
            return 0;
        }
        return usageError(io, QStringLiteral("help"), QStringLiteral("unknown command '%1'").arg(args[1]));
    }
    // -h, --help and --version have to be matched above, or they would be refused here as unknown
    // options.
    if (isOption(args[0]))
        return usageError(io, QString(), unknownOption(args[0]));
    // Taking the word out leaves in args just what follows the command, as asksForHelp and run
    // expect it.
    const QString command = args.takeFirst();
    const CommandDef *def = findCommand(command);
    if (!def)
        return usageError(io, QString(), QStringLiteral("unknown command '%1'").arg(command));
    // Asked before any option is parsed, so `pack --bogus --help` prints the help and returns 0
    // instead of ending in a usage error.
    if (asksForHelp(args)) {
        out << commandUsage(command);
        return 0;
    }
    int rc = 2;
    // Each command names the files it had no memory for; this is the last
    // resort for anything else, so no run ends in an abort.
    try {
        rc = def->run(args, io);
    } catch (const std::bad_alloc &) {
        // What the command printed before memory ran out goes out ahead of the message.
        out.flush();
        err << command << ": not enough memory to go on\n";
        rc = 1;
    }
    // Results leave before problems; the memory message above may still sit in err's buffer until
    // the flush after this one.
    out.flush();
    err.flush();
    return rc;
}

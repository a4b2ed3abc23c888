#include "commands.h"
#include "mqversion.h"

#include <QCoreApplication>

#include <cstdio>
#include <new>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

const char *const kUsage =
    "usage: mothquill <command> [options]\n"
    "       mothquill help [COMMAND] | --version\n"
    "\n"
    "commands:\n"
    "  sample-dump OUTDIR [--seed N] [--size small|standard|large]\n"
    "      write a synthetic sprite dump for trying the tools\n"
    "  pack --out DIR [--disable CATEGORY]... ROOT...\n"
    "      pack every enabled category into an atlas PNG\n"
    "  fingerprint --region XR,YR,W,H FILE | fingerprint ROOT...\n"
    "      print sprite fingerprints\n"
    "  duplicates build|check|sync ...\n"
    "      build, check or sync duplicate tables\n"
    "  vanilla build ROOT... [-o FILE]\n"
    "      record the fingerprints of an untouched dump\n"
    "  status [--vanilla FILE] [--json] ROOT...\n"
    "      list the sprites that differ from the vanilla record\n"
    "  backups\n"
    "      list the backups of rewritten sprite files, newest first\n"
    "  restore [NAME]\n"
    "      put the files of a backup (default: the newest) back\n"
    "\n"
    "-h or --help after a command prints that command's usage.\n"
    "\n"
    "exit status (every command): 0 done, 1 some input could not be read or some\n"
    "file not written (each problem is named), 2 usage error, 3 some\n"
    "duplicate group out of step (duplicates check)\n";

} // namespace

int main(int argc, char *argv[])
{
    // The window's name, so that both programs share one cache folder.
    QCoreApplication::setApplicationName(QStringLiteral("mothquill-creator"));
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandIo io{out, err, bool(isatty(fileno(stderr)))};
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        (args.isEmpty() ? err : out) << kUsage;
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == QLatin1String("--version")) {
        out << "mothquill " << MQ_VERSION << '\n';
        return 0;
    }
    if (args[0] == QLatin1String("help")) {
        if (args.size() < 2) {
            out << kUsage;
            return 0;
        }
        if (const char *usage = commandUsage(args[1])) {
            out << usage;
            return 0;
        }
        err << "help: unknown command: " << args[1] << "\n\n" << kUsage;
        return 2;
    }
    const QString command = args.takeFirst();
    if (const char *usage = commandUsage(command); usage && asksForHelp(args)) {
        out << usage;
        return 0;
    }
    int rc = 2;
    // Each command names the files it had no memory for; this is the last
    // resort for anything else, so no run ends in an abort.
    try {
        if (command == QLatin1String("sample-dump"))
            rc = runSampleDump(args, io);
        else if (command == QLatin1String("pack"))
            rc = runPack(args, io);
        else if (command == QLatin1String("fingerprint"))
            rc = runFingerprint(args, io);
        else if (command == QLatin1String("duplicates"))
            rc = runDuplicates(args, io);
        else if (command == QLatin1String("vanilla"))
            rc = runVanilla(args, io);
        else if (command == QLatin1String("status"))
            rc = runStatus(args, io);
        else if (command == QLatin1String("backups"))
            rc = runBackups(args, io);
        else if (command == QLatin1String("restore"))
            rc = runRestore(args, io);
        else
            err << "unknown command: " << command << "\n\n" << kUsage;
    } catch (const std::bad_alloc &) {
        out.flush();
        err << command << ": not enough memory to go on\n";
        rc = 1;
    }
    out.flush();
    err.flush();
    return rc;
}

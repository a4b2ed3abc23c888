#pragma once
// The subcommands of `mothquill`. Each takes its arguments (without the
// subcommand's name) and returns the exit status: 0 success, 1 when some
// input could not be read or some output not written (after doing what it
// could), 2 usage error; `duplicates check` also uses 3 for incomplete groups.

#include <QStringList>
#include <QTextStream>

struct CommandIo {
    QTextStream &out;
    QTextStream &err;
    bool errIsTerminal = false; // progress lines only go to a terminal
};

int runSampleDump(const QStringList &args, CommandIo &io);
int runPack(const QStringList &args, CommandIo &io);
int runFingerprint(const QStringList &args, CommandIo &io);
int runDuplicates(const QStringList &args, CommandIo &io);
int runBackups(const QStringList &args, CommandIo &io);
int runRestore(const QStringList &args, CommandIo &io);

// Loads the roots' metadata as Load Categories does: the roots must share one
// parent folder, which becomes the base path. Problems go to io.err. False
// when the roots are unusable or no metadata file could be loaded.
bool loadRoots(const QStringList &roots, CommandIo &io);

#pragma once
// The subcommands of `mothquill`. Each takes its arguments (without the
// subcommand's name) and returns the exit status: 0 success, 1 when some
// input could not be read or some output not written (after doing what it
// could), 2 usage error; `duplicates check` also uses 3 when some
// group is out of step.

#include "options.h"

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
int runVanilla(const QStringList &args, CommandIo &io);
int runStatus(const QStringList &args, CommandIo &io);
int runBackups(const QStringList &args, CommandIo &io);
int runRestore(const QStringList &args, CommandIo &io);

// A command of `mothquill`: its name, how it runs, and its help (usage, what
// it does, its options, an example), printed on request: help COMMAND, -h,
// --help. Each cmd_*.cpp defines its own; commandlist.h lists them all.
struct CommandDef {
    const char *name; // "duplicates"
    int (*run)(const QStringList &args, CommandIo &io);
    const char *head;         // the help before its options
    QList<CommandSpec> forms; // its options: one form, or one per command of its own
    const char *tail;         // the help after its options (exit status, example)
};
#define MQ_COMMAND(def) extern const CommandDef def;
#include "commandlist.h"
#undef MQ_COMMAND
// Every command, in the order of the program's help.
const QList<const CommandDef *> &commandList();
// The command of that name, or nullptr.
const CommandDef *findCommand(const QString &name);
// The form of a command ("duplicates check"); it must exist.
const CommandSpec &commandForm(const CommandDef &command, const char *name);
// The help of a command, or "" for a name that is no command.
QString commandUsage(const QString &command);
// True when -h or --help stands among a command's arguments (before "--").
bool asksForHelp(const QStringList &args);

// A usage error, the same for every command: one line on stderr naming the
// fault ("mothquill duplicates check: unknown option '--frob'"), then one
// pointing at the help of the command concerned ("Try 'mothquill help
// duplicates'."; the general help for the program itself and for help).
// `command` is what follows "mothquill" ("" for the program itself). Returns 2.
int usageError(CommandIo &io, const QString &command, const QString &fault);
// An argument that is no option nor anything the command takes.
QString unexpected(const QString &argument);
// An option the command does not know.
QString unknownOption(const QString &option);
// An option given last, without the value it takes.
QString needsValue(const QString &option);
// True for a word that looks like an option: "-x", "--x", not "-" alone.
bool isOption(const QString &argument);

// Loads the roots' metadata as Load Categories does: the roots must share one
// parent folder, which becomes the base path. Problems go to io.err. False
// when the roots are unusable or no metadata file could be loaded.
bool loadRoots(const QStringList &roots, CommandIo &io);
// Where ROOT... is asked: a folder that holds root folders stands for them
// (in name order), and no ROOT at all for the root folders the window has
// open, each announced on stderr. Left empty when the window has none.
void expandRoots(QStringList &roots, CommandIo &io);

// For `pack --edited-only`: disables every enabled category that holds no
// edited, new, missing or unreadable sprite against the record (the default one when recordPath
// is ""), printing a line for each, and rebuilds the table. False when the
// record cannot be read.
bool keepEditedCategories(const QString &recordPath, CommandIo &io);

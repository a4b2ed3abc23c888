#pragma once
// The options of every command, declared once in a table: the parser, the
// options part of each help and the shell completion (which reads that help)
// all come from it, so every command takes "--opt value", "--opt=value",
// repeats and "--" alike.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct CommandIo;

struct OptionSpec {
    const char *name;      // "--out"
    const char *shortName; // "-o", or nullptr
    const char *value;     // what it takes ("DIR"), or nullptr for a flag
    bool repeats;          // may be given more than once; a flag always may
    const char *help;      // its lines in the help, '\n' between them
};

// One form of a command: "pack", or "duplicates check" for a command with
// commands of its own.
struct CommandSpec {
    const char *name;
    QList<OptionSpec> options;
};

// What the parser found, options under their long names.
struct ParsedArgs {
    QStringList words;                // every argument that is no option, in order
    QMap<QString, QStringList> given; // each option's values in order ("" for a flag)
    QMap<QString, QString> spelling;  // each option as it was last written ("-o")

    bool has(const char *name) const { return given.contains(QLatin1String(name)); }
    QString value(const char *name) const { return given.value(QLatin1String(name)).value(0); }
    QStringList values(const char *name) const { return given.value(QLatin1String(name)); }
};

// Splits args by the form's table. Returns nothing when the command is to go
// on, or the status it returns: 0 after printing its help for -h or --help, 2 after a
// usage error (an unknown option, a value missing, an option given twice
// that may not repeat). After "--" every word is a word, even "-h".
std::optional<int> parseArgs(const CommandSpec &form, const QStringList &args, ParsedArgs &parsed, CommandIo &io);

// The options part of a help: one entry per option of the forms, each once;
// for a command with commands of its own, an option that only some of them
// take names them first ("check, sync: ").
QString optionsHelp(const QList<CommandSpec> &forms);

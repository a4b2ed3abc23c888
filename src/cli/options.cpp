/*
 * Parses a command's words against its option table and writes the options part of its help from
 * the same table. The parser files each option under its long name, so callers ask for --out even
 * when -o was typed. The help merges the tables of all forms by long name. Both look options up
 * through find, so a form accepts what its help names.
 */
#include "options.h"

#include "commands.h"

namespace {

const OptionSpec *find(const CommandSpec &form, const QString &name)
{
    for (const OptionSpec &o : form.options) {
        if (name == QLatin1String(o.name) || (o.shortName && name == QLatin1String(o.shortName)))
            return &o;
    }
    return nullptr;
}

QString label(const OptionSpec &o)
{
    QString text = o.shortName ? QLatin1String(o.shortName) + QStringLiteral(", ") : QString();
    text += QLatin1String(o.name);
    if (o.value)
        text += QLatin1Char(' ') + QLatin1String(o.value);
    return text;
}

} // namespace

std::optional<int> parseArgs(const CommandSpec &form, const QStringList &args, ParsedArgs &parsed, CommandIo &io)
{
    const QString command = QLatin1String(form.name);
    bool optionsDone = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (optionsDone || !isOption(a)) {
            parsed.words << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsDone = true;
            continue;
        }
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            io.out << commandUsage(command.section(QLatin1Char(' '), 0, 0));
            return 0;
        }
        // "--opt=value" for a long option that takes one; "-o=x" is no option.
        const qsizetype equals = a.startsWith(QLatin1String("--")) ? a.indexOf(QLatin1Char('=')) : -1;
        const QString name = equals < 0 ? a : a.left(equals);
        const OptionSpec *o = find(form, name);
        // Only the part before "=" was looked up. A flag written with a value, such as --all=1,
        // counts as unknown, and the message shows the word as typed.
        if (!o || (equals >= 0 && !o->value))
            return usageError(io, command, unknownOption(a));
        const QString longName = QLatin1String(o->name);
        QString value;
        if (o->value) {
            // Compared by long name, so `-o a --out b` is a repeat too. Flags never get here and
            // may recur.
            if (parsed.given.contains(longName) && !o->repeats)
                return usageError(io, command, QStringLiteral("'%1' given twice").arg(longName));
            if (equals >= 0) {
                value = a.mid(equals + 1);
            } else {
                // Only the end of the list counts as a missing value: in `-o --all` the word --all
                // becomes the value of -o.
                if (i + 1 >= args.size())
                    return usageError(io, command, needsValue(a));
                value = args[++i];
            }
        }
        parsed.given[longName] << value;
        parsed.spelling[longName] = name;
    }
    return std::nullopt;
}

QString optionsHelp(const QList<CommandSpec> &forms)
{
    QString text;
    QStringList done;
    for (const CommandSpec &form : forms) {
        for (const OptionSpec &o : form.options) {
            const QString name = QLatin1String(o.name);
            if (done.contains(name))
                continue;
            done << name;
            QStringList takers;
            for (const CommandSpec &f : forms) {
                if (find(f, name))
                    takers << QString::fromLatin1(f.name).section(QLatin1Char(' '), 1);
            }
            // An option taken by two of three forms, say "duplicates check" and "duplicates sync",
            // gets the prefix; with a single form the counts are equal and there is none.
            const QString scope = takers.size() < forms.size()
                                      ? takers.join(QStringLiteral(", ")) + QStringLiteral(": ")
                                      : QString();
            const QStringList lines = (scope + QLatin1String(o.help)).split(QLatin1Char('\n'));
            // The negative width pads the label on its right to 20 columns. With the two leading
            // spaces the help text starts after 22, the indent of the lines that follow; a longer
            // label is not cut and pushes its first line right.
            text += QStringLiteral("  %1").arg(label(o), -20);
            for (qsizetype k = 0; k < lines.size(); ++k)
                text += (k ? QString(22, QLatin1Char(' ')) : QString()) + lines[k] + QLatin1Char('\n');
        }
    }
    return text;
}

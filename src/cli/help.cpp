// The commands and their usage texts on request: `mothquill help COMMAND`,
// and -h or --help given to any command.
#include "commands.h"

const QList<const CommandDef *> &commandList()
{
// Each entry of the included list becomes the address of its definition plus a comma, so that list
// alone decides which commands exist and in what order.
#define MQ_COMMAND(def) &def,
    static const QList<const CommandDef *> list{
#include "commandlist.h"
    };
#undef MQ_COMMAND
    return list;
}

const CommandDef *findCommand(const QString &name)
{
    for (const CommandDef *c : commandList()) {
        if (name == QLatin1String(c->name))
            return c;
    }
    return nullptr;
}

const CommandSpec &commandForm(const CommandDef &command, const char *name)
{
    for (const CommandSpec &form : command.forms) {
        if (qstrcmp(form.name, name) == 0)
            return form;
    }
    // Callers must pass a name that one of the forms carries: there is no fallback, and reaching
    // this point is undefined behaviour.
    Q_UNREACHABLE();
}

QString commandUsage(const QString &command)
{
    const CommandDef *c = findCommand(command);
    // The empty text is how `help COMMAND` in main tells an unknown command from a known one.
    if (!c)
        return QString();
    QString text = QLatin1String(c->head);
    const QString options = optionsHelp(c->forms);
    if (!options.isEmpty())
        text += QStringLiteral("options:\n") + options + QLatin1Char('\n');
    return text + QLatin1String(c->tail);
}

bool asksForHelp(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("--"))
            return false; // what follows are names, even "-h"
        if (a == QLatin1String("-h") || a == QLatin1String("--help"))
            return true;
    }
    return false;
}

// `mothquill status`: which sprites differ from the vanilla record.
#include "commands.h"
#include "spritehandler.h"
#include "jsontext.h"
#include "vanilla.h"

#include <QDir>

const char *const kStatusUsage =
    "usage: mothquill status [--vanilla FILE] [--json] ROOT...\n"
    "  compares every sprite with the vanilla record (default\n"
    "  ~/Mothquill Creator/vanilla.json, made by `mothquill vanilla build`) and\n"
    "  prints each sprite that is edited, missing, unreadable or new (not in the\n"
    "  record) as STATE<tab>PATH, then one line of counts per category.\n"
    "  --json prints the same as one JSON document.\n"
    "  Exit status: 0 when every file could be read, 1 otherwise, 2 on a usage\n"
    "  error.\n";

namespace {

int usageError(CommandIo &io, const QString &why)
{
    io.err << "status: " << why << '\n' << kStatusUsage;
    return 2;
}

QString json(const QString &s)
{
    return QString::fromUtf8(jsonString(s));
}

void printJson(const QString &recordPath, const vanilla::TableStatus &st, bool complete, CommandIo &io)
{
    io.out << "{\n  \"record\": " << json(recordPath) << ",\n  \"complete\": " << (complete ? "true" : "false")
           << ",\n  \"sprites\": [";
    for (qsizetype k = 0; k < st.reportRows.size(); ++k) {
        const int row = st.reportRows[k];
        io.out << (k ? ",\n    " : "\n    ") << "{\"state\": \"" << vanilla::stateName(st.rowState[row])
               << "\", \"path\": " << json(spriteHandler::spritePath[row]) << '}';
    }
    io.out << (st.reportRows.isEmpty() ? "]" : "\n  ]") << ",\n  \"categories\": [";
    for (qsizetype k = 0; k < st.categories.size(); ++k) {
        const vanilla::CategoryCount &c = st.categories[k];
        io.out << (k ? ",\n    " : "\n    ") << "{\"name\": " << json(c.category) << ", \"total\": " << c.total
               << ", \"edited\": " << c.edited << ", \"missing\": " << c.missing << ", \"new\": " << c.added
               << ", \"unreadable\": " << c.unreadable << '}';
    }
    io.out << (st.categories.isEmpty() ? "]" : "\n  ]") << "\n}\n";
}

} // namespace

int runStatus(const QStringList &args, CommandIo &io)
{
    QString recordPath;
    bool haveRecord = false, asJson = false, optionsDone = false;
    QStringList roots;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (optionsDone || !a.startsWith(QLatin1Char('-'))) {
            roots << a;
        } else if (a == QLatin1String("--")) {
            optionsDone = true;
        } else if (a == QLatin1String("--vanilla") || a.startsWith(QLatin1String("--vanilla="))) {
            if (haveRecord)
                return usageError(io, QStringLiteral("--vanilla given twice"));
            if (a.startsWith(QLatin1String("--vanilla="))) {
                recordPath = a.mid(10);
            } else {
                if (i + 1 >= args.size())
                    return usageError(io, QStringLiteral("--vanilla needs a value"));
                recordPath = args[++i];
            }
            haveRecord = true;
        } else if (a == QLatin1String("--json")) {
            asJson = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            io.out << kStatusUsage;
            return 0;
        } else {
            return usageError(io, QStringLiteral("unknown option %1").arg(a));
        }
    }
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    if (!haveRecord)
        recordPath = vanilla::defaultRecordPath();

    vanilla::Record record;
    QStringList recordProblems;
    QString fault;
    if (!vanilla::readRecord(recordPath, record, recordProblems, &fault)) {
        io.err << "status: the vanilla record " << QDir::toNativeSeparators(recordPath) << ' ' << fault
               << "; make one from an untouched dump with `mothquill vanilla build ROOT...`\n";
        return 1;
    }
    for (const QString &p : std::as_const(recordProblems))
        io.err << p << '\n';
    if (!loadRoots(roots, io))
        return 1;
    spriteHandler::loadAnimations(QString());

    const vanilla::TableStatus st = vanilla::checkTable(record);
    for (const QString &p : st.problems)
        io.err << p << '\n';
    const bool complete = st.complete() && spriteHandler::loadProblems.isEmpty() && recordProblems.isEmpty();

    if (asJson) {
        printJson(QDir::toNativeSeparators(recordPath), st, complete, io);
    } else {
        for (int row : st.reportRows)
            io.out << vanilla::stateName(st.rowState[row]) << '\t' << spriteHandler::spritePath[row] << '\n';
        for (const vanilla::CategoryCount &c : st.categories)
            io.out << vanilla::categoryLine(c) << '\n';
    }
    return complete ? 0 : 1;
}

bool keepEditedCategories(const QString &recordPath, CommandIo &io)
{
    const QString path = recordPath.isEmpty() ? vanilla::defaultRecordPath() : recordPath;
    vanilla::Record record;
    QStringList recordProblems;
    QString fault;
    if (!vanilla::readRecord(path, record, recordProblems, &fault)) {
        io.err << "pack: the vanilla record " << QDir::toNativeSeparators(path) << ' ' << fault
               << "; make one from an untouched dump with `mothquill vanilla build ROOT...`\n";
        io.err.flush();
        return false;
    }
    for (const QString &p : std::as_const(recordProblems))
        io.err << p << '\n';
    for (const QString &category : vanilla::disableUnchangedCategories(vanilla::checkTable(record)))
        io.out << "skipped " << category << " (no edited or new sprites)\n";
    io.out.flush();
    spriteHandler::loadAnimations(QString());
    return true;
}

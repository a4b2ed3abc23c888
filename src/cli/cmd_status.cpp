// `mothquill status`: which sprites differ from the vanilla record.
#include "commands.h"
#include "counted.h"
#include "spritehandler.h"
#include "jsontext.h"
#include "vanilla.h"

#include <QDir>

using namespace mq;

// runStatus parses with forms[0], and the option names it asks for with has() and value() must
// match the spellings listed here.
const CommandDef kStatusCommand{
    "status",
    runStatus,
    "usage: mothquill status [--all] [--json] [--vanilla FILE] [ROOT...]\n"
    "Compares every sprite with the vanilla record (made by mothquill vanilla\n"
    "build) and prints each sprite that is edited, missing, unreadable or new\n"
    "(not in the record) as STATE<tab>PATH, then the counts of each category with\n"
    "a change (\"Knight Main: 12 edited, 0 missing of 2,403\"), then the total\n"
    "(\"12 edited, 0 missing, 0 new in 1 of 12 categories\").\n"
    "\n",
    {{"status",
      {{"--all", nullptr, nullptr, false, "list every category, also the unchanged ones"},
       {"--json", nullptr, nullptr, false, "print the same as one JSON document, with every\ncategory"},
       {"--vanilla", nullptr, "FILE", false,
        "compare with this record instead of\n~/Mothquill Creator/vanilla.json"}}}},
    "exit status: 0 every file could be read, 1 otherwise, 2 usage error\n"
    "\n"
    "example: mothquill status ~/dump\n"};

namespace {

int usageError(CommandIo &io, const QString &fault)
{
    return ::usageError(io, QStringLiteral("status"), fault);
}

// An unreadable sprite counts as a change: a category with 0 edited, 0 missing, 0 added and 1
// unreadable is still listed and still counted in the total line.
bool changed(const vanilla::CategoryCount &c)
{
    return c.edited || c.missing || c.added || c.unreadable;
}

// "3 edited, 0 missing, 0 new in 3 of 12 categories", with ", N unreadable"
// before " in" when there are any.
QString totalLine(const QList<vanilla::CategoryCount> &categories)
{
    // Sprites are summed over all categories, while withChange counts categories. Of five
    // categories, one with 2 edited and one with 1 unreadable give "2 edited, 0 missing, 0 new, 1
    // unreadable in 2 of 5 categories".
    qint64 edited = 0, missing = 0, added = 0, unreadable = 0;
    int withChange = 0;
    for (const vanilla::CategoryCount &c : categories) {
        edited += c.edited;
        missing += c.missing;
        added += c.added;
        unreadable += c.unreadable;
        withChange += changed(c) ? 1 : 0;
    }
    QString line = QStringLiteral("%1 edited, %2 missing, %3 new").arg(edited).arg(missing).arg(added);
    if (unreadable)
        line += QStringLiteral(", %1 unreadable").arg(unreadable);
    return line
           + QStringLiteral(" in %1 of %2")
                 .arg(withChange)
                 .arg(mq::counted(categories.size(), "category", "categories"));
}

// printJson puts no quotes of its own around this text, so the quotes have to come from jsonString
// along with the escaping.
QString json(const QString &s)
{
    return QString::fromUtf8(jsonString(s));
}

// The document is put together by hand, so each value from outside, such as a path or a category
// name, has to pass through json() to keep it valid.
void printJson(const QString &recordPath, const vanilla::TableStatus &st, bool complete, CommandIo &io)
{
    io.out << "{\n  \"record\": " << json(recordPath) << ",\n  \"complete\": " << (complete ? "true" : "false")
           << ",\n  \"sprites\": [";
    // The comma goes in front of every entry but the first, so the last one leaves no trailing
    // comma, which JSON does not allow.
    for (qsizetype k = 0; k < st.reportRows.size(); ++k) {
        // A reported row indexes both st.rowState and spriteHandler::spritePath, so the sprite
        // table must not be rebuilt between checkTable and this loop.
        const int row = st.reportRows[k];
        io.out << (k ? ",\n    " : "\n    ") << "{\"state\": \"" << vanilla::stateName(st.rowState[row])
               << "\", \"path\": " << json(spriteHandler::spritePath[row]) << '}';
    }
    // An empty list closes right behind its bracket, as [], and a filled one on a line of its own.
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
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kStatusCommand.forms[0], args, parsed, io))
        return *done;
    const bool haveRecord = parsed.has("--vanilla"), asJson = parsed.has("--json"), all = parsed.has("--all");
    QString recordPath = parsed.value("--vanilla");
    QStringList roots = parsed.words;
    // Has to come before the test for an empty list, because it can fill that list from the
    // window's saved state.
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    // Decided by whether the option was given, not by whether its value is empty, so an empty FILE
    // is not quietly swapped for the default record.
    if (!haveRecord)
        recordPath = vanilla::defaultRecordPath();

    vanilla::Record record;
    QStringList recordProblems;
    QString fault;
    // Read ahead of the roots, so a record that cannot be used ends the run before any sprite
    // metadata is loaded.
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
    // Metadata that failed to load and faults in the record count as well, even when checkTable
    // got through its own work. The same flag goes into the JSON and decides the exit status.
    const bool complete = st.complete() && spriteHandler::loadProblems.isEmpty() && recordProblems.isEmpty();

    if (asJson) {
        printJson(QDir::toNativeSeparators(recordPath), st, complete, io);
    } else {
        for (int row : st.reportRows)
            io.out << vanilla::stateName(st.rowState[row]) << '\t' << spriteHandler::spritePath[row] << '\n';
        // Unchanged categories are only counted, unless asked for.
        for (const vanilla::CategoryCount &c : st.categories) {
            if (all || changed(c))
                io.out << vanilla::categoryLine(c) << '\n';
        }
        io.out << totalLine(st.categories) << '\n';
    }
    return complete ? 0 : 1;
}

// Works on the table its caller has loaded and calls no loadRoots itself. When the record cannot
// be read it returns false before any category is disabled; problems with parts of a readable
// record are printed and do not change the result.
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
    // One line per category left out, beside the packed atlases' lines.
    for (const QString &category : vanilla::disableUnchangedCategories(vanilla::checkTable(record)))
        io.out << "skipped " << category << " (no edited or new sprites)\n";
    // Pushes the skipped lines out now, ahead of whatever the caller writes next.
    io.out.flush();
    // Rebuilds the table without the categories just disabled. Row numbers taken before this call
    // may no longer fit, so callers must look rows up afresh.
    spriteHandler::loadAnimations(QString());
    return true;
}

// Each sprite's state against the record, and the counts per category.
#include "vanilla.h"
#include "vanillashared.h"

#include "categorymap.h"
#include "spritehandler.h"

#include <QFileInfo>
#include <QSet>

namespace mq {

namespace vanilla {

using detail::readFingerprint;

namespace {

// The order of the tests matters. A missing file is unreadable too, so missing is asked first, and
// value is compared only once the read is known to have worked. A path the record does not hold is
// New whatever its value.
State stateOf(const QString &path, std::int64_t value, bool readable, bool missing, const Record &record)
{
    if (missing)
        return State::Missing;
    if (!readable)
        return State::Unreadable;
    const auto it = record.fingerprints.constFind(path);
    if (it == record.fingerprints.constEnd())
        return State::New;
    return *it == value ? State::Untouched : State::Edited;
}

} // namespace

// Unpacks a cache answer into the other overload, so cached and direct reads are judged by the
// same rules.
State stateOf(const QString &path, const FingerprintCache::Answer &answer, const Record &record)
{
    return stateOf(path, answer.value, answer.readable, answer.missing, record);
}

// The cache is optional: with one, it answers for value and missing, and without one the file is
// read here. When the file turns out not to exist, the read's own error text is replaced by a
// plainer one.
State check(const SpriteRef &sprite, const Record &record, FingerprintCache *cache, QString *error)
{
    std::int64_t value = 0;
    bool readable = false;
    bool missing = false;
    if (cache) {
        readable = cache->fingerprint(sprite, value, &missing, error);
    } else {
        const QString full = spriteHandler::fullPath(sprite.path);
        readable = readFingerprint(full, sprite, value, error);
        // Only a failed read asks whether the file is there at all.
        if (!readable && !QFileInfo::exists(full)) {
            missing = true;
            if (error)
                *error = QStringLiteral("does not exist");
        }
    }
    return stateOf(sprite.path, value, readable, missing, record);
}

QString groupedNumber(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    // Commas go in from the right, so the positions still to come on the left do not move: 1234567
    // becomes 1234,567 at k = 4 and 1,234,567 at k = 1. Stopping at k > 0 keeps 123456 from
    // getting a leading comma.
    for (qsizetype k = digits.size() - 3; k > 0; k -= 3)
        digits.insert(k, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString categoryLine(const CategoryCount &c)
{
    // Edited and missing are shown even when zero, while new and unreadable appear only when there
    // are some, as in "Main: 2 edited, 0 missing, 1 new of 1,234".
    QString line = QStringLiteral("%1: %2 edited, %3 missing").arg(c.category).arg(c.edited).arg(c.missing);
    if (c.added)
        line += QStringLiteral(", %1 new").arg(c.added);
    if (c.unreadable)
        line += QStringLiteral(", %1 unreadable").arg(c.unreadable);
    return line + QStringLiteral(" of ") + groupedNumber(c.total);
}

// Edited and new sprites do not make a table incomplete; only files that could not be read count.
// A status without categories is complete.
bool TableStatus::complete() const
{
    for (const CategoryCount &c : categories)
        if (c.missing || c.unreadable)
            return false;
    return true;
}


TableStatus checkTable(const Record &record, FingerprintCache *cache)
{
    TableStatus st;
    const qsizetype rows = spriteHandler::rowCount();
    st.rowState.resize(rows);
    const QList<int> firsts = distinctPathRows();
    // Without a cache every file is read: do that on every core up front.
    QList<std::int64_t> values;
    QStringList errors;
    QList<FingerprintCache::Answer> answers;
    if (!cache) {
        // values and errors run parallel to firsts, as answers does in the other branch: entry k
        // belongs to table row firsts[k].
        spriteHandler::fingerprintRows(firsts, values, &errors);
    } else {
        QList<SpriteRef> refs;
        refs.reserve(firsts.size());
        for (int i : firsts)
            refs << tableSprite(i);
        answers = cache->fingerprintAll(refs);
    }
    QHash<QString, State> byPath;
    byPath.reserve(firsts.size());
    QString error;
    for (qsizetype k = 0; k < firsts.size(); ++k) {
        const int i = firsts[k];
        const QString &path = spriteHandler::spritePath.at(i);
        State s;
        if (cache) {
            error = answers[k].error;
            s = stateOf(path, answers[k], record);
        } else {
            const bool readable = values[k] != spriteHandler::kUnreadableFingerprint;
            // Only a failed read asks whether the file is there at all.
            const bool missing = !readable && !QFileInfo::exists(spriteHandler::fullPath(path));
            error = missing ? QStringLiteral("does not exist") : errors[k];
            s = stateOf(path, values[k], readable, missing, record);
        }
        // Stored before the untouched ones are skipped, because the loop over all rows below looks
        // every path up here.
        byPath.insert(path, s);
        if (s == State::Untouched)
            continue;
        // Holds the one row that stands for the path, so rows sharing a file are reported once,
        // though the counts below include each of them.
        st.reportRows << i;
        if (s == State::Unreadable || s == State::Missing)
            st.problems << QStringLiteral("%1: cannot be read (%2)").arg(spriteHandler::fullPath(path), error);
    }
    for (qsizetype i = 0; i < rows; ++i)
        st.rowState[i] = byPath.value(spriteHandler::spritePath.at(i));

    // Counts per row, in the order of the category list.
    QHash<QString, int> slot;
    const CategoryMap &map = spriteHandler::categories;
    QList<CategoryCount> all(map.size());
    for (qsizetype k = 0; k < map.size(); ++k) {
        all[k].category = map.keyAt(k);
        slot.insert(map.keyAt(k), int(k));
    }
    for (qsizetype i = 0; i < rows; ++i) {
        // A row whose category is not in the map keeps its rowState but enters no count.
        const int k = slot.value(spriteHandler::spriteCollection[i], -1);
        if (k < 0)
            continue;
        CategoryCount &c = all[k];
        ++c.total;
        switch (st.rowState[i]) {
        case State::Untouched: break;
        case State::Edited: ++c.edited; break;
        case State::Missing: ++c.missing; break;
        case State::Unreadable: ++c.unreadable; break;
        case State::New: ++c.added; break;
        }
    }
    // Categories without a row in the table are left out, so the order of the map is kept but not
    // its length.
    for (const CategoryCount &c : std::as_const(all))
        if (c.total)
            st.categories << c;
    return st;
}

// Switches categories off in the shared map itself and returns only the names it changed; those
// already off are not listed. A category without rows is absent from the status, so it counts as
// unchanged and is switched off as well.
QStringList disableUnchangedCategories(const TableStatus &status)
{
    QSet<QString> changed;
    for (const CategoryCount &c : status.categories)
        if (c.edited || c.added || c.missing || c.unreadable)
            changed.insert(c.category);
    CategoryMap &map = spriteHandler::categories;
    QStringList disabled;
    for (qsizetype k = 0; k < map.size(); ++k) {
        if (!map.valueAt(k) || changed.contains(map.keyAt(k)))
            continue;
        map[map.keyAt(k)] = false;
        disabled << map.keyAt(k);
    }
    return disabled;
}

} // namespace vanilla

} // namespace mq

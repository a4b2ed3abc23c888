// Duplicate groups: finding the groups among the loaded sprites, review order,
// completion, copying one member over the others, and building a table from
// an untouched dump.
#include "backups.h"
#include "counted.h"
#include "groupshape.h"
#include "groupstate.h"
#include "inputfiles.h"
#include "jsonfile.h"
#include "spritehandler.h"
#include "jsontext.h"
#include "layoutcopy.h"
#include "prefetchscope.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace mq;

QStringList spriteHandler::duplicatesHashList;
QList<QStringList> spriteHandler::duplicatesList;
QString spriteHandler::duplicatesTablePath;
QStringList spriteHandler::duplicatesProblems;
bool spriteHandler::duplicatesTableLoaded = false;

namespace {

struct TableGroup {
    QString key;
    QStringList members;
};

QString tablePath()
{
    return spriteHandler::duplicatesTableFile();
}

QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A key must be a fingerprint text exactly as fingerprintText writes it, or
// no member could ever compare equal to it and the group would always look
// edited.
bool isFingerprintText(const QString &key)
{
    bool ok = false;
    const qlonglong v = key.toLongLong(&ok);
    return ok && QString::number(v) == key;
}

// Reads the table in file order. Groups with a bad key or value are skipped,
// member paths that would leave the base folder are dropped; each is named in
// problems. False when the file as a whole cannot be used.
bool readTable(const QString &path, QList<TableGroup> &groups, QStringList &problems)
{
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    QString fault;
    if (!readJsonObject(parser, path, obj, &fault)) {
        problems << QStringLiteral("%1: the duplicates table %2").arg(path, fault);
        return false;
    }
    groups.reserve(qsizetype(obj.size()));
    // DOM objects iterate in file order, which decides which group a path counts in.
    for (auto field : obj) {
        TableGroup group;
        group.key = qs(field.key);
        if (!isFingerprintText(group.key)) {
            problems
                << QStringLiteral("%1: skipped the group \"%2\" (its key is not a fingerprint)").arg(path, group.key);
            continue;
        }
        simdjson::dom::array arr;
        if (field.value.get_array().get(arr)) {
            problems << QStringLiteral("%1: skipped the group \"%2\" (not an array of paths)").arg(path, group.key);
            continue;
        }
        group.members.reserve(qsizetype(arr.size()));
        bool good = true;
        for (simdjson::dom::element el : arr) {
            std::string_view s;
            if (el.get_string().get(s)) {
                good = false;
                break;
            }
            QString member = qs(s);
            if (!spriteHandler::isSafeRelativePath(member)) {
                problems << QStringLiteral(
                                "%1: refused the path \"%2\" in group \"%3\" (it must stay inside the base folder)")
                                .arg(path, member, group.key);
                continue;
            }
            group.members.append(std::move(member));
        }
        if (!good) {
            problems << QStringLiteral("%1: skipped the group \"%2\" (not an array of paths)").arg(path, group.key);
            continue;
        }
        groups.append(std::move(group));
    }
    return true;
}

// copyMain looks up "the first loaded group holding this path" once per call,
// and Autoreplace All calls it once per group; an index built with the lists
// keeps that linear. It is trusted only while duplicatesList is still the very
// list it was built from: any change to the field detaches it from the copy.
QHash<QString, int> s_groupOf;
QList<QStringList> s_indexedLists;

int firstGroupHolding(const QString &path)
{
    const QList<QStringList> &lists = spriteHandler::duplicatesList;
    if (lists.isSharedWith(s_indexedLists) && lists.size() == s_indexedLists.size())
        return s_groupOf.value(path, -1);
    for (qsizetype k = 0; k < lists.size(); ++k)
        if (lists[k].contains(path))
            return int(k);
    return -1;
}

// A member's region size, as its first row gives it.
groupshape::Shape shapeOfMember(const QString &member)
{
    const int row = spriteHandler::firstRowOf(member);
    if (row < 0)
        return {};
    return {std::max(spriteHandler::spriteW[row], 0), std::max(spriteHandler::spriteH[row], 0)};
}

} // namespace

void spriteHandler::loadDuplicates(const QString &animation)
{
    duplicatesHashList.clear();
    duplicatesList.clear();
    duplicatesProblems.clear();
    s_groupOf.clear();
    s_indexedLists.clear();

    QList<TableGroup> groups;
    duplicatesTableLoaded = readTable(tablePath(), groups, duplicatesProblems);

    // One pass over the table: each group's loaded members in group order, and
    // for each loaded path the first group in file order that holds it.
    QList<QStringList> loaded(groups.size());
    QHash<QString, int> firstGroup;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        for (const QString &member : std::as_const(groups[g].members)) {
            if (firstRowOf(member) < 0)
                continue;
            loaded[g].append(member);
            if (!firstGroup.contains(member))
                firstGroup.insert(member, int(g));
        }
    }

    // A group never mixes shapes: a copy between them would write outside
    // one member's region. Members left out belong to no group.
    QList<QStringList> leftOut(groups.size());
    QSet<QString> outOfShape;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (loaded[g].size() < 2)
            continue;
        groupshape::Split split = groupshape::byShape(loaded[g], shapeOfMember);
        if (split.leftOut.isEmpty())
            continue;
        leftOut[g] = groupshape::leftOutLines(groups[g].key, split, QStringLiteral("keep it in step by hand"));
        for (const QString &member : std::as_const(split.leftOut))
            if (firstGroup.value(member, -1) == int(g))
                outOfShape.insert(member);
        loaded[g] = std::move(split.kept);
    }

    duplicatesTableGroups = int(groups.size());
    duplicatesUsableGroups = int(
        std::count_if(loaded.cbegin(), loaded.cend(), [](const QStringList &members) { return members.size() >= 2; }));

    QSet<QStringList> taken;
    QSet<int> told;
    const qsizetype rows = rowCount();
    for (qsizetype i = 0; i < rows; ++i) {
        const QString &path = spritePath[i];
        const int g = firstGroup.value(path, -1);
        if (g < 0)
            continue;
        // What was left out is said once for each group the animation asks for.
        if (!leftOut[g].isEmpty() && !told.contains(g) && (animation.isEmpty() || path.contains(animation))) {
            duplicatesProblems << leftOut[g];
            told.insert(g);
        }
        if (outOfShape.contains(path))
            continue;
        const QStringList &members = loaded[g];
        if (members.size() < 2 || taken.contains(members))
            continue;
        if (!animation.isEmpty() && !path.contains(animation))
            continue;
        // The first group whose member array equals group g's is g itself: any
        // earlier one would hold this path too and would have been found first.
        duplicatesHashList.append(groups[g].key);
        duplicatesList.append(members);
        taken.insert(members);
    }

    for (qsizetype k = 0; k < duplicatesList.size(); ++k)
        for (const QString &member : std::as_const(duplicatesList[k]))
            if (!s_groupOf.contains(member))
                s_groupOf.insert(member, int(k));
    s_indexedLists = duplicatesList;
}

QStringList spriteHandler::sortByHash(int index, const QString &vanillaHash)
{
    if (index < 0 || index >= duplicatesList.size())
        return {};
    const QStringList &members = duplicatesList[index];
    std::vector<std::pair<int, qsizetype>> ranked;
    ranked.reserve(size_t(members.size()));
    for (qsizetype k = 0; k < members.size(); ++k) {
        const int row = firstRowOf(members[k]);
        int rank = 2; // no longer loaded, or its file cannot be read: nothing to show
        std::int64_t value = 0;
        if (row >= 0 && fingerprintOf(row, value))
            rank = fingerprintText(value) == vanillaHash ? 1 : 0;
        ranked.emplace_back(rank, k);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    out.reserve(members.size());
    for (const auto &r : ranked)
        out.append(members[r.second]);
    return out;
}

int spriteHandler::checkCompletion(const QStringList &duplicates, const QString &vanillaHash)
{
    QString first;
    bool haveFirst = false;
    bool samePixels = false;
    for (const QString &member : duplicates) {
        // A member we cannot fingerprint cannot be shown to match the others.
        const int row = firstRowOf(member);
        std::int64_t value = 0;
        if (row < 0 || !fingerprintOf(row, value))
            return 0;
        const QString text = fingerprintText(value);
        if (text == vanillaHash)
            return 0;
        if (!haveFirst) {
            first = text;
            haveFirst = true;
        } else if (text != first && !samePixels) {
            // The same pixels stored in another layout fingerprint otherwise;
            // a copy would find nothing to write, so they agree.
            if (!groupstate::samePixels(duplicates))
                return 0;
            samePixels = true;
        }
    }
    return 1;
}

spriteHandler::CopyOutcome spriteHandler::copyMain(const QString &main)
{
    duplicatesProblems.clear();
    CopyOutcome outcome;
    // Every file this copy rewrites is backed up first, into one folder.
    const backups::Action backupAction(QStringLiteral("Select Main Copy"));
    const int group = firstGroupHolding(main);
    if (group < 0) {
        duplicatesProblems << QStringLiteral("%1: not in a loaded duplicate group; nothing copied").arg(main);
        outcome.failed = 1;
        return outcome;
    }
    if (!isSafeRelativePath(main)) {
        duplicatesProblems << QStringLiteral("%1: refused (the path must stay inside the base folder)").arg(main);
        outcome.failed = 1;
        return outcome;
    }
    const int mainRow = firstRowOf(main);
    if (mainRow < 0) {
        duplicatesProblems << QStringLiteral("%1: no longer loaded; nothing copied").arg(main);
        outcome.failed = 1;
        return outcome;
    }
    // Main's pixels as the colours they show, at full depth: a 16-bit main
    // copies all 16 bits, and its transparency key travels as alpha.
    mq::ExactRegion cutout;
    QString error;
    if (!mq::readExactRegion(fullPath(main), spriteXR[mainRow], spriteYR[mainRow], spriteW[mainRow], spriteH[mainRow],
                             cutout, &error)) {
        duplicatesProblems << QStringLiteral("%1: cannot be read (%2); nothing copied").arg(fullPath(main), error);
        outcome.failed = 1;
        return outcome;
    }
    const QString mainFile = QDir::cleanPath(fullPath(main));
    outcome.group = group;

    const QStringList members = duplicatesList[group]; // a copy: writing must not depend on the field
    std::vector<std::uint8_t> bytes, rewritten;
    for (const QString &member : members) {
        if (member == main)
            continue;
        if (!isSafeRelativePath(member)) {
            duplicatesProblems << QStringLiteral("%1: refused (the path must stay inside the base folder)").arg(member);
            ++outcome.failed;
            continue;
        }
        const QString file = fullPath(member);
        if (QDir::cleanPath(file) == mainFile)
            continue; // main's own file is never written
        const int row = firstRowOf(member);
        if (row < 0) {
            duplicatesProblems << QStringLiteral("%1: no longer loaded; skipped").arg(member);
            ++outcome.failed;
            continue;
        }
        // Never outside the member's own region: a cut-out of another shape
        // would spill over its edges.
        if (std::max(spriteW[row], 0) != cutout.width || std::max(spriteH[row], 0) != cutout.height) {
            duplicatesProblems << QStringLiteral("%1: not copied, its region is %2 x %3 pixels and %4's %5 x %6")
                                      .arg(file)
                                      .arg(std::max(spriteW[row], 0))
                                      .arg(std::max(spriteH[row], 0))
                                      .arg(main)
                                      .arg(cutout.width)
                                      .arg(cutout.height);
            ++outcome.failed;
            continue;
        }
        if (!mq::regionWithinLimits(spriteW[row], spriteH[row], &error)) {
            duplicatesProblems << QStringLiteral("%1: skipped, %2").arg(file, error);
            ++outcome.failed;
            continue;
        }
        // Metadata may hold any int: the corner is found in 64 bits, and one
        // this far out lies outside every decodable file anyway.
        constexpr long long kFar = 1LL << 30;
        const long long x = std::clamp<long long>(spriteXR[row], -kFar, kFar);
        const long long fromBottom = std::clamp<long long>((long long)spriteYR[row] + spriteH[row], -kFar, kFar);
        mq::PlaceResult placed;
        if (!mq::readPngBytes(file, bytes, &error)
            || !mq::placeRegion(bytes, cutout, x, fromBottom, rewritten, placed, &error)) {
            duplicatesProblems << QStringLiteral("%1: cannot be read (%2); skipped").arg(file, error);
            ++outcome.failed;
            continue;
        }
        // Pixels the file cannot hold would leave the copy out of step for
        // good, whatever sync wrote: say so rather than call it done.
        if (placed.beyondEdge > 0) {
            duplicatesProblems << QStringLiteral("%1: not copied, its region reaches past the file's edge, where %2 of "
                                                 "%3 cannot be stored; enlarge the file to hold its whole region")
                                      .arg(file, mq::counted(placed.beyondEdge, "pixel", "pixels"), main);
            ++outcome.failed;
            continue;
        }
        if (!placed.changed) {
            ++outcome.unchanged; // already shows main's pixels: leave the file and its time alone
            outcome.otherLayouts |= placed.layout != cutout.layout;
            continue;
        }
        // Reading may follow links anywhere; writing must stay in the member's root.
        if (!mq::staysInsideRoot(basepath, member, &error)) {
            duplicatesProblems << QStringLiteral("%1: not written, the file %2").arg(file, error);
            ++outcome.failed;
            continue;
        }
        if (!backups::keep(basepath, member, &error)) {
            duplicatesProblems
                << QStringLiteral("%1: not rewritten, since its backup cannot be written (%2)").arg(file, error);
            ++outcome.failed;
            continue;
        }
        if (!mq::writeFileAtomic(file, rewritten.data(), rewritten.size(), &error)) {
            duplicatesProblems << QStringLiteral("%1: cannot be written (%2); skipped").arg(file, error);
            ++outcome.failed;
            continue;
        }
        backups::noteRewritten();
        ++outcome.rewritten;
        if (!placed.newLayout.isEmpty()) {
            QString line = QStringLiteral("%1: widened from %2 to %3 to hold the copy exactly")
                               .arg(file, placed.oldLayout, placed.newLayout);
            if (!placed.dropped.isEmpty())
                line += QStringLiteral(" (%1 could not be kept)").arg(placed.dropped);
            outcome.widened << line;
        }
    }
    return outcome;
}

bool spriteHandler::autoreplaceGroup(int index, QString *copiedFrom, CopyOutcome *outcome)
{
    duplicatesProblems.clear();
    if (copiedFrom)
        copiedFrom->clear();
    if (outcome)
        *outcome = {};
    if (index < 0 || index >= duplicatesList.size() || index >= duplicatesHashList.size())
        return false;
    const QStringList members = duplicatesList[index];
    const QString key = duplicatesHashList[index];
    if (members.isEmpty())
        return false;

    // Newest first; equal times (and missing files, oldest of all) keep group order.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(members.size()));
    for (qsizetype k = 0; k < members.size(); ++k) {
        const QDateTime t = QFileInfo(fullPath(members[k])).fileTime(QFileDevice::FileModificationTime);
        order.emplace_back(t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), k);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const QString &newest = members[order.front().second];

    // Found by its exact path: a substring match could pick another sprite.
    const int row = firstRowOf(newest);
    if (row < 0) {
        duplicatesProblems << QStringLiteral("%1: no longer loaded; group %2 left alone").arg(newest, key);
        return false;
    }
    std::int64_t value = 0;
    QString error;
    if (!fingerprintOf(row, value, &error)) {
        duplicatesProblems
            << QStringLiteral("%1: cannot be read (%2); group %3 left alone").arg(fullPath(newest), error, key);
        return false;
    }
    if (fingerprintText(value) == key)
        return false; // the newest copy is still vanilla
    const CopyOutcome done = copyMain(newest);
    // The newest may be a vanilla copy saved in another layout: it then
    // fingerprints as edited, yet every copy shows the vanilla image.
    if (done.inStep() && done.otherLayouts && groupstate::judge(members, key).state == groupstate::State::Untouched)
        return false;
    if (outcome)
        *outcome = done;
    if (copiedFrom)
        *copiedFrom = newest;
    return true;
}

int spriteHandler::autoreplaceAll(const std::function<void(int done, int total)> &progress, AutoreplaceReport *report)
{
    const backups::Action backupAction(QStringLiteral("Autoreplace All")); // one folder for the whole run
    const mq::PrefetchScope readAhead;
    QStringList problems;
    AutoreplaceReport counts;
    const int total = int(duplicatesList.size());
    for (int k = 0; k < total; ++k) {
        // The newest members of the next groups are fingerprinted ahead on
        // worker threads; every copy forgets the files it may have rewritten.
        prefetchNewestMembers(k);
        QString from;
        CopyOutcome outcome;
        if (autoreplaceGroup(k, &from, &outcome)) {
            // Copying from a member of two groups writes the first: this group
            // is in step only when the copy looked at it.
            if (outcome.rewritten > 0)
                ++counts.copied;
            else if (outcome.inStep() && outcome.group == k)
                ++counts.inStep;
            counts.widened << outcome.widened;
            forgetFingerprintsOfGroupsHolding(from);
        }
        problems << duplicatesProblems;
        if (progress)
            progress(k + 1, total);
    }
    duplicatesProblems = problems;
    if (report)
        *report = counts;
    return counts.copied;
}

spriteHandler::DistinctFingerprints spriteHandler::fingerprintDistinctPaths()
{
    DistinctFingerprints read;
    QSet<QString> seen;
    const qsizetype rows = rowCount();
    seen.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        const QString &path = spritePath[i];
        if (seen.contains(path))
            continue;
        seen.insert(path);
        read.rows << int(i);
    }
    // Every file is read anyway: on every core, results in table order.
    fingerprintRows(read.rows, read.values, &read.errors);
    return read;
}

QByteArray spriteHandler::buildDuplicatesTable(QStringList *leftOut)
{
    return buildDuplicatesTable(fingerprintDistinctPaths(), leftOut);
}

QByteArray spriteHandler::buildDuplicatesTable(const DistinctFingerprints &read, QStringList *leftOut)
{
    duplicatesProblems.clear();
    if (leftOut)
        leftOut->clear();
    // Groups in order of first appearance; members are distinct paths in table order.
    QHash<std::int64_t, int> groupOf;
    QList<std::int64_t> keys;
    QList<QStringList> members;
    const qsizetype n = std::min({read.rows.size(), read.values.size(), read.errors.size()});
    for (qsizetype k = 0; k < n; ++k) {
        const QString &path = spritePath.at(read.rows[k]);
        const std::int64_t value = read.values[k];
        if (value == kUnreadableFingerprint) {
            duplicatesProblems
                << QStringLiteral("%1: cannot be read (%2); left out").arg(fullPath(path), read.errors[k]);
            continue;
        }
        auto it = groupOf.constFind(value);
        if (it == groupOf.constEnd()) {
            groupOf.insert(value, int(keys.size()));
            keys.append(value);
            members.append(QStringList{path});
        } else {
            members[*it].append(path);
        }
    }

    QByteArray json = "{";
    bool any = false;
    for (qsizetype g = 0; g < keys.size(); ++g) {
        if (members[g].size() < 2)
            continue;
        // Equal pixels in regions of other shapes are not duplicates to copy.
        groupshape::Split split = groupshape::byShape(members[g], shapeOfMember);
        if (leftOut)
            *leftOut << groupshape::leftOutLines(QString::number(keys[g]), split,
                                                 QStringLiteral("keep it in step by hand"));
        members[g] = std::move(split.kept);
        if (members[g].size() < 2)
            continue;
        json += any ? ",\n  " : "\n  ";
        any = true;
        json += '"' + QByteArray::number(keys[g]) + "\": [";
        for (qsizetype m = 0; m < members[g].size(); ++m) {
            if (m)
                json += ", ";
            json += jsonString(members[g][m]);
        }
        json += ']';
    }
    json += any ? "\n}\n" : "}\n";
    return json;
}

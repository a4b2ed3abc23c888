// Fingerprints on every core: many rows at once, results in row order, and
// files of duplicate groups read ahead so the judging itself stays in order.
#include "parallel.h"
#include "prefetchscope.h"
#include "spritehandler.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

using namespace mq;

int spriteHandler::fingerprintThreads = 0;

namespace {

struct Prefetched {
    std::int64_t value = spriteHandler::kUnreadableFingerprint;
    QString error;
    QString file; // cleaned full path, to forget it when the file is rewritten
};
QHash<int, Prefetched> s_prefetched;
// Groups below this had their newest member read ahead (autoreplaceAll).
int s_newestAheadUntil = 0;

int threads()
{
    return spriteHandler::fingerprintThreads > 0 ? spriteHandler::fingerprintThreads : mq::coreCount();
}

// One row's fingerprint, on any thread: the table is only read, and each
// thread decodes into its own buffer.
void compute(int row, std::int64_t &value, QString &error)
{
    error.clear();
    spriteHandler::readFingerprint(row, value, &error);
}

} // namespace

void spriteHandler::fingerprintRows(const QList<int> &rows, QList<std::int64_t> &values, QStringList *errors)
{
    const int n = int(rows.size());
    values.resize(n);
    if (errors) {
        errors->clear();
        errors->resize(n);
    }
    // Results go straight to their place, so workers need no hand-over.
    std::int64_t *out = values.data(); // detached here, before any worker runs
    QString *errorOut = errors ? errors->data() : nullptr;
    mq::parallelFor(n, threads(), [&](int k) {
        QString error;
        compute(rows.at(k), out[k], error);
        if (errorOut)
            errorOut[k] = std::move(error); // each worker writes its own elements
    });
}

void spriteHandler::prefetchFingerprints(const QList<int> &rows)
{
    QList<int> wanted;
    QSet<int> seen;
    wanted.reserve(rows.size());
    for (int row : rows) {
        if (row >= 0 && row < rowCount() && !s_prefetched.contains(row) && !seen.contains(row)) {
            seen.insert(row);
            wanted.append(row);
        }
    }
    QList<std::int64_t> values;
    QStringList errors;
    fingerprintRows(wanted, values, &errors);
    for (qsizetype k = 0; k < wanted.size(); ++k) {
        Prefetched &p = s_prefetched[wanted[k]];
        p.value = values[k];
        p.error = errors[k];
        p.file = QDir::cleanPath(fullPath(spritePath.at(wanted[k])));
    }
}

void spriteHandler::forgetFingerprintsOf(const QString &relativePath)
{
    if (s_prefetched.isEmpty())
        return;
    const QString file = QDir::cleanPath(fullPath(relativePath));
    s_prefetched.removeIf([&](const auto &it) { return it.value().file == file; });
}

void spriteHandler::forgetFingerprints()
{
    s_prefetched.clear();
    s_newestAheadUntil = 0;
}

void spriteHandler::prefetchNewestMembers(int k)
{
    if (k == 0)
        forgetFingerprints();
    if (k < s_newestAheadUntil)
        return;
    constexpr int kChunk = 16;
    const int last = std::min(int(duplicatesList.size()), k + kChunk);
    QList<int> rows;
    for (int g = k; g < last; ++g) {
        // The same choice autoreplaceGroup makes: newest modification time
        // first, equal times (and missing files) in group order. A file
        // rewritten meanwhile only costs a read on the calling thread.
        const QStringList &members = duplicatesList[g];
        qsizetype newest = -1;
        qint64 newestTime = 0;
        for (qsizetype m = 0; m < members.size(); ++m) {
            const QDateTime t = QFileInfo(fullPath(members[m])).fileTime(QFileDevice::FileModificationTime);
            const qint64 ms = t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
            if (newest < 0 || ms > newestTime) {
                newest = m;
                newestTime = ms;
            }
        }
        if (newest >= 0)
            rows.append(firstRowOf(members[newest]));
    }
    prefetchFingerprints(rows);
    s_newestAheadUntil = last;
}

void spriteHandler::forgetFingerprintsOfGroupsHolding(const QString &path)
{
    if (s_prefetched.isEmpty())
        return;
    for (const QStringList &members : std::as_const(duplicatesList))
        if (members.contains(path))
            for (const QString &member : members)
                forgetFingerprintsOf(member);
}

bool spriteHandler::prefetchedFingerprint(int row, std::int64_t &value, QString *error)
{
    if (s_prefetched.isEmpty())
        return false;
    const auto it = s_prefetched.constFind(row);
    if (it == s_prefetched.constEnd())
        return false;
    value = it->value;
    if (error && value == kUnreadableFingerprint)
        *error = it->error;
    return true;
}

void spriteHandler::judgeGroups(const QList<int> &indexes, const QStringList &keys,
                                const std::function<bool(int, bool)> &judged)
{
    // Chunks grow from one group, so a check that stops at the first group
    // reads little more than judging one by one would.
    const int n = int(std::min(indexes.size(), keys.size()));
    int chunk = 1;
    for (int first = 0; first < n;) {
        const int last = std::min(n, first + chunk);
        QList<int> rows;
        for (int k = first; k < last; ++k) {
            const int index = indexes[k];
            if (index < 0 || index >= duplicatesList.size())
                continue;
            for (const QString &member : std::as_const(duplicatesList[index]))
                rows.append(firstRowOf(member));
        }
        const mq::PrefetchScope readAhead;
        prefetchFingerprints(rows);
        bool go = true;
        for (int k = first; k < last && go; ++k)
            go = judged(k, checkCompletion(sortByHash(indexes[k], keys[k]), keys[k]) == 1);
        if (!go)
            return;
        first = last;
        chunk = std::min(chunk * 2, 32);
    }
}

// The vanilla record and each sprite's state against it.
#include "vanilla.h"

#include "inputfiles.h"
#include "jsonfile.h"
#include "jsontext.h"
#include "parallel.h"
#include "spritehandler.h"
#include "threadlocal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <simdjson.h>

#include <climits>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace vanilla {

namespace {

// Builds and reads a JSON record of one fingerprint per sprite path, and sorts the loaded sprites
// into states against it. A fingerprint comes from a direct read or through FingerprintCache,
// which stamps the file, answers from its entry when size, time and region still match, and
// otherwise reads the file and stamps it again before storing. checkTable judges the first row of
// each distinct path, copies that state to the path's other rows and counts per category;
// disableUnchangedCategories acts on those counts. The sprite table and category map are
// spriteHandler's globals, and the cache takes no lock.
QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// value is written only on success. "42" gives 42; an empty text, or a number too large for 64
// bits, already fails in toLongLong.
bool parseFingerprintText(const QString &text, std::int64_t &value)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // Only the exact text fingerprintText writes: "+5" or "05" would never
    // compare equal as a key does, and -1 marks unreadable files.
    if (!ok || QString::number(v) != text || v == spriteHandler::kUnreadableFingerprint)
        return false;
    value = std::int64_t(v);
    return true;
}

} // namespace

// There is no default case, so a compiler that checks enum switches can point out a State added
// without a name. A value outside the enum gives a null string.
QString stateName(State state)
{
    switch (state) {
    case State::Untouched: return QStringLiteral("untouched");
    case State::Edited: return QStringLiteral("edited");
    case State::Missing: return QStringLiteral("missing");
    case State::Unreadable: return QStringLiteral("unreadable");
    case State::New: return QStringLiteral("new");
    }
    return QString();
}

QString defaultRecordPath()
{
    return spriteHandler::userDataDir() + QStringLiteral("/vanilla.json");
}

bool readRecord(const QString &path, Record &out, QStringList &problems, QString *fault)
{
    // Cleared before the first possible failure, so a record that cannot be used leaves out empty
    // instead of holding the entries of an earlier one.
    out.fingerprints.clear();
    QByteArray bytes;
    if (!mq::readRegularFile(path, kMaxRecordBytes, bytes, fault))
        return false;
    // The parser owns the memory that obj and its string views point into, so it must live as long
    // as the loop below. qs copies what is kept.
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    if (!parseJsonObject(parser, bytes, obj, fault))
        return false;
    out.fingerprints.reserve(qsizetype(obj.size()));
    for (auto field : obj) {
        const QString key = qs(field.key);
        std::string_view text;
        std::int64_t value = 0;
        // simdjson returns an error code, where nonzero means failure: text is set, and may be
        // parsed, only when the first test gives zero.
        if (field.value.get_string().get(text) || !parseFingerprintText(qs(text), value)) {
            problems << QStringLiteral("%1: skipped \"%2\" (its value is not a fingerprint)").arg(path, key);
            continue;
        }
        // insert would overwrite, letting the last duplicate win. A skipped entry does not count
        // as the first: with "a": "x" and then "a": "7", a gets 7.
        if (!out.fingerprints.contains(key))
            out.fingerprints.insert(key, value);
    }
    return true;
}


// Rows may share a file: paths a, b, a give rows 0 and 1. The region of that first row is the one
// fingerprinted for the path.
QList<int> distinctPathRows()
{
    QList<int> rows;
    QSet<QString> seen;
    const qsizetype n = spriteHandler::rowCount();
    seen.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QString &path = spriteHandler::spritePath.at(i);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        rows << int(i);
    }
    return rows;
}

QByteArray buildRecord(QStringList &problems, int *entries, FingerprintCache *learn,
                       spriteHandler::DistinctFingerprints *read)
{
    // Every file is read anyway: on every core, results in table order.
    const QList<int> rows = distinctPathRows();
    // Stamped before they are read, so the cache never pairs a newer stamp
    // with what was read before the file changed.
    QList<FingerprintCache::Stamp> before(learn ? rows.size() : 0);
    // A failed stamp may have filled in the size before the time failed, so it is reset. The
    // default size of -1 matches no real file, so learn will not store an entry under it.
    for (qsizetype k = 0; k < before.size(); ++k)
        if (!FingerprintCache::stampOf(tableSprite(rows[k]), before[k]))
            before[k] = {};
    QList<std::int64_t> values;
    QStringList errors;
    spriteHandler::fingerprintRows(rows, values, &errors);
    QByteArray json = "{";
    int written = 0;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const int i = rows[k];
        const QString &path = spriteHandler::spritePath.at(i);
        const std::int64_t value = values[k];
        const bool read = value != spriteHandler::kUnreadableFingerprint;
        // Unreadable files are learnt too, before the loop skips them, so the cache can repeat the
        // error while the file's stamp stays the same.
        if (learn)
            learn->learn(tableSprite(i), before[k], value, read, errors[k]);
        if (!read) {
            problems << QStringLiteral("%1: cannot be read (%2); left out")
                            .arg(spriteHandler::fullPath(path), errors[k]);
            continue;
        }
        // The separator goes before each entry but the first, so skipped files leave no stray
        // comma. A single entry gives {, a line with "a.png": "42", and }; with none written the
        // result is {} on one line.
        json += written ? ",\n  " : "\n  ";
        json += jsonString(path);
        json += ": \"";
        json += QByteArray::number(qlonglong(value));
        json += '"';
        ++written;
    }
    json += written ? "\n}\n" : "}\n";
    if (entries)
        *entries = written;
    // Here read is the pointer parameter again; inside the loop a bool of the same name hides it.
    // The lists are moved out, so this has to come after their last use.
    if (read)
        *read = {rows, std::move(values), std::move(errors)};
    return json;
}

// row is not checked here; it must be a valid index into the table's parallel lists.
SpriteRef tableSprite(int row)
{
    return SpriteRef{spriteHandler::spritePath[row], spriteHandler::spriteXR[row], spriteHandler::spriteYR[row],
                     spriteHandler::spriteW[row], spriteHandler::spriteH[row]};
}

namespace {

// Streamed as `status` and `vanilla build` read: no region is ever held whole.
bool readFingerprint(const QString &full, const SpriteRef &s, std::int64_t &value, QString *error)
{
    return spriteHandler::fileFingerprint(full, s.xr, s.yr, s.w, s.h, value, error);
}

// A file's size and time, with no cache to update; false when it is gone or
// no regular file.
bool statFile(const QString &full, qint64 &size, qint64 &mtime, bool *missing, QString *error)
{
    if (missing)
        *missing = false;
    std::error_code ec;
    const std::filesystem::path p = mq::fsPath(full);
    const auto status = std::filesystem::status(p, ec);
    // Any error from status counts as missing, not only a file that is absent. status follows
    // links, so a link to a regular file passes the next test.
    if (ec || !std::filesystem::exists(status)) {
        if (missing)
            *missing = true;
        if (error)
            *error = QStringLiteral("does not exist");
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return false;
    }
    size = qint64(std::filesystem::file_size(p, ec));
    // last_write_time would reset ec and hide a failure of file_size, so it is called only when
    // the size was read. The test below then covers both calls.
    mtime = ec ? 0 : qint64(std::filesystem::last_write_time(p, ec).time_since_epoch().count());
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

// A file's key in the cache: one form of its path whichever separators the
// base came with (the window gives Windows' own, the command line '/'), so a
// cache the one filled is warm for the other.
QString keyOf(const QString &full)
{
    return QDir::fromNativeSeparators(full);
}

} // namespace

// Unlike statFile, this touches m_entries, so it must not run on the parallel workers; they call
// statFile directly.
bool FingerprintCache::stamp(const QString &full, qint64 &size, qint64 &mtime, bool *missing, QString *error)
{
    if (statFile(full, size, mtime, missing, error))
        return true;
    // remove stands first because || stops at the first true: the other way round, a cache already
    // marked changed would keep the stale entry.
    m_changed = m_entries.remove(keyOf(full)) || m_changed;
    return false;
}

bool FingerprintCache::stampOf(const SpriteRef &sprite, Stamp &stamp)
{
    return statFile(spriteHandler::fullPath(sprite.path), stamp.size, stamp.mtime, nullptr, nullptr);
}

void FingerprintCache::storeIfUnchanged(const QString &full, const SpriteRef &sprite, const Stamp &before, Entry e)
{
    if (m_afterDecode)
        m_afterDecode(full);
    Stamp now;
    if (!stamp(full, now.size, now.mtime, nullptr, nullptr))
        return; // gone since: stamp forgot it
    // Say the file had size 100 and time 5 before the read. If it now has size 100 and time 6, the
    // entry is removed even though the caller still gets the value it read.
    if (now != before) {
        m_changed = m_entries.remove(keyOf(full)) || m_changed;
        return;
    }
    store(full, sprite, before.size, before.mtime, std::move(e));
}

// Replaces whatever entry the path had, so a file has one entry for one region. Asking for the
// same file with another region misses and overwrites it.
void FingerprintCache::store(const QString &full, const SpriteRef &sprite, qint64 size, qint64 mtime, Entry e)
{
    e.size = size;
    e.mtime = mtime;
    e.xr = sprite.xr;
    e.yr = sprite.yr;
    e.w = sprite.w;
    e.h = sprite.h;
    m_entries.insert(keyOf(full), std::move(e));
    m_changed = true;
}

// The file is stamped on each call, even for a hit, since the stamp is what proves the entry
// current. The same stamp then serves as the one taken before the read, so nothing may read the
// file ahead of it.
bool FingerprintCache::fingerprint(const SpriteRef &sprite, std::int64_t &value, bool *missing, QString *error,
                                   bool reread)
{
    const QString full = spriteHandler::fullPath(sprite.path);
    qint64 size = 0, mtime = 0;
    if (!stamp(full, size, mtime, missing, error))
        return false;
    auto it = m_entries.find(keyOf(full));
    if (!reread && it != m_entries.end() && it->size == size && it->mtime == mtime && it->xr == sprite.xr
        && it->yr == sprite.yr && it->w == sprite.w && it->h == sprite.h) {
        value = it->value;
        // An unreadable file is a hit as well: it is not tried again until its stamp or region
        // changes or the caller asks for a reread, and the stored reason is given back.
        if (!it->readable && error)
            *error = it->error;
        return it->readable;
    }
    Entry e;
    ++m_decodes;
    e.readable = readFingerprint(full, sprite, e.value, &e.error);
    // The value, the flag and the error are copied out before e is moved into the cache below;
    // after the move its contents can no longer be relied on.
    value = e.value;
    const bool readable = e.readable;
    if (!readable && error)
        *error = e.error;
    storeIfUnchanged(full, sprite, Stamp{size, mtime}, std::move(e));
    return readable;
}

// Works in three passes: stamp all files in parallel, pick the stale ones on the calling thread,
// then read those in parallel and learn the results. Files that are already current cost one stamp
// and no read.
void FingerprintCache::readAhead(const QList<SpriteRef> &sprites)
{
    QList<SpriteRef> stale;
    QList<Stamp> before; // each stale file's stamp, taken before its decode
    // The stamps too are taken on every core: a cold start stamps every file.
    const int n = int(sprites.size());
    QStringList fulls(n);
    QList<Stamp> stamps(n);
    // char and not bool: vector<bool> packs several flags into one byte, so workers setting
    // neighbouring flags would race. Separate chars can be written at the same time.
    std::vector<char> there(std::size_t(n), 0);
    QString *fullOut = fulls.data(); // detached here, before any worker runs
    Stamp *stampOut = stamps.data();
    mq::parallelFor(n, mq::coreCount(), [&](int k) {
        fullOut[k] = spriteHandler::fullPath(sprites[k].path);
        there[std::size_t(k)] = statFile(fullOut[k], stampOut[k].size, stampOut[k].mtime, nullptr, nullptr);
    });
    for (int k = 0; k < n; ++k) {
        const SpriteRef &sprite = sprites[k];
        const QString &full = fulls[k];
        const Stamp &st = stamps[k];
        // A file that is gone or no regular file needs no decoding.
        if (!there[std::size_t(k)]) {
            m_changed = m_entries.remove(keyOf(full)) || m_changed;
            continue;
        }
        const auto it = m_entries.constFind(keyOf(full));
        // This must stay the same test as the one in fingerprint. If it were looser, files skipped
        // here would be read one at a time by the calls that follow.
        if (it == m_entries.constEnd() || it->size != st.size || it->mtime != st.mtime || it->xr != sprite.xr
            || it->yr != sprite.yr || it->w != sprite.w || it->h != sprite.h) {
            stale << sprite;
            before << st;
        }
    }
    struct Result {
        std::int64_t value = 0;
        bool readable = false;
        QString error;
    };
    // The number of results held at once is fixed at 256, however many files are stale, so slots
    // are used again and k, not slot, names the file.
    std::vector<Result> results(256);
    mq::orderedParallel(
        int(stale.size()), mq::coreCount(), int(results.size()),
        [&](int k, int slot) {
            Result &r = results[std::size_t(slot)];
            // The slot may still hold the error of an earlier file, which a successful read need
            // not overwrite.
            r.error.clear();
            r.readable = readFingerprint(spriteHandler::fullPath(stale[k].path), stale[k], r.value, &r.error);
        },
        [&](int k, int slot) {
            const Result &r = results[std::size_t(slot)];
            // Entries, counters and the hook are touched here without a lock, and not in the
            // worker callback above, which writes only to its own slot.
            learn(stale[k], before[k], r.value, r.readable, r.error);
        });
}

// The value is taken as given; only the stamp is checked again. decodes() therefore goes up even
// when the entry is then dropped because the file moved on.
void FingerprintCache::learn(const SpriteRef &sprite, const Stamp &before, std::int64_t value, bool readable,
                             const QString &error)
{
    ++m_decodes; // read by the caller
    Entry e;
    e.value = value;
    e.readable = readable;
    e.error = error;
    storeIfUnchanged(spriteHandler::fullPath(sprite.path), sprite, before, std::move(e));
}

void FingerprintCache::clear()
{
    // Clearing an empty cache changes nothing worth saving, so the flag is tested before the
    // entries go.
    m_changed = m_changed || !m_entries.isEmpty();
    m_entries.clear();
}

QString FingerprintCache::defaultPath()
{
    const QString name = QStringLiteral("/fingerprintcache.json");
    const QString path = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + name;
    // Earlier versions kept the cache among the user's own files. A stale copy
    // there (the new one already exists) is only a cache, so it goes.
    const QString old = spriteHandler::userDataDir() + name;
    // isFile follows links, so links are excluded by a test of their own and left where they are.
    // The cache folder has to exist before the rename can work.
    if (QFileInfo(old).isFile() && !QFileInfo(old).isSymLink() && QDir().mkpath(QFileInfo(path).path())) {
        if (!QFileInfo::exists(path))
            QFile::rename(old, path);
        else
            QFile::remove(old);
    }
    return path;
}

// {"version": 1, "files": [[full path, size, time, xr, yr, w, h, "fingerprint"], ...]}
// Times are the file system's own ticks, compared only for equality.
bool FingerprintCache::load(const QString &path, QString *fault)
{
    // Emptied first, so every early return, a missing file included, leaves an empty cache that is
    // not marked as changed.
    m_entries.clear();
    m_changed = false;
    if (!QFileInfo::exists(path))
        return true;
    QByteArray bytes;
    if (!mq::readRegularFile(path, kMaxCacheBytes, bytes, fault))
        return false;
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    if (!parseJsonObject(parser, bytes, obj, fault))
        return false;
    std::int64_t version = 0;
    simdjson::dom::array files;
    // A missing key comes back as an error from the get call, so absent, wrongly typed and unequal
    // versions all end here. fault is written without a null check and must point to a string.
    if (obj["version"].get_int64().get(version) || version != 1 || obj["files"].get_array().get(files)) {
        *fault = QStringLiteral("is not a fingerprint cache of this version");
        return false;
    }
    m_entries.reserve(qsizetype(files.size()));
    for (simdjson::dom::element el : files) {
        simdjson::dom::array a;
        std::string_view name, text;
        std::int64_t n[6] = {};
        // The size is tested before at() is used, and each step runs only while the ones before it
        // held. Index 0 is the path, 1 to 6 are the numbers and 7 is the fingerprint text.
        bool good = !el.get_array().get(a) && a.size() == 8 && !a.at(0).get_string().get(name)
                    && !a.at(7).get_string().get(text);
        for (std::size_t k = 0; good && k < 6; ++k)
            good = !a.at(k + 1).get_int64().get(n[k]);
        Entry e;
        good = good && parseFingerprintText(qs(text), e.value);
        // n[0] and n[1], the size and time, stay 64-bit; the four region values must fit an int,
        // or the casts below would change them.
        for (std::size_t k = 2; good && k < 6; ++k)
            good = n[k] >= INT_MIN && n[k] <= INT_MAX;
        // One bad entry discards the whole cache, whereas readRecord skips a bad entry and goes
        // on. Lost cache entries only cost reading the files again.
        if (!good) {
            m_entries.clear();
            *fault = QStringLiteral("holds an entry that is not a cached fingerprint");
            return false;
        }
        e.size = n[0];
        e.mtime = n[1];
        e.xr = int(n[2]);
        e.yr = int(n[3]);
        e.w = int(n[4]);
        e.h = int(n[5]);
        // Only readable entries are ever saved, so the file has no flag for it.
        e.readable = true;
        m_entries.insert(keyOf(qs(name)), std::move(e));
    }
    return true;
}

bool FingerprintCache::save(const QString &path, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(QFileInfo(path).path()));
        return false;
    }
    QByteArray json = "{\"version\": 1, \"files\": [";
    json.reserve(m_entries.size() * 120);
    bool first = true;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!it->readable)
            continue;
        json += first ? "\n  [" : ",\n  [";
        first = false;
        json += jsonString(it.key());
        // The order of these six numbers is the format: load takes them by position. Changing it
        // calls for a new version number there and here.
        for (qint64 v : {it->size, it->mtime, qint64(it->xr), qint64(it->yr), qint64(it->w), qint64(it->h)}) {
            json += ", ";
            json += QByteArray::number(v);
        }
        json += ", \"";
        json += QByteArray::number(qlonglong(it->value));
        json += "\"]";
    }
    // With no readable entry the list closes on the same line as "files": [], which load accepts
    // as an empty cache.
    json += first ? "]}\n" : "\n]}\n";
    if (!mq::writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(json.constData()), std::size_t(json.size()),
                             error))
        return false;
    // Reset only after the write succeeded, so a failed save still reports changed() and can be
    // tried again.
    m_changed = false;
    return true;
}

namespace {

// The order matters: a missing file is also not readable, and value means nothing unless the file
// was read. The record is looked up by the table's relative path, not by the full path the cache
// uses.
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

// With a cache, missing comes from the stamp taken before any read. Both ways leave error alone on
// success, so callers should look at it only for Missing or Unreadable.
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
    // Inserts from the right, so the positions still to come do not shift: 1234567 becomes
    // 1234,567 at k = 4, then 1,234,567 at k = 1. The sign is kept out of the digits, so -123456
    // does not become -,123,456.
    for (qsizetype k = digits.size() - 3; k > 0; k -= 3)
        digits.insert(k, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

// The total comes last so that the optional parts fit in before it: 1 edited, 3 new and 1250 rows
// give "Boss: 1 edited, 0 missing, 3 new of 1,250".
QString categoryLine(const CategoryCount &c)
{
    QString line = QStringLiteral("%1: %2 edited, %3 missing").arg(c.category).arg(c.edited).arg(c.missing);
    if (c.added)
        line += QStringLiteral(", %1 new").arg(c.added);
    if (c.unreadable)
        line += QStringLiteral(", %1 unreadable").arg(c.unreadable);
    return line + QStringLiteral(" of ") + groupedNumber(c.total);
}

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
    if (!cache) {
        spriteHandler::fingerprintRows(firsts, values, &errors);
    } else {
        QList<SpriteRef> refs;
        refs.reserve(firsts.size());
        for (int i : firsts)
            refs << tableSprite(i);
        // The check calls below then find their files in the cache. One that changes in between is
        // simply read again there, one file at a time.
        cache->readAhead(refs);
    }
    QHash<QString, State> byPath;
    byPath.reserve(firsts.size());
    QString error;
    for (qsizetype k = 0; k < firsts.size(); ++k) {
        const int i = firsts[k];
        const QString &path = spriteHandler::spritePath.at(i);
        State s;
        if (cache) {
            s = check(tableSprite(i), record, cache, &error);
        } else {
            const bool readable = values[k] != spriteHandler::kUnreadableFingerprint;
            // Only a failed read asks whether the file is there at all.
            const bool missing = !readable && !QFileInfo::exists(spriteHandler::fullPath(path));
            error = missing ? QStringLiteral("does not exist") : errors[k];
            s = stateOf(path, values[k], readable, missing, record);
        }
        byPath.insert(path, s);
        // error may still hold the text of an earlier file when this one was read well, so it is
        // used only for the two states that set it.
        if (s == State::Untouched)
            continue;
        st.reportRows << i;
        if (s == State::Unreadable || s == State::Missing)
            st.problems << QStringLiteral("%1: cannot be read (%2)").arg(spriteHandler::fullPath(path), error);
    }
    // Each path in the table was inserted above, so value() finds them all; its fallback would be
    // Untouched, the first State.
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
        // A row whose category is not in the map gets a state but is counted nowhere. The counts
        // are rows, so one edited file used by three rows adds three.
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
    for (const CategoryCount &c : std::as_const(all))
        if (c.total)
            st.categories << c;
    return st;
}

// Turns the categories off in the global map itself, not in a copy, and does not turn them on
// again. The status should come from a check of the table as it is now.
QStringList disableUnchangedCategories(const TableStatus &status)
{
    QSet<QString> changed;
    for (const CategoryCount &c : status.categories)
        if (c.edited || c.added || c.missing || c.unreadable)
            changed.insert(c.category);
    CategoryMap &map = spriteHandler::categories;
    QStringList disabled;
    for (qsizetype k = 0; k < map.size(); ++k) {
        // Categories already off are left out of the result, so it names just those this call
        // switched. An enabled category without rows has no count in the status and is switched
        // off too.
        if (!map.valueAt(k) || changed.contains(map.keyAt(k)))
            continue;
        map[map.keyAt(k)] = false;
        disabled << map.keyAt(k);
    }
    return disabled;
}

} // namespace vanilla

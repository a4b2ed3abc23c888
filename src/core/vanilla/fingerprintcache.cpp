// The fingerprint cache: each file's fingerprint kept with its size, time
// and region, so that only files changed since are decoded again.
#include "vanilla.h"
#include "vanillashared.h"

#include "inputfiles.h"
#include "jsonfile.h"
#include "jsontext.h"
#include "parallel.h"
#include "spritehandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <simdjson.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace mq {

namespace vanilla {

using detail::parseFingerprintText;
using detail::qs;
using detail::readFingerprint;

namespace {

// A file's size and time, with no cache to update; false when it is gone or
// no regular file.
bool statFile(const QString &full, qint64 &size, qint64 &mtime, bool *missing, QString *error)
{
    if (missing)
        *missing = false;
#ifdef Q_OS_LINUX
    // One stat where std::filesystem takes three, in the ticks it gives (the
    // cache file keeps those). Times it cannot give, and files that are not
    // there, take its way below, which says why.
    mq::FileStamp stamp;
    constexpr qint64 kNs = 1000000000, kLatest = (qint64(1) << 33) * kNs; // 1970 to 2242
    if (mq::stampOf(full, stamp) && stamp.mtime >= 0 && stamp.mtime < kLatest) {
        using namespace std::chrono;
        size = stamp.size;
        mtime = qint64(
            file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(stamp.mtime))).time_since_epoch().count());
        return true;
    }
#endif
    std::error_code ec;
    const std::filesystem::path p = mq::fsPath(full);
    const auto status = std::filesystem::status(p, ec);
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

bool FingerprintCache::stamp(const QString &full, qint64 &size, qint64 &mtime, bool *missing, QString *error)
{
    if (statFile(full, size, mtime, missing, error))
        return true;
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
    if (now != before) {
        m_changed = m_entries.remove(keyOf(full)) || m_changed;
        return;
    }
    store(full, sprite, before.size, before.mtime, std::move(e));
}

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
        if (!it->readable && error)
            *error = it->error;
        return it->readable;
    }
    Entry e;
    ++m_decodes;
    e.readable = readFingerprint(full, sprite, e.value, &e.error);
    value = e.value;
    const bool readable = e.readable;
    if (!readable && error)
        *error = e.error;
    storeIfUnchanged(full, sprite, Stamp{size, mtime}, std::move(e));
    return readable;
}

QList<FingerprintCache::Answer> FingerprintCache::fingerprintAll(const QList<SpriteRef> &sprites)
{
    const int n = int(sprites.size());
    QList<Answer> answers(n);
    QStringList fulls(n);
    QList<Stamp> stamps(n);
    std::vector<char> there(std::size_t(n), 0), stale(std::size_t(n), 0);
    Answer *answerOut = answers.data(); // detached here, before any worker runs
    QString *fullOut = fulls.data();
    Stamp *stampOut = stamps.data();
    const QHash<QString, Entry> &entries = m_entries; // only read until the stores below
    // The stamps and the look-ups on every core: a warm pass is one status
    // per file and nothing else.
    mq::parallelFor(n, mq::coreCount(), [&](int k) {
        const SpriteRef &sprite = sprites[k];
        fullOut[k] = spriteHandler::fullPath(sprite.path);
        Answer &a = answerOut[k];
        Stamp &st = stampOut[k];
        if (!statFile(fullOut[k], st.size, st.mtime, &a.missing, &a.error))
            return;
        there[std::size_t(k)] = 1;
        const auto it = entries.constFind(keyOf(fullOut[k]));
        if (it == entries.constEnd() || it->size != st.size || it->mtime != st.mtime || it->xr != sprite.xr
            || it->yr != sprite.yr || it->w != sprite.w || it->h != sprite.h) {
            stale[std::size_t(k)] = 1;
            return;
        }
        a.value = it->value;
        a.readable = it->readable;
        if (!it->readable)
            a.error = it->error;
    });
    QList<int> toRead;
    for (int k = 0; k < n; ++k) {
        // A file that is gone or no regular file needs no decoding.
        if (!there[std::size_t(k)])
            m_changed = m_entries.remove(keyOf(fulls[k])) || m_changed;
        else if (stale[std::size_t(k)])
            toRead << k;
    }
    // Each decode is followed by the file's second stamp on the same worker,
    // and nothing waits for the caller's thread, which only stores after.
    const int reads = int(toRead.size());
    std::vector<Stamp> after(std::size_t(reads), Stamp{});
    std::vector<char> stillThere(std::size_t(reads), 0);
    std::mutex hookLock;
    mq::parallelFor(reads, mq::coreCount(), [&](int j) {
        const int k = toRead[j];
        Answer &a = answerOut[k];
        a.error.clear();
        a.readable = readFingerprint(fullOut[k], sprites[k], a.value, &a.error);
        if (m_afterDecode) {
            const std::lock_guard<std::mutex> hold(hookLock);
            m_afterDecode(fullOut[k]);
        }
        stillThere[std::size_t(j)] = statFile(fullOut[k], after[std::size_t(j)].size, after[std::size_t(j)].mtime,
                                              nullptr, nullptr);
    });
    for (int j = 0; j < reads; ++j) {
        const int k = toRead[j];
        ++m_decodes;
        // A file whose stamp moved since was rewritten during the decode:
        // what was read may be neither version, so it is read next time.
        if (!stillThere[std::size_t(j)] || after[std::size_t(j)] != stamps[k]) {
            m_changed = m_entries.remove(keyOf(fulls[k])) || m_changed;
            continue;
        }
        const Answer &a = answers[k];
        Entry e;
        e.value = a.value;
        e.readable = a.readable;
        e.error = a.error;
        store(fulls[k], sprites[k], stamps[k].size, stamps[k].mtime, std::move(e));
    }
    return answers;
}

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
    if (obj["version"].get_int64().get(version) || version != 1 || obj["files"].get_array().get(files)) {
        *fault = QStringLiteral("is not a fingerprint cache of this version");
        return false;
    }
    m_entries.reserve(qsizetype(files.size()));
    for (simdjson::dom::element el : files) {
        simdjson::dom::array a;
        std::string_view name, text;
        std::int64_t n[6] = {};
        bool good = !el.get_array().get(a) && a.size() == 8 && !a.at(0).get_string().get(name)
                    && !a.at(7).get_string().get(text);
        for (std::size_t k = 0; good && k < 6; ++k)
            good = !a.at(k + 1).get_int64().get(n[k]);
        Entry e;
        good = good && parseFingerprintText(qs(text), e.value);
        for (std::size_t k = 2; good && k < 6; ++k)
            good = n[k] >= INT_MIN && n[k] <= INT_MAX;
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
        e.readable = true;
        m_entries.insert(keyOf(qs(name)), std::move(e));
    }
    return true;
}

bool FingerprintCache::save(const QString &path, QString *error)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        if (error)
            *error =
                QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(QFileInfo(path).path()));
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
        for (qint64 v : {it->size, it->mtime, qint64(it->xr), qint64(it->yr), qint64(it->w), qint64(it->h)}) {
            json += ", ";
            json += QByteArray::number(v);
        }
        json += ", \"";
        json += QByteArray::number(qlonglong(it->value));
        json += "\"]";
    }
    json += first ? "]}\n" : "\n]}\n";
    if (!mq::writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(json.constData()), std::size_t(json.size()),
                             error))
        return false;
    m_changed = false;
    return true;
}

} // namespace vanilla

} // namespace mq

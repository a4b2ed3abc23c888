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

#include <climits>
#include <filesystem>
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

void FingerprintCache::readAhead(const QList<SpriteRef> &sprites)
{
    QList<SpriteRef> stale;
    QList<Stamp> before; // each stale file's stamp, taken before its decode
    // The stamps too are taken on every core: a cold start stamps every file.
    const int n = int(sprites.size());
    QStringList fulls(n);
    QList<Stamp> stamps(n);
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
    std::vector<Result> results(256);
    mq::orderedParallel(
        int(stale.size()), mq::coreCount(), int(results.size()),
        [&](int k, int slot) {
            Result &r = results[std::size_t(slot)];
            r.error.clear();
            r.readable = readFingerprint(spriteHandler::fullPath(stale[k].path), stale[k], r.value, &r.error);
        },
        [&](int k, int slot) {
            const Result &r = results[std::size_t(slot)];
            learn(stale[k], before[k], r.value, r.readable, r.error);
        });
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

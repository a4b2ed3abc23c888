// The input stamps file: "MQSTAMP2", the number of entries, a hash of the
// entries, then the entries sorted by path, nine little-endian 64-bit words
// each (path hash, size, modification time, change time, device, file,
// content hash). A file of an older version is ignored, so every input is
// read once more.
#include "inputstamps.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace mq {

namespace {

constexpr char kMagic[8] = {'M', 'Q', 'S', 'T', 'A', 'M', 'P', '2'};
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kEntryWords = 9;
constexpr std::size_t kEntryBytes = kEntryWords * 8;
// About three and a half million files.
constexpr qint64 kMaxBytes = qint64(256) << 20;

bool pathBefore(const ContentHash &a, const ContentHash &b)
{
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

} // namespace

void InputStamps::settle() const
{
    if (m_sorted)
        return;
    // Stable, so that of a path put twice the later stays last.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry &a, const Entry &b) { return pathBefore(a.path, b.path); });
    std::vector<Entry> kept;
    kept.reserve(m_entries.size());
    for (std::size_t k = 0; k < m_entries.size(); ++k)
        if (k + 1 == m_entries.size() || !(m_entries[k + 1].path == m_entries[k].path))
            kept.push_back(m_entries[k]);
    m_entries.swap(kept);
    m_sorted = true;
}

ContentHash InputStamps::keyOf(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    return hashBytes(utf8.constData(), std::size_t(utf8.size()));
}

const ContentHash *InputStamps::find(const ContentHash &key, const FileStamp &stamp) const
{
    if (!stamp.valid())
        return nullptr;
    settle();
    const auto it = std::lower_bound(m_entries.cbegin(), m_entries.cend(), key,
                                     [](const Entry &e, const ContentHash &k) { return pathBefore(e.path, k); });
    return it != m_entries.cend() && it->path == key && it->stamp == stamp ? &it->hash : nullptr;
}

void InputStamps::put(const ContentHash &key, const FileStamp &stamp, const ContentHash &hash)
{
    if (!stamp.valid())
        return;
    m_entries.push_back(Entry{key, stamp, hash});
    m_sorted = false;
}

bool InputStamps::operator==(const InputStamps &other) const
{
    settle();
    other.settle();
    return std::equal(
        m_entries.cbegin(), m_entries.cend(), other.m_entries.cbegin(), other.m_entries.cend(),
        [](const Entry &a, const Entry &b) { return a.path == b.path && a.stamp == b.stamp && a.hash == b.hash; });
}

QByteArray InputStamps::toBytes() const
{
    settle();
    QByteArray out(qsizetype(kHeaderBytes + m_entries.size() * kEntryBytes), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    std::memcpy(p, kMagic, sizeof kMagic);
    qToLittleEndian<quint64>(quint64(m_entries.size()), p + 8);
    uchar *w = p + kHeaderBytes;
    for (const Entry &e : m_entries) {
        // clang-format off
        const quint64 words[kEntryWords] = {e.path.low,          e.path.high,         quint64(e.stamp.size),
                                            quint64(e.stamp.mtime), quint64(e.stamp.ctime), e.stamp.device,
                                            e.stamp.file,           e.hash.low,          e.hash.high};
        // clang-format on
        for (quint64 v : words) {
            qToLittleEndian<quint64>(v, w);
            w += 8;
        }
    }
    const std::size_t body = m_entries.size() * kEntryBytes;
    qToLittleEndian<quint64>(quint64(XXH3_64bits(p + kHeaderBytes, body)), p + 16);
    return out;
}

bool InputStamps::fromBytes(const QByteArray &bytes, QString *fault)
{
    m_entries.clear();
    m_sorted = true;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const std::size_t n = std::size_t(bytes.size());
    // An older version's stamps are outdated, not damaged: read every input
    // once more without a word.
    if (n >= sizeof kMagic && std::memcmp(p, kMagic, sizeof kMagic - 1) == 0 && p[7] >= '1' && p[7] < kMagic[7])
        return false;
    if (n < kHeaderBytes || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        *fault = QStringLiteral("is not a stamps file");
        return false;
    }
    const quint64 count = qFromLittleEndian<quint64>(p + 8);
    if (count > (n - kHeaderBytes) / kEntryBytes || kHeaderBytes + count * kEntryBytes != n) {
        *fault = QStringLiteral("is cut short or too long");
        return false;
    }
    if (qFromLittleEndian<quint64>(p + 16) != XXH3_64bits(p + kHeaderBytes, n - kHeaderBytes)) {
        *fault = QStringLiteral("is damaged (its check does not match)");
        return false;
    }
    m_entries.resize(std::size_t(count));
    const uchar *r = p + kHeaderBytes;
    for (Entry &e : m_entries) {
        quint64 words[kEntryWords];
        for (quint64 &v : words) {
            v = qFromLittleEndian<quint64>(r);
            r += 8;
        }
        e.path = {words[0], words[1]};
        e.stamp = {qint64(words[2]), qint64(words[3]), qint64(words[4]), words[5], words[6]};
        e.hash = {words[7], words[8]};
    }
    // Written sorted, one per path; a file that says otherwise is not ours.
    for (std::size_t k = 1; k < m_entries.size(); ++k) {
        if (!pathBefore(m_entries[k - 1].path, m_entries[k].path)) {
            m_entries.clear();
            *fault = QStringLiteral("is damaged (its entries are out of order)");
            return false;
        }
    }
    return true;
}

QString inputStampsPath(const QString &outputDir)
{
    return outputDir + QStringLiteral("/.mothquill-pack-stamps");
}

InputStamps readInputStamps(const QString &outputDir, QString *fault)
{
    InputStamps stamps;
    const QString path = inputStampsPath(outputDir);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return stamps;
    // Written only ever as a file of its own; a link may lead anywhere.
    if (QFileInfo(path).isSymLink()) {
        *fault = QStringLiteral("is a link, which a pack never follows");
        return stamps;
    }
    QByteArray bytes;
    if (readRegularFile(path, kMaxBytes, bytes, fault))
        stamps.fromBytes(bytes, fault);
    return stamps;
}

} // namespace mq

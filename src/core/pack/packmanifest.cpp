// The pack manifest, read with simdjson and written by hand.
#include "packmanifest.h"

#include "jsonfile.h"
#include "jsontext.h"

#include <QFileInfo>

#include <algorithm>

namespace mq {

namespace {

// Turns the list of atlas entries into JSON text and back. Reading runs from readPackManifest
// through readEntry to readBands and grows more lenient on the way: one unreadable entry empties
// the whole manifest, while a bands record that does not fit costs that entry its bands and
// nothing else. Writer and reader both call bandsSeal over the same fields in the same order, and
// the run arrays and the bands record are read by position, so the two sides have to change
// together.
constexpr std::int64_t kFormat = 1;

// The bands' record is one base64 string of little-endian fields, closed by
// a hash of itself and of the entry's other fields, so that a record edited
// or left from another atlas is never taken: "MQB1", band rows, bands, runs;
// per band its digest, zero rows, trial bytes and trial; per run its first
// row and Adler-32; the hash.
constexpr char kBandsMagic[4] = {'M', 'Q', 'B', '1'};

// Low byte first, whatever the machine's own order: 0x0102 in 4 bytes is appended as 02 01 00 00.
// Bits above the given count of bytes are dropped.
void putLE(QByteArray &out, std::uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.append(char(std::uint8_t(v >> (8 * k))));
}

// The caller has already checked that the bytes are there. The cast to uint8_t matters where char
// is signed: a byte of 0x80 would otherwise widen to a negative value and set all the higher bits.
std::uint64_t getLE(const char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v |= std::uint64_t(std::uint8_t(p[k])) << (8 * k);
    return v;
}

// The runs' firstRow and adler are not added from the entry, because when a record is read the
// entry does not have them yet; they are covered through the body. Changing the order or the set
// of fields makes records already on disk fail the comparison in readBands.
ContentHash bandsSeal(const QByteArray &body, const ManifestEntry &e)
{
    ContentHasher h;
    h.add(body.constData(), std::size_t(body.size()));
    h.add(e.category);
    h.add(e.settings);
    h.add(e.rows);
    h.add(e.inputs);
    h.add(std::int64_t(e.width));
    h.add(std::int64_t(e.height));
    h.add(e.size);
    h.add(e.hash);
    h.add(e.deflater);
    for (const DeflatedRun &r : e.runs) {
        h.add(r.input);
        h.add(std::int64_t(r.inputBytes));
        h.add(std::int64_t(r.level));
        h.add(std::int64_t(r.last));
        h.add(std::int64_t(r.offset));
        h.add(std::int64_t(r.size));
        h.add(r.output);
    }
    return h.result();
}

// Indexes bandDigests by band without a check, so it must be at least as long as bands. Two bands
// and one run take 16 + 2 * 33 + 8 + 16 = 106 bytes before base64.
QByteArray bandsRecord(const ManifestEntry &e)
{
    QByteArray body(kBandsMagic, 4);
    putLE(body, std::uint32_t(e.bandRows), 4);
    putLE(body, std::uint32_t(e.bands.size()), 4);
    putLE(body, std::uint32_t(e.runs.size()), 4);
    for (std::size_t b = 0; b < e.bands.size(); ++b) {
        putLE(body, e.bandDigests[b].low, 8);
        putLE(body, e.bandDigests[b].high, 8);
        putLE(body, e.bands[b].zeroRows, 8);
        putLE(body, e.bands[b].trialBytes, 8);
        putLE(body, e.bands[b].trial, 1);
    }
    for (const DeflatedRun &r : e.runs) {
        putLE(body, std::uint32_t(r.firstRow), 4);
        putLE(body, r.adler, 4);
    }
    const ContentHash seal = bandsSeal(body, e);
    putLE(body, seal.low, 8);
    putLE(body, seal.high, 8);
    return body.toBase64();
}

// Fills the entry's bands and its runs' first rows from the record; leaves
// them unknown when it does not fit the entry.
void readBands(std::string_view text, ManifestEntry &e)
{
    // By default the decoder skips characters that are not base64 instead of failing, so damage
    // shows up in the size and seal checks below.
    const QByteArray body = QByteArray::fromBase64(QByteArray(text.data(), qsizetype(text.size())));
    // Band: two digest halves, zero rows and trial bytes at 8 each, plus 1 for the trial. Head: 4
    // of magic and three 4-byte counts.
    constexpr qsizetype kBand = 33, kRun = 8, kHead = 16, kSeal = 16;
    if (body.size() < kHead + kSeal || !body.startsWith(QByteArray(kBandsMagic, 4)))
        return;
    const char *p = body.constData();
    const std::uint64_t bandRows = getLE(p + 4, 4), bands = getLE(p + 8, 4), runs = getLE(p + 12, 4);
    // The range test on bandRows comes first because the band count divides by it. That count
    // rounds up: height 100 with 64 rows a band needs (100 + 63) / 64 = 2 bands. The exact size
    // match is what keeps the reads below inside the body.
    if (bandRows < 1 || bandRows > 64 || runs != e.runs.size() || e.height <= 0
        || bands != (std::uint64_t(e.height) + bandRows - 1) / bandRows
        || std::uint64_t(body.size()) != kHead + bands * kBand + runs * kRun + kSeal)
        return;
    const qsizetype sealAt = body.size() - kSeal;
    const ContentHash seal{getLE(p + sealAt, 8), getLE(p + sealAt + 8, 8)};
    // The seal covers the entry's other fields and its runs, so those must be filled in before
    // this function is called.
    if (!(bandsSeal(body.left(sealAt), e) == seal))
        return;
    // Everything is gathered in local copies and moved into the entry at the very end, so a return
    // halfway leaves the entry as it was.
    std::vector<ContentHash> digests(bands);
    std::vector<BandFilter> filters(bands);
    const char *at = p + kHead;
    for (std::size_t b = 0; b < bands; ++b, at += kBand) {
        digests[b] = {getLE(at, 8), getLE(at + 8, 8)};
        filters[b] = {getLE(at + 16, 8), getLE(at + 24, 8), std::uint8_t(getLE(at + 32, 1))};
        if (filters[b].trial > 2)
            return;
    }
    // The read position carries on from the end of the last band.
    std::vector<DeflatedRun> withRows = e.runs;
    for (DeflatedRun &r : withRows) {
        const std::uint64_t first = getLE(at, 4);
        if (first >= std::uint64_t(e.height))
            return;
        r.firstRow = int(first);
        r.adler = std::uint32_t(getLE(at + 4, 4));
        at += kRun;
    }
    e.bandRows = int(bandRows);
    e.bandDigests = std::move(digests);
    e.bands = std::move(filters);
    e.runs = std::move(withRows);
}

// Copies the characters, so the result may outlive the parser whose memory the view points into.
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Expects a freshly made entry, since runs are appended to it. False makes the caller drop the
// whole manifest.
bool readEntry(simdjson::dom::object o, ManifestEntry &e)
{
    std::string_view category, settings, rows, inputs, hash;
    std::int64_t width = 0, height = 0, size = 0;
    // get returns an error code, so a true value here means a field is absent or of the wrong
    // type.
    if (o["category"].get(category) || o["settings"].get(settings) || o["rows"].get(rows) || o["inputs"].get(inputs)
        || o["hash"].get(hash) || o["width"].get(width) || o["height"].get(height) || o["size"].get(size))
        return false;
    e.category = text(category);
    e.settings = text(settings);
    // Clamped before narrowing so that a huge number cannot wrap: 5000000000 becomes 1073741824,
    // and -5 becomes 0.
    e.width = int(std::clamp<std::int64_t>(width, 0, 1 << 30));
    e.height = int(std::clamp<std::int64_t>(height, 0, 1 << 30));
    e.size = size;
    if (!ContentHash::fromHex(text(rows), e.rows) || !ContentHash::fromHex(text(inputs), e.inputs)
        || !ContentHash::fromHex(text(hash), e.hash) || size < 0)
        return false;
    // Runs are optional: without them the atlas is deflated whole again.
    std::string_view deflater;
    simdjson::dom::array runs;
    if (o["deflater"].get(deflater) || o["runs"].get(runs))
        return true;
    e.deflater = text(deflater);
    for (simdjson::dom::element el : runs) {
        simdjson::dom::array fields;
        if (el.get(fields))
            return false;
        auto field = fields.begin();
        const auto end = fields.end();
        // Takes the next value of the run's array and moves on; false when the array has ended or
        // the value has another type.
        auto next = [&](auto &value) {
            if (field == end || (*field).get(value))
                return false;
            ++field;
            return true;
        };
        std::string_view input, output;
        std::uint64_t inputBytes = 0, level = 0, last = 0, offset = 0, size = 0;
        DeflatedRun r;
        // The order is the one toJson writes. Testing for the end after the seventh value also
        // refuses arrays that are too long.
        if (!next(input) || !next(inputBytes) || !next(level) || !next(last) || !next(offset) || !next(size)
            || !next(output) || field != end || level > 12 || last > 1 || !ContentHash::fromHex(text(input), r.input)
            || !ContentHash::fromHex(text(output), r.output))
            return false;
        r.inputBytes = inputBytes;
        r.level = int(level);
        r.last = last != 0;
        r.offset = offset;
        r.size = size;
        e.runs.push_back(r);
    }
    std::string_view bands;
    if (!o["bands"].get(bands))
        readBands(bands, e);
    return true;
}

} // namespace

// The pointer leads into entries, so a later put or remove can leave it dangling.
const ManifestEntry *PackManifest::find(const QString &category) const
{
    for (const ManifestEntry &e : entries)
        if (e.category == category)
            return &e;
    return nullptr;
}

void PackManifest::remove(const QString &category)
{
    entries.removeIf([&](const ManifestEntry &e) { return e.category == category; });
}

// Replaces in place, keeping the entry's position. packAtlases removes the category first, so an
// atlas it writes moves to the end.
void PackManifest::put(const ManifestEntry &entry)
{
    for (ManifestEntry &e : entries) {
        if (e.category == entry.category) {
            e = entry;
            return;
        }
    }
    entries.append(entry);
}

// Equal entries in equal order must give equal bytes: packAtlases compares this text with the
// earlier one to decide whether to write the file.
QByteArray PackManifest::toJson() const
{
    QByteArray out = "{\n  \"format\": " + QByteArray::number(kFormat) + ",\n  \"atlases\": [";
    for (qsizetype k = 0; k < entries.size(); ++k) {
        const ManifestEntry &e = entries[k];
        out += k ? ",\n    {" : "\n    {";
        out += "\"category\": " + jsonString(e.category);
        out += ", \"settings\": " + jsonString(e.settings);
        out += ", \"rows\": \"" + e.rows.toHex().toLatin1() + '"';
        out += ", \"inputs\": \"" + e.inputs.toHex().toLatin1() + '"';
        out += ", \"width\": " + QByteArray::number(e.width);
        out += ", \"height\": " + QByteArray::number(e.height);
        out += ", \"size\": " + QByteArray::number(qint64(e.size));
        out += ", \"hash\": \"" + e.hash.toHex().toLatin1() + '"';
        if (!e.deflater.isEmpty()) {
            out += ", \"deflater\": " + jsonString(e.deflater) + ", \"runs\": [";
            for (std::size_t r = 0; r < e.runs.size(); ++r) {
                const DeflatedRun &run = e.runs[r];
                out += (r ? ", [\"" : "[\"") + run.input.toHex().toLatin1() + "\", "
                       + QByteArray::number(qulonglong(run.inputBytes)) + ", " + QByteArray::number(run.level) + ", "
                       + (run.last ? "1, " : "0, ") + QByteArray::number(qulonglong(run.offset)) + ", "
                       + QByteArray::number(qulonglong(run.size)) + ", \"" + run.output.toHex().toLatin1() + "\"]";
            }
            out += ']';
            // A negative firstRow means unknown. Stored in 4 bytes, -1 would come back as
            // 4294967295, beyond any height, and readBands would refuse the record.
            const bool rowsKnown = std::all_of(e.runs.begin(), e.runs.end(),
                                               [](const DeflatedRun &r) { return r.firstRow >= 0; });
            if (e.hasBands() && rowsKnown)
                out += ", \"bands\": \"" + bandsRecord(e) + '"';
        }
        out += '}';
    }
    out += entries.isEmpty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

QString packManifestPath(const QString &outputDir)
{
    return outputDir + QStringLiteral("/.mothquill-pack.json");
}

// Sets the fault only when it returns Damaged, and then without a null check.
ManifestState readPackManifest(const QString &outputDir, PackManifest &out, QString *fault)
{
    out.entries.clear();
    const QString path = packManifestPath(outputDir);
    // A dangling link counts as there: it is no manifest we can trust.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return ManifestState::Missing;
    // Written only ever as a file of its own; a link may lead anywhere.
    if (QFileInfo(path).isSymLink()) {
        *fault = QStringLiteral("is a link, which a pack never follows");
        return ManifestState::Damaged;
    }
    // Declared before the objects taken from it, because they point into its memory and are valid
    // only while it lives.
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    QString why;
    if (!readJsonObject(parser, path, root, &why)) {
        *fault = why;
        return ManifestState::Damaged;
    }
    std::int64_t format = 0;
    simdjson::dom::array atlases;
    if (root["format"].get(format) || format != kFormat) {
        *fault = QStringLiteral("has no format %1 marker").arg(kFormat);
        return ManifestState::Damaged;
    }
    if (root["atlases"].get(atlases)) {
        *fault = QStringLiteral("has no atlases list");
        return ManifestState::Damaged;
    }
    for (simdjson::dom::element el : atlases) {
        simdjson::dom::object o;
        ManifestEntry e;
        if (el.get(o) || !readEntry(o, e)) {
            // Entries already read go too, so the caller never works from part of a manifest.
            out.entries.clear();
            *fault = QStringLiteral("has an atlas entry that cannot be read");
            return ManifestState::Damaged;
        }
        // Going through put keeps one entry per category; if the file repeats one, the later entry
        // wins.
        out.put(e);
    }
    return ManifestState::Read;
}

} // namespace mq

// The pack manifest, read with simdjson and written by hand.
#include "packmanifest.h"

#include "jsonfile.h"
#include "jsontext.h"

#include <QFileInfo>

namespace mq {

namespace {

constexpr std::int64_t kFormat = 1;

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool readEntry(simdjson::dom::object o, ManifestEntry &e)
{
    std::string_view category, settings, rows, inputs, hash;
    std::int64_t width = 0, height = 0, size = 0;
    if (o["category"].get(category) || o["settings"].get(settings) || o["rows"].get(rows) || o["inputs"].get(inputs)
        || o["hash"].get(hash) || o["width"].get(width) || o["height"].get(height) || o["size"].get(size))
        return false;
    e.category = text(category);
    e.settings = text(settings);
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
        auto next = [&](auto &value) {
            if (field == end || (*field).get(value))
                return false;
            ++field;
            return true;
        };
        std::string_view input, output;
        std::uint64_t inputBytes = 0, level = 0, last = 0, offset = 0, size = 0;
        DeflatedRun r;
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
    return true;
}

} // namespace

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
            out.entries.clear();
            *fault = QStringLiteral("has an atlas entry that cannot be read");
            return ManifestState::Damaged;
        }
        out.put(e);
    }
    return ManifestState::Read;
}

} // namespace mq

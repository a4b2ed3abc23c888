// The vanilla record: reading it and building it from the loaded table.
#include "vanilla.h"
#include "vanillashared.h"

#include "inputfiles.h"
#include "jsonfile.h"
#include "jsontext.h"
#include "spritehandler.h"

#include <QSet>

#include <simdjson.h>

namespace mq {

namespace vanilla {

using detail::parseFingerprintText;
using detail::qs;

// Turns the loaded sprite table into a JSON record of path and fingerprint text, and reads such a
// record back into a hash. Building takes the first row of each distinct path, stamps those files
// when a cache is to learn them, fingerprints them all in one call and only then writes the
// entries, so stamps, values and errors share one index. Reading rejects the file as a whole if it
// is no JSON object, but drops single bad entries and reports them.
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
    out.fingerprints.clear();
    QByteArray bytes;
    if (!mq::readRegularFile(path, kMaxRecordBytes, bytes, fault))
        return false;
    // Must outlive obj and the views taken from it, which point into the parser's own buffers.
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    if (!parseJsonObject(parser, bytes, obj, fault))
        return false;
    out.fingerprints.reserve(qsizetype(obj.size()));
    for (auto field : obj) {
        const QString key = qs(field.key);
        std::string_view text;
        std::int64_t value = 0;
        if (field.value.get_string().get(text) || !parseFingerprintText(qs(text), value)) {
            problems << QStringLiteral("%1: skipped \"%2\" (its value is not a fingerprint)").arg(path, key);
            continue;
        }
        // Keeps the first valid entry of a repeated path; insert alone would let the last one win.
        if (!out.fingerprints.contains(key))
            out.fingerprints.insert(key, value);
    }
    return true;
}


// The rows come out ascending, which gives the record its table order: paths b, a, b give rows 0
// and 1, so b is written before a.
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
    // This loop has to stay ahead of fingerprintRows. Without a cache the list is empty and no
    // file is stamped.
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
        // Called for unreadable files as well, hence its place before the continue.
        if (learn)
            learn->learn(tableSprite(i), before[k], value, read, errors[k]);
        if (!read) {
            problems
                << QStringLiteral("%1: cannot be read (%2); left out").arg(spriteHandler::fullPath(path), errors[k]);
            continue;
        }
        json += written ? ",\n  " : "\n  ";
        json += jsonString(path);
        json += ": \"";
        json += QByteArray::number(qlonglong(value));
        json += '"';
        ++written;
    }
    // written, not k, decides the closing: if every file was unreadable the result is still a
    // valid empty object.
    json += written ? "\n}\n" : "}\n";
    if (entries)
        *entries = written;
    // Outside the loop read is the caller's pointer, not the flag. values and errors are moved
    // from here and must not be used afterwards.
    if (read)
        *read = {rows, std::move(values), std::move(errors)};
    return json;
}

SpriteRef tableSprite(int row)
{
    return SpriteRef{spriteHandler::spritePath[row], spriteHandler::spriteXR[row], spriteHandler::spriteYR[row],
                     spriteHandler::spriteW[row], spriteHandler::spriteH[row]};
}

} // namespace vanilla

} // namespace mq

#pragma once
// Reading one JSON object with simdjson. Its DOM keeps members in file order,
// which the saved state and the duplicates table depend on.

#include <QByteArray>
#include <QString>

#include <simdjson.h>

namespace mq {

// fault, on failure, reads after the thing's name: "is not valid JSON (...)",
// "is not a JSON object".
bool parseJsonObject(simdjson::dom::parser &parser, const QByteArray &bytes, simdjson::dom::object &out,
                     QString *fault);
// As parseJsonObject, reading the file first (a regular file of at most
// mq::kMaxJsonBytes); also "does not exist", "is not a regular file", "is too
// large (...)" and "cannot be read (...)".
bool readJsonObject(simdjson::dom::parser &parser, const QString &path, simdjson::dom::object &out, QString *fault);

} // namespace mq

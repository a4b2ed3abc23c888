/*
 * Parses bytes, or a whole file, into a JSON object and turns failures into a fault text; the file
 * version reads first, then hands its bytes to the other.
 */
#include "jsonfile.h"

#include "inputfiles.h"

namespace mq {

bool parseJsonObject(simdjson::dom::parser &parser, const QByteArray &bytes, simdjson::dom::object &out, QString *fault)
{
    // The DOM copies what it keeps into the parser, so the padded copy may go.
    const simdjson::padded_string json(bytes.constData(), std::size_t(bytes.size()));
    simdjson::dom::element root;
    if (auto err = parser.parse(json).get(root)) {
        *fault = QStringLiteral("is not valid JSON (%1)").arg(QString::fromUtf8(simdjson::error_message(err)));
        return false;
    }
    // out refers to the parser's memory: the parser must outlive it and not parse again while it
    // is in use.
    if (root.get_object().get(out)) {
        *fault = QStringLiteral("is not a JSON object");
        return false;
    }
    return true;
}

bool readJsonObject(simdjson::dom::parser &parser, const QString &path, simdjson::dom::object &out, QString *fault)
{
    QByteArray bytes;
    if (!mq::readRegularFile(path, mq::kMaxJsonBytes, bytes, fault))
        return false;
    return parseJsonObject(parser, bytes, out, fault);
}

} // namespace mq

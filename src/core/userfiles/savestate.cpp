/*
 * Turns the open folders, the category switches and the output folder into one JSON object and
 * back, and reads or writes its bytes at a fixed path in the user data folder. Encoding and
 * decoding work on bytes in memory and never touch the disk, so a caller chains them with the file
 * calls itself. Decoding judges each of the three keys separately: a bad one adds a fault and the
 * others still load. A file can also be renamed out of the way, which keeps its content.
 */
#include "savestate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "atomicwrite.h"
#include "inputfiles.h"
#include "jsonfile.h"
#include "userfolders.h"

#include <simdjson.h>

namespace mq {

namespace savestate {

QString folder()
{
    return mq::userDataDir();
}

QString filePath()
{
    return folder() + QStringLiteral("/savestate.json");
}

bool read(QByteArray &bytes, QString *fault)
{
    return mq::readRegularFile(filePath(), mq::kMaxJsonBytes, bytes, fault);
}

bool write(const QByteArray &bytes, QString *error)
{
    return mq::writeFileAtomic(filePath(), bytes, error);
}

namespace {

void appendString(QByteArray &out, const QString &s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (QChar qc : s) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += char(c);
            } else {
                // UTF-16 code units: characters beyond the basic plane come
                // out as their surrogate pair, as JSON wants.
                out += "\\u";
                out += hex[(c >> 12) & 0xf];
                out += hex[(c >> 8) & 0xf];
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            }
        }
    }
    out += '"';
}

QString qs(std::string_view s)
{
    // Makes a copy: the view points into the parser's memory, which is gone once decode() returns.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// Every key is written even when its value is empty, because decode() reports an absent key as a
// fault. With nothing set the result is {"openFolders": [], "enabledCategories": {},
// "outputFolder": ""}.
QByteArray encode(const QStringList &openFolders, const CategoryMap &categories, const QString &outputFolder)
{
    QByteArray out;
    out += "{\"openFolders\": [";
    for (qsizetype i = 0; i < openFolders.size(); ++i) {
        if (i)
            out += ", ";
        appendString(out, openFolders[i]);
    }
    out += "], \"enabledCategories\": {";
    for (qsizetype i = 0; i < categories.size(); ++i) {
        if (i)
            out += ", ";
        appendString(out, categories.keyAt(i));
        out += categories.valueAt(i) ? ": true" : ": false";
    }
    out += "}, \"outputFolder\": ";
    appendString(out, outputFolder);
    out += '}';
    return out;
}

Decoded decode(const QByteArray &bytes)
{
    Decoded d;
    simdjson::dom::parser parser;
    simdjson::dom::object obj;
    QString fault;
    // Without a top-level object there is nothing to look up, so this fault is the only one
    // returned.
    if (!parseJsonObject(parser, bytes, obj, &fault)) {
        d.faults << QStringLiteral("the file %1").arg(fault);
        return d;
    }

    simdjson::dom::element el;
    // simdjson's get() returns an error code, so true means failure. A key holding null is found,
    // and is faulted below for its type instead.
    if (obj.at_key("openFolders").get(el)) {
        d.faults << QStringLiteral("\"openFolders\" is missing");
    } else {
        simdjson::dom::array arr;
        bool ok = el.get_array().get(arr) == simdjson::SUCCESS;
        // Filled apart from d and moved in only when every item is a text: ["a", 1] yields a fault
        // and no folders, not a list holding just "a".
        QStringList folders;
        if (ok) {
            for (simdjson::dom::element item : arr) {
                std::string_view s;
                if (item.get_string().get(s)) {
                    ok = false;
                    break;
                }
                folders << qs(s);
            }
        }
        if (ok) {
            d.hasOpenFolders = true;
            d.openFolders = std::move(folders);
        } else {
            d.faults << QStringLiteral("\"openFolders\" is not a list of texts");
        }
    }

    if (obj.at_key("enabledCategories").get(el)) {
        d.faults << QStringLiteral("\"enabledCategories\" is missing");
    } else {
        simdjson::dom::object cats;
        bool ok = el.get_object().get(cats) == simdjson::SUCCESS;
        QList<QPair<QString, bool>> flags;
        if (ok) {
            for (auto field : cats) {
                bool flag = false;
                // Only a JSON true or false passes; 1 or "true" rejects the whole map.
                if (field.value.get_bool().get(flag)) {
                    ok = false;
                    break;
                }
                flags.append({qs(field.key), flag});
            }
        }
        if (ok) {
            d.hasEnabledCategories = true;
            d.enabledCategories = std::move(flags);
        } else {
            d.faults << QStringLiteral("\"enabledCategories\" does not map names to true or false");
        }
    }

    if (obj.at_key("outputFolder").get(el)) {
        d.faults << QStringLiteral("\"outputFolder\" is missing");
    } else {
        std::string_view s;
        if (el.get_string().get(s)) {
            d.faults << QStringLiteral("\"outputFolder\" is not a text");
        } else {
            // Set for an empty text as well, which tells a stored "" from a missing or mistyped
            // value.
            d.hasOutputFolder = true;
            d.outputFolder = qs(s);
        }
    }
    return d;
}

// Returns the new path, or an empty string when the rename fails. Earlier files set aside are
// kept: the first free name is taken among ".unreadable", ".unreadable-<stamp>", then
// ".unreadable-<stamp>-2", "-3" and so on.
QString moveAside(const QString &path)
{
    QString target = path + QStringLiteral(".unreadable");
    if (QFileInfo::exists(target)) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        target = path + QStringLiteral(".unreadable-") + stamp;
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    }
    return QFile::rename(path, target) ? target : QString();
}

} // namespace savestate

} // namespace mq

// Metadata, categories and the sprite table.
#include "spritehandler.h"
#include "jsonfile.h"
#include "parallel.h"
#include "textfold.h"
#include "userfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <simdjson.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace mq;

QList<SpriteInfoDocument> spriteHandler::dataArray;
CategoryMap spriteHandler::categories;
QString spriteHandler::basepath;
QString spriteHandler::savedOutputFolder;
// loadAnimations fills the ten columns from here to spriteCollection together. Code that changes
// them must keep their lengths equal and clear s_firstRow, which firstRowOf trusts as long as it
// is not empty.
QStringList spriteHandler::spriteIDs;
QList<int> spriteHandler::spriteX, spriteHandler::spriteY, spriteHandler::spriteXR, spriteHandler::spriteYR,
    spriteHandler::spriteW, spriteHandler::spriteH;
QList<bool> spriteHandler::spriteFlipped;
QStringList spriteHandler::spritePath;
QStringList spriteHandler::spriteCollection;
QStringList spriteHandler::loadProblems;
QHash<QString, int> spriteHandler::s_firstRow;

namespace {

using simdjson::dom::array;
using simdjson::dom::element;

QString qs(std::string_view s)
{
    // Passing the size keeps a NUL inside the text, which parseDocument looks for later.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Throws the problem text; parseDocument turns it into one message.
struct Fault {
    QString text;
};

// The array returned is a view into the parser's document, so it has to be used before that parser
// parses again.
array column(const simdjson::dom::object &obj, const char *key)
{
    element el;
    // get returns an error code with success as 0, so a true condition means failure, here and in
    // the readers below.
    if (obj.at_key(key).get(el))
        throw Fault{QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key))};
    array arr;
    if (el.get_array().get(arr))
        throw Fault{QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key))};
    return arr;
}

Fault badItem(const char *key, size_t k, const char *what)
{
    return Fault{QStringLiteral("item %1 of \"%2\" is not %3").arg(k).arg(QLatin1String(key), QLatin1String(what))};
}

void readInts(const simdjson::dom::object &obj, const char *key, QList<int> &out)
{
    const array arr = column(obj, key);
    out.reserve(qsizetype(arr.size()));
    size_t k = 0;
    for (element el : arr) {
        int64_t v = 0;
        double d = 0;
        // The empty branch is the usual case, with v already set. Otherwise 12.0 passes as 12 and
        // 12.5 is refused; the 1e15 bound keeps the cast to int64_t defined.
        if (el.get_int64().get(v) == simdjson::SUCCESS) {
        } else if (el.get_double().get(d) == simdjson::SUCCESS && std::isfinite(d) && std::floor(d) == d
                   && std::fabs(d) < 1e15) {
            v = int64_t(d); // some exporters write whole numbers as 12.0
        } else {
            throw badItem(key, k, "an integer");
        }
        // Tested on the 64-bit value before narrowing: 3000000000 does not fit an int and would
        // come out negative.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw badItem(key, k, "an integer in range");
        out.append(int(v));
        ++k;
    }
}

void readStrings(const simdjson::dom::object &obj, const char *key, QStringList &out)
{
    const array arr = column(obj, key);
    out.reserve(qsizetype(arr.size()));
    size_t k = 0;
    for (element el : arr) {
        std::string_view s;
        if (el.get_string().get(s))
            throw badItem(key, k, "a string");
        out.append(qs(s));
        ++k;
    }
}

void readBools(const simdjson::dom::object &obj, const char *key, QList<bool> &out)
{
    const array arr = column(obj, key);
    out.reserve(qsizetype(arr.size()));
    size_t k = 0;
    for (element el : arr) {
        bool b = false;
        if (el.get_bool().get(b))
            throw badItem(key, k, "true or false");
        out.append(b);
        ++k;
    }
}

// Takes each item as JSON text whatever its type, so an id may be a number or a string; a string
// keeps its quotes.
void readJsonTexts(const simdjson::dom::object &obj, const char *key, QStringList &out)
{
    const array arr = column(obj, key);
    out.reserve(qsizetype(arr.size()));
    for (element el : arr)
        out.append(qs(simdjson::minify(el)));
}

// Keeps col[i] where keep[i] is set, in the old order. keep needs an entry for each row.
template <typename T>
void keepRows(QList<T> &col, const std::vector<char> &keep)
{
    QList<T> kept;
    kept.reserve(col.size());
    for (qsizetype i = 0; i < col.size(); ++i)
        if (keep[std::size_t(i)])
            kept.append(col[i]);
    col = std::move(kept);
}

// Returns false, with one problem line, when the whole file is refused; a refused path adds a line
// but still returns true. The lengths are compared before any loop indexes the columns by row, so
// the later checks can use one index for all of them.
bool parseDocument(simdjson::dom::parser &parser, const QString &file, SpriteInfoDocument &doc, QStringList &problems)
{
    simdjson::dom::object obj;
    QString fault;
    if (!readJsonObject(parser, file, obj, &fault)) {
        problems << QStringLiteral("%1: the file %2").arg(file, fault);
        return false;
    }
    doc = SpriteInfoDocument{};
    doc.file = file;
    try {
        // The first fault ends the reading. The half-filled doc does no harm, as loadSpriteInfo
        // skips a file that returned false.
        readJsonTexts(obj, "sid", doc.sid);
        readInts(obj, "sx", doc.sx);
        readInts(obj, "sy", doc.sy);
        readInts(obj, "sxr", doc.sxr);
        readInts(obj, "syr", doc.syr);
        readInts(obj, "swidth", doc.swidth);
        readInts(obj, "sheight", doc.sheight);
        readBools(obj, "sfilpped", doc.sflipped);
        readStrings(obj, "spath", doc.spath);
        readStrings(obj, "scollectionname", doc.scollectionname);
    } catch (const Fault &fault) {
        problems << QStringLiteral("%1: %2").arg(file, fault.text);
        return false;
    }
    const qsizetype n = doc.sid.size();
    // clang-format off
    const qsizetype lengths[] = {doc.sx.size(),      doc.sy.size(),      doc.sxr.size(),
                                 doc.syr.size(),     doc.swidth.size(),  doc.sheight.size(),
                                 doc.sflipped.size(), doc.spath.size(),  doc.scollectionname.size()};
    // clang-format on
    for (qsizetype len : lengths) {
        if (len != n) {
            problems << QStringLiteral("%1: the ten arrays do not all have the same length").arg(file);
            return false;
        }
    }
    // Runs before the paths are looked at, so a negative size refuses the file even when its row
    // would have been dropped.
    for (qsizetype i = 0; i < n; ++i) {
        if (doc.swidth[i] < 0 || doc.sheight[i] < 0) {
            problems << QStringLiteral("%1: item %2 has a negative width or height").arg(file).arg(i);
            return false;
        }
    }

    // Rows whose path points outside the base path are dropped, not the file.
    std::vector<char> keep(std::size_t(n), 1);
    bool dropped = false;
    for (qsizetype i = 0; i < n; ++i) {
        // Tested ahead of isSafeRelativePath, which refuses a NUL as well, so that the message can
        // name the real reason.
        if (doc.spath[i].contains(QChar(0))) {
            // Shown as the file spells it: the character itself would end the line for most readers.
            QString shown = doc.spath[i];
            shown.replace(QChar(0), QStringLiteral("\\u0000"));
            problems << QStringLiteral("%1: refused the sprite path \"%2\" (it holds a NUL character, which no "
                                       "file name can)")
                            .arg(file, shown);
            keep[std::size_t(i)] = 0;
            dropped = true;
        } else if (!spriteHandler::isSafeRelativePath(doc.spath[i])) {
            problems << QStringLiteral("%1: refused the sprite path \"%2\" (it must stay inside the base folder)")
                            .arg(file, doc.spath[i]);
            keep[std::size_t(i)] = 0;
            dropped = true;
        }
    }
    // Each column must go through the same keep. With keep 1, 0, 1 the old row 2 becomes row 1
    // everywhere; a column left out would pair its values with the wrong sprites.
    if (dropped) {
        keepRows(doc.sid, keep);
        keepRows(doc.sx, keep);
        keepRows(doc.sy, keep);
        keepRows(doc.sxr, keep);
        keepRows(doc.syr, keep);
        keepRows(doc.swidth, keep);
        keepRows(doc.sheight, keep);
        keepRows(doc.sflipped, keep);
        keepRows(doc.spath, keep);
        keepRows(doc.scollectionname, keep);
    }
    // Built after the drop, so foldedPath[k] belongs to spath[k], as the filter in loadAnimations
    // expects.
    doc.foldedPath.reserve(doc.spath.size());
    for (const QString &p : std::as_const(doc.spath))
        doc.foldedPath.append(foldCase(p));
    return true;
}

// Either separator counts, so a\b/c.png gives 3. Without one the result is -1, and callers that
// add 1 start at the beginning of the path.
qsizetype lastSeparator(const QString &path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

} // namespace

// Replaces dataArray and switches every collection name found on as a category, so earlier choices
// are lost. The sprite table keeps its old rows until loadAnimations runs. Returns the names in
// the order first met.
QStringList spriteHandler::loadSpriteInfo(const QStringList &files)
{
    dataArray.clear();
    loadProblems.clear();
    // Each file is read and checked on a core of its own; the documents and
    // their problems are taken in the order of the files.
    const std::size_t count = std::size_t(files.size());
    // One slot per file, sized beforehand, so each worker writes its own elements and no lock is
    // needed.
    std::vector<SpriteInfoDocument> docs(count);
    std::vector<QStringList> problems(count);
    // char rather than bool: std::vector<bool> packs its bits, and workers writing neighbouring
    // ones would race.
    std::vector<char> parsed(count, 0);
    mq::parallelFor(int(count), mq::coreCount(), [&](int k) {
        // A parser holds the buffers of the document it parsed last, so each task needs its own.
        simdjson::dom::parser parser;
        parsed[std::size_t(k)] = parseDocument(parser, files[k], docs[std::size_t(k)], problems[std::size_t(k)]);
    });
    QStringList names;
    QSet<QString> seen;
    for (std::size_t k = 0; k < count; ++k) {
        loadProblems << problems[k];
        if (!parsed[k])
            continue;
        SpriteInfoDocument &doc = docs[k];
        for (const QString &c : std::as_const(doc.scollectionname)) {
            if (!seen.contains(c)) {
                seen.insert(c);
                names.append(c);
            }
        }
        // doc is moved from here, so its collection names had to be gathered first.
        dataArray.append(std::move(doc));
    }
    categories.clear();
    for (const QString &name : std::as_const(names))
        categories.insert(name, true);
    return names;
}

// Rebuilds the sprite table from dataArray with the rows of enabled categories whose folded path
// contains the filter; an empty filter lets every path through. Row numbers obtained before the
// call no longer hold after it. Returns the animation names in the order first met.
QStringList spriteHandler::loadAnimations(const QString &filter)
{
    spriteIDs.clear();
    spriteX.clear();
    spriteY.clear();
    spriteXR.clear();
    spriteYR.clear();
    spriteW.clear();
    spriteH.clear();
    spriteFlipped.clear();
    spritePath.clear();
    spriteCollection.clear();
    // firstRowOf rebuilds the index only when it is empty, so an old one left here would answer
    // with rows of the former table.
    s_firstRow.clear();

    // An upper bound: the category and the filter can only leave rows out, so the columns never
    // have to grow in the loop.
    qsizetype total = 0;
    for (const SpriteInfoDocument &doc : std::as_const(dataArray))
        total += doc.size();
    spriteIDs.reserve(total);
    spriteX.reserve(total);
    spriteY.reserve(total);
    spriteXR.reserve(total);
    spriteYR.reserve(total);
    spriteW.reserve(total);
    spriteH.reserve(total);
    spriteFlipped.reserve(total);
    spritePath.reserve(total);
    spriteCollection.reserve(total);

    const QString needle = foldCase(filter);
    QStringList animations;
    QSet<QString> seenAnimations;
    // Views a path held in dataArray, which this loop does not change, so it stays valid from row
    // to row.
    QStringView lastFolder;
    bool haveFolder = false;
    QString lastCategory;
    bool lastEnabled = false;
    bool haveLast = false;
    for (const SpriteInfoDocument &doc : std::as_const(dataArray)) {
        for (qsizetype k = 0; k < doc.size(); ++k) {
            const QString &category = doc.scollectionname[k];
            // Looks a category up only when it differs from the row before. haveLast is needed
            // because a first category named "" would equal the initial lastCategory.
            if (!haveLast || category != lastCategory) {
                lastCategory = category;
                // A category missing from the map counts as switched off.
                lastEnabled = categories.value(category, false);
                haveLast = true;
            }
            if (!lastEnabled)
                continue;
            if (!needle.isEmpty() && !doc.foldedPath[k].contains(needle))
                continue;
            spriteIDs.append(doc.sid[k]);
            spriteX.append(doc.sx[k]);
            spriteY.append(doc.sy[k]);
            spriteXR.append(doc.sxr[k]);
            spriteYR.append(doc.syr[k]);
            spriteW.append(doc.swidth[k]);
            spriteH.append(doc.sheight[k]);
            spriteFlipped.append(doc.sflipped[k]);
            spritePath.append(doc.spath[k]);
            spriteCollection.append(category);
            // Frames of one animation sit together: look the name up once
            // per run of rows in the same folder.
            const QStringView folder =
                QStringView(doc.spath[k]).left(std::max<qsizetype>(lastSeparator(doc.spath[k]), 0));
            // haveFolder serves the first row: a path without a separator has an empty folder,
            // equal to the initial lastFolder, and its animation would be missed.
            if (!haveFolder || folder != lastFolder) {
                lastFolder = folder;
                haveFolder = true;
                const QString animation = animationName(doc.spath[k]);
                // A new folder need not mean a new name: A/Idle/1.png and B/Idle/1.png both give
                // Idle, and a folder can come back after another.
                if (!seenAnimations.contains(animation)) {
                    seenAnimations.insert(animation);
                    animations.append(animation);
                }
            }
        }
    }
    return animations;
}

// Reads the filtered table, so only rows that passed the last loadAnimations appear. Folders of
// the same name under different parents are listed together, and rows sharing a path repeat its
// name.
QStringList spriteHandler::loadSprites(const QString &animation)
{
    QStringList names;
    for (const QString &path : std::as_const(spritePath)) {
        if (animationName(path) == animation)
            names.append(spriteName(path));
    }
    return names;
}

// Matches the path exactly as the table spells it, separators and case included. The first call
// after a rebuild fills s_firstRow without a lock, so it must not run at the same time as another.
int spriteHandler::firstRowOf(const QString &path)
{
    // Built on first use after a rebuild: filtering rebuilds the table on
    // every keystroke and rarely needs the index.
    if (s_firstRow.isEmpty() && !spritePath.isEmpty()) {
        s_firstRow.reserve(spritePath.size());
        // Walks backwards because insert overwrites: for a path in rows 2 and 5, row 5 goes in
        // first and row 2 replaces it.
        for (qsizetype i = spritePath.size() - 1; i >= 0; --i)
            s_firstRow.insert(spritePath[i], int(i)); // the first row wins
    }
    return s_firstRow.value(path, -1);
}

QString spriteHandler::fullPath(const QString &relativePath)
{
    // Works on a copy, so the table keeps the spelling that firstRowOf matches. Nothing is checked
    // here; parseDocument has screened the table's paths, and one from elsewhere needs
    // isSafeRelativePath first.
    QString rel = relativePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return basepath + QLatin1Char('/') + rel;
}

QString spriteHandler::spriteName(const QString &relativePath)
{
    return relativePath.mid(lastSeparator(relativePath) + 1);
}

// Gives the folder that directly holds the file: Knight/Idle/002.png is cut to Knight/Idle and
// gives Idle. For Idle/002.png the head has no separator and is returned whole; a bare file name
// has no animation and gives an empty string.
QString spriteHandler::animationName(const QString &relativePath)
{
    const qsizetype last = lastSeparator(relativePath);
    if (last < 0)
        return QString();
    const QString head = relativePath.left(last);
    return head.mid(lastSeparator(head) + 1);
}

bool spriteHandler::isSafeRelativePath(const QString &relativePath)
{
    // The mq:: is required: inside the class the plain name finds this method, which would call
    // itself without end. The same goes for userDataDir and resourcesDir below.
    return mq::isSafeRelativePath(relativePath);
}

QString spriteHandler::metadataPath(const QString &root)
{
    return root + QStringLiteral("/0.Atlases/SpriteInfo.json");
}

QStringList spriteHandler::rootFoldersIn(const QString &folder)
{
    QStringList roots;
    // Looks at direct subfolders only, not at folder itself, and takes one only when its metadata
    // path is a file.
    for (const QFileInfo &sub : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo(metadataPath(sub.filePath())).isFile())
            roots << sub.filePath();
    return roots;
}

QString spriteHandler::userDataDir()
{
    return mq::userDataDir();
}

QString spriteHandler::resourcesDir()
{
    return mq::resourcesDir();
}

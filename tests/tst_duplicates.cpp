// Duplicate groups: finding them, review order, completion, copying,
// autoreplace and building a table.
#include "spritehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace mq;

using namespace testsupport;

namespace {

// QFile sets a file time only on an open file. ReadWrite does not truncate, so the content stays
// as it was. A failed QVERIFY returns from this helper alone: the failure is recorded, but the
// calling test runs on.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Pairs the two parallel lists by index into one text per group, as "1: a b", so a test can
// compare keys, members and both orders at once. value() gives an empty text where the key list is
// shorter, so lists out of step show up as a failed comparison rather than an access out of range.
QStringList describe()
{
    QStringList out;
    for (qsizetype k = 0; k < spriteHandler::duplicatesList.size(); ++k)
        out << spriteHandler::duplicatesHashList.value(k) + ": " + spriteHandler::duplicatesList[k].join(' ');
    return out;
}

} // namespace

// The tests drive the shared state of spriteHandler (base path, sprite table, duplicate lists,
// problem list) against files on disk. A test first writes files and metadata, then loads the
// sprite table, then the duplicate table, and only then sorts, judges or copies. init() gives each
// test and each data row a reset model and a new folder, so no case depends on another.
class TestDuplicates : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Base folder of the running case, set by init(). Paths in the metadata and in the duplicate
    // table are relative to it.
    QString m_base;

    // A sprite table of these paths (no files needed) and the table text.
    void loadPaths(const QStringList &paths, const QByteArray &table, const QString &filter = {})
    {
        // Order matters here: the metadata must be on disk before loadSpriteInfo reads it, and
        // loadAnimations then fills the sprite table from it, narrowed by the filter. The
        // duplicate table is written and pointed to but not loaded, so the caller can still change
        // or remove it before calling loadDuplicates.
        QList<Row> rows;
        for (const QString &p : paths)
            rows.append({.path = p});
        writeSpriteInfo(m_base + "/Root", rows);
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_base + "/Root")});
        spriteHandler::loadAnimations(filter);
        writeText(m_base + "/table.json", table);
        spriteHandler::duplicatesTablePath = m_base + "/table.json";
    }

    // The group of real files most tests use: four sprites showing one
    // vanilla image, each at its own place in its own file.
    //   A: 4x4 file, region 2x2 at sxr 1, syr 1
    //   B: 4x4 file, region 2x2 at sxr 0, syr 2
    //   C: 5x3 file, region 2x2 at sxr 3, syr 0
    //   D: 2x2 file, the region is the whole file
    QString m_key;
    // Content of an unedited member. Its fingerprint becomes the group's key, and completion is
    // judged against that key.
    mq::Image m_vanilla = pattern(2, 2, 1);
    // The four differ in file size and region position on purpose: a copy that reused the main
    // sprite's coordinates for another member would land in the wrong place.
    QList<Row> groupRows()
    {
        return {{.path = "Root/A/1.png", .sxr = 1, .syr = 1, .w = 2, .h = 2},
                {.path = "Root/B/1.png", .sxr = 0, .syr = 2, .w = 2, .h = 2},
                {.path = "Root/C/1.png", .sxr = 3, .syr = 0, .w = 2, .h = 2},
                {.path = "Root/D/1.png", .sxr = 0, .syr = 0, .w = 2, .h = 2}};
    }
    // Path on disk of a member; p() gives the same member as the tables name it, relative to the
    // base folder.
    QString file(const QString &member) { return m_base + "/Root/" + member + "/1.png"; }
    // Top-left corner of each member's region in its file.
    QPoint corner(const QString &member)
    {
        // syr counts from the bottom edge of the file while image rows count from the top, so the
        // top row is height - syr - h. A: 4 - 1 - 2 = 1. B: 4 - 2 - 2 = 0. C: 3 - 0 - 2 = 1. The
        // column is sxr unchanged.
        if (member == "A")
            return {1, 1};
        if (member == "B")
            return {0, 0};
        if (member == "C")
            return {3, 1};
        return {0, 0};
    }
    // Rewrites the whole file: a background derived from the member's letter ('A' is 65, so 165),
    // then the region on top. The background differs between members, so pixels carried over from
    // another file would be noticed. For D the region covers the background completely.
    void writeMember(const QString &member, const mq::Image &region, int channels = 4)
    {
        const QSize size = member == "C" ? QSize(5, 3) : member == "D" ? QSize(2, 2) : QSize(4, 4);
        mq::Image img = pattern(size.width(), size.height(), 100 + member[0].unicode(), channels);
        mq::paste(img, region, corner(member).x(), corner(member).y());
        writeImage(file(member), img);
    }
    // Reads the file again on each call, so it shows what is on disk now and not what a test wrote
    // earlier.
    mq::Image regionOf(const QString &member)
    {
        const mq::Image img = readImage(file(member));
        return mq::cut(img, corner(member).x(), corner(member).y(), 2, 2);
    }
    // Writes the four files, with the edit in the members named, then loads the sprite table and a
    // duplicate table holding one group. Calling it again within a test puts files and lists back
    // to this state.
    void loadGroup(const QStringList &edited = {}, const mq::Image &edit = pattern(2, 2, 9))
    {
        for (const QString &m : QStringList{"A", "B", "C", "D"})
            writeMember(m, edited.contains(m) ? edit : m_vanilla);
        writeSpriteInfo(m_base + "/Root", groupRows());
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_base + "/Root")});
        spriteHandler::loadAnimations(QString());
        // The key is taken from the vanilla image even when members are edited. The group is still
        // found, because the table ties members to it by path and not by their present pixels.
        m_key = spriteHandler::fingerprintText(spriteHandler::fingerprint(m_vanilla));
        writeText(m_base + "/table.json",
                  "{\"" + m_key.toUtf8()
                      + "\": [\"Root/A/1.png\", \"Root/B/1.png\", \"Root/C/1.png\", \"Root/D/1.png\"]}");
        spriteHandler::duplicatesTablePath = m_base + "/table.json";
        spriteHandler::loadDuplicates(QString());
        QCOMPARE(spriteHandler::duplicatesHashList, QStringList{m_key});
    }
    // Recomputed from the files at each call, so a test can repaint a member and ask for the new
    // order without loading anything again.
    QStringList sorted() { return spriteHandler::sortByHash(0, m_key); }
    static QString p(const QString &m) { return "Root/" + m + "/1.png"; }

private slots:
    void init()
    {
        // QtTest calls init() before each test function and each data row. The model is static and
        // outlives them, so it has to be emptied here.
        resetModel();
        // The counter gives case0, case1 and so on. A folder is not used twice, so files left by
        // one case cannot be read by the next.
        m_base = m_tmp.path() + "/case" + QString::number(m_cases++);
        QDir().mkpath(m_base);
    }

    // rows is the order of the sprite table, table the JSON text, animation the filter passed to
    // loadDuplicates, and groups the expected lines of describe().
    void loadDuplicates_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("animation");
        QTest::addColumn<QStringList>("groups");
        // Group 1 has b missing from the sprite table and group 2 names a single path. Both come
        // down to one member, and a group needs at least two.
        QTest::newRow("one member loaded: not listed")
            << QStringList{"a", "c"} << QByteArray(R"({"1": ["a", "b"], "2": ["c"]})") << "" << QStringList{};
        // The sprite table has b before a, but the members follow the duplicate table: a, then b,
        // with x dropped.
        QTest::newRow("members in group order, unloaded left out")
            << QStringList{"b", "z", "a"} << QByteArray(R"({"1": ["a", "x", "b"]})") << ""
            << QStringList{"1: a b"};
        // Row c comes first and brings in group 2, then a brings in group 1. Rows b and d meet
        // groups already listed and add nothing.
        QTest::newRow("groups in table-row order, visited once")
            << QStringList{"c", "a", "b", "d"} << QByteArray(R"({"1": ["a", "b"], "2": ["c", "d"]})") << ""
            << QStringList{"2: c d", "1: a b"};
        // Without x and y both groups come down to a and b. The one met first keeps its key, 1,
        // and the second is dropped.
        QTest::newRow("same loaded members as an earlier group: listed once")
            << QStringList{"a", "b"} << QByteArray(R"({"1": ["a", "b", "x"], "2": ["a", "b", "y"]})") << ""
            << QStringList{"1: a b"};
        // Row a leads to group 1 only; group 2 is reached through c. Its member list still
        // includes a, so a path can stand in two listed groups.
        QTest::newRow("a path in two groups counts in the first")
            << QStringList{"a", "b", "c"} << QByteArray(R"({"1": ["a", "b"], "2": ["a", "c"]})") << ""
            << QStringList{"1: a b", "2: a c"};
        // Group 1 is left with a alone and drops out, which must not take a's other group with it:
        // group 2 is still listed with both members.
        QTest::newRow("first group of a path has too few loaded")
            << QStringList{"a", "b"} << QByteArray(R"({"1": ["a", "x"], "2": ["a", "b"]})") << ""
            << QStringList{"2: a b"};
        // Several sprites may share one path. The path still counts as one member, and its group
        // is listed once.
        QTest::newRow("repeated rows of one path")
            << QStringList{"a", "a", "b", "b"} << QByteArray(R"({"5": ["a", "b"]})") << "" << QStringList{"5: a b"};
        // Row a is in groups 12 and 3, and 12 stands earlier in the file. Sorting the keys as
        // numbers would put 3 first and give "3: a c" for row a. Group 3 is not listed at all,
        // since a and c both count in earlier groups.
        QTest::newRow("keys are texts, file order kept")
            << QStringList{"a", "b", "c", "d"}
            << QByteArray(R"({"-9": ["c", "d"], "12": ["a", "b"], "3": ["a", "c"]})") << ""
            << QStringList{"12: a b", "-9: c d"};
        // A reader that stores the object in a map would keep one of the two entries. Here both
        // survive as separate groups under the same key.
        QTest::newRow("the same key twice")
            << QStringList{"a", "b", "c", "d"} << QByteArray(R"({"1": ["a", "b"], "1": ["c", "d"]})") << ""
            << QStringList{"1: a b", "1: c d"};
        // K/Gone/1.png has no row, so group 3 has a single loaded member and appears in none of
        // the results below, not even for the filter that matches K/Idle.
        const QStringList anims{"K/Idle/1.png", "K/IdleLong/1.png", "K/Run/1.png", "K/Walk/1.png", "K/Jump/1.png"};
        const QByteArray animTable(R"({"1": ["K/IdleLong/1.png", "K/Run/1.png"],
                                      "2": ["K/Walk/1.png", "K/Jump/1.png"],
                                      "3": ["K/Idle/1.png", "K/Gone/1.png"]})");
        // The filter is a plain substring test on the path: "Idle" is found inside
        // "K/IdleLong/1.png". K/Run/1.png is listed although it does not match, because a group is
        // shown whole.
        QTest::newRow("animation matches part of a longer name")
            << anims << animTable << "Idle" << QStringList{"1: K/IdleLong/1.png K/Run/1.png"};
        // The match may come from a member other than the first: Run is second in group 1.
        QTest::newRow("animation of a later member") << anims << animTable << "Run"
                                                     << QStringList{"1: K/IdleLong/1.png K/Run/1.png"};
        QTest::newRow("animation is case-sensitive") << anims << animTable << "idle" << QStringList{};
        // An empty filter lets both complete groups through.
        QTest::newRow("no animation") << anims << animTable << ""
                                      << QStringList{"1: K/IdleLong/1.png K/Run/1.png", "2: K/Walk/1.png K/Jump/1.png"};
        // clang-format on
    }
    void loadDuplicates()
    {
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, table);
        QFETCH(QString, animation);
        QFETCH(QStringList, groups);
        loadPaths(rows, table);
        spriteHandler::loadDuplicates(animation);
        QCOMPARE(describe(), groups);
        // The flag tells that the table could be read, not that it gave a group: it is also set
        // for the rows above that expect an empty list.
        QVERIFY(spriteHandler::duplicatesTableLoaded);
        QCOMPARE(spriteHandler::duplicatesProblems, QStringList{});
        // Read afresh on every call, and rebuilt wholesale.
        writeText(spriteHandler::duplicatesTablePath, "{}");
        spriteHandler::loadDuplicates(animation);
        QCOMPARE(describe(), QStringList{});
    }

    // usable is the expected duplicatesTableLoaded. A file that cannot be parsed as an object
    // gives false; a bad entry inside a good object is skipped and reported, and the rest is still
    // used. problem is a text that must occur among the reported problems.
    void badTables_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("table"); // "-" : no file
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << QByteArray("-") << false << QStringList{} << "does not exist";
        QTest::newRow("not json") << QByteArray("{\"1\": [") << false << QStringList{} << "not valid JSON";
        QTest::newRow("not an object") << QByteArray("[[\"a\", \"b\"]]") << false << QStringList{}
                                       << "not a JSON object";
        // "01" reads as a number but has a leading zero, and "x" is no number. Both entries are
        // passed over, though their members are loaded, so the group appears under key 2.
        QTest::newRow("key not a fingerprint")
            << QByteArray(R"({"01": ["a", "b"], "x": ["a", "b"], "2": ["a", "b"]})") << true
            << QStringList{"2: a b"} << "\"01\"";
        // One wrong element is enough to reject an entry: group 3 is dropped whole for its 7, not
        // reduced to its valid path.
        QTest::newRow("value not an array of paths")
            << QByteArray(R"({"1": "a", "3": ["a", 7], "2": ["a", "b"]})") << true << QStringList{"2: a b"}
            << "\"3\"";
        // Here the bad paths are dropped one by one and the entry stays, because two usable
        // members, a and b, remain.
        QTest::newRow("path leaving the base folder")
            << QByteArray(R"({"1": ["../a", "a", "/etc/passwd", "b"]})") << true << QStringList{"1: a b"} << "../a";
        // clang-format on
    }
    void badTables()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, usable);
        QFETCH(QStringList, groups);
        QFETCH(QString, problem);
        // loadPaths writes a table file in any case, so for "-" the file has to be removed again
        // afterwards.
        loadPaths({"a", "b"}, table == "-" ? QByteArray() : table);
        if (table == "-")
            QFile::remove(spriteHandler::duplicatesTablePath);
        spriteHandler::loadDuplicates(QString());
        QCOMPARE(describe(), groups);
        QCOMPARE(spriteHandler::duplicatesTableLoaded, usable);
        QVERIFY2(spriteHandler::duplicatesProblems.join('\n').contains(problem),
                 qPrintable(spriteHandler::duplicatesProblems.join('\n')));
    }

    void defaultTableBesideProgram()
    {
        // The first path points at an empty table in the case folder. Clearing it must bring back
        // the default table, so no problem may mention the case folder.
        loadPaths({"a", "b"}, "{}");
        spriteHandler::duplicatesTablePath.clear();
        spriteHandler::loadDuplicates(QString());
        MQ_VERIFY_NOT_CONTAINS(spriteHandler::duplicatesProblems.join(' '), m_base);
        // The shipped table lies beside the test programs, as beside mothquill.
        QVERIFY(QFile::exists(spriteHandler::resourcesDir() + "/duplicatedata.json"));
        QVERIFY(spriteHandler::duplicatesTableLoaded);
    }

    void reviewOrderAndCompletion()
    {
        loadGroup();
        // Group order as the table lists it, the base order from which the cases below depart.
        const QStringList all{p("A"), p("B"), p("C"), p("D")};
        QCOMPARE(sorted(), all);
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0); // all vanilla
        // An empty list has nothing left to do and counts as complete.
        QCOMPARE(spriteHandler::checkCompletion({}, m_key), 1);

        // One member edited: it comes first, the rest keep group order.
        writeMember("C", pattern(2, 2, 9));
        QCOMPARE(sorted(), (QStringList{p("C"), p("A"), p("B"), p("D")}));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);

        // Two edited differently.
        for (const QString &m : QStringList{"A", "B", "D"})
            writeMember(m, pattern(2, 2, 9));
        writeMember("B", pattern(2, 2, 10));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);

        // All edited alike, each at its own place in a file of its own size.
        writeMember("B", pattern(2, 2, 9));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 1);

        // An unreadable member sorts with the vanished ones and fails the group.
        writeText(file("A"), "not a png");
        // With no pixels to compare, A goes behind the three readable members, which keep their
        // order.
        QCOMPARE(sorted(), (QStringList{p("B"), p("C"), p("D"), p("A")}));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);
        // A must be readable again here, or the next check could fail the group for the wrong
        // reason.
        writeMember("A", pattern(2, 2, 9));

        // A member no longer in the table sorts last and fails the group.
        spriteHandler::loadAnimations("Root/B/");
        QCOMPARE(sorted(), (QStringList{p("B"), p("A"), p("C"), p("D")}));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);
        // An index past the last group gives an empty list.
        QCOMPARE(spriteHandler::sortByHash(5, m_key), QStringList{});
    }

    void copyMainMakesComplete()
    {
        // B is the main sprite although it is not first in the table, so the copy must go by the
        // path it is given and not by position.
        loadGroup({"B"});
        const QByteArray mainBytes = readBytes(file("B"));
        QCOMPARE(sorted().first(), p("B"));
        spriteHandler::copyMain(p("B"));
        QCOMPARE(spriteHandler::duplicatesProblems, QStringList{});
        // The main file is a source only and must not be saved again, even with the same pixels.
        QCOMPARE(readBytes(file("B")), mainBytes);
        for (const QString &m : QStringList{"A", "C", "D"}) {
            const mq::Image region = regionOf(m);
            QCOMPARE(region.data, pattern(2, 2, 9).data);
            // Pixels outside the region stay.
            mq::Image original = pattern(m == "C"   ? 5
                                         : m == "D" ? 2
                                                    : 4,
                                         m == "C"   ? 3
                                         : m == "D" ? 2
                                                    : 4,
                                         100 + m[0].unicode());
            mq::Image now = readImage(file(m));
            mq::paste(original, pattern(2, 2, 9), corner(m).x(), corner(m).y());
            QCOMPARE(now.data, original.data);
        }
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 1);
        // The lists themselves are not changed.
        QCOMPARE(spriteHandler::duplicatesList.first().size(), 4);

        // Copying the vanilla image back: every member vanilla, not complete.
        writeMember("A", m_vanilla);
        // Overwrites the edit in B, C and D with the vanilla image. The four then agree with each
        // other, but also with the key, which is why the group counts as undone.
        spriteHandler::copyMain(p("A"));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);
        QCOMPARE(sorted(), (QStringList{p("A"), p("B"), p("C"), p("D")}));
    }

    void copyMainLeavesMatchingFilesAlone()
    {
        loadGroup({"B", "C"});
        // C already shows B's pixels. Three days back is far enough that any rewrite would visibly
        // move the file time, even one that produced identical bytes.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
        setModified(file("C"), old);
        const QByteArray cBytes = readBytes(file("C"));
        spriteHandler::copyMain(p("B"));
        QCOMPARE(readBytes(file("C")), cBytes);
        // Compared in whole seconds, as a file system may store times more coarsely than the clock
        // gives them.
        QCOMPARE(QFileInfo(file("C")).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        // Shows that the copy did run, so C was passed over and not merely unreached.
        QCOMPARE(regionOf("A").data, pattern(2, 2, 9).data);
    }

    void copyMainOtherLayout()
    {
        // A was re-saved as RGB: an opaque edit keeps it RGB.
        mq::Image opaque = pattern(2, 2, 9);
        // In RGBA data each fourth byte, from index 3, is the alpha value. At 255 it can be
        // dropped without losing anything, so the edit fits an RGB file.
        for (size_t k = 3; k < opaque.data.size(); k += 4)
            opaque.data[k] = 255;
        loadGroup({"B"}, opaque);
        const mq::Image rgb = pattern(4, 4, 3, 3);
        // Replaces the RGBA file that loadGroup wrote, after the tables are loaded, since they
        // hold only the path and region of A.
        writeImage(file("A"), rgb);
        spriteHandler::CopyOutcome outcome = spriteHandler::copyMain(p("B"));
        QCOMPARE(spriteHandler::duplicatesProblems, QStringList{});
        QCOMPARE(outcome.widened, QStringList{});
        // A, C and D; the main sprite B is not counted.
        QCOMPARE(outcome.rewritten, 3);
        mq::Image a = readImage(file("A"));
        QCOMPARE(a.channels, 3);
        mq::Image expected = rgb;
        mq::paste(expected, opaque, 1, 1);
        QCOMPARE(a.data, expected.data);
        // A's fingerprint differs (RGB hashes three values a pixel), yet it
        // shows B's pixels as the others do: complete, as a copy would find.
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 1);

        // Partly transparent pixels have no place in RGB: A is widened to
        // RGBA, its own pixels opaque as they were, and that is said once.
        writeMember("B", pattern(2, 2, 9));
        writeImage(file("A"), rgb);
        outcome = spriteHandler::copyMain(p("B"));
        QCOMPARE(spriteHandler::duplicatesProblems, QStringList{});
        QCOMPARE(outcome.widened,
                 QStringList{file("A") + ": widened from 8-bit RGB to 8-bit RGBA to hold the copy exactly"});
        a = readImage(file("A"));
        QCOMPARE(a.channels, 4);
        // The background gains an opaque alpha channel before the edit goes in, which is the
        // result expected when widening changes the layout but not the picture.
        expected = mq::toRgba(rgb);
        mq::paste(expected, pattern(2, 2, 9), 1, 1);
        QCOMPARE(a.data, expected.data);
    }

    void copyMainSkipsBadMembers()
    {
        loadGroup({"B"});
        // A cannot be read (a folder stands where its file should be), C's
        // write fails; D is still written and both are named.
        QFile::remove(file("A"));
        // A folder under the file's name makes the path exist and still be unreadable as an image.
        QDir().mkpath(file("A"));
        const QByteArray cBytes = readBytes(file("C"));
        mq::failNextWriteAfterBytes(0); // the first write: C, as A is never read
        spriteHandler::copyMain(p("B"));
        const QString problems = spriteHandler::duplicatesProblems.join('\n');
        // Two members fail on their own account and the loop goes on past both: D comes last and
        // is checked below.
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 2);
        QVERIFY2(problems.contains(file("A")) && problems.contains("cannot be read"), qPrintable(problems));
        QVERIFY2(problems.contains(file("C")) && problems.contains("cannot be written"), qPrintable(problems));
        // A failed write must leave the former file whole, not cut short or half replaced.
        QCOMPARE(readBytes(file("C")), cBytes);
        QCOMPARE(regionOf("D").data, pattern(2, 2, 9).data);

        // A file under a regular file cannot be read either.
        QDir(m_base + "/Root/A").removeRecursively();
        // Root/A becomes a regular file, so the path Root/A/1.png leads through something that is
        // no folder.
        writeText(m_base + "/Root/A", "a file, not a folder");
        spriteHandler::copyMain(p("B"));
        // One problem, not three: the list starts afresh with each copy, and the write failure was
        // armed for one write, so C now succeeds.
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 1);
        MQ_VERIFY_CONTAINS(spriteHandler::duplicatesProblems.first(), file("A"));

        // Main itself unreadable: nothing is written.
        writeText(file("B"), "broken");
        // D is set back to vanilla so that a copy would change its bytes; otherwise an unchanged
        // file would prove nothing.
        writeMember("D", m_vanilla);
        const QByteArray dBytes = readBytes(file("D"));
        spriteHandler::copyMain(p("B"));
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 1);
        QCOMPARE(readBytes(file("D")), dBytes);

        // A path that belongs to no group is reported as one problem.
        spriteHandler::copyMain("Root/Nowhere/1.png");
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 1);
    }

    void copyMainRefusesUnsafePaths()
    {
        loadGroup({"B"});
        // One level above the case folder but still inside the temporary folder. It holds the
        // vanilla image, so a copy of the edit would change its bytes.
        const QString outside = m_base + "/../outside.png";
        writeImage(outside, m_vanilla);
        const QByteArray before = readBytes(outside);
        // The fields are public; a caller could put anything there.
        spriteHandler::duplicatesList = {{p("B"), "Root/../../outside.png", "/" + outside, p("A")}};
        spriteHandler::copyMain(p("B"));
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 2);
        MQ_VERIFY_CONTAINS(spriteHandler::duplicatesProblems.join('\n'), "Root/../../outside.png");
        QCOMPARE(readBytes(outside), before);
        QCOMPARE(regionOf("A").data, pattern(2, 2, 9).data);
        // The file lies in the folder that the cases share, so it is not left for the next one.
        QFile::remove(outside);
    }

    void copyMainUsesFirstGroup()
    {
        loadGroup({"B"});
        // B sits in two lists; the first one that holds it is used.
        spriteHandler::duplicatesList = {{p("A"), p("B")}, {p("B"), p("C")}};
        // The key list runs parallel to the group list, so it gets an entry for each of the two
        // groups.
        spriteHandler::duplicatesHashList = {m_key, m_key};
        const QByteArray cBytes = readBytes(file("C"));
        spriteHandler::copyMain(p("B"));
        QCOMPARE(regionOf("A").data, pattern(2, 2, 9).data);
        // C is reachable through the second list only, so its unchanged bytes show that the second
        // list was not used.
        QCOMPARE(readBytes(file("C")), cBytes);
    }

    void autoreplace()
    {
        loadGroup({"C"});
        // File times are set relative to one fixed instant. The times of writing lie too close
        // together to say which member is newest.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QString &m : QStringList{"A", "B", "D"})
            setModified(file(m), now.addSecs(-100));
        setModified(file("C"), now.addSecs(-10));
        QString from;
        // The newest member becomes the main sprite if it differs from vanilla. C is 10 seconds
        // old against 100 for the others, so its edit is copied and its path handed back.
        QVERIFY(spriteHandler::autoreplaceGroup(0, &from));
        QCOMPARE(from, p("C"));
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 1);

        // The newest member is vanilla: the group is left alone.
        loadGroup({"C"});
        for (const QString &m : QStringList{"A", "C", "D"})
            setModified(file(m), now.addSecs(-100));
        setModified(file("B"), now.addSecs(-10));
        const QByteArray aBytes = readBytes(file("A"));
        // C still holds an older edit, but the newest member alone decides. from holds C's path
        // from the call above and must come back empty, so that no stale name is taken for a
        // result.
        QVERIFY(!spriteHandler::autoreplaceGroup(0, &from));
        QVERIFY(from.isEmpty());
        QCOMPARE(readBytes(file("A")), aBytes);
        QCOMPARE(spriteHandler::checkCompletion(sorted(), m_key), 0);

        // Equal times keep group order: A, vanilla, wins over C.
        for (const QString &m : QStringList{"A", "B", "C", "D"})
            setModified(file(m), now.addSecs(-50));
        // The out parameter may be left off.
        QVERIFY(!spriteHandler::autoreplaceGroup(0));

        // The newest is unreadable: named, nothing written.
        setModified(file("C"), now);
        writeText(file("D"), "broken");
        // The time is set after writing, because writing the file would move it again. D is 5
        // seconds newer than C, whose edit would be usable: an unreadable newest member is not
        // replaced by the next newest.
        setModified(file("D"), now.addSecs(5));
        QCOMPARE(spriteHandler::autoreplaceAll(), 0);
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 1);
        MQ_VERIFY_CONTAINS(spriteHandler::duplicatesProblems.first(), file("D"));
        // An index past the last group is refused with false.
        QVERIFY(!spriteHandler::autoreplaceGroup(7));
    }

    // A run that ends halfway by an exception (from its progress callback,
    // as a cancel may) must forget what it read ahead: a later read would
    // otherwise be answered with the bytes a file held before a repaint.
    void readAheadForgottenWhenARunThrows_data()
    {
        QTest::addColumn<bool>("autoreplace");
        QTest::newRow("Autoreplace All") << true;
        QTest::newRow("judging groups") << false;
    }
    void readAheadForgottenWhenARunThrows()
    {
        QFETCH(bool, autoreplace);
        // Two images give two keys and so two groups, which lets the exception come with more than
        // one group in the run.
        const mq::Image x = pattern(2, 2, 1), y = pattern(2, 2, 2);
        const QStringList members{"X1", "X2", "Y1", "Y2"};
        QList<Row> rows;
        for (const QString &m : members) {
            rows.append({.path = p(m), .w = 2, .h = 2});
            writeImage(file(m), m.startsWith('X') ? x : y);
        }
        writeSpriteInfo(m_base + "/Root", rows);
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_base + "/Root")});
        spriteHandler::loadAnimations(QString());
        const QString keyX = spriteHandler::fingerprintText(spriteHandler::fingerprint(x));
        const QString keyY = spriteHandler::fingerprintText(spriteHandler::fingerprint(y));
        writeText(m_base + "/table.json", "{\"" + keyX.toUtf8() + "\": [\"" + p("X1").toUtf8() + "\", \""
                                              + p("X2").toUtf8() + "\"], \"" + keyY.toUtf8() + "\": [\""
                                              + p("Y1").toUtf8() + "\", \"" + p("Y2").toUtf8() + "\"]}");
        spriteHandler::duplicatesTablePath = m_base + "/table.json";
        spriteHandler::loadDuplicates(QString());
        QCOMPARE(spriteHandler::duplicatesList.size(), 2);

        bool threw = false;
        try {
            // Both entry points read ahead and call back during the run, and each callback throws
            // at its first call. They are tested apart since each has to clean up on its own way
            // out.
            if (autoreplace)
                spriteHandler::autoreplaceAll([](int, int) { throw std::runtime_error("cancelled"); });
            else
                spriteHandler::judgeGroups({0, 1}, spriteHandler::duplicatesHashList,
                                           [](int, bool) -> bool { throw std::runtime_error("cancelled"); });
        } catch (const std::runtime_error &) {
            threw = true;
        }
        // Without this check the test would pass even if the callback were not called and nothing
        // was interrupted.
        QVERIFY(threw);

        // Every member repainted since: each read sees the new pixels.
        for (int k = 0; k < members.size(); ++k) {
            // 50 to 53 differ from the 1 and 2 used above, so bytes kept from before the repaint
            // would give another fingerprint.
            const mq::Image repaint = pattern(2, 2, 50 + k);
            writeImage(file(members[k]), repaint);
            const int row = spriteHandler::firstRowOf(p(members[k]));
            std::int64_t value = 0;
            // Goes through the handler's own reading, which is where remembered bytes would be
            // used; reading the file directly would not show them.
            QVERIFY(spriteHandler::fingerprintOf(row, value));
            QCOMPARE(value, spriteHandler::fingerprint(repaint));
        }
    }

    void buildTable()
    {
        // A, B, D show one image, C and E another, F is unique; G is unreadable.
        loadGroup({"C"});
        writeImage(m_base + "/Root/E/1.png", pattern(2, 2, 9));
        writeImage(m_base + "/Root/F/1.png", pattern(2, 2, 4));
        QList<Row> rows = groupRows();
        // E goes in as the second row, ahead of C, so the edited group must start with E. The
        // table follows the sprite rows, not the alphabet.
        rows.insert(1, {.path = "Root/E/1.png", .w = 2, .h = 2});
        // A second row of a path already present: A must still appear once in its group.
        rows.append({.path = "Root/A/1.png", .sxr = 1, .syr = 1, .w = 2, .h = 2});
        rows.append({.path = "Root/F/1.png", .w = 2, .h = 2});
        // No file is written for G. The quotes in its name also check that such a path passes
        // through the metadata and into the message unharmed.
        rows.append({.path = "Root/G/\"q\".png", .w = 2, .h = 2});
        writeSpriteInfo(m_base + "/Root", rows);
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_base + "/Root")});
        spriteHandler::loadAnimations(QString());

        const QByteArray json = spriteHandler::buildDuplicatesTable();
        const QString edited = spriteHandler::fingerprintText(spriteHandler::fingerprint(pattern(2, 2, 9)));
        // Groups come in the order of their first member's row, A before E. F shares its image
        // with no one and is left out, as is the unreadable G.
        QCOMPARE(QString::fromUtf8(json),
                 QString("{\n  \"%1\": [\"Root/A/1.png\", \"Root/B/1.png\", \"Root/D/1.png\"],\n"
                         "  \"%2\": [\"Root/E/1.png\", \"Root/C/1.png\"]\n}\n")
                     .arg(m_key, edited));
        QCOMPARE(spriteHandler::duplicatesProblems.size(), 1);
        MQ_VERIFY_CONTAINS(spriteHandler::duplicatesProblems.first(), "\"q\".png");

        // What it writes, loadDuplicates reads back.
        writeText(m_base + "/built.json", json);
        spriteHandler::duplicatesTablePath = m_base + "/built.json";
        spriteHandler::loadDuplicates(QString());
        QCOMPARE(describe(), (QStringList{m_key + ": Root/A/1.png Root/B/1.png Root/D/1.png",
                                          edited + ": Root/E/1.png Root/C/1.png"}));

        // Nothing shared: an empty object.
        spriteHandler::loadAnimations("Root/F/");
        // With the table narrowed to F there is one sprite left and nothing to pair it with.
        QCOMPARE(spriteHandler::buildDuplicatesTable(), QByteArray("{}\n"));
    }

    // Empty frames of 2 x 8 and 8 x 2 show the same sixteen pixels, so the
    // fingerprint cannot tell them apart: a group keeps one shape (most
    // members', a tie going to the first), names what it left out, and no
    // copy lands outside a member's region. Each member: a 10x10 file of
    // pattern, its region empty at sxr 1, syr 1.
    void shapesNeverMix_data()
    {
        QTest::addColumn<QStringList>("shapes"); // of A, B, C..., in group order
        QTest::addColumn<QString>("kept");       // members the group keeps
        // One vote each, so the first member's shape wins. A is then alone, which is too few for a
        // group, and nothing is listed.
        QTest::newRow("2x8 and 8x2: a tie, the first stays alone") << QStringList{"2x8", "8x2"} << "A";
        // The majority beats position: A comes first but is outvoted by B and C.
        QTest::newRow("most members' shape") << QStringList{"8x2", "2x8", "2x8"} << "BC";
        QTest::newRow("one shape") << QStringList{"2x8", "2x8"} << "AB";
    }
    void shapesNeverMix()
    {
        QFETCH(QStringList, shapes);
        QFETCH(QString, kept);
        QList<Row> rows;
        QStringList all, keptPaths, leftOut;
        for (qsizetype k = 0; k < shapes.size(); ++k) {
            const QString m(QChar('A' + int(k)));
            const int w = shapes[k].section('x', 0, 0).toInt(), h = shapes[k].section('x', 1, 1).toInt();
            mq::Image img = pattern(10, 10, int(k));
            // Top row from the bottom-based syr: 10 - 1 - h, so 1 for a height of 8 and 7 for a
            // height of 2.
            mq::paste(img, mq::Image(w, h, 4), 1, 10 - 1 - h);
            writeImage(file(m), img);
            rows.append({.path = p(m), .sxr = 1, .syr = 1, .w = w, .h = h});
            all << p(m);
            (kept.contains(m) ? keptPaths : leftOut) << p(m);
        }
        writeSpriteInfo(m_base + "/Root", rows);
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_base + "/Root")});
        spriteHandler::loadAnimations(QString());
        // Taken from the 2x8 shape but valid for 8x2 as well, since both fingerprints are equal.
        const QString key = spriteHandler::fingerprintText(spriteHandler::fingerprint(mq::Image(2, 8, 4)));
        // Expects one message for each member left out, in group order and naming the group's key.
        // The checks return from the lambda only, so after a failure the test itself continues.
        auto leftOutSaid = [&](const QStringList &lines) {
            QCOMPARE(lines.size(), leftOut.size());
            for (qsizetype k = 0; k < leftOut.size(); ++k)
                QVERIFY2(lines[k].startsWith(leftOut[k] + ": left out of duplicate group " + key + ", its region is "),
                         qPrintable(lines[k]));
        };

        // Building a table groups one shape only.
        QStringList notes;
        const QByteArray built = spriteHandler::buildDuplicatesTable(&notes);
        // With a single member kept there is no group, and the table is an empty object.
        QCOMPARE(QString::fromUtf8(built),
                 keptPaths.size() < 2 ? QString("{}\n")
                                      : QString("{\n  \"%1\": [\"%2\"]\n}\n").arg(key, keptPaths.join("\", \"")));
        leftOutSaid(notes);

        // A table that mixes them: the other shapes are left out, and said.
        writeText(m_base + "/table.json", "{\"" + key.toUtf8() + "\": [\"" + all.join("\", \"").toUtf8() + "\"]}");
        spriteHandler::duplicatesTablePath = m_base + "/table.json";
        spriteHandler::loadDuplicates(QString());
        leftOutSaid(spriteHandler::duplicatesProblems);
        QCOMPARE(spriteHandler::duplicatesList,
                 keptPaths.size() < 2 ? QList<QStringList>{} : QList<QStringList>{keptPaths});

        // Even a group given whole (the fields are public) never writes
        // outside a member's region: the others are named and not written.
        QHash<QString, QByteArray> before;
        for (const QString &m : all)
            before[m] = readBytes(spriteHandler::fullPath(m));
        // Puts the mixed group back by hand, past the filtering in loadDuplicates, so that
        // copyMain has to check the shapes itself.
        spriteHandler::duplicatesList = {all};
        spriteHandler::duplicatesHashList = {key};
        const QString main = all.first();
        // Main needs pixels that differ from the others, or the copy would have nothing to change
        // and a wrong write would go unseen.
        mq::Image painted = readImage(spriteHandler::fullPath(main));
        const int w0 = rows[0].w, h0 = rows[0].h;
        mq::paste(painted, pattern(w0, h0, 9), 1, 10 - 1 - h0);
        writeImage(spriteHandler::fullPath(main), painted);
        const spriteHandler::CopyOutcome outcome = spriteHandler::copyMain(main);
        int otherShape = 0;
        for (const QString &m : all.mid(1)) {
            const int r = spriteHandler::firstRowOf(m);
            // Members of main's shape must hold the new pixels, at the same corner as in main
            // because the files are 10x10 alike. The others must be byte for byte as before and be
            // named.
            if (spriteHandler::spriteW[r] == w0 && spriteHandler::spriteH[r] == h0) {
                QCOMPARE(mq::cut(readImage(spriteHandler::fullPath(m)), 1, 10 - 1 - h0, w0, h0).data,
                         pattern(w0, h0, 9).data);
                continue;
            }
            ++otherShape;
            QCOMPARE(readBytes(spriteHandler::fullPath(m)), before[m]);
            QVERIFY2(spriteHandler::duplicatesProblems.join('\n').contains(spriteHandler::fullPath(m)
                                                                           + ": not copied, its region is "),
                     qPrintable(spriteHandler::duplicatesProblems.join('\n')));
        }
        // 1 for the tie, 2 where A is the odd one out and also main, 0 for a single shape.
        QCOMPARE(outcome.failed, otherShape);
    }

    // Random groups of mixed shapes and layouts, copied from a random
    // member: no file ever changes outside its own region.
    void copiesStayInsideRegions()
    {
        // A fixed seed makes a run repeatable, so a failing case comes back with the same files.
        QRandomGenerator rng(20270102);
        const QList<QSize> shapes = {{2, 8}, {8, 2}, {4, 4}, {2, 2}, {3, 5}};
        int outside = 0, mixed = 0;
        const int cases = 100;
        for (int c = 0; c < cases; ++c) {
            const QString base = m_base + "/r" + QString::number(c);
            // bounded(3) gives 0 to 2, so a group has 2 to 4 members.
            const int n = 2 + int(rng.bounded(3));
            QList<Row> rows;
            QStringList members;
            QList<QRect> regions; // in each file, from its top
            for (int k = 0; k < n; ++k) {
                const QSize shape = shapes[int(rng.bounded(int(shapes.size())))];
                // The file is 0 to 4 pixels larger than the region each way. The + 1 in the next
                // line lets the region touch the far edge: for a file 6 wide and a region 2 wide,
                // x runs from 0 to 4.
                const int fw = shape.width() + int(rng.bounded(5)), fh = shape.height() + int(rng.bounded(5));
                const int x = int(rng.bounded(fw - shape.width() + 1)), yr = int(rng.bounded(fh - shape.height() + 1));
                const int channels = rng.bounded(2) ? 4 : 3;
                mq::Image img = pattern(fw, fh, c * 7 + k, channels);
                for (size_t i = 3; channels == 4 && i < img.data.size(); i += 4)
                    img.data[i] = 255; // opaque, so no file needs widening
                const QString path = QString("R/%1/%2.png").arg(c).arg(k);
                writeImage(base + "/" + path, img);
                rows.append({.path = path, .sxr = x, .syr = yr, .w = shape.width(), .h = shape.height()});
                members << path;
                // Turned from bottom-based to top-based: with a file 10 high, yr 1 and a region 8
                // high, the top row is 10 - 1 - 8 = 1.
                regions << QRect(x, fh - yr - shape.height(), shape.width(), shape.height());
            }
            writeSpriteInfo(base + "/R", rows);
            // init() ran once for the whole test, so the model has to be reset for each of the
            // cases here.
            resetModel();
            spriteHandler::basepath = base;
            spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(base + "/R")});
            spriteHandler::loadAnimations(QString());
            // The key 1 is a placeholder that these images do not hash to. Loading goes by path
            // and shape, so the group is formed all the same.
            writeText(base + "/table.json", "{\"1\": [\"" + members.join("\", \"").toUtf8() + "\"]}");
            spriteHandler::duplicatesTablePath = base + "/table.json";
            spriteHandler::loadDuplicates(QString());
            bool mixes = false;
            // Counts a group as mixed if a member's region differs in size from the first
            // member's. loadDuplicates should have left such members out.
            for (const QStringList &group : std::as_const(spriteHandler::duplicatesList))
                for (const QString &m : group)
                    mixes |= regions[members.indexOf(m)].size() != regions[members.indexOf(group.first())].size();
            mixed += mixes;
            QList<mq::Image> before;
            for (const QString &m : members)
                before << readImage(base + "/" + m);
            // The pick may be a member that was left out of the group. Its result is not looked
            // at: whatever copyMain decides, the files must keep their pixels outside the regions.
            spriteHandler::copyMain(members[int(rng.bounded(n))]);
            bool wroteOutside = false;
            for (int k = 0; k < n; ++k) {
                const mq::Image after = readImage(base + "/" + members[k]);
                // The images are opaque, so neither RGB nor RGBA files have a reason to change
                // layout. The pixel comparison below also relies on equal channel counts.
                QCOMPARE(after.channels, before[k].channels);
                for (int y = 0; y < after.height; ++y)
                    for (int x = 0; x < after.width; ++x)
                        if (!regions[k].contains(x, y)
                            && !std::equal(after.pixel(x, y), after.pixel(x, y) + after.channels,
                                           before[k].pixel(x, y)))
                            wroteOutside = true;
            }
            // Adds at most 1 per case. Stray writes are counted and reported after the loop, so
            // the message tells how widespread they are.
            outside += wroteOutside;
        }
        // arg() fills the lowest number first, so the values are given as mixed, outside, cases
        // although %3 stands before %2 in the text.
        QVERIFY2(outside == 0 && mixed == 0, qPrintable(QString("%1 of %3 groups mixed shapes; a copy wrote outside a "
                                                                "region in %2 of them")
                                                            .arg(mixed)
                                                            .arg(outside)
                                                            .arg(cases)));
    }

private:
    // Starts at 0 and is not reset between tests, which keeps the folder names from init()
    // distinct.
    int m_cases = 0;
};

// Runs with a core application and no window system, so the tests also work on a machine without a
// display.
QTEST_GUILESS_MAIN(TestDuplicates)
#include "tst_duplicates.moc"

// Metadata loading, the category map and the sprite table.
#include "spritehandler.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using namespace mq;

using namespace testsupport;

// Writes small metadata folders to disk, loads them through the static state of spriteHandler and
// checks the lists that result. Loading takes two steps that must run in order: loadSpriteInfo
// parses the files and rebuilds the category map, then loadAnimations fills the parallel row
// columns from the parsed data, the enabled categories and a filter. Lookups such as loadSprites,
// firstRowOf and readSprite answer from those rows, so the tests call them after the second step.
// Because that state outlives a test, init resets it and makes a new folder before each test
// function and each data row.
class TestSpriteTable : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sharedCategoryAndOrder();
    void filter_data();
    void filter();
    void disabledCategoryLeavesAtNextLoad();
    void loadSprites();
    void pathNames_data();
    void pathNames();
    void firstRowIndex();
    void badMetadata_data();
    void badMetadata();
    void refusedPaths_data();
    void refusedPaths();
    void spriteRegionFromTable();

private:
    // Takes root folder names, not paths, and returns the category names in load order. The order
    // of the names is the order of the files, which decides both category and row order. It stops
    // after the first step, so a test that needs rows must call loadAnimations itself.
    QStringList loadRoots(const QStringList &names)
    {
        QStringList files;
        for (const QString &n : names)
            files << spriteHandler::metadataPath(m_dir.filePath(n));
        return spriteHandler::loadSpriteInfo(files);
    }
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Lets the tests write m_dir.filePath() although init replaces the QTemporaryDir each time. It
    // holds the test object, not the folder, and reads m_tmp on each call, so it follows the
    // replacement. It must not be used before init has set m_tmp.
    struct Dir {
        TestSpriteTable *t;
        QString filePath(const QString &name) const { return t->m_tmp->filePath(name); }
    } m_dir{this};
};

void TestSpriteTable::init()
{
    resetModel();
    // Assigning the new folder destroys the previous QTemporaryDir, which removes its files, so
    // metadata from one test cannot be found by the next.
    m_tmp = std::make_unique<QTemporaryDir>();
    spriteHandler::basepath = m_tmp->path();
    // Knight and Spells share "Common"; category order follows first appearance.
    writeSpriteInfo(m_dir.filePath(QStringLiteral("Knight")),
                    {{QStringLiteral("Knight/Idle/0.png"), QStringLiteral("Knight")},
                     {QStringLiteral("Knight/Idle/1.png"), QStringLiteral("Common")},
                     {QStringLiteral("Knight/Straße/0.png"), QStringLiteral("Knight")},
                     {QStringLiteral("Knight/Run/0.png"), QStringLiteral("Knight")}});
    // Two of these paths mix a slash with a backslash, so the tests below also cover splitting at
    // either separator. "IDLE glow" differs from Knight's "Idle" in case and length, which lets
    // one filter match both while an exact lookup tells them apart.
    writeSpriteInfo(m_dir.filePath(QStringLiteral("Spells")),
                    {{QStringLiteral("Spells/Fire\\0.png"), QStringLiteral("Magic")},
                     {QStringLiteral("Spells/Fire\\1.png"), QStringLiteral("Common")},
                     {QStringLiteral("Spells/IDLE glow/0.png"), QStringLiteral("Magic")}});
}

void TestSpriteTable::sharedCategoryAndOrder()
{
    const QStringList names = loadRoots({QStringLiteral("Knight"), QStringLiteral("Spells")});
    QCOMPARE(names, (QStringList{QStringLiteral("Knight"), QStringLiteral("Common"), QStringLiteral("Magic")}));
    // The map must keep insertion order: a sorted one would give Common, Knight, Magic here.
    QCOMPARE(spriteHandler::categories.keys(), names);
    QVERIFY(spriteHandler::loadProblems.isEmpty());
    QCOMPARE(spriteHandler::dataArray.size(), 2);

    // Loading forgets earlier choices: everything is enabled again.
    spriteHandler::categories[QStringLiteral("Magic")] = false;
    loadRoots({QStringLiteral("Spells"), QStringLiteral("Knight")});
    // With Spells first, its rows bring in Magic and Common, and Knight only adds its own name at
    // the end.
    QCOMPARE(spriteHandler::categories.keys(),
             (QStringList{QStringLiteral("Magic"), QStringLiteral("Common"), QStringLiteral("Knight")}));
    QVERIFY(spriteHandler::categories.value(QStringLiteral("Magic")));

    // The table is stale until loadAnimations.
    QCOMPARE(spriteHandler::rowCount(), 0);
    spriteHandler::loadAnimations(QString());
    // Four rows come from Knight and three from Spells.
    QCOMPARE(spriteHandler::rowCount(), 7);
    // A category belongs to a row, not to a root: Knight/Idle/1.png and Spells/Fire\1.png are the
    // two rows in Common.
    QCOMPARE(spriteHandler::spriteCollection.count(QStringLiteral("Common")), 2);
}

void TestSpriteTable::filter_data()
{
    // clang-format off
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("animations");
    // Counts rows, while the column before lists distinct animations, so the two numbers differ
    // whenever an animation has several sprites.
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << QString()
        << QStringList{QStringLiteral("Idle"), QStringLiteral("Straße"), QStringLiteral("Run"), QStringLiteral("Fire"),
                       QStringLiteral("IDLE glow")} << 7;
    // Both sprites of Idle and the single one of IDLE glow match, giving 3 rows for 2 animations.
    QTest::newRow("capitals match any case") << QStringLiteral("IDLE")
        << QStringList{QStringLiteral("Idle"), QStringLiteral("IDLE glow")} << 3;
    // Full case folding turns ß into ss, so both sides become "strasse". Plain lowercasing would
    // leave the ß and miss the row.
    QTest::newRow("full folding: STRASSE finds Straße") << QStringLiteral("STRASSE")
        << QStringList{QStringLiteral("Straße")} << 1;
    // The text occurs only in the root part of the path, so the filter has to look at more than
    // animation and sprite names. Two Fire rows and one IDLE glow row remain.
    QTest::newRow("root name keeps the whole root") << QStringLiteral("spells")
        << QStringList{QStringLiteral("Fire"), QStringLiteral("IDLE glow")} << 3;
    // The filter text spans the end of the animation name, the separator and the start of the file
    // name. Matching each name on its own would find nothing; Fire\0.png drops out, which leaves 1
    // row.
    QTest::newRow("matches across separators") << QStringLiteral("fire\\1")
        << QStringList{QStringLiteral("Fire")} << 1;
    QTest::newRow("nothing matches") << QStringLiteral("zzz") << QStringList{} << 0;
    // clang-format on
}

void TestSpriteTable::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, animations);
    QFETCH(int, rows);
    loadRoots({QStringLiteral("Knight"), QStringLiteral("Spells")});
    // The returned names are distinct and stand in order of first appearance among the rows that
    // pass the filter.
    QCOMPARE(spriteHandler::loadAnimations(filter), animations);
    QCOMPARE(spriteHandler::rowCount(), rows);
    // The ten columns always stay parallel.
    for (qsizetype n :
         {spriteHandler::spriteIDs.size(), spriteHandler::spriteX.size(), spriteHandler::spriteY.size(),
          spriteHandler::spriteXR.size(), spriteHandler::spriteYR.size(), spriteHandler::spriteW.size(),
          spriteHandler::spriteH.size(), spriteHandler::spriteFlipped.size(), spriteHandler::spriteCollection.size()})
        QCOMPARE(n, qsizetype(rows));
}

void TestSpriteTable::disabledCategoryLeavesAtNextLoad()
{
    loadRoots({QStringLiteral("Knight"), QStringLiteral("Spells")});
    spriteHandler::loadAnimations(QString());
    spriteHandler::categories[QStringLiteral("Knight")] = false;
    // Clearing the flag changes no rows by itself; a caller has to run loadAnimations again to see
    // the effect.
    QCOMPARE(spriteHandler::rowCount(), 7);
    // Idle survives although Knight is off, because its second sprite is in Common. Straße and Run
    // had only Knight rows, so they vanish.
    QCOMPARE(spriteHandler::loadAnimations(QString()),
             (QStringList{QStringLiteral("Idle"), QStringLiteral("Fire"), QStringLiteral("IDLE glow")}));
    // The table keeps each path as the metadata spelled it, backslashes included.
    QCOMPARE(spriteHandler::spritePath,
             (QStringList{QStringLiteral("Knight/Idle/1.png"), QStringLiteral("Spells/Fire\\0.png"),
                          QStringLiteral("Spells/Fire\\1.png"), QStringLiteral("Spells/IDLE glow/0.png")}));
}

void TestSpriteTable::loadSprites()
{
    loadRoots({QStringLiteral("Knight"), QStringLiteral("Spells")});
    spriteHandler::loadAnimations(QString());
    // Fire's paths use a backslash before the file name and Idle's a slash, yet both give bare
    // file names.
    QCOMPARE(spriteHandler::loadSprites(QStringLiteral("Fire")),
             (QStringList{QStringLiteral("0.png"), QStringLiteral("1.png")}));
    QCOMPARE(spriteHandler::loadSprites(QStringLiteral("Idle")),
             (QStringList{QStringLiteral("0.png"), QStringLiteral("1.png")}));
    // The animation name is compared exactly, unlike the filter, which ignores case. An unknown
    // name yields an empty list, not an error.
    QCOMPARE(spriteHandler::loadSprites(QStringLiteral("idle")), QStringList());
    QCOMPARE(spriteHandler::loadSprites(QStringLiteral("Nowhere")), QStringList());
}

void TestSpriteTable::pathNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("animation");
    QTest::addColumn<QString>("sprite");
    QTest::addColumn<QString>("full");
    QTest::newRow("slashes") << QStringLiteral("Knight/Idle/3.png") << QStringLiteral("Idle") << QStringLiteral("3.png")
                             << QStringLiteral("/base/Knight/Idle/3.png");
    QTest::newRow("backslashes") << QStringLiteral("Knight\\Run\\3.png") << QStringLiteral("Run")
                                 << QStringLiteral("3.png") << QStringLiteral("/base/Knight/Run/3.png");
    QTest::newRow("mixed") << QStringLiteral("A\\B/C.png") << QStringLiteral("B") << QStringLiteral("C.png")
                           << QStringLiteral("/base/A/B/C.png");
    // Without a separator there is no animation, so that name is empty and the whole text is the
    // sprite name.
    QTest::newRow("one component") << QStringLiteral("loose.png") << QString() << QStringLiteral("loose.png")
                                   << QStringLiteral("/base/loose.png");
}

void TestSpriteTable::pathNames()
{
    QFETCH(QString, path);
    QFETCH(QString, animation);
    QFETCH(QString, sprite);
    QFETCH(QString, full);
    // No file is opened here, so the folder need not exist; a fixed base keeps the expected full
    // paths constant. The next init sets the base again.
    spriteHandler::basepath = QStringLiteral("/base");
    QCOMPARE(spriteHandler::animationName(path), animation);
    QCOMPARE(spriteHandler::spriteName(path), sprite);
    QCOMPARE(spriteHandler::fullPath(path), full);
}

void TestSpriteTable::firstRowIndex()
{
    // The same path stands in rows 0 and 2. The metadata may repeat a path, and the lookup must
    // then give the lower row.
    writeSpriteInfo(
        m_dir.filePath(QStringLiteral("Twice")),
        {{QStringLiteral("Twice/A/0.png")}, {QStringLiteral("Twice/A/1.png")}, {QStringLiteral("Twice/A/0.png")}});
    loadRoots({QStringLiteral("Twice")});
    spriteHandler::loadAnimations(QString());
    QCOMPARE(spriteHandler::firstRowOf(QStringLiteral("Twice/A/0.png")), 0);
    QCOMPARE(spriteHandler::firstRowOf(QStringLiteral("Twice/A/1.png")), 1);
    QCOMPARE(spriteHandler::firstRowOf(QStringLiteral("Twice/A/2.png")), -1);
    // Duplicates are kept, one name per row, so positions in this list still line up with the rows
    // of the animation.
    QCOMPARE(spriteHandler::loadSprites(QStringLiteral("A")),
             (QStringList{QStringLiteral("0.png"), QStringLiteral("1.png"), QStringLiteral("0.png")}));
    // The index follows the filter: a path filtered out has no row.
    spriteHandler::loadAnimations(QStringLiteral("1.png"));
    // The row was 1 before the filter and is 0 now: row numbers hold only until the next
    // loadAnimations.
    QCOMPARE(spriteHandler::firstRowOf(QStringLiteral("Twice/A/1.png")), 0);
    QCOMPARE(spriteHandler::firstRowOf(QStringLiteral("Twice/A/0.png")), -1);
}

void TestSpriteTable::badMetadata_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("json"); // empty: no file at all
    // A fragment the problem text must contain, not the whole message.
    QTest::addColumn<QString>("fault");
    // Holds every key but "spath", without the outer braces, so each case below can add its own
    // variant and close the object. Each array has one element, which makes a second path enough
    // to break the equal lengths.
    const QByteArray good = "\"sid\": [1], \"sx\": [0], \"sy\": [0], \"sxr\": [0], \"syr\": [0], \"swidth\": [1], "
                            "\"sheight\": [1], \"sfilpped\": [false], \"scollectionname\": [\"Bad\"]";
    QTest::newRow("missing") << QByteArray() << QStringLiteral("does not exist");
    QTest::newRow("not JSON") << QByteArray("{\"sid\": [") << QStringLiteral("not valid JSON");
    QTest::newRow("not an object") << QByteArray("[1, 2]") << QStringLiteral("not a JSON object");
    QTest::newRow("key missing") << "{" + good + "}" << QStringLiteral("\"spath\" is missing");
    QTest::newRow("lengths differ") << "{" + good + ", \"spath\": [\"a/b.png\", \"a/c.png\"]}"
                                    << QStringLiteral("same length");
    QTest::newRow("wrong type") << QByteArray("{" + good + ", \"spath\": [7]}") << QStringLiteral("\"spath\" is not a string");
    QByteArray notArray = "{" + good + ", \"spath\": \"a/b.png\"}";
    QTest::newRow("not an array") << notArray << QStringLiteral("\"spath\" is not an array");
    // QByteArray::replace edits in place, so each altered case starts from its own copy.
    QByteArray fraction = good;
    fraction.replace("\"sx\": [0]", "\"sx\": [1.5]");
    QTest::newRow("fraction") << "{" + fraction + ", \"spath\": [\"a/b.png\"]}" << QStringLiteral("\"sx\" is not an integer");
    QByteArray negative = good;
    negative.replace("\"swidth\": [1]", "\"swidth\": [-4]");
    QTest::newRow("negative width") << "{" + negative + ", \"spath\": [\"a/b.png\"]}" << QStringLiteral("negative");
    // clang-format on
}

void TestSpriteTable::badMetadata()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);
    const QString bad = spriteHandler::metadataPath(m_dir.filePath(QStringLiteral("Bad")));
    if (!json.isEmpty())
        writeText(bad, json);
    // The bad file stands between two good ones, so the checks show that loading neither stops at
    // it nor loses what came before.
    const QStringList files{spriteHandler::metadataPath(m_dir.filePath(QStringLiteral("Knight"))), bad,
                            spriteHandler::metadataPath(m_dir.filePath(QStringLiteral("Spells")))};
    const QStringList names = spriteHandler::loadSpriteInfo(files);
    QCOMPARE(spriteHandler::loadProblems.size(), 1);
    const QString problem = spriteHandler::loadProblems.first();
    QVERIFY2(problem.startsWith(bad + QStringLiteral(": ")), qPrintable(problem));
    QVERIFY2(problem.contains(fault), qPrintable(problem));
    // The other files still load, and the bad one adds nothing.
    QCOMPARE(names, (QStringList{QStringLiteral("Knight"), QStringLiteral("Common"), QStringLiteral("Magic")}));
    spriteHandler::loadAnimations(QString());
    QCOMPARE(spriteHandler::rowCount(), 7);
    // Would be 8 if a file's valid "sx" had been appended before a fault in another key was found:
    // a file is taken whole or not at all.
    QCOMPARE(spriteHandler::spriteX.size(), 7);
}

void TestSpriteTable::refusedPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown"); // as the one line of the refusal spells it
    // These pass through const char *, where a NUL would end the text early, so the NUL case is
    // built from QString parts instead. In "Knight/../../outside.png" the first ".." cancels
    // Knight and the second climbs above the base. Backslash and drive forms are expected to be
    // refused on every platform the test runs on.
    const std::pair<const char *, const char *> plain[] = {{"absolute", "/etc/passwd"},
                                                           {"parent", "Knight/../../outside.png"},
                                                           {"parent with backslashes", "Knight\\..\\..\\outside.png"},
                                                           {"backslash root", "\\share\\x.png"},
                                                           {"drive letter", "C:/Windows/x.png"}};
    for (const auto &[name, path] : plain)
        QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(path);
    // The system would open the file named by what comes before the NUL.
    QTest::newRow("NUL") << QStringLiteral("Evil/A/0.png") + QChar(0) + QStringLiteral("x.png")
                         << QStringLiteral("Evil/A/0.png\\u0000x.png");
}

void TestSpriteTable::refusedPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    // The refused path sits between two accepted ones. "..hidden.png" starts with two dots but is
    // an ordinary file name, so the check must compare whole path components, not prefixes.
    writeSpriteInfo(m_dir.filePath(QStringLiteral("Evil")),
                    {{QStringLiteral("Evil/A/0.png"), QStringLiteral("Evil")},
                     {path, QStringLiteral("Elsewhere")},
                     {QStringLiteral("Evil/A/..hidden.png"), QStringLiteral("Evil")}});
    const QStringList names = loadRoots({QStringLiteral("Evil")});
    QCOMPARE(spriteHandler::loadProblems.size(), 1);
    const QString problem = spriteHandler::loadProblems.first();
    QVERIFY2(problem.contains(QStringLiteral(": refused the sprite path \"") + shown + QStringLiteral("\" (it ")),
             qPrintable(problem));
    // The message has to stay on one line and show a NUL as its escape, never as the raw
    // character.
    QVERIFY2(!problem.contains(QChar(0)) && !problem.contains(QLatin1Char('\n')), qPrintable(problem));
    // Only the refused row goes; its category never appears.
    QCOMPARE(names, QStringList{QStringLiteral("Evil")});
    spriteHandler::loadAnimations(QString());
    QCOMPARE(spriteHandler::spritePath,
             (QStringList{QStringLiteral("Evil/A/0.png"), QStringLiteral("Evil/A/..hidden.png")}));
    QCOMPARE(spriteHandler::spriteIDs.size(), 2);
}

void TestSpriteTable::spriteRegionFromTable()
{
    // A 4 x 6 file; the 2 x 3 sprite sits at sxr = 1, syr = 2 (from the bottom).
    mq::Image file(4, 6, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x)
            file.row(y)[x * 4] = std::uint8_t(10 * y + x);
    writeImage(m_dir.filePath(QStringLiteral("R/A/0.png")), file);
    Row row{QStringLiteral("R/A/0.png")};
    row.sxr = 1;
    row.syr = 2;
    row.w = 2;
    row.h = 3;
    row.sid = QStringLiteral("{\"id\": \"x\"}");
    writeSpriteInfo(m_dir.filePath(QStringLiteral("R")), {row});
    loadRoots({QStringLiteral("R")});
    spriteHandler::loadAnimations(QString());
    // The sid may be a JSON object. The table holds it as compact text, so the space after the
    // colon is gone.
    QCOMPARE(spriteHandler::spriteIDs, QStringList{QStringLiteral("{\"id\":\"x\"}")});
    mq::Image region;
    // Row 0 is the only row; the call cuts the sprite's rectangle out of the file and hands it
    // back through region.
    QVERIFY(spriteHandler::readSprite(0, region));
    QCOMPARE(region.width, 2);
    QCOMPARE(region.height, 3);
    // Top = 6 - 2 - 3 = 1: rows 1..3, columns 1..2.
    QCOMPARE(int(region.pixel(0, 0)[0]), 11);
    // Checks the corner opposite the first, which fixes both size and direction. Were syr counted
    // from the top, the first value would be 21 instead of 11.
    QCOMPARE(int(region.pixel(1, 2)[0]), 32);
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSpriteTable)
#include "tst_spritetable.moc"

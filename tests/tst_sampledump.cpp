// The synthetic dump must look like a real one to every loader, packer and
// duplicate tool that is tested or measured on it.
#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace mq;

namespace {

// Turns the root names reported by the writer into the metadata paths that loadSpriteInfo() takes,
// in the order of stats.roots. With base "/tmp/d" and root "Knight", metadataPath() is given
// "/tmp/d/Knight".
QStringList rootPaths(const QString &base, const SampleDumpStats &stats)
{
    QStringList files;
    for (const QString &root : stats.roots)
        files << spriteHandler::metadataPath(base + QLatin1Char('/') + root);
    return files;
}

// The first part of a dump-relative path, so "Knight/idle/0.png" gives "Knight". An absolute path
// would give an empty string, because nothing stands before its leading slash.
QString rootOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, 0);
}

// Every file under dir, by relative path, with its bytes.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    // Keys are relative and QMap keeps them sorted, so snapshots of two differently named folders
    // compare equal whatever order the iterator visits the files in. Empty folders leave no trace
    // here.
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), testsupport::readBytes(path));
    }
    return files;
}

} // namespace

// The loading tests share the static state of spriteHandler. Each sets basepath, then calls
// loadSpriteInfo() and loadAnimations(), and only then looks at the rows.
class TestSampleDump : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so no test
    // sees rows loaded by the one before.
    void init() { testsupport::resetModel(); }
    void cleanupTestCase() { testsupport::resetModel(); }

    void smallDumpLoadsAndEveryRegionReads();
    void atlasLayoutFollowsThePackersSizeRule();
    void plantedDuplicatesMatchOnlyInTheRegion();
    void sameSeedSameBytes();
    void command_data();
    void command();
    void progressOnlyOnATerminal_data();
    void progressOnlyOnATerminal();
};

void TestSampleDump::smallDumpLoadsAndEveryRegionReads()
{
    QTemporaryDir dir;
    SampleDumpStats stats;
    QString error;
    QVERIFY2(writeSampleDump(dir.path(), 1, DumpSize::Small, &stats, &error), qPrintable(error));
    QVERIFY(stats.roots.size() >= 2 && stats.roots.size() <= 3);
    QVERIFY(stats.categories >= 3 && stats.categories <= 4);
    QVERIFY(stats.sprites >= 24 && stats.sprites <= 60);

    // Rows hold paths relative to the dump, and fullPath() needs basepath to find the files behind
    // them.
    spriteHandler::basepath = dir.path();
    const QStringList categories = spriteHandler::loadSpriteInfo(rootPaths(dir.path(), stats));
    QVERIFY2(spriteHandler::loadProblems.isEmpty(), qPrintable(spriteHandler::loadProblems.join(QLatin1Char('\n'))));
    QCOMPARE(categories.size(), stats.categories);
    QVERIFY(!spriteHandler::loadAnimations(QString()).isEmpty());
    // Together with the uniqueness check on paths below, this shows that the rows are exactly as
    // many distinct files as the writer reported.
    QCOMPARE(spriteHandler::rowCount(), stats.sprites);

    int flipped = 0, shiftedX = 0, shiftedY = 0;
    QMap<int, int> layouts; // channels -> files
    QMap<QString, QSet<QString>> rootsOfCategory;
    QMap<QString, int> frameNames; // file name -> animations using it
    QSet<QString> paths;
    for (int i = 0; i < spriteHandler::rowCount(); ++i) {
        const QString path = spriteHandler::spritePath[i];
        QVERIFY2(!paths.contains(path), qPrintable(path));
        paths.insert(path);
        QVERIFY2(QFileInfo::exists(spriteHandler::fullPath(path)), qPrintable(path));
        mq::Image region;
        QVERIFY2(spriteHandler::readSprite(i, region, &error), qPrintable(path + ": " + error));
        // The region comes back upright: its size is compared with spriteW and spriteH unswapped
        // even for a flipped sprite. Only the place in the atlas has its sides exchanged.
        QCOMPARE(region.width, spriteHandler::spriteW[i]);
        QCOMPARE(region.height, spriteHandler::spriteH[i]);
        // The region lies inside its file and is not blank.
        const mq::Image file = testsupport::readImage(spriteHandler::fullPath(path));
        QVERIFY(spriteHandler::spriteXR[i] + spriteHandler::spriteW[i] <= file.width);
        QVERIFY(spriteHandler::spriteYR[i] + spriteHandler::spriteH[i] <= file.height);
        // One nonzero byte in any channel is enough, so an opaque black region passes on its alpha
        // alone.
        QVERIFY(std::any_of(region.data.begin(), region.data.end(), [](std::uint8_t v) { return v != 0; }));
        flipped += spriteHandler::spriteFlipped[i] ? 1 : 0;
        shiftedX += spriteHandler::spriteXR[i] > 0 ? 1 : 0;
        shiftedY += spriteHandler::spriteYR[i] > 0 ? 1 : 0;
        // Counts by the channels of the region as read. The totals can match rgbFiles and
        // greyAlphaFiles below only if readSprite() keeps the layout of the file and does not
        // widen it to four channels.
        ++layouts[region.channels];
        rootsOfCategory[spriteHandler::spriteCollection[i]].insert(rootOf(path));
        ++frameNames[spriteHandler::spriteName(path)];
    }
    QCOMPARE(flipped, stats.flipped);
    // Flipped sprites must occur but stay a minority. The division is integral: with 41 sprites
    // the count has to lie between 1 and 19.
    QVERIFY(flipped > 0 && flipped < stats.sprites / 2);
    QVERIFY(shiftedX > stats.sprites / 2 && shiftedY > stats.sprites / 2);
    QVERIFY(layouts.value(3) > 0 && layouts.value(2) > 0 && layouts.value(4) > stats.sprites / 2);
    QCOMPARE(layouts.value(3), stats.rgbFiles);
    QCOMPARE(layouts.value(2), stats.greyAlphaFiles);
    // At least one category must draw its sprites from two roots, so a tool that handles each root
    // on its own would miss part of an atlas.
    QVERIFY(std::any_of(rootsOfCategory.begin(), rootsOfCategory.end(),
                        [](const QSet<QString> &r) { return r.size() >= 2; }));
    // Paths are unique, so the same file name three times means three different folders. A tool
    // that keys on the bare name would mix them up.
    QVERIFY(frameNames.value(QStringLiteral("0.png")) >= 3);
}

void TestSampleDump::atlasLayoutFollowsThePackersSizeRule()
{
    QTemporaryDir dir;
    SampleDumpStats stats;
    QVERIFY(writeSampleDump(dir.path(), 7, DumpSize::Small, &stats));
    spriteHandler::basepath = dir.path();
    spriteHandler::loadSpriteInfo(rootPaths(dir.path(), stats));
    spriteHandler::loadAnimations(QString());
    // One planned atlas for each category; the loop below relies on this to pick an atlas's
    // sprites by category name alone.
    QCOMPARE(stats.atlases.size(), stats.categories);
    QCOMPARE(spriteHandler::categories.size(), stats.categories);

    QSet<QSize> sizes;
    for (const SampleDumpAtlas &atlas : std::as_const(stats.atlases)) {
        QList<QRect> placed;
        int extW = 0, extH = 0;
        for (int i = 0; i < spriteHandler::rowCount(); ++i) {
            if (spriteHandler::spriteCollection[i] != atlas.category)
                continue;
            const bool f = spriteHandler::spriteFlipped[i];
            // The rectangle taken up in the atlas. A flipped sprite lies on its side: 30 wide and
            // 50 high, it covers 50 by 30.
            const QRect r(spriteHandler::spriteX[i], spriteHandler::spriteY[i],
                          f ? spriteHandler::spriteH[i] : spriteHandler::spriteW[i],
                          f ? spriteHandler::spriteW[i] : spriteHandler::spriteH[i]);
            // Each new rectangle is tested against those already placed, which covers every pair
            // once. Rectangles that merely touch do not intersect: x 0 with width 10 and x 10 are
            // fine side by side.
            for (const QRect &other : std::as_const(placed))
                QVERIFY2(!r.intersects(other), qPrintable(atlas.category + ": " + spriteHandler::spritePath[i]));
            placed << r;
            // The extent is one past the last used pixel: x 100 with width 30 gives 130.
            extW = std::max(extW, r.x() + r.width());
            extH = std::max(extH, r.y() + r.height());
        }
        // Has to come before the size rule: with no sprites the extent is 0, and the logarithm of
        // -1 has no value to turn into a side.
        QVERIFY2(!placed.isEmpty(), qPrintable(atlas.category));
        // The packer's rule, 2^ceil(log2(extent - 1)), must give the planned
        // size and hold every pixel.
        auto side = [](int extent) { return 1 << int(std::ceil(std::log2(double(extent - 1)))); };
        // Extents of 1000 and 1024 both give 1024, and 1026 gives 2048.
        QCOMPARE(side(extW), atlas.width);
        QCOMPARE(side(extH), atlas.height);
        // Not implied by the rule above: an extent of 1025 gives log2(1024) = 10 and so a side of
        // 1024, one pixel too small. The planned layout must avoid such extents.
        QVERIFY(extW <= atlas.width && extH <= atlas.height);
        QVERIFY(atlas.width <= 4096 && atlas.height <= 4096);
        sizes.insert(QSize(atlas.width, atlas.height));
    }
    // Atlases all of one size would not show whether a tool works out the size for each category.
    QVERIFY(sizes.size() >= 2);
}

void TestSampleDump::plantedDuplicatesMatchOnlyInTheRegion()
{
    QTemporaryDir dir;
    SampleDumpStats stats;
    QVERIFY(writeSampleDump(dir.path(), 1, DumpSize::Small, &stats));
    spriteHandler::basepath = dir.path();
    spriteHandler::loadSpriteInfo(rootPaths(dir.path(), stats));
    spriteHandler::loadAnimations(QString());
    QVERIFY(!stats.duplicateGroups.isEmpty());

    // Set when any group has two files of equal size whose regions match but whose full pixels do
    // not. One such pair in the whole dump is enough.
    bool paddingOnlyDiffers = false;
    for (const QStringList &group : std::as_const(stats.duplicateGroups)) {
        QVERIFY(group.size() >= 2 && group.size() <= 4);
        QSet<QString> roots, animations;
        mq::Image first;
        QByteArray firstFile;
        for (const QString &path : group) {
            roots.insert(rootOf(path));
            // The first two parts of the path, root and animation folder: "Knight/idle/0.png"
            // gives "Knight/idle".
            animations.insert(path.section(QLatin1Char('/'), 0, 1));
            const int row = spriteHandler::firstRowOf(path);
            QVERIFY2(row >= 0, qPrintable(path));
            mq::Image region;
            QVERIFY(spriteHandler::readSprite(row, region));
            const mq::Image file = testsupport::readImage(spriteHandler::fullPath(path));
            // The first member of the group becomes the reference, and every later one is compared
            // with it.
            if (first.isNull()) {
                first = region;
                firstFile = testsupport::readBytes(spriteHandler::fullPath(path));
                continue;
            }
            // Size and channels are checked as well as the bytes, because equal data can hide a
            // different shape: 2 by 8 and 4 by 4 pixels both take 64 bytes at four channels.
            QCOMPARE(region.width, first.width);
            QCOMPARE(region.height, first.height);
            QCOMPARE(region.channels, first.channels);
            QVERIFY2(region.data == first.data, qPrintable(group.join(QStringLiteral(", "))));
            const mq::Image firstImage = testsupport::readImage(spriteHandler::fullPath(group.first()));
            // The regions are already known to be equal here, so with equal file sizes any
            // difference comes from the pixels stored around or the place of the region. A
            // whole-file comparison would miss this duplicate.
            if (file.width == firstImage.width && file.height == firstImage.height && file.data != firstImage.data)
                paddingOnlyDiffers = true;
        }
        QVERIFY2(roots.size() >= 2, qPrintable(group.join(QStringLiteral(", "))));
        // No two members share an animation, though they may share a root: a group of three can
        // take two animations from one root and the third from another.
        QCOMPARE(animations.size(), group.size());
    }
    QVERIFY(paddingOnlyDiffers);
}

void TestSampleDump::sameSeedSameBytes()
{
    // Three separate folders, so equality between the first two also shows that no file contains
    // the path it was written to.
    QTemporaryDir a, b, c;
    QVERIFY(writeSampleDump(a.path(), 5, DumpSize::Small));
    QVERIFY(writeSampleDump(b.path(), 5, DumpSize::Small));
    QVERIFY(writeSampleDump(c.path(), 6, DumpSize::Small));
    const auto first = snapshot(a.path());
    // Keeps the comparison below from passing on two empty or nearly empty snapshots.
    QVERIFY(first.size() > 20);
    QVERIFY(first == snapshot(b.path()));
    QVERIFY(first != snapshot(c.path()));
}

void TestSampleDump::command_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    // The expected exit status: 0 for success, 2 for arguments that are rejected, 1 when the
    // arguments are fine but the folder cannot be used.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Arguments starting with "@" are placeholders that command() replaces, since the temporary
    // folder does not exist yet when the rows are built. The message only has to occur somewhere
    // in the error text.
    QTest::newRow("defaults") << QStringList{QStringLiteral("@new")} << 0 << QStringLiteral("sprites:");
    QTest::newRow("seed and size") << QStringList{QStringLiteral("@new"), QStringLiteral("--seed"), QStringLiteral("9"),
                                                  QStringLiteral("--size"), QStringLiteral("small")}
                                   << 0 << QStringLiteral("categories:");
    QTest::newRow("no folder") << QStringList{} << 2 << QStringLiteral("no output folder");
    QTest::newRow("bad size") << QStringList{QStringLiteral("@new"), QStringLiteral("--size"), QStringLiteral("huge")}
                              << 2 << QStringLiteral("'--size' needs small, standard or large, not 'huge'");
    QTest::newRow("bad seed") << QStringList{QStringLiteral("@new"), QStringLiteral("--seed"), QStringLiteral("-3")} << 2
                              << QStringLiteral("--seed");
    QTest::newRow("missing value") << QStringList{QStringLiteral("@new"), QStringLiteral("--seed")} << 2
                                   << QStringLiteral("needs a value");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("@new"), QStringLiteral("--fast")} << 2
                                    << QStringLiteral("unknown option");
    // The placeholders become two different folders, out0 and out1, so the second is refused for
    // being one too many and not for being a repeat.
    QTest::newRow("two folders") << QStringList{QStringLiteral("@new"), QStringLiteral("@new")} << 2
                                 << QStringLiteral("unexpected argument");
    // Never write into a folder that already holds something: it may be a real dump.
    QTest::newRow("folder not empty") << QStringList{QStringLiteral("@full")} << 1 << QStringLiteral("not empty");
    // The parent of the requested folder is a regular file, so the folder cannot be created.
    QTest::newRow("path under a file") << QStringList{QStringLiteral("@underfile")} << 1 << QStringLiteral("sample-dump:");
    // clang-format on
}

void TestSampleDump::command()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    // Both fixtures are made for every row, so the last check can show that keep.txt survived
    // whatever the command did.
    testsupport::writeText(tmp.filePath(QStringLiteral("full/Knight/keep.txt")), "x");
    testsupport::writeText(tmp.filePath(QStringLiteral("plain")), "x");
    int fresh = 0;
    // The reference changes args in place, and the checks after the run read the real path back
    // from args.first().
    for (QString &arg : args) {
        if (arg == QLatin1String("@new"))
            arg = tmp.filePath(QStringLiteral("out%1").arg(fresh++));
        else if (arg == QLatin1String("@full"))
            arg = tmp.filePath(QStringLiteral("full"));
        else if (arg == QLatin1String("@underfile"))
            arg = tmp.filePath(QStringLiteral("plain/dump"));
    }
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CommandIo io{out, err};
    QCOMPARE(runSampleDump(args, io), status);
    out.flush();
    err.flush();
    // What it wrote is told on stderr, like every problem; stdout stays empty.
    QVERIFY2(errText.contains(message), qPrintable(outText + errText));
    QVERIFY2(outText.isEmpty(), qPrintable(outText));
    // On success the first argument is the output folder. On failure out0 must not exist, so a bad
    // option has to be found before anything is created.
    if (status == 0)
        QVERIFY(QFileInfo::exists(spriteHandler::metadataPath(args.first() + QStringLiteral("/Knight"))));
    else
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("out0"))));
    QCOMPARE(testsupport::readBytes(tmp.filePath(QStringLiteral("full/Knight/keep.txt"))), QByteArray("x"));
}

void TestSampleDump::progressOnlyOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("terminal") << true;
    QTest::newRow("pipe or file") << false;
}

void TestSampleDump::progressOnlyOnATerminal()
{
    QFETCH(bool, terminal);
    QTemporaryDir tmp;
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CommandIo io{out, err, terminal};
    QCOMPARE(runSampleDump({tmp.filePath(QStringLiteral("dump"))}, io), 0);
    err.flush();
    // Without a terminal not even a carriage return may appear, which keeps logs and pipes free of
    // control codes. The remaining checks concern only the terminal row.
    if (!terminal) {
        QVERIFY2(!errText.contains(QLatin1Char('\r')) && !errText.contains(QStringLiteral("writing sprite files")),
                 qPrintable(errText));
        return;
    }
    // init() reset the model before this row, so these rows come from the command's own run and
    // give the total its progress must show.
    const int sprites = int(spriteHandler::rowCount());
    QVERIFY(sprites > 0);
    // arg() replaces both markers at once: 40 sprites give "40/40".
    const QString last = QStringLiteral("writing sprite files: %1/%1").arg(sprites);
    // "\r" goes back to the start of the line and "\x1b[K" erases to its end, so each update
    // overwrites the last. Progress must be the very first output and start from 0.
    QVERIFY2(errText.startsWith(QStringLiteral("\r\x1b[Kwriting sprite files: 0/%1").arg(sprites)),
             qPrintable(errText));
    QVERIFY2(errText.contains(last), qPrintable(errText));
    MQ_VERIFY_CONTAINS(errText, QStringLiteral("building the duplicates table..."));
    // Each progress line is cleared before the report that follows it.
    QVERIFY2(errText.contains(last + QStringLiteral("\r\x1b[KWrote a small sample dump")), qPrintable(errText));
    // The same clearing is needed after the duplicates step, or the end of its longer message
    // would stay visible behind the report line.
    QVERIFY2(errText.contains(QStringLiteral("building the duplicates table...\r\x1b[K  duplicates: ")),
             qPrintable(errText));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include follows because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSampleDump)
#include "tst_sampledump.moc"

// The image layer: layouts as stored, regions, pasting, conversions, writes.
#include "image.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace mq;

using namespace testsupport;

namespace {

// MQ_FIXTURES_DIR has to be a string literal, because it is joined to "/png/" at compile time.
QString fixture(const char *name)
{
    return QStringLiteral(MQ_FIXTURES_DIR "/png/") + QLatin1String(name);
}

// Copies the samples in stored order. Comparing two results also compares their lengths, which is
// how a wrong height shows up in tests that check only the width.
QByteArray bytesOf(const mq::Image &img)
{
    return QByteArray(reinterpret_cast<const char *>(img.data.data()), qsizetype(img.data.size()));
}

// Taking ints lets samples above 127 be listed without a narrowing error; each is cut to its low 8
// bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A w x h image whose every sample is distinct: value = (y * w + x) * c + k + 1.
mq::Image numbered(int w, int h, int c)
{
    mq::Image img(w, h, c);
    // The value wraps past 255, so samples stay distinct only up to 255 of them. The largest image
    // made here has 7 * 5 * 4 = 140.
    for (std::size_t i = 0; i < img.data.size(); ++i)
        img.data[i] = std::uint8_t(i + 1);
    return img;
}

} // namespace

class TestImage : public QObject {
    Q_OBJECT
private slots:
    void decodesStoredSamples_data();
    void decodesStoredSamples();
    void encodeRoundTrip_data();
    void encodeRoundTrip();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void cutRegion_data();
    void cutRegion();
    void readRegionMatchesCut_data();
    void readRegionMatchesCut();
    void pasteReplacesAndClips();
    void pasteConvertsLayout();
    void toRgba();
    void reflectAntiDiagonal();
    void interruptedWriteKeepsOldFile();
    void refusedWriteKeepsOldFile();
};

void TestImage::decodesStoredSamples_data()
{
    // clang-format off
    QTest::addColumn<QString>("file");
    // Height has no column: the samples settle it. Sixteen bytes at width 2 with 4 channels, for
    // instance, mean two rows.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("samples");

    QTest::newRow("palette with tRNS gives RGBA") << fixture("palette_trns.png") << 2 << 4
        << bytes({255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 128});
    QTest::newRow("palette without tRNS gives RGB") << fixture("palette.png") << 2 << 3
        << bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0});
    // Two pixels of four samples each; every 16-bit sample is reduced to one byte.
    QTest::newRow("16-bit keeps the high bytes") << fixture("rgba16.png") << 2 << 4
        << bytes({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0});
    // A set bit becomes 255 and a clear bit 0, so the row reads 1 0 1 1 0 0 0 1.
    QTest::newRow("1-bit grey scales to 0..255") << fixture("grey1.png") << 8 << 1
        << bytes({255, 0, 255, 255, 0, 0, 0, 255});
    // Samples come out as stored, with no gamma applied, and the count stays at one channel: no
    // alpha is made from the tRNS chunk.
    QTest::newRow("grey ignores gAMA and tRNS") << fixture("grey8_gama_trns.png") << 3 << 1
        << bytes({0, 100, 255});
    QTest::newRow("RGB ignores its tRNS key") << fixture("rgb_trns.png") << 2 << 3
        << bytes({1, 2, 3, 4, 5, 6});
    // Built by formula, so a pixel put in the wrong place by the interlace passes is noticed. The
    // pixel at x = 2, y = 3 is 80, 120, 5, 253.
    QByteArray interlaced;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            interlaced += bytes({x * 40, y * 40, x + y, 255 - x});
    QTest::newRow("interlaced RGBA") << fixture("interlaced_rgba.png") << 5 << 4 << interlaced;
    // clang-format on
}

void TestImage::decodesStoredSamples()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, channels);
    QFETCH(QByteArray, samples);
    mq::Image img;
    QString error;
    QVERIFY2(mq::decodePng(file, img, &error), qPrintable(error));
    QCOMPARE(img.width, width);
    QCOMPARE(img.channels, channels);
    QCOMPARE(bytesOf(img), samples);
}

void TestImage::encodeRoundTrip_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("RGBA") << 4;
    QTest::newRow("RGB") << 3;
    QTest::newRow("grey+alpha") << 2;
    QTest::newRow("grey") << 1;
}

void TestImage::encodeRoundTrip()
{
    QFETCH(int, channels);
    QTemporaryDir dir;
    // Width and height differ so that swapping them cannot pass.
    const mq::Image img = numbered(7, 5, channels);
    const QString path = dir.filePath(QStringLiteral("x.png"));
    writeImage(path, img);
    const mq::Image back = readImage(path);
    QCOMPARE(back.channels, channels);
    QCOMPARE(back.width, 7);
    QCOMPARE(back.height, 5);
    QCOMPARE(bytesOf(back), bytesOf(img));
}

void TestImage::refusesBadFiles_data()
{
    QTest::addColumn<QString>("file");
    // A fragment the error text must contain, not the whole message.
    QTest::addColumn<QString>("fault");
    QTest::newRow("dimensions over the limit") << fixture("huge.png") << QStringLiteral("not a readable PNG");
    QTest::newRow("cut short") << fixture("truncated.png") << QStringLiteral("corrupt");
    QTest::newRow("not a PNG") << fixture("not_a_png.png") << QStringLiteral("not a readable PNG");
    // A null QString is contained in every string, so this row asks only that some error is given.
    QTest::newRow("missing") << fixture("no_such_file.png") << QString();
}

void TestImage::refusesBadFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, fault);
    mq::Image img;
    QString error;
    QVERIFY(!mq::decodePng(file, img, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(fault), qPrintable(error));
    // Reading a 2 x 2 region must fail on the same files, even where the damage might lie outside
    // that region.
    mq::Image region;
    QVERIFY(!mq::readRegion(file, 0, 0, 2, 2, region, &error));
}

void TestImage::cutRegion_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    // The 4 x 3 source is numbered; -1 marks a zero pixel in the expected 2 x 2 cut.
    QTest::addColumn<QList<int>>("pixels");
    // Numbers are pixel indexes, y * 4 + x. The cut at (1, 1) covers 5 and 6 in row 1, then 9 and
    // 10 in row 2.
    QTest::newRow("inside") << 1 << 1 << QList<int>{5, 6, 9, 10};
    // Column -1 does not exist, so the left half is zero and the right half is column 0: pixels 0
    // and 4.
    QTest::newRow("past left") << -1 << 0 << QList<int>{-1, 0, -1, 4};
    QTest::newRow("past right") << 3 << 0 << QList<int>{3, -1, 7, -1};
    QTest::newRow("past top") << 0 << -1 << QList<int>{-1, -1, 0, 1};
    QTest::newRow("past bottom") << 2 << 2 << QList<int>{10, 11, -1, -1};
    QTest::newRow("wholly outside") << 10 << 10 << QList<int>{-1, -1, -1, -1};
}

void TestImage::cutRegion()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(QList<int>, pixels);
    // Samples start at 1, so a zero in the cut can only be padding, never a source sample.
    const mq::Image src = numbered(4, 3, 2);
    const mq::Image out = mq::cut(src, left, top, 2, 2);
    QCOMPARE(out.width, 2);
    QCOMPARE(out.height, 2);
    QCOMPARE(out.channels, 2);
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t *p = out.data.data() + i * 2;
        if (pixels[i] < 0) {
            QCOMPARE(int(p[0]), 0);
            QCOMPARE(int(p[1]), 0);
        } else {
            // With two channels, pixel n holds 2n + 1 and 2n + 2; pixel 5 holds 11 and 12.
            QCOMPARE(int(p[0]), pixels[i] * 2 + 1);
            QCOMPARE(int(p[1]), pixels[i] * 2 + 2);
        }
    }
}

void TestImage::readRegionMatchesCut_data()
{
    QTest::addColumn<int>("xr");
    QTest::addColumn<int>("yr");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // yr counts up from the bottom of a file 5 rows high. Here the top row is 5 - 1 - 2 = 2, so
    // rows 2 and 3 are read.
    QTest::newRow("inside") << 2 << 1 << 3 << 2;
    QTest::newRow("at the top edge") << 0 << 3 << 6 << 2;
    // Top is 5 + 2 - 3 = 4: the last row of the file, then two rows of padding.
    QTest::newRow("past the bottom") << 1 << -2 << 3 << 3;
    // Top is 5 - 3 - 4 = -2, giving two padding rows above. Columns 4 to 7 also run past the right
    // edge of the 6-pixel width.
    QTest::newRow("past the top") << 4 << 3 << 4 << 4;
    QTest::newRow("past the left") << -3 << 0 << 4 << 5;
    QTest::newRow("wholly outside") << 20 << 20 << 2 << 2;
    // A region of no size is not an error: the read succeeds and gives an image with no samples.
    QTest::newRow("empty") << 1 << 1 << 0 << 0;
}

void TestImage::readRegionMatchesCut()
{
    QFETCH(int, xr);
    QFETCH(int, yr);
    QFETCH(int, w);
    QFETCH(int, h);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.png"));
    const mq::Image file = numbered(6, 5, 4);
    writeImage(path, file);
    mq::Image region;
    mq::RegionResult got;
    // This form also reports the file's height, which a caller needs to turn yr into a row counted
    // from the top.
    QVERIFY2(mq::readRegion({.path = path, .xr = xr, .yr = yr, .w = w, .h = h}, region, got), qPrintable(got.error));
    const int fileHeight = got.fileHeight;
    QCOMPARE(fileHeight, 5);
    // The region rule: top = Hf - yr - h, measured top-down.
    const mq::Image expected = mq::cut(file, xr, 5 - yr - h, w, h);
    QCOMPARE(region.width, w);
    QCOMPARE(region.height, h);
    QCOMPARE(region.channels, 4);
    QCOMPARE(bytesOf(region), bytesOf(expected));

    // Interlaced files take the whole-image path; the result must agree.
    mq::Image whole;
    // This fixture is 5 rows high as well, so the same top formula holds, though it is 5 pixels
    // wide instead of 6.
    QVERIFY(mq::decodePng(fixture("interlaced_rgba.png"), whole));
    QVERIFY(mq::readRegion(fixture("interlaced_rgba.png"), xr, yr, w, h, region));
    QCOMPARE(bytesOf(region), bytesOf(mq::cut(whole, xr, 5 - yr - h, w, h)));
}

void TestImage::pasteReplacesAndClips()
{
    mq::Image dst = solid(3, 3, {10, 20, 30, 255});
    mq::Image src = solid(2, 2, {0, 0, 0, 0}); // fully transparent: still replaces
    // Marks the source's top row, which falls at y = -1 and must be clipped. A 99 at (2, 0) would
    // mean the wrong row landed.
    src.row(0)[0] = 99;
    mq::paste(dst, src, 2, -1); // only src's bottom-left pixel lands, at (2, 0)
    // Blending a transparent pixel would have left 10 and 255 here; zeros show that paste copies
    // alpha along with colour.
    QCOMPARE(int(dst.pixel(2, 0)[0]), 0);
    QCOMPARE(int(dst.pixel(2, 0)[3]), 0);
    QCOMPARE(int(dst.pixel(1, 0)[0]), 10);
    QCOMPARE(int(dst.pixel(2, 1)[3]), 255);
    mq::paste(dst, src, -5, -5); // wholly outside: nothing changes, no crash
    QCOMPARE(int(dst.pixel(0, 0)[3]), 255);
}

void TestImage::pasteConvertsLayout()
{
    // The new image starts as zeros. Pasting grey 7 with alpha 200 into RGB repeats the grey three
    // times and drops the alpha without scaling by it.
    mq::Image dst(2, 1, 3);
    mq::paste(dst, solid(1, 1, {7, 200}), 1, 0);
    QCOMPARE(bytesOf(dst), bytes({0, 0, 0, 7, 7, 7}));
}

void TestImage::toRgba()
{
    // One case per layout: missing alpha becomes 255, grey is repeated into red, green and blue,
    // and RGBA passes through unchanged.
    QCOMPARE(bytesOf(mq::toRgba(solid(1, 1, {1, 2, 3}))), bytes({1, 2, 3, 255}));
    QCOMPARE(bytesOf(mq::toRgba(solid(1, 1, {9, 40}))), bytes({9, 9, 9, 40}));
    QCOMPARE(bytesOf(mq::toRgba(solid(1, 1, {9}))), bytes({9, 9, 9, 255}));
    QCOMPARE(bytesOf(mq::toRgba(solid(1, 1, {1, 2, 3, 4}))), bytes({1, 2, 3, 4}));
}

void TestImage::reflectAntiDiagonal()
{
    // 3 x 2 numbered 1..6 (one channel): row 0 = 1 2 3, row 1 = 4 5 6.
    const mq::Image src = numbered(3, 2, 1);
    // Sides swap, and output (x, y) comes from source (2 - y, 1 - x). Output (1, 0) is therefore
    // source (2, 0), the value 3.
    const mq::Image out = mq::reflectAntiDiagonal(src);
    QCOMPARE(out.width, 2);
    QCOMPARE(out.height, 3);
    // Top-left is the source's bottom-right; bottom-left is its bottom-left.
    QCOMPARE(bytesOf(out), bytes({6, 3, 5, 2, 4, 1}));
}

void TestImage::interruptedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sprite.png"));
    writeImage(path, solid(4, 4, {1, 2, 3, 4}));
    const QByteArray before = readBytes(path);

    // Ten bytes is just past the 8-byte PNG signature, so the write breaks off long before the
    // image is complete. Arm it directly before the write under test, as the next write uses it
    // up.
    mq::failNextWriteAfterBytes(10);
    QString error;
    QVERIFY(!mq::writePng(path, solid(8, 8, {9, 9, 9, 9}), {}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readBytes(path), before);
    // The old sprite must be the only file listed, with no partial one beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("sprite.png")});

    // The seam is one-shot: the next write goes through.
    QVERIFY(mq::writePng(path, solid(8, 8, {9, 9, 9, 9})));
    QCOMPARE(readImage(path).width, 8);
}

void TestImage::refusedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    // A folder where the file should go: refused even for root.
    const QString blocked = dir.filePath(QStringLiteral("atlas.png"));
    // The inner folder keeps the blocking folder from being empty, so it cannot simply be
    // replaced, and its survival is checked below.
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/keep")));
    QString error;
    QVERIFY(!mq::writePng(blocked, solid(2, 2, {1, 1, 1, 1}), {}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(blocked + QStringLiteral("/keep")).isDir());
    // A folder that does not exist.
    QVERIFY(!mq::writePng(dir.filePath(QStringLiteral("missing/atlas.png")), solid(2, 2, {1, 1, 1, 1}), {}, &error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestImage)
#include "tst_image.moc"

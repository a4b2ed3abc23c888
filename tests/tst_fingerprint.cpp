// Sprite fingerprints: the fixed values, layouts, regions and unreadable files.
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace mq;

// The test tables below carry images in addColumn and QFETCH, which store values in a QVariant, so
// the type must be known to the meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(mq::Image)

using namespace testsupport;

namespace {

// A hand-made PNG, for layouts the image layer does not write (palette,
// 16-bit). rows holds each row's raw samples without the filter byte.
QByteArray chunk(const char *type, const QByteArray &data)
{
    // The table is filled on the first call and kept. Entry 0 is zero even after filling, so entry
    // 1, which then is non-zero, serves as the "already built" mark.
    static quint32 table[256];
    if (!table[1])
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            // Eight shift steps with the reflected CRC-32 polynomial, low bit first, as PNG
            // requires.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    // The checksum covers the type and the data but not the length field, so those two are joined
    // first.
    const QByteArray body = QByteArray(type, 4) + data;
    quint32 crc = 0xffffffffu;
    for (char ch : body)
        crc = table[(crc ^ quint8(ch)) & 0xff] ^ (crc >> 8);
    crc ^= 0xffffffffu;
    // PNG stores its integers with the highest byte first, whatever the host order.
    auto be = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    return be(quint32(data.size())) + body + be(crc);
}

// The caller must pass rows already packed for the given depth and colour type; nothing here
// checks them against w and h. An empty plte or trns leaves that chunk out.
QByteArray handPng(int w, int h, int depth, int colorType, const QList<QByteArray> &rows, const QByteArray &plte = {},
                   const QByteArray &trns = {})
{
    QByteArray ihdr;
    for (int v : {w, h}) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        ihdr += QByteArray(b, 4);
    }
    ihdr += char(depth);
    ihdr += char(colorType);
    // Compression, filter and interlace method, all zero: deflate, the standard filter set, no
    // interlacing.
    ihdr += QByteArray(3, '\0');
    QByteArray raw;
    // Filter type 0 in front of each row means the bytes that follow are the samples themselves,
    // so a test can spell them out directly.
    for (const QByteArray &r : rows)
        raw += '\0' + r;
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
    // The order is fixed by the format: PLTE before tRNS, and both before IDAT.
    if (!plte.isEmpty())
        png += chunk("PLTE", plte);
    if (!trns.isEmpty())
        png += chunk("tRNS", trns);
    // qCompress puts a four-byte length in front of the zlib stream. IDAT must hold the bare
    // stream, so those bytes are cut off.
    return png + chunk("IDAT", qCompress(raw).mid(4)) + chunk("IEND", {});
}

// Values run pixel by pixel with the channels interleaved, top row first. There must be no more
// than w * h * c of them, since the index is not checked.
mq::Image pixels(int w, int h, int c, std::initializer_list<int> values)
{
    mq::Image img(w, h, c);
    int k = 0;
    for (int v : values)
        img.data[size_t(k++)] = std::uint8_t(v);
    return img;
}

QString fp(const mq::Image &img)
{
    return spriteHandler::fingerprintText(spriteHandler::fingerprint(img));
}

} // namespace

// Every test writes its files below the one m_dir, so files outlive the test or data row that made
// them. Tests therefore rewrite or remove the files they depend on before loading. A slot ending
// in _data supplies the rows for the slot of the same name without the suffix.
class TestFingerprint : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Loads a one-root dump under m_dir with these rows and returns nothing;
    // files are written by the caller.
    void load(const QList<Row> &rows)
    {
        // The order matters: the base path is set before loading because the rows name their files
        // relative to it, and the metadata must be on disk before it is read. A failing QCOMPARE
        // here returns only from this helper; the calling test runs on but is recorded as failed.
        resetModel();
        spriteHandler::basepath = m_dir.path();
        writeSpriteInfo(m_dir.path() + "/Root", rows);
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_dir.path() + "/Root")});
        spriteHandler::loadAnimations(QString());
        QCOMPARE(spriteHandler::rowCount(), rows.size());
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the model of the previous one.
    void init() { resetModel(); }

    void workedValues_data()
    {
        // clang-format off
        QTest::addColumn<mq::Image>("region");
        QTest::addColumn<QString>("expected");
        // With no pixels the hash loop never runs. By the rule in matchesPlainRule the result is
        // p5 + (0 ^ p5 ^ 3527539), a little over twice p5.
        QTest::newRow("0x0") << mq::Image(0, 0, 4) << "5740354900026072187";
        // Alpha is 0 here as well, so this pins down that a fully transparent pixel is still
        // hashed by its four values.
        QTest::newRow("rgba black") << pixels(1, 1, 4, {0, 0, 0, 0}) << "-2283017505722202232";
        QTest::newRow("rgba white") << pixels(1, 1, 4, {255, 255, 255, 255}) << "-6267934448613582767";
        QTest::newRow("rgba red blue") << pixels(2, 1, 4, {255, 0, 0, 255, 0, 0, 255, 255})
                                       << "-8491448045248999155";
        // All samples are zero as in "rgba black", yet the value differs because three lanes are
        // hashed instead of four.
        QTest::newRow("rgb black") << pixels(1, 1, 3, {0, 0, 0}) << "-1470988311609143223";
        // Chosen: plain grey hashes its one value as a one-lane tuple.
        QTest::newRow("grey 0") << pixels(1, 1, 1, {0}) << "2591599847610816279";
        QTest::newRow("grey 255") << pixels(1, 1, 1, {255}) << "-7026116080405661760";
        // clang-format on
    }
    void workedValues()
    {
        QFETCH(mq::Image, region);
        QFETCH(QString, expected);
        QCOMPARE(fp(region), expected);

        // The same values through a file and the sprite table: a file one
        // pixel larger on every side, the region in its middle.
        const int w = region.width, h = region.height;
        mq::Image file(w + 2, h + 2, region.channels);
        // The border is filled with 77 so that a region read one pixel off would pick up foreign
        // values and change the hash.
        std::fill(file.data.begin(), file.data.end(), std::uint8_t(77));
        // With a border of one pixel on all sides, the region starts at row 1 counted from the top
        // or from the bottom. This test thus cannot tell the two directions apart; regions() does
        // that.
        mq::paste(file, region, 1, 1);
        writeImage(m_dir.path() + "/Root/Anim/a.png", file);
        load({{.path = "Root/Anim/a.png", .sxr = 1, .syr = 1, .w = w, .h = h}});
        std::int64_t value = 0;
        QVERIFY(spriteHandler::fingerprintOf(0, value));
        QCOMPARE(spriteHandler::fingerprintText(value), expected);
        QCOMPARE(spriteHandler::spriteFingerprint(0), value);
    }

    // The fast loop against the rule written out plainly, on images with
    // runs of equal pixels and single changes, in every layout.
    void matchesPlainRule()
    {
        // The reference rule: each lane is multiplied, added, rotated left by 31 and multiplied
        // again, and the lane count is mixed in at the end. All arithmetic is unsigned, so
        // overflow wraps as intended.
        auto h = [](const std::vector<std::uint64_t> &lanes) {
            const std::uint64_t p1 = 11400714785074694791ULL, p2 = 14029467366897019727ULL, p5 = 2870177450012600261ULL;
            std::uint64_t acc = p5;
            for (std::uint64_t v : lanes) {
                acc += v * p2;
                acc = (acc << 31) | (acc >> 33);
                acc *= p1;
            }
            acc += std::uint64_t(lanes.size()) ^ (p5 ^ 3527539ULL);
            // A result with all bits set would read as -1 when signed; it is replaced by a fixed
            // number, so this rule never yields -1.
            return acc == ~std::uint64_t(0) ? std::int64_t(1546275796) : std::int64_t(acc);
        };
        // A fixed start value gives the same images on every run, so a failure can be repeated.
        std::uint32_t seed = 12345;
        for (int channels = 1; channels <= 4; ++channels) {
            for (int round = 0; round < 20; ++round) {
                // Widths cycle through 1 to 7 and heights through 1 to 5. Round 0 gives 1 x 1,
                // round 6 gives 7 x 2, and no size repeats within the 20 rounds.
                const int w = 1 + round % 7, hgt = 1 + round % 5;
                mq::Image img(w, hgt, channels);
                for (size_t k = 0; k < img.data.size(); k += size_t(channels)) {
                    seed = seed * 1103515245u + 12345u;
                    // Roughly two pixels in three copy the one before, which makes runs that also
                    // cross row ends. The first pixel has no predecessor, hence k > 0.
                    const bool repeat = k > 0 && (seed >> 16) % 3 != 0;
                    for (int c = 0; c < channels; ++c)
                        img.data[k + size_t(c)] = repeat ? img.data[k + size_t(c) - size_t(channels)]
                                                         : std::uint8_t((seed >> (8 + c * 5)) & 0xff);
                }
                // Two levels: each pixel is hashed as a tuple of its channel bytes, then the image
                // as the tuple of those pixel hashes. Width and height do not enter, only the
                // pixel sequence.
                std::vector<std::uint64_t> pixelsHashes;
                for (size_t k = 0; k < img.data.size(); k += size_t(channels)) {
                    std::vector<std::uint64_t> lanes(img.data.begin() + qsizetype(k),
                                                     img.data.begin() + qsizetype(k) + channels);
                    // The cast back to unsigned keeps the bits of a negative pixel hash, so it can
                    // be a lane at the outer level.
                    pixelsHashes.push_back(std::uint64_t(h(lanes)));
                }
                QCOMPARE(spriteHandler::fingerprint(img), h(pixelsHashes));
            }
        }
    }

    void tupleLengthEnters()
    {
        // The same colours as RGBA, RGB, grey+alpha and grey all differ.
        const QString rgba = fp(pixels(1, 1, 4, {10, 10, 10, 255}));
        const QString rgb = fp(pixels(1, 1, 3, {10, 10, 10}));
        const QString ga = fp(pixels(1, 1, 2, {10, 255}));
        const QString g = fp(pixels(1, 1, 1, {10}));
        // The set drops duplicates, so its size is 4 only if no two of the layouts share a
        // fingerprint.
        QCOMPARE(QSet<QString>({rgba, rgb, ga, g}).size(), 4);
        // Pixel order matters: the hash is not of a multiset.
        QVERIFY(fp(pixels(2, 1, 4, {255, 0, 0, 255, 0, 0, 255, 255}))
                != fp(pixels(2, 1, 4, {0, 0, 255, 255, 255, 0, 0, 255})));
    }

    void regions()
    {
        // File 3 x 3 RGBA, every pixel distinct.
        mq::Image file(3, 3, 4);
        // There are 36 bytes and the last is 35 * 7 + 1 = 246, so nothing wraps and no two bytes
        // are equal. Any shifted region must therefore read different values.
        for (size_t k = 0; k < file.data.size(); ++k)
            file.data[k] = std::uint8_t(k * 7 + 1);
        writeImage(m_dir.path() + "/Root/Anim/a.png", file);
        // The same file but with other pixels outside the region (right column).
        mq::Image other = file;
        // Flipping all bits of the first channel in column 2 is certain to change that pixel in
        // every row.
        for (int y = 0; y < 3; ++y)
            other.row(y)[2 * 4] ^= 0xff;
        writeImage(m_dir.path() + "/Root/Anim/b.png", other);
        load({
            // Left two columns, bottom two rows: syr counts up from the bottom edge.
            {.path = "Root/Anim/a.png", .sxr = 0, .syr = 0, .w = 2, .h = 2},
            {.path = "Root/Anim/b.png", .sxr = 0, .syr = 0, .w = 2, .h = 2},
            // Reaching one column past the right edge and one row past the top.
            {.path = "Root/Anim/a.png", .sxr = 2, .syr = 1, .w = 2, .h = 3},
        });
        // The file is 3 high, so syr 0 with height 2 starts at row 3 - 0 - 2 = 1 from the top,
        // which is the y passed to cut.
        QCOMPARE(spriteHandler::spriteFingerprint(0), spriteHandler::fingerprint(mq::cut(file, 0, 1, 2, 2)));
        QCOMPARE(spriteHandler::spriteFingerprint(1), spriteHandler::spriteFingerprint(0));

        // Past the edges the region reads zeros: rows -1..1, columns 2..3 of the file.
        mq::Image expected(2, 3, 4);
        // The third region starts at row 3 - 1 - 3 = -1, so its rows 1 and 2 are file rows 0 and
        // 1, and its column 0 is file column 2. Row 0 and column 1 stay as the Image constructor
        // left them, which must be zero for the comparison to hold.
        for (int y = 1; y < 3; ++y)
            std::memcpy(expected.row(y), file.row(y - 1) + 2 * 4, 4);
        QCOMPARE(spriteHandler::spriteFingerprint(2), spriteHandler::fingerprint(expected));
    }

    // Layouts the fixed rule leaves open, hashed as the image layer decodes them.
    void otherLayouts_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<mq::Image>("sameAs");
        // The length is given because the zero bytes would otherwise end the string. Entry 0 is
        // red, entry 1 blue.
        const QByteArray plte("\xff\x00\x00\x00\x00\xff", 6);
        QTest::newRow("palette = its RGB colours")
            << handPng(2, 1, 8, 3, {QByteArray("\x00\x01", 2)}, plte) << pixels(2, 1, 3, {255, 0, 0, 0, 0, 255});
        // tRNS holds one byte, so entry 0 gets alpha 0x80 = 128 and entry 1, having none, counts
        // as opaque with 255.
        QTest::newRow("palette with tRNS = RGBA")
            << handPng(2, 1, 8, 3, {QByteArray("\x00\x01", 2)}, plte, QByteArray("\x80", 1))
            << pixels(2, 1, 4, {255, 0, 0, 128, 0, 0, 255, 255});
        // 8-bit samples widened to 16 bits (v * 257) keep the 8-bit fingerprint.
        QTest::newRow("16-bit RGBA widened")
            << handPng(1, 1, 16, 6, {QByteArray("\xff\xff\x00\x00\x12\x12\x80\x80", 8)})
            << pixels(1, 1, 4, {255, 0, 18, 128});
        // The low byte is dropped, not rounded in: 0xff01 must give 255, whereas dividing by 257
        // would give 254. Likewise 0x1234 gives 0x12 = 18.
        QTest::newRow("16-bit RGBA, high bytes count")
            << handPng(1, 1, 16, 6, {QByteArray("\xff\x01\x00\x02\x12\x34\x80\x00", 8)})
            << pixels(1, 1, 4, {255, 0, 18, 128});
        QTest::newRow("16-bit grey") << handPng(2, 1, 16, 0, {QByteArray("\x10\x00\xff\xff", 4)})
                                     << pixels(2, 1, 1, {16, 255});
        // 0x40 is binary 01000000 and pixels are packed from the high bit down, so the samples are
        // 0 and 1. The 1 is scaled to 255; the other six bits are padding.
        QTest::newRow("1-bit grey scaled") << handPng(2, 1, 1, 0, {QByteArray("\x40", 1)}) << pixels(2, 1, 1, {0, 255});
        QTest::newRow("8-bit grey") << handPng(2, 1, 8, 0, {QByteArray("\x07\x09", 2)}) << pixels(2, 1, 1, {7, 9});
    }
    void otherLayouts()
    {
        QFETCH(QByteArray, png);
        QFETCH(mq::Image, sameAs);
        writeText(m_dir.path() + "/Root/Anim/p.png", png);
        load({{.path = "Root/Anim/p.png", .w = sameAs.width, .h = sameAs.height}});
        std::int64_t value = 0;
        QString error;
        QVERIFY2(spriteHandler::fingerprintOf(0, value, &error), qPrintable(error));
        QCOMPARE(spriteHandler::fingerprintText(value), fp(sameAs));
    }

    void unreadable_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        // True creates a directory under the file's name, so the path exists but cannot be read as
        // an image.
        QTest::addColumn<bool>("directory");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not a png") << QByteArray("hello, not an image") << false;
        // The signature takes 8 bytes and the IHDR chunk 25, so 40 bytes end inside the head of
        // IDAT: a valid header with no pixel data.
        QTest::newRow("truncated") << handPng(4, 4, 8, 6, {QByteArray(16, 'x'), QByteArray(16, 'y'),
                                                             QByteArray(16, 'z'), QByteArray(16, 'w')})
                                          .left(40)
                                   << false;
        QTest::newRow("a directory") << QByteArray() << true;
        // clang-format on
    }
    void unreadable()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        const QString file = m_dir.path() + "/Root/Anim/u.png";
        // An earlier row may have left a file or a directory under this name, and each needs its
        // own way of removal.
        QFile::remove(file);
        QDir(file).removeRecursively();
        if (directory)
            QDir().mkpath(file);
        else if (!content.isEmpty())
            writeText(file, content);
        load({{.path = "Root/Anim/u.png", .w = 2, .h = 2}});
        std::int64_t value = 0;
        QString error;
        // Failure has to show in three ways: a false return, a filled error text, and the output
        // overwritten with the marker value rather than left at 0.
        QVERIFY(!spriteHandler::fingerprintOf(0, value, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(value, spriteHandler::kUnreadableFingerprint);
        QCOMPARE(spriteHandler::spriteFingerprint(0), spriteHandler::kUnreadableFingerprint);
        // Clears the directory of the last row, so that nothing later finds a directory where a
        // file is expected.
        QDir(file).removeRecursively();
    }

    void cliRegion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        // File 1 x 2: top pixel white, bottom black; YR 0 is the bottom row.
        QTest::newRow("bottom") << QStringList{"--region", "0,0,1,1"} << 0 << "-2283017505722202232\n";
        QTest::newRow("top") << QStringList{"--region", "0,1,1,1"} << 0 << "-6267934448613582767\n";
        // An empty region is valid input and prints the same value as the 0x0 image in
        // workedValues.
        QTest::newRow("empty") << QStringList{"--region", "0,0,0,0"} << 0 << "5740354900026072187\n";
        // Malformed arguments give status 2 and nothing on stdout, as opposed to status 1 for a
        // file that cannot be read.
        QTest::newRow("bad region") << QStringList{"--region", "0,0,1"} << 2 << "";
        QTest::newRow("negative size") << QStringList{"--region", "0,0,-1,1"} << 2 << "";
    }
    void cliRegion()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        const QString file = m_dir.path() + "/cli.png";
        writeImage(file, pixels(1, 2, 4, {255, 255, 255, 255, 0, 0, 0, 0}));
        QString o, e;
        QTextStream os(&o), es(&e);
        CommandIo io{os, es};
        QCOMPARE(runFingerprint(args << file, io), status);
        // The stream buffers its text, so the string is complete only after a flush.
        os.flush();
        QCOMPARE(o, out);

        o.clear();
        // The region is well formed here, so the status must come from the absent file.
        QCOMPARE(runFingerprint({"--region", "0,0,1,1", m_dir.path() + "/none.png"}, io), 1);
    }

    void cliRoots()
    {
        // These two images are the "rgba black" and "rgb black" cases of workedValues, so the
        // expected output below reuses those values.
        writeImage(m_dir.path() + "/Root/Anim/a.png", pixels(1, 1, 4, {0, 0, 0, 0}));
        writeImage(m_dir.path() + "/Root/Anim/b.png", pixels(1, 1, 3, {0, 0, 0}));
        // gone.png is listed but not written. It sits between the two good sprites, which shows
        // that the run goes on after a failure.
        writeSpriteInfo(m_dir.path() + "/Root", {{.path = "Root/Anim/a.png"},
                                                 {.path = "Root/Anim/gone.png"},
                                                 {.path = "Root/Anim/b.png", .category = "Other"}});
        QString o, e;
        QTextStream os(&o), es(&e);
        CommandIo io{os, es};
        // An unreadable sprite is named on stderr and left out; the status says so.
        QCOMPARE(runFingerprint({m_dir.path() + "/Root"}, io), 1);
        os.flush();
        es.flush();
        QCOMPARE(o, QString("Root/Anim/a.png\t-2283017505722202232\nRoot/Anim/b.png\t-1470988311609143223\n"));
        QVERIFY2(e.contains("gone.png"), qPrintable(e));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFingerprint)
#include "tst_fingerprint.moc"

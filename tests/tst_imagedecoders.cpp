// The two ways PNG files are decoded (the common layouts inflated whole by
// libdeflate, and libspng for everything) give the same pixels and the same
// errors, for sound files of every layout and for damaged ones.
#include "decodeoutcomes.h"
#include "image.h"
#include "testsupport.h"

#include "sampledump.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <random>

using namespace mq;

namespace {

// PNG files are built here byte by byte, so that one part can be damaged while the rest stays
// right. Pixels come from a seed, are filtered, deflated, cut into IDAT chunks and wrapped with
// lengths and CRCs; a test row pairs such a file with whether the direct way should decode it.
// Each file is decoded under the General setting first and the Direct one second, and the outcomes
// are compared. The setting and the count of direct decodes outlive a single decode, so the count
// is read just before the second one.
struct Chunk {
    QByteArray type, body;
};

// The CRC of PNG chunks, worked out bit by bit without a table. The mask 0u - (crc & 1u) is all
// ones when the low bit is set and 0 otherwise, so the polynomial is applied only then.
quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores its integers: 45455 (0xb18f) gives 00 00 b1 8f.
QByteArray be32(quint32 v)
{
    QByteArray out;
    for (int shift : {24, 16, 8, 0})
        out += char(quint8(v >> shift));
    return out;
}

// The length counts the body alone, while the CRC covers type and body. A chunk with an empty body
// therefore takes 12 bytes, which the cuts measured from the end of a file rely on.
QByteArray pngOf(const QList<Chunk> &chunks)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk &c : chunks)
        out += be32(quint32(c.body.size())) + c.type + c.body + be32(crc32Of(c.type + c.body));
    return out;
}

// The two zeros are the compression and filter methods, for which PNG defines no other value.
// Width and height are not checked.
Chunk ihdr(int w, int h, int colorType, int depth = 8, int interlace = 0)
{
    QByteArray body = be32(quint32(w)) + be32(quint32(h));
    for (int v : {depth, colorType, 0, 0, interlace})
        body += char(v);
    return {"IHDR", body};
}

// Picks the neighbour nearest to a + b - c; ties go to a, then b, so the order of the tests
// matters. With a = 10, b = 20, c = 12 the distances are 8, 2 and 6, and b is chosen.
int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each row behind its filter byte, the filter types taking turns (0 to 4).
QByteArray filtered(const QByteArray &pixels, int w, int h, int bpp)
{
    const int n = w * bpp;
    QByteArray out;
    const QByteArray zero(n, 0);
    for (int y = 0; y < h; ++y) {
        const int type = y % 5;
        const auto *cur = reinterpret_cast<const quint8 *>(pixels.constData()) + std::size_t(y) * n;
        // The first row has no row above, so it is predicted from zeros.
        const auto *prev = y ? cur - n : reinterpret_cast<const quint8 *>(zero.constData());
        out += char(type);
        for (int i = 0; i < n; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
            // Predictions use the unfiltered pixels, and the difference wraps modulo 256: 3 - 250
            // is stored as 9, and adding 250 back gives 3 again.
            out += char(quint8(cur[i] - pred));
        }
    }
    return out;
}

QByteArray zlibOf(const QByteArray &data, int level = 6)
{
    return qCompress(data, level).mid(4); // qCompress puts the length ahead
}

// The image data in chunks of at most piece bytes (0: one chunk).
QList<Chunk> idats(const QByteArray &zlib, int piece = 0)
{
    QList<Chunk> out;
    // With piece 0 the step is the whole size, so the loop runs once. With piece 5, 12 bytes
    // become chunks of 5, 5 and 2.
    for (qsizetype at = 0; at < zlib.size(); at += piece ? piece : zlib.size())
        out.append({"IDAT", zlib.mid(at, piece ? piece : -1)});
    return out;
}

const Chunk kIend{"IEND", {}};

// bpp is bytes per pixel at 8 bits a channel; it is also the distance to the left neighbour in
// filtered().
struct Layout {
    const char *name;
    int colorType, bpp;
};
// sameEitherWay_data() picks layouts from here by index, so the order must stay.
const Layout kLayouts[] = {{"grey", 0, 1}, {"grey+alpha", 4, 2}, {"RGB", 2, 3}, {"RGBA", 6, 4}, {"palette", 3, 1}};

// Pixels for a layout: palette indexes below 5; colours repeat now and then,
// so that a colour key finds them.
QByteArray pixelsFor(const Layout &l, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out;
    for (int k = 0; k < w * h; ++k) {
        // About one pixel in four gets the fixed colour 10, 11, 12 and so on by channel, which the
        // tRNS rows name as 000a or 000a000b000c. Palette layouts draw the flag too but ignore it.
        const bool key = rng() % 4 == 0;
        for (int c = 0; c < l.bpp; ++c)
            out += char(l.colorType == 3 ? rng() % 5 : key ? 10 + c : rng() % 256);
    }
    return out;
}

QByteArray kPalette = QByteArray::fromHex("ff0000"
                                          "00ff00"
                                          "0000ff"
                                          "102030"
                                          "fefefe");

// A sound file of a layout: header, palette when it needs one, extra chunks
// before the image data, the image data, IEND.
QByteArray soundFile(const Layout &l, int w, int h, const QList<Chunk> &before = {}, int level = 6, int piece = 0,
                     unsigned seed = 1)
{
    QList<Chunk> chunks{ihdr(w, h, l.colorType)};
    if (l.colorType == 3)
        chunks.append({"PLTE", kPalette});
    // Extra chunks go after the palette because a tRNS chunk of a palette file must follow PLTE.
    chunks += before;
    chunks += idats(zlibOf(filtered(pixelsFor(l, w, h, seed), w, h, l.bpp), level), piece);
    chunks.append(kIend);
    return pngOf(chunks);
}

} // namespace

class TestImageDecoders : public QObject {
    Q_OBJECT
private slots:
    // Runs after each row, also when a check has returned early with General still set, so the
    // next one starts from Direct.
    void cleanup() { mq::setPngDecoder(mq::PngDecoder::Direct); }
    void sameEitherWay_data();
    void sameEitherWay();
    void sameOnFixturesAndSampleDump();
};

void TestImageDecoders::sameEitherWay_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("direct"); // whether the direct way takes it

    for (const Layout &l : kLayouts) {
        const QByteArray name(l.name);
        QTest::newRow((name + " 37 x 23").constData()) << soundFile(l, 37, 23) << true;
        // Level 0 stores the rows uncompressed, and 5-byte chunks split the zlib stream at places
        // that mean nothing to it, so the pieces must be joined before inflating.
        QTest::newRow((name + " 1 x 9, stored, in 5-byte chunks").constData()) << soundFile(l, 1, 9, {}, 0, 5) << true;
        QTest::newRow((name + " 64 x 3, best compression").constData()) << soundFile(l, 64, 3, {}, 9) << true;
        QTest::newRow((name + ", gAMA and pHYs first").constData())
            << soundFile(l, 37, 23, {{"gAMA", be32(45455)}, {"pHYs", be32(2835) + be32(2835) + QByteArray(1, 1)}})
            << true;
        // libspng never reads past the image data; the direct way leaves such files to it.
        QList<Chunk> tail{ihdr(20, 20, l.colorType)};
        if (l.colorType == 3)
            tail.append({"PLTE", kPalette});
        tail += idats(zlibOf(filtered(pixelsFor(l, 20, 20, 2), 20, 20, l.bpp)));
        tail.append({"tEXt", QByteArray("Comment\0x", 9)});
        tail.append(kIend);
        QTest::newRow((name + ", tEXt after the image data").constData()) << pngOf(tail) << false;
    }
    const Layout grey = kLayouts[0], rgb = kLayouts[2], rgba = kLayouts[3], palette = kLayouts[4];
    QTest::newRow("grey, tRNS key") << soundFile(grey, 37, 23, {{"tRNS", QByteArray::fromHex("000a")}}) << true;
    // 0x010a is 266, which no 8-bit sample equals, yet its low byte is the 10 of the row above. A
    // decoder that kept just the low byte would find a key here; both ways must treat it alike.
    QTest::newRow("grey, tRNS key beyond 8 bits")
        << soundFile(grey, 37, 23, {{"tRNS", QByteArray::fromHex("010a")}}) << true;
    QTest::newRow("RGB, tRNS key")
        << soundFile(rgb, 37, 23, {{"tRNS", QByteArray::fromHex("000a000b000c")}}) << true;
    // Three alpha values for five entries; PNG takes the entries left out as opaque.
    QTest::newRow("palette, tRNS for some entries")
        << soundFile(palette, 37, 23, {{"tRNS", QByteArray::fromHex("00807f")}}) << true;
    QTest::newRow("palette, tRNS for every entry")
        << soundFile(palette, 37, 23, {{"tRNS", QByteArray::fromHex("00807f10ff")}}) << true;

    // Damaged files: the direct way takes none (it takes the odd ones libspng
    // accepts), and libspng says what it always said.
    const QByteArray good = soundFile(rgba, 37, 23);
    const QByteArray raw = filtered(pixelsFor(rgba, 37, 23, 1), 37, 23, 4);
    // Wraps a zlib stream in a right header and right CRCs, so that only the stream itself, or the
    // tail, is at fault.
    auto rgbaWith = [&](const QByteArray &zlib, const QList<Chunk> &tail = {kIend}) {
        return pngOf(QList<Chunk>{ihdr(37, 23, 6)} + idats(zlib) + tail);
    };
    // Signature and IHDR take 33 bytes, so 30 ends inside the IHDR's CRC and 60 inside the image
    // data. Minus 12 drops exactly IEND, minus 13 also the last byte of the IDAT's CRC, and minus
    // 1 only the end of IEND's own CRC.
    for (qsizetype cut : {qsizetype(30), qsizetype(60), good.size() / 2, good.size() - 13, good.size() - 12,
                          good.size() - 1})
        QTest::newRow(("cut to " + QByteArray::number(cut) + " bytes").constData()) << good.left(cut) << false;
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 13] = char(badCrc[badCrc.size() - 13] ^ 1); // the IDAT's CRC
    QTest::newRow("IDAT with a wrong CRC") << badCrc << false;
    QByteArray badIend = good;
    badIend[badIend.size() - 1] = char(badIend[badIend.size() - 1] ^ 1);
    QTest::newRow("IEND with a wrong CRC") << badIend << false;
    QByteArray badAdler = zlibOf(raw);
    badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
    QTest::newRow("wrong Adler-32") << rgbaWith(badAdler) << false;
    QByteArray badFilter = raw;
    // A row is 1 + 37 * 4 = 149 bytes, so byte 447 is the filter byte of row 3.
    badFilter[3 * (37 * 4 + 1)] = 7;
    QTest::newRow("filter type 7 in row 3") << rgbaWith(zlibOf(badFilter)) << false;
    QTest::newRow("a row short") << rgbaWith(zlibOf(raw.left(raw.size() - (37 * 4 + 1)))) << false;
    QTest::newRow("a row too many") << rgbaWith(zlibOf(raw + raw.left(37 * 4 + 1))) << false;
    QTest::newRow("bytes after the zlib stream") << rgbaWith(zlibOf(raw) + "junk") << false;
    QTest::newRow("garbled deflate data") << rgbaWith(zlibOf(raw).left(20) + QByteArray(40, '\xff')) << false;
    QTest::newRow("no IEND") << rgbaWith(zlibOf(raw), {}) << false;
    const QByteArray z = zlibOf(raw);
    QTest::newRow("tEXt between IDAT chunks")
        << pngOf({ihdr(37, 23, 6), {"IDAT", z.left(50)}, {"tEXt", QByteArray("a\0b", 3)}, {"IDAT", z.mid(50)}, kIend}) << false;
    QTest::newRow("empty IDAT between")
        << pngOf({ihdr(37, 23, 6), {"IDAT", z.left(50)}, {"IDAT", {}}, {"IDAT", z.mid(50)}, kIend}) << false;
    QByteArray smallWindow = z;
    smallWindow[0] = 0x08; // a 256-byte window
    // The two header bytes read as one big-endian number must divide by 31: 2048 leaves 2, so the
    // second byte is 29, and 2077 = 31 * 67.
    smallWindow[1] = char(31 - (0x08 * 256) % 31);
    QTest::newRow("zlib header naming a small window") << rgbaWith(smallWindow) << true;
    QByteArray paletteRaw = filtered(pixelsFor(palette, 37, 23, 1), 37, 23, 1);
    // Rows are 38 bytes, so this is pixel 6 of row 5, stored as it is. Row 6 is filtered from its
    // left neighbours only, so the bad index 9 does not spread downwards.
    paletteRaw[5 * 38 + 7] = 9; // a row of filter type 0
    QTest::newRow("palette index beyond the palette")
        << pngOf({ihdr(37, 23, 3), {"PLTE", kPalette}, {"IDAT", zlibOf(paletteRaw)}, kIend}) << false;
    QTest::newRow("palette tRNS longer than the palette")
        << soundFile(palette, 37, 23, {{"tRNS", QByteArray::fromHex("000102030405")}}) << true;
    QTest::newRow("no PLTE") << pngOf({ihdr(37, 23, 3), {"IDAT", zlibOf(paletteRaw)}, kIend}) << false;
    QTest::newRow("tRNS in an RGBA file")
        << soundFile(rgba, 37, 23, {{"tRNS", QByteArray::fromHex("000a000b000c")}}) << true;
    QTest::newRow("gAMA of 0") << soundFile(rgba, 37, 23, {{"gAMA", be32(0)}}) << true;
    // clang-format on
}

void TestImageDecoders::sameEitherWay()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, direct);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.png"));
    testsupport::writeText(path, file);

    mq::setPngDecoder(mq::PngDecoder::General);
    const QByteArray general = decodeOutcomes(path, file);
    mq::setPngDecoder(mq::PngDecoder::Direct);
    // The count only grows, so a difference after the decode means the direct way finished at
    // least one.
    const std::uint64_t before = mq::directPngDecodes();
    const QByteArray viaDirect = decodeOutcomes(path, file);
    const bool tookIt = mq::directPngDecodes() > before;
    const QList<QByteArray> a = general.split('\n'), b = viaDirect.split('\n');
    // Checked before the loop, which indexes both lists by the length of a.
    QCOMPARE(b.size(), a.size());
    for (qsizetype k = 0; k < a.size(); ++k)
        QCOMPARE(b[k], a[k]);
    // Comes last, so that differing outcomes are reported ahead of the wrong way being taken.
    QCOMPARE(tookIt, direct);
}

// Every fixture, and every sprite of a small sample dump, fingerprinted and
// read for an atlas both ways.
void TestImageDecoders::sameOnFixturesAndSampleDump()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(writeSampleDump(dir.filePath(QStringLiteral("dump")), 5, DumpSize::Small, nullptr, &error),
             qPrintable(error));
    QStringList files;
    for (const QString &folder : {QStringLiteral(MQ_FIXTURES_DIR), dir.path()}) {
        QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    files.sort();
    // Without this, a wrong fixtures path could leave the loop with little or nothing to compare.
    QVERIFY(files.size() > 20);
    int direct = 0;
    for (const QString &path : std::as_const(files)) {
        const QByteArray bytes = testsupport::readBytes(path);
        mq::setPngDecoder(mq::PngDecoder::General);
        const QByteArray general = decodeOutcomes(path, bytes);
        mq::setPngDecoder(mq::PngDecoder::Direct);
        const std::uint64_t before = mq::directPngDecodes();
        const QByteArray viaDirect = decodeOutcomes(path, bytes);
        direct += mq::directPngDecodes() > before;
        if (viaDirect != general)
            QFAIL(qPrintable(QStringLiteral("%1 decodes differently").arg(path)));
    }
    // The sample dump's sprites are RGBA, RGB and grey+alpha files: all direct.
    QVERIFY2(direct > files.size() / 2, qPrintable(QStringLiteral("%1 of %2").arg(direct).arg(files.size())));
}

QTEST_GUILESS_MAIN(TestImageDecoders)
#include "tst_imagedecoders.moc"

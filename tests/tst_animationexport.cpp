// Animated WebP and GIF: what the encoder writes is decoded by Pillow, an
// independent decoder (its GIF reader is its own; WebP goes through libwebp's
// demuxer), and compared frame by frame with the frames as the preview
// centres them, zoomed, with their delays. Also the limits checked before
// anything is allocated, and `mothquill export-animation`.
#include "animationexport.h"
#include "childprocess.h"
#include "commands.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace mq;
using testsupport::Row;

namespace {

// Decodes FILE into DIR/N.png (RGBA, after disposal and blending) and prints
// "loop L" (or "loop none"), then one "DURATION" line per frame.
const char *const kDecoder = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print("format", im.format)
print("loop", im.info.get("loop", "none"))
for i in range(im.n_frames):
    im.seek(i)
    im.load()
    im.convert("RGBA").save("%s/%d.png" % (sys.argv[2], i))
    print(im.info.get("duration"))
)";

QString python()
{
    // Debian's own, which has python3-pil, before any other on PATH.
    if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

struct Decoded {
    QString format;
    QString loop;
    QList<int> delays;
    std::vector<Image> frames;
};

Image rgba(int w, int h, const std::vector<std::uint32_t> &pixels)
{
    Image img(w, h, 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        img.data[i * 4 + 0] = std::uint8_t(p >> 24);
        img.data[i * 4 + 1] = std::uint8_t(p >> 16);
        img.data[i * 4 + 2] = std::uint8_t(p >> 8);
        img.data[i * 4 + 3] = std::uint8_t(p);
    }
    return img;
}

// The frame as the preview shows it: centred on w x h, each pixel zoom x zoom.
Image shown(const Image &frame, int w, int h, int zoom)
{
    Image out(w * zoom, h * zoom, 4);
    const int left = (w - frame.width) / 2, top = (h - frame.height) / 2;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int sx = x / zoom - left, sy = y / zoom - top;
            if (sx < 0 || sy < 0 || sx >= frame.width || sy >= frame.height)
                continue;
            std::memcpy(out.row(y) + std::size_t(x) * 4, frame.pixel(sx, sy), 4);
        }
    return out;
}

// A colour under alpha 0 is nobody's to keep.
std::uint32_t at(const Image &img, int x, int y)
{
    const std::uint8_t *p = img.pixel(x, y);
    if (p[3] == 0)
        return 0;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// "" when alike: exactly, or, with a tolerance, transparency exactly and
// opaque colours within it on average over the frame and within four times
// it at every pixel.
QString difference(const Image &got, const Image &want, int tolerance)
{
    if (got.width != want.width || got.height != want.height)
        return QStringLiteral("%1x%2, not %3x%4").arg(got.width).arg(got.height).arg(want.width).arg(want.height);
    double total = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const std::uint32_t g = at(got, x, y), w = at(want, x, y);
            bool same = g == w;
            if (tolerance > 0 && (g & 0xff) == 0xff && (w & 0xff) == 0xff) {
                same = true;
                for (int shift = 8; shift < 32; shift += 8) {
                    const int off = std::abs(int((g >> shift) & 0xff) - int((w >> shift) & 0xff));
                    total += off;
                    same = same && off <= 4 * tolerance;
                }
            }
            if (!same)
                return QStringLiteral("pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(g, 8, 16, QLatin1Char('0'))
                    .arg(w, 8, 16, QLatin1Char('0'));
        }
    const double mean = total / (3.0 * want.width * want.height);
    if (mean > tolerance)
        return QStringLiteral("the colours are %1 off on average").arg(mean);
    return QString();
}

// Three frames of three sizes, with transparent pixels and a colour
// under alpha 0 that must not show.
std::vector<Image> smallFrames()
{
    const std::uint32_t R = 0xff0000ff, G = 0x00ff00ff, B = 0x0000ffff, T = 0x12345600, W = 0xffffffff;
    return {rgba(5, 3, {R, R, G, G, T, T, B, B, B, T, W, T, T, T, R}),
            rgba(3, 5, {G, T, G, T, B, T, R, R, R, T, W, T, B, B, B}),
            rgba(4, 4, {W, W, W, W, T, T, T, T, R, G, B, W, B, G, R, T})};
}

// 32 x 32 with 1024 colours: more than a GIF frame can hold.
Image gradient()
{
    Image img(32, 32, 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t *p = img.row(y) + x * 4;
            p[0] = std::uint8_t(x * 8), p[1] = std::uint8_t(y * 8), p[2] = std::uint8_t(255 - x * 4), p[3] = 255;
        }
    // A transparent corner too, which keeps its own slot.
    for (int y = 0; y < 4; ++y)
        std::memset(img.row(y), 0, 16);
    return img;
}

} // namespace

class TestAnimationExport : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Runs the decoder; skips where there is no Pillow to run it (Windows).
    bool decode(const QString &file, Decoded &out)
    {
        const QString py = python();
        const QString dir = m_tmp.filePath(QStringLiteral("decoded-") + QFileInfo(file).fileName());
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QProcess process;
        if (!py.isEmpty())
            process.start(py, {QStringLiteral("-c"), QString::fromLatin1(kDecoder), file, dir});
        if (py.isEmpty() || !process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
#ifdef Q_OS_WIN
            QTest::qSkip("Python with Pillow runs on the build machine only", __FILE__, __LINE__);
#else
            QTest::qFail("python3 with Pillow (python3-pil, see scripts/bootstrap) is needed to decode", __FILE__,
                         __LINE__);
#endif
            return false;
        }
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (process.exitCode() != 0 || lines.size() < 2) {
#ifdef Q_OS_WIN
            QTest::qSkip("no Python with Pillow here", __FILE__, __LINE__);
            return false;
#endif
            QTest::qFail(qPrintable("the decoder failed: " + QString::fromUtf8(process.readAllStandardError())),
                         __FILE__, __LINE__);
            return false;
        }
        out.format = lines[0].section(' ', 1).trimmed();
        out.loop = lines[1].section(' ', 1).trimmed();
        for (int i = 2; i < lines.size(); ++i) {
            out.delays << lines[i].trimmed().toInt();
            out.frames.push_back(testsupport::readImage(QStringLiteral("%1/%2.png").arg(dir).arg(i - 2)));
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
    }

    // Every frame as shown, in order, with its delay, for both formats; the
    // loop flag as chosen; a GIF frame of too many colours reduced closely.
    void decodesToTheFramesShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<bool>("manyColours");
        const QList<int> varied{80, 120, 40};
        QTest::newRow("webp") << "a.webp" << 1 << varied << true << false;
        QTest::newRow("webp zoomed, once") << "b.webp" << 3 << QList<int>{80, 80, 80} << false << false;
        QTest::newRow("gif") << "a.gif" << 1 << varied << true << false;
        QTest::newRow("gif zoomed, once") << "b.gif" << 4 << QList<int>{250, 30, 1000} << false << false;
        QTest::newRow("webp, 1024 colours") << "c.webp" << 2 << varied << true << true;
        QTest::newRow("gif, 1024 colours") << "c.gif" << 2 << varied << true << true;
    }
    void decodesToTheFramesShown()
    {
        QFETCH(QString, name);
        QFETCH(int, zoom);
        QFETCH(QList<int>, delays);
        QFETCH(bool, loop);
        QFETCH(bool, manyColours);
        AnimationExportOptions options;
        options.frames = smallFrames();
        if (manyColours)
            options.frames[1] = gradient();
        options.delaysMs.assign(delays.begin(), delays.end());
        options.zoom = zoom;
        options.loop = loop;
        options.format = *animationFormatFor(name);
        const QString file = m_tmp.filePath(name);
        const AnimationExportReport report = exportAnimation(file, options);
        QVERIFY2(report.ok, qPrintable(report.error));
        const int w = manyColours ? 32 : 5, h = manyColours ? 32 : 5;
        QCOMPARE(report.width, w * zoom);
        QCOMPARE(report.height, h * zoom);
        QCOMPARE(report.frames, 3);
        const bool gif = options.format == AnimationFormat::Gif;
        QCOMPARE(report.quantisedFrames, gif && manyColours ? 1 : 0);
        QCOMPARE(qint64(report.bytes), QFileInfo(file).size());

        Decoded decoded;
        if (!decode(file, decoded))
            return;
        QCOMPARE(decoded.format, gif ? QStringLiteral("GIF") : QStringLiteral("WEBP"));
        // Pillow: 0 is forever; a GIF without the Netscape block plays once,
        // a WebP says so with a count of 1.
        QCOMPARE(decoded.loop, loop ? QStringLiteral("0") : gif ? QStringLiteral("none") : QStringLiteral("1"));
        QCOMPARE(decoded.delays, delays);
        QCOMPARE(int(decoded.frames.size()), 3);
        for (int i = 0; i < 3; ++i) {
            // The median cut works on 5 bits a channel, and a box's average.
            const int tolerance = gif && manyColours && i == 1 ? 8 : 0;
            const QString diff = difference(decoded.frames[i], shown(options.frames[i], w, h, zoom), tolerance);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(diff)));
        }
    }

    // Refused before anything is allocated, and an older file is left as it was.
    void limits_data()
    {
        // clang-format off
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("error");
        QTest::newRow("no frames") << 0 << 4 << 1 << 80 << "the animation has no frames";
        QTest::newRow("zoom 0") << 1 << 4 << 0 << 80 << "the zoom must be 1 to 64, not 0";
        QTest::newRow("zoom 65") << 1 << 4 << 65 << 80 << "the zoom must be 1 to 64, not 65";
        QTest::newRow("delay 5") << 1 << 4 << 1 << 5 << "a frame's delay must be 10 to 60000 ms, not 5";
        QTest::newRow("wider than WebP") << 1 << 2048 << 8 << 80
                                         << "at zoom 8 the animation would be 16384 x 16384 pixels; a side may be at most 16383";
        QTest::newRow("too many pixels") << 40 << 512 << 8 << 80
                                         << "at zoom 8 the animation's 40 frames of 4096 x 4096 pixels are too large to export";
        // clang-format on
    }
    void limits()
    {
        QFETCH(int, frames);
        QFETCH(int, side);
        QFETCH(int, zoom);
        QFETCH(int, delay);
        QFETCH(QString, error);
        for (const char *name : {"old.webp", "old.gif"}) {
            const QString file = m_tmp.filePath(QString::fromLatin1(name));
            testsupport::writeText(file, "older");
            AnimationExportOptions options;
            options.format = *animationFormatFor(file);
            // One image shared by every frame's copy: the test itself stays small.
            const Image frame = testsupport::solid(side, side, {1, 2, 3, 255});
            options.frames.assign(std::size_t(frames), frame);
            options.delaysMs.assign(std::size_t(frames), delay);
            options.zoom = zoom;
            const AnimationExportReport report = exportAnimation(file, options);
            QVERIFY(!report.ok);
            QCOMPARE(report.error, error);
            QCOMPARE(testsupport::readBytes(file), QByteArray("older"));
        }
    }

    // A file the system will not let grow past 1000 bytes (a real limit in a
    // child): the export says why, and the older file stays as it was.
    void writeFaultKeepsTheOldFile()
    {
#ifndef Q_OS_UNIX
        QSKIP("the file size limit is POSIX's");
#else
        for (const char *name : {"limited.webp", "limited.gif"}) {
            const QString file = m_tmp.filePath(QString::fromLatin1(name));
            testsupport::writeText(file, "older");
            const childprocess::Result result = childprocess::run(
                [&] {
                    AnimationExportOptions options;
                    options.format = *animationFormatFor(file);
                    // Noise, which no encoder squeezes under the limit.
                    std::mt19937 random(1);
                    Image noise(64, 64, 4);
                    for (std::uint8_t &byte : noise.data)
                        byte = std::uint8_t(random() | 0x80); // opaque
                    options.frames = {noise, noise};
                    options.frames[1].data[3] = 0;
                    options.delaysMs = {80, 80};
                    const AnimationExportReport report = exportAnimation(file, options);
                    return report.ok ? QByteArray("written") : report.error.toUtf8();
                },
                1000);
            QVERIFY(result.finished);
            QCOMPARE(result.report, QByteArray("File too large"));
            QCOMPARE(testsupport::readBytes(file), QByteArray("older"));
            QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral(".*limited*")}, QDir::Files | QDir::Hidden),
                     QStringList());
        }
#endif
    }

    // Frames are read only while the ones read so far fit: a big first frame
    // at a high zoom stops the reading before the next file is opened.
    void readingStopsAtTheLimit()
    {
        const QString big = m_tmp.filePath(QStringLiteral("big.png"));
        testsupport::writeImage(big, testsupport::solid(2048, 2048, {1, 2, 3})); // RGB: arrives as RGBA
        const QString missing = m_tmp.filePath(QStringLiteral("missing.png"));
        std::vector<Image> frames;
        QString error, unreadable;
        QVERIFY(!readAnimationFrames({big, missing}, 8, frames, error, unreadable));
        QCOMPARE(error,
                 QStringLiteral("at zoom 8 the animation would be 16384 x 16384 pixels; a side may be at most 16383"));
        QCOMPARE(unreadable, QString());
        QVERIFY(frames.empty());
        QVERIFY(!readAnimationFrames({big, missing}, 1, frames, error, unreadable));
        QCOMPARE(unreadable, missing);
        QVERIFY(readAnimationFrames({big}, 1, frames, error, unreadable));
        QCOMPARE(int(frames.size()), 1);
        QCOMPARE(frames[0].channels, 4);
    }

    // A frame is exported as the preview shows it: an RGB file's colour key
    // is transparent.
    void colourKeyIsTransparent()
    {
        std::vector<Image> frames;
        QString error, unreadable;
        QVERIFY2(readAnimationFrames({QStringLiteral(MQ_FIXTURES_DIR "/keyed/rgb8.png")}, 1, frames, error, unreadable),
                 qPrintable(error));
        QCOMPARE(int(frames.size()), 1);
        const Image &f = frames[0];
        QCOMPARE(f.channels, 4);
        QCOMPARE(f.width, 3);
        const std::uint8_t *key = f.pixel(0, 0), *paint = f.pixel(1, 0);
        QCOMPARE(int(key[3]), 0);
        QCOMPARE((std::vector<int>{paint[0], paint[1], paint[2], paint[3]}), (std::vector<int>{1, 2, 3, 255}));
    }

    // The command: the animation's frames from the roots, in table order,
    // the format by the extension, --delay and --zoom, and its faults.
    void command_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("webp") << QStringList{"--animation", "Walk", "-o", "OUT/walk.webp", "--zoom", "2"} << 0
                              << "wrote OUT/walk.webp: 3 frames, 10x10, 80 ms a frame";
        QTest::newRow("gif, delay") << QStringList{"--animation=Walk", "--delay", "120", "-o", "OUT/walk.GIF", "--once"}
                                    << 0 << "wrote OUT/walk.GIF: 3 frames, 5x5, 120 ms a frame";
        QTest::newRow("other extension") << QStringList{"--animation", "Walk", "-o", "OUT/walk.png"} << 2
                                         << "'OUT/walk.png' ends in neither .webp nor .gif";
        QTest::newRow("delay out of range") << QStringList{"--animation", "Walk", "-o", "OUT/w.gif", "--delay", "9"} << 2
                                            << "'--delay' needs a whole number of milliseconds from 10 to 60000, not '9'";
        QTest::newRow("zoom out of range") << QStringList{"--animation", "Walk", "-o", "OUT/w.gif", "--zoom", "x"} << 2
                                           << "'--zoom' needs a whole number from 1 to 64, not 'x'";
        QTest::newRow("no animation") << QStringList{"-o", "OUT/w.gif"} << 2 << "no animation given (--animation NAME)";
        QTest::newRow("unknown animation") << QStringList{"--animation", "Run", "-o", "OUT/w.gif"} << 1
                                           << "the roots have no animation 'Run'";
        QTest::newRow("unwritable") << QStringList{"--animation", "Walk", "-o", "OUT/missing/w.gif"} << 1
                                    << "OUT/missing/w.gif: cannot be written (";
        // clang-format on
    }
    void command()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, said);
        const QString base = m_tmp.filePath(QStringLiteral("dump"));
        if (!QFileInfo::exists(base)) {
            // Walk's frames, with Jump's between them in the table.
            const std::vector<Image> frames = smallFrames();
            QList<Row> rows;
            for (int i = 0; i < 3; ++i) {
                rows << Row{QStringLiteral("Hero/Walk/%1.png").arg(i)}
                     << Row{QStringLiteral("Hero/Jump/%1.png").arg(i)};
                testsupport::writeImage(QStringLiteral("%1/Hero/Walk/%2.png").arg(base).arg(i), frames[i]);
                testsupport::writeImage(QStringLiteral("%1/Hero/Jump/%2.png").arg(base).arg(i),
                                        testsupport::solid(2, 2, {9, 9, 9, 255}));
            }
            testsupport::writeSpriteInfo(base + "/Hero", rows);
        }
        testsupport::resetModel();
        const QString out = m_tmp.path();
        for (QString &a : args)
            a.replace("OUT", out);
        said.replace("OUT", out);
        said = QDir::toNativeSeparators(said);
        const testsupport::Run run = testsupport::run(kExportAnimationCommand.run, args << base + "/Hero");
        QCOMPARE(run.status, status);
        MQ_VERIFY_CONTAINS(run.err, said);
        QCOMPARE(run.out, QString());
        if (status != 0)
            return;
        const QString file = args[args.indexOf("-o") + 1];
        Decoded decoded;
        if (!decode(file, decoded))
            return;
        const int zoom = args.contains("--zoom") ? args[args.indexOf("--zoom") + 1].toInt() : 1;
        const int delay = args.contains("--delay") ? args[args.indexOf("--delay") + 1].toInt() : 80;
        QCOMPARE(decoded.delays, (QList<int>{delay, delay, delay}));
        QCOMPARE(decoded.loop, args.contains("--once") ? QStringLiteral("none") : QStringLiteral("0"));
        const std::vector<Image> frames = smallFrames();
        for (int i = 0; i < 3; ++i) {
            const QString diff = difference(decoded.frames[std::size_t(i)], shown(frames[std::size_t(i)], 5, 5, zoom),
                                            0);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(diff)));
        }
    }
};

QTEST_GUILESS_MAIN(TestAnimationExport)
#include "tst_animationexport.moc"

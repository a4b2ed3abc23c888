// The atlas packer on small fixtures.
#include "packer.h"
#include "encodequeue.h"
#include "inputfiles.h"
#include "inputstamps.h"
#include "packmanifest.h"
#include "childprocess.h"
#include "fuseimage.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace mq;

using testsupport::Row;

namespace {

// A w x h image whose every pixel differs: (x, y) holds (10 + x, 100 + y, 7 * x + y, 200 + x + y) in
// the first `channels` of those samples.
mq::Image pattern(int w, int h, int channels)
{
    mq::Image img(w, h, channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v[4] = {10 + x, 100 + y, 7 * x + y, 200 + x + y};
            for (int c = 0; c < channels; ++c)
                img.row(y)[x * channels + c] = std::uint8_t(v[c]);
        }
    return img;
}

QByteArray px(const mq::Image &img, int x, int y)
{
    return QByteArray(reinterpret_cast<const char *>(img.pixel(x, y)), img.channels);
}

QByteArray rgba(int r, int g, int b, int a)
{
    const char v[4] = {char(r), char(g), char(b), char(a)};
    return QByteArray(v, 4);
}

} // namespace

class TestPacker : public QObject {
    Q_OBJECT

    QTemporaryDir *m_tmp = nullptr;
    QString m_base, m_root, m_out;
    QList<std::tuple<QString, int, int>> m_written;

    // Writes the root's metadata, loads it and builds the table, as packing does.
    void load(const QList<Row> &rows)
    {
        testsupport::writeSpriteInfo(m_root, rows);
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_root)});
        QVERIFY2(spriteHandler::loadProblems.isEmpty(), qPrintable(spriteHandler::loadProblems.join('\n')));
        spriteHandler::loadAnimations(QString());
    }
    QString sprite(const QString &rel) const { return m_base + "/" + rel; }
    // A full pack of the one atlas into a fresh folder, to compare with: it
    // copies no run. Returns the folder, or nothing when it did not pack so.
    QString fullPackBeside(const mq::PackOptions &o) const
    {
        const QString fresh = m_tmp->path() + "/fresh";
        mq::PackOptions full = o;
        full.outputDir = fresh;
        full.full = true;
        const mq::PackReport report = QDir().mkpath(fresh) ? mq::packAtlases(full) : mq::PackReport();
        return report.atlases.size() == 1 && report.atlases[0].runsCopied == 0 ? fresh : QString();
    }
    QString atlas(const QString &category) const { return m_out + "/" + category + ".png"; }
    QStringList outFiles() const
    {
        return QDir(m_out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
#ifdef Q_OS_LINUX
    // Rewrites file in place with img, stored, which must be as long as the
    // file, and sets its modification time back to the nanosecond, as cp -p,
    // rsync -t or touch -r leave a repaint.
    void repaintKeepingSizeAndTime(const QString &file, const mq::Image &img)
    {
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
        mq::EncodeOptions stored;
        stored.level = 0;
        std::vector<std::uint8_t> png;
        QVERIFY(mq::encodePng(img, png, stored));
        QCOMPARE(qint64(png.size()), qint64(before.st_size));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(reinterpret_cast<const char *>(png.data()), qint64(png.size())), qint64(png.size()));
        f.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
#endif
    // The categories packAtlases wrote, in order.
    static QStringList written(const mq::PackReport &report)
    {
        QStringList wrote;
        for (const mq::PackedAtlas &a : report.atlases)
            if (a.outcome == mq::AtlasOutcome::Written)
                wrote << a.category;
        return wrote;
    }
    // Every atlas in m_out is byte for byte what a full pack of the same rows writes.
    void compareWithFullPack(const QStringList &categories)
    {
        const QString fresh = m_tmp->path() + "/fresh";
        QDir(fresh).removeRecursively();
        QVERIFY(QDir().mkpath(fresh));
        mq::PackOptions o;
        o.outputDir = fresh;
        o.full = true;
        mq::packAtlases(o);
        for (const QString &c : categories)
            QVERIFY2(testsupport::readBytes(atlas(c)) == testsupport::readBytes(fresh + "/" + c + ".png"),
                     qPrintable(c));
    }

private slots:
    void init()
    {
        testsupport::resetModel();
        spriteHandler::packInParallel = true;
        m_tmp = new QTemporaryDir;
        QVERIFY(m_tmp->isValid());
        m_base = m_tmp->path() + "/dump";
        m_root = m_base + "/Root";
        m_out = m_tmp->path() + "/out";
        QVERIFY(QDir().mkpath(m_out));
        m_written.clear();
        spriteHandler::atlasWritten = [this](const QString &c, int w, int h) { m_written.append({c, w, h}); };
    }
    void cleanup()
    {
        spriteHandler::atlasWritten = nullptr;
        spriteHandler::packInParallel = true;
        mq::failNextWriteAfterBytes(-1);
        delete m_tmp;
        m_tmp = nullptr;
        testsupport::resetModel();
    }

    void sizeRule_data()
    {
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("sy");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("flipped");
        QTest::addColumn<int>("atlasW");
        QTest::addColumn<int>("atlasH");
        // Extents are sx + w (flipped: sx + h) across and sy + h (flipped: sy + w) up.
        QTest::newRow("2048 x 1024 exactly") << 2046 << 1022 << 2 << 2 << false << 2048 << 1024;
        QTest::newRow("1024 gives 1024") << 1023 << 0 << 1 << 1024 << false << 1024 << 1024;
        QTest::newRow("1025 gives 1024") << 1024 << 1024 << 1 << 1 << false << 1024 << 1024;
        QTest::newRow("2049 gives 2048") << 2048 << 2 << 1 << 1 << false << 2048 << 2;
        QTest::newRow("2050 gives 4096") << 2049 << 1 << 1 << 1 << false << 4096 << 1;
        QTest::newRow("2 gives 1") << 0 << 0 << 2 << 2 << false << 1 << 1;
        QTest::newRow("flipped swaps the extents") << 0 << 0 << 10 << 3 << true << 2 << 16;
        QTest::newRow("negative position") << -5 << -5 << 9 << 9 << false << 4 << 4;
    }
    void sizeRule()
    {
        QFETCH(int, sx);
        QFETCH(int, sy);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, flipped);
        QFETCH(int, atlasW);
        QFETCH(int, atlasH);
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(w, h, {1, 2, 3, 255}));
        Row r{"Root/a/s.png", "Knight", sx, sy, 0, 0, w, h, flipped};
        load({r});
        QVERIFY(spriteHandler::packSprites(m_out));
        QVERIFY2(spriteHandler::packProblems.isEmpty(), qPrintable(spriteHandler::packProblems.join('\n')));
        const mq::Image img = testsupport::readImage(atlas("Knight"));
        QCOMPARE(img.width, atlasW);
        QCOMPARE(img.height, atlasH);
        QCOMPARE(img.channels, 4);
        QCOMPARE(m_written.size(), 1);
        QCOMPARE(m_written[0], std::make_tuple(QStringLiteral("Knight"), atlasW, atlasH));
    }

    // A flipped W = 3, H = 2 sprite becomes a 2 x 3 block: the reflection about the anti-diagonal.
    void flippedSprite()
    {
        // The sprite's region sits inside a larger file (xr = 1, yr = 1), so a wrong region shows too.
        const mq::Image file = pattern(5, 4, 4);
        testsupport::writeImage(sprite("Root/a/f.png"), file);
        testsupport::writeImage(sprite("Root/a/dot.png"), testsupport::solid(1, 1, {9, 9, 9, 255}));
        load({Row{"Root/a/f.png", "A", 1, 1, 1, 1, 3, 2, true}, Row{"Root/a/dot.png", "A", 8, 8, 0, 0, 1, 1}});
        QVERIFY(spriteHandler::packSprites(m_out));
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(img.width, 8);
        QCOMPARE(img.height, 8);
        // The cut-out is the file's columns 1..3, rows 1..2 (top = 4 - 1 - 2).
        const mq::Image cutOut = mq::cut(file, 1, 1, 3, 2);
        // Block at x = 1, y = 8 - 1 - 3 = 4; 2 wide, 3 high.
        QCOMPARE(px(img, 1, 4), px(cutOut, 2, 1)); // top-left: the cut-out's bottom-right
        QCOMPARE(px(img, 1, 6), px(cutOut, 0, 1)); // bottom-left: the cut-out's bottom-left
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                QCOMPARE(px(img, 1 + c, 4 + r), px(cutOut, 3 - 1 - r, 2 - 1 - c));
        // Nothing around it.
        int opaque = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                opaque += img.pixel(x, y)[3] != 0;
        QCOMPARE(opaque, 6);
    }

    // Any position, clipping and pixel layout gives what cutting, converting,
    // reflecting and pasting the whole sprite gives.
    void placementMatchesCutAndPaste_data()
    {
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("sy");
        QTest::addColumn<int>("xr");
        QTest::addColumn<int>("yr");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("flipped");
        QTest::addColumn<int>("channels");
        for (bool flipped : {false, true}) {
            const char *f = flipped ? "flipped" : "upright";
            QTest::addRow("%s inside", f) << 2 << 1 << 1 << 0 << 4 << 3 << flipped << 4;
            QTest::addRow("%s at the very top", f) << 0 << 8 - (flipped ? 4 : 3) << 0 << 0 << 4 << 3 << flipped << 4;
            QTest::addRow("%s past the left and bottom", f) << -2 << -2 << 0 << 1 << 5 << 4 << flipped << 4;
            // An extent of 9 still gives 8: the outermost column and row are dropped.
            QTest::addRow("%s past the right and top", f)
                << 9 - (flipped ? 4 : 5) << 9 - (flipped ? 5 : 4) << 1 << 1 << 5 << 4 << flipped << 4;
            QTest::addRow("%s region past the file's edge", f) << 1 << 1 << 3 << 2 << 5 << 4 << flipped << 4;
            QTest::addRow("%s region below the file", f) << 1 << 1 << 0 << -2 << 3 << 3 << flipped << 4;
            QTest::addRow("%s rgb", f) << 1 << 2 << 1 << 1 << 4 << 3 << flipped << 3;
            QTest::addRow("%s grey+alpha", f) << 1 << 2 << 1 << 1 << 4 << 3 << flipped << 2;
            QTest::addRow("%s grey", f) << 1 << 2 << 1 << 1 << 4 << 3 << flipped << 1;
            QTest::addRow("%s rgb clipped", f) << -1 << 5 << 0 << 0 << 4 << 3 << flipped << 3;
        }
    }
    void placementMatchesCutAndPaste()
    {
        QFETCH(int, sx);
        QFETCH(int, sy);
        QFETCH(int, xr);
        QFETCH(int, yr);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, flipped);
        QFETCH(int, channels);
        const mq::Image file = pattern(6, 5, channels);
        testsupport::writeImage(sprite("Root/a/s.png"), file);
        // Fixes the atlas at 8 x 8 and lies outside it.
        testsupport::writeImage(sprite("Root/a/dot.png"), testsupport::solid(1, 1, {9, 9, 9, 255}));
        load({Row{"Root/a/s.png", "A", sx, sy, xr, yr, w, h, flipped}, Row{"Root/a/dot.png", "A", 8, 8, 0, 0, 1, 1}});
        QVERIFY(spriteHandler::packSprites(m_out));
        QVERIFY2(spriteHandler::packProblems.isEmpty(), qPrintable(spriteHandler::packProblems.join('\n')));

        mq::Image expected = mq::canvas(8, 8);
        mq::Image block = mq::toRgba(mq::cut(file, xr, file.height - yr - h, w, h));
        if (flipped)
            block = mq::reflectAntiDiagonal(block);
        mq::paste(expected, block, sx, 8 - sy - block.height);
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(img.width, 8);
        QCOMPARE(img.height, 8);
        QCOMPARE(img.channels, 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                QVERIFY2(px(img, x, y) == px(expected, x, y),
                         qPrintable(QStringLiteral("pixel %1,%2: %3 instead of %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(QString::fromLatin1(px(img, x, y).toHex(' ')),
                                             QString::fromLatin1(px(expected, x, y).toHex(' ')))));
    }

    void conversionToRgba()
    {
        testsupport::writeImage(sprite("Root/a/rgb.png"), testsupport::solid(2, 2, {10, 20, 30}));
        testsupport::writeImage(sprite("Root/a/ga.png"), testsupport::solid(2, 2, {77, 128}));
        // A 2 x 2 RGBA file read as a 4 x 2 region: its right half lies past the file's edge.
        testsupport::writeImage(sprite("Root/a/rgba.png"), testsupport::solid(2, 2, {1, 2, 3, 4}));
        load({Row{"Root/a/rgb.png", "A", 0, 6, 0, 0, 2, 2}, Row{"Root/a/ga.png", "A", 2, 6, 0, 0, 2, 2},
              Row{"Root/a/rgba.png", "A", 4, 6, 0, 0, 4, 2}});
        QVERIFY(spriteHandler::packSprites(m_out));
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(img.width, 8);
        QCOMPARE(img.height, 8);
        QCOMPARE(px(img, 1, 1), rgba(10, 20, 30, 255));
        QCOMPARE(px(img, 3, 0), rgba(77, 77, 77, 128));
        QCOMPARE(px(img, 5, 1), rgba(1, 2, 3, 4));
        QCOMPARE(px(img, 6, 1), rgba(0, 0, 0, 0));
        QCOMPARE(px(img, 7, 0), rgba(0, 0, 0, 0));
    }

    // A grey or RGB file whose tRNS chunk names a colour key: that colour is
    // transparent in the atlas, compared on the stored samples (all 16 bits,
    // unscaled grey). Fingerprints still see the file's own layout.
    void colourKeyIsTransparent()
    {
        QVERIFY(QDir().mkpath(sprite("Root/k")));
        for (const char *f : {"grey8", "rgb8", "rgb16", "grey2"})
            QVERIFY(QFile::copy(QStringLiteral(MQ_FIXTURES_DIR "/keyed/%1.png").arg(f),
                                sprite(QStringLiteral("Root/k/%1.png").arg(f))));
        load({Row{"Root/k/grey8.png", "A", 0, 3, 0, 0, 3, 1}, Row{"Root/k/rgb8.png", "A", 0, 2, 0, 0, 3, 1},
              Row{"Root/k/rgb16.png", "A", 0, 1, 0, 0, 2, 1}, Row{"Root/k/grey2.png", "A", 0, 0, 0, 0, 4, 1}});
        QVERIFY(spriteHandler::packSprites(m_out));
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(img.width, 4);
        QCOMPARE(img.height, 4);
        QCOMPARE(px(img, 0, 0), rgba(0, 0, 0, 255));
        QCOMPARE(px(img, 1, 0), rgba(128, 128, 128, 255));
        QCOMPARE(px(img, 2, 0), rgba(255, 255, 255, 0));
        QCOMPARE(px(img, 0, 1), rgba(10, 20, 30, 0));
        QCOMPARE(px(img, 1, 1), rgba(1, 2, 3, 255));
        QCOMPARE(px(img, 2, 1), rgba(10, 20, 30, 0));
        QCOMPARE(px(img, 0, 2), rgba(10, 20, 30, 0));
        QCOMPARE(px(img, 1, 2), rgba(10, 20, 30, 255)); // same high bytes, not the key
        QCOMPARE(px(img, 1, 3), rgba(85, 85, 85, 255));
        QCOMPARE(px(img, 3, 3), rgba(255, 255, 255, 0));

        mq::Image own;
        QVERIFY(mq::readRegion(sprite("Root/k/grey8.png"), 0, 0, 3, 1, own));
        QCOMPARE(own.channels, 1);
        QVERIFY(mq::readRegion(sprite("Root/k/rgb16.png"), 0, 0, 2, 1, own));
        QCOMPARE(own.channels, 3);
    }

    // Placing replaces pixels outright: a later sprite's transparent pixels erase an earlier one.
    void laterRowsOverwrite()
    {
        testsupport::writeImage(sprite("Root/a/red.png"), testsupport::solid(4, 4, {255, 0, 0, 255}));
        testsupport::writeImage(sprite("Root/a/clear.png"), testsupport::solid(2, 2, {0, 0, 0, 0}));
        testsupport::writeImage(sprite("Root/a/half.png"), testsupport::solid(2, 2, {0, 255, 0, 100}));
        load({Row{"Root/a/red.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/clear.png", "A", 0, 0, 0, 0, 2, 2},
              Row{"Root/a/half.png", "A", 2, 2, 0, 0, 2, 2}, Row{"Root/a/red.png", "A", 8, 8, 0, 0, 1, 1}});
        QVERIFY(spriteHandler::packSprites(m_out));
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(px(img, 0, 7), rgba(0, 0, 0, 0));     // erased
        QCOMPARE(px(img, 1, 6), rgba(0, 0, 0, 0));     // erased
        QCOMPARE(px(img, 2, 7), rgba(255, 0, 0, 255)); // untouched red
        QCOMPARE(px(img, 2, 5), rgba(0, 255, 0, 100)); // replaced, not blended
        QCOMPARE(px(img, 0, 3), rgba(0, 0, 0, 0));     // never covered
    }

    void disabledCategoriesAreLeftAlone()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        testsupport::writeText(atlas("B"), "old atlas, not a PNG");
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/s.png", "B", 0, 0, 0, 0, 4, 4},
              Row{"Root/a/s.png", "C", 0, 0, 0, 0, 4, 4}});
        spriteHandler::categories["B"] = false;
        spriteHandler::categories["C"] = false;
        spriteHandler::loadAnimations(QString());
        QVERIFY(spriteHandler::packSprites(m_out));
        QCOMPARE(outFiles(), QStringList({"A.png", "B.png"}));
        QCOMPARE(testsupport::readBytes(atlas("B")), QByteArray("old atlas, not a PNG"));
        QCOMPARE(m_written.size(), 1);
    }

    // Categories are packed in map order and packing stops at the first atlas
    // that cannot be written: earlier ones stay, later ones are not written.
    void stopsAtFirstFailedWrite_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::newRow("one thread") << false;
        QTest::newRow("two threads") << true;
    }
    void stopsAtFirstFailedWrite()
    {
        QFETCH(bool, parallel);
        spriteHandler::packInParallel = parallel;
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        QList<Row> rows;
        for (const char *c : {"C1", "C2", "C3", "C4"})
            rows << Row{"Root/a/s.png", c, 0, 0, 0, 0, 4, 4};
        load(rows);
        QVERIFY(QDir().mkpath(atlas("C2"))); // a folder where the file should go
        QVERIFY(!spriteHandler::packSprites(m_out));
        QVERIFY(QFile::exists(atlas("C1")));
        QVERIFY(QFileInfo(atlas("C2")).isDir());
        QVERIFY(!QFile::exists(atlas("C3")));
        QVERIFY(!QFile::exists(atlas("C4")));
        QCOMPARE(m_written.size(), 1);
        QCOMPARE(spriteHandler::packProblems.size(), 1);
        MQ_VERIFY_CONTAINS(spriteHandler::packProblems[0], atlas("C2"));
    }

    // An interrupted write keeps the file that was there.
    void failedWriteKeepsOldFile()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/s.png", "B", 0, 0, 0, 0, 4, 4}});
        testsupport::writeText(atlas("A"), "previous A");
        mq::failNextWriteAfterBytes(10);
        QVERIFY(!spriteHandler::packSprites(m_out));
        QCOMPARE(testsupport::readBytes(atlas("A")), QByteArray("previous A"));
        QVERIFY(!QFile::exists(atlas("B")));
        QCOMPARE(outFiles(), QStringList({"A.png"}));
    }

    void missingOutputFolder()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}});
        QVERIFY(!spriteHandler::packSprites(m_out + "/nowhere"));
        QVERIFY(!QFile::exists(m_out + "/nowhere"));
        QCOMPARE(spriteHandler::packProblems.size(), 1);
    }

    // Categories that cannot give an atlas are skipped with a problem naming
    // them; the others are packed and the result is still true.
    void refusedCategories_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("w");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty name") << "" << 0 << 4 << "file name";
        QTest::newRow("dot") << "." << 0 << 4 << "file name";
        QTest::newRow("dot dot") << ".." << 0 << 4 << "file name";
        QTest::newRow("slash") << "../escape" << 0 << 4 << "file name";
        QTest::newRow("backslash") << "a\\b" << 0 << 4 << "file name";
        QTest::newRow("extent 1") << "Tiny" << 0 << 1 << "too little";
        QTest::newRow("side above 16384") << "Huge" << 16384 << 4 << "beyond";
        QTest::newRow("overflowing position") << "Far" << 2147483647 << 4 << "beyond";
    }
    void refusedCategories()
    {
        QFETCH(QString, category);
        QFETCH(int, sx);
        QFETCH(int, w);
        QFETCH(QString, why);
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "First", 0, 0, 0, 0, 4, 4}, Row{"Root/a/s.png", category, sx, 0, 0, 0, w, w},
              Row{"Root/a/s.png", "Last", 0, 0, 0, 0, 4, 4}});
        QVERIFY(spriteHandler::packSprites(m_out));
        QCOMPARE(outFiles(), QStringList({"First.png", "Last.png"}));
        QCOMPARE(QDir(m_tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"dump", "out"}));
        QCOMPARE(spriteHandler::packProblems.size(), 1);
        const QString problem = spriteHandler::packProblems[0];
        QVERIFY2(problem.contains("\"" + category + "\"") && problem.contains(why), qPrintable(problem));
    }

    // An enabled category without loaded rows (remembered, no longer in the
    // metadata) writes nothing and is no problem to report.
    void categoryWithoutRows()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}});
        spriteHandler::categories["Ghost"] = true;
        QVERIFY(spriteHandler::packSprites(m_out));
        QCOMPARE(outFiles(), QStringList({"A.png"}));
        QVERIFY(spriteHandler::packProblems.isEmpty());
    }

    // A sprite file that cannot be read leaves its place transparent, the
    // rest is packed, and the problem names the file.
    void unreadableSprites()
    {
        testsupport::writeImage(sprite("Root/a/ok.png"), testsupport::solid(2, 2, {5, 6, 7, 255}));
        testsupport::writeText(sprite("Root/a/junk.png"), "this is no PNG");
        load({Row{"Root/a/missing.png", "A", 0, 0, 0, 0, 2, 2}, Row{"Root/a/junk.png", "A", 2, 0, 0, 0, 2, 2},
              Row{"Root/a/ok.png", "A", 4, 0, 0, 0, 2, 2}, Row{"Root/a/missing.png", "A", 6, 6, 0, 0, 2, 2}});
        QVERIFY(spriteHandler::packSprites(m_out));
        const mq::Image img = testsupport::readImage(atlas("A"));
        QCOMPARE(px(img, 0, 7), rgba(0, 0, 0, 0));
        QCOMPARE(px(img, 2, 7), rgba(0, 0, 0, 0));
        QCOMPARE(px(img, 4, 7), rgba(5, 6, 7, 255));
        QCOMPARE(spriteHandler::packProblems.size(), 2); // one line per file
        MQ_VERIFY_CONTAINS(spriteHandler::packProblems[0], sprite("Root/a/missing.png"));
        MQ_VERIFY_CONTAINS(spriteHandler::packProblems[1], sprite("Root/a/junk.png"));
    }

    // Problems come in category order, whichever thread wrote the atlases,
    // and the files are the same byte for byte.
    void secondThreadChangesNothing()
    {
        testsupport::writeImage(sprite("Root/a/p.png"), pattern(20, 12, 4));
        testsupport::writeImage(sprite("Root/a/q.png"), pattern(9, 9, 3));
        QList<Row> rows;
        for (int c = 0; c < 5; ++c) {
            const QString cat = QStringLiteral("C%1").arg(c);
            rows << Row{"Root/a/p.png", cat, c, 3, 1, 1, 18, 10, c % 2 == 0}
                 << Row{"Root/a/q.png", cat, 20 + c, 30, 0, 0, 9, 9, c % 3 == 0}
                 << Row{"Root/a/gone" + QString::number(c) + ".png", cat, 0, 0, 0, 0, 3, 3};
        }
        rows << Row{"Root/a/p.png", "", 0, 0, 0, 0, 4, 4};
        rows.insert(3, Row{"Root/a/p.png", "a/b", 0, 0, 0, 0, 4, 4});
        load(rows);
        QList<QByteArray> files[2];
        QStringList problems[2];
        for (int parallel = 0; parallel < 2; ++parallel) {
            spriteHandler::packInParallel = parallel;
            QVERIFY(spriteHandler::packSprites(m_out));
            problems[parallel] = spriteHandler::packProblems;
            for (int c = 0; c < 5; ++c)
                files[parallel] << testsupport::readBytes(atlas(QStringLiteral("C%1").arg(c)));
            QDir(m_out).removeRecursively();
            QDir().mkpath(m_out);
        }
        QCOMPARE(files[1], files[0]);
        QCOMPARE(problems[1], problems[0]);
        QCOMPARE(problems[0].size(), 7);
        MQ_VERIFY_CONTAINS(problems[0][0], "gone0");
        MQ_VERIFY_CONTAINS(problems[0][1], "\"a/b\"");
        MQ_VERIFY_CONTAINS(problems[0][2], "gone1");
        MQ_VERIFY_CONTAINS(problems[0][6], "\"\"");
        QCOMPARE(m_written.size(), 10);
        QCOMPARE(std::get<0>(m_written[4]), QStringLiteral("C4"));
    }

    // Canvases and encoder buffers are kept from one atlas to the next, in
    // other shapes and sizes (the 1024 x 1024 ones are big enough for
    // memory of their own): each atlas is still exactly what a pack of its
    // category alone gives.
    void reusedBuffersStartClear()
    {
        testsupport::writeImage(sprite("Root/a/big.png"), pattern(1000, 700, 4));
        testsupport::writeImage(sprite("Root/a/small.png"), pattern(6, 5, 4));
        const QStringList cats = {"A", "B", "C", "D", "E"};
        // clang-format off
        load({Row{"Root/a/big.png", "A", 0, 0, 0, 0, 1000, 700},
              Row{"Root/a/small.png", "B", 0, 0, 0, 0, 6, 5},
              Row{"Root/a/small.png", "C", 1018, 1019, 0, 0, 6, 5},
              Row{"Root/a/big.png", "D", 20, 300, 10, 10, 600, 500, true},
              Row{"Root/a/small.png", "E", 3, 2, 1, 1, 4, 3}});
        // clang-format on
        for (int parallel = 0; parallel < 2; ++parallel) {
            spriteHandler::packInParallel = parallel;
            QVERIFY(spriteHandler::packSprites(m_out));
            QMap<QString, QByteArray> together;
            for (const QString &c : cats)
                together[c] = testsupport::readBytes(atlas(c));
            for (const QString &only : cats) {
                QDir(m_out).removeRecursively();
                QDir().mkpath(m_out);
                for (const QString &c : cats)
                    spriteHandler::categories[c] = c == only;
                spriteHandler::loadAnimations(QString());
                QVERIFY(spriteHandler::packSprites(m_out));
                QVERIFY2(testsupport::readBytes(atlas(only)) == together[only], qPrintable(only));
            }
            for (const QString &c : cats)
                spriteHandler::categories[c] = true;
            spriteHandler::loadAnimations(QString());
        }
    }

    // A slot that grows for a larger atlas gets untouched memory: nothing of
    // the smaller canvas before it is carried over (the kernel would have to
    // hand out and clear those pages first), whether that one was painted.
    void grownCanvasIsUntouched_data()
    {
        QTest::addColumn<bool>("painted");
        QTest::newRow("painted") << true;
        QTest::newRow("never painted") << false;
    }
    void grownCanvasIsUntouched()
    {
#ifdef Q_OS_LINUX
        QFETCH(bool, painted);
        mq::packing::Slot slot;
        slot.shape(1024, 1024); // 4 MiB: memory of its own
        if (painted) {
            std::memset(slot.canvas.row(7), 0x5a, slot.canvas.stride());
            slot.rowInUse[7] = 1;
            slot.clear();
        }
        slot.shape(2048, 1536);
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        auto *const start = slot.canvas.data.data();
        auto *const from = reinterpret_cast<std::uint8_t *>(reinterpret_cast<std::uintptr_t>(start) & ~(page - 1));
        const std::size_t span = std::size_t(start + slot.canvas.data.size() - from);
        std::vector<unsigned char> resident((span + page - 1) / page);
        QCOMPARE(mincore(from, span, resident.data()), 0);
        std::size_t touched = 0;
        for (unsigned char r : resident)
            touched += r & 1;
        // The old canvas alone was 1,024 pages of 4 KiB.
        QVERIFY2(touched * page < (std::size_t(1) << 20), qPrintable(QString::number(touched * page)));
        for (int r = 0; r < slot.canvas.height; r += 97)
            QVERIFY(std::all_of(slot.canvas.row(r), slot.canvas.row(r) + slot.canvas.stride(),
                                [](std::uint8_t b) { return b == 0; }));
#else
        QSKIP("page residency is read with mincore, on Linux");
#endif
    }

    // An incremental pack skips an atlas only when its rows, every input
    // file, the settings and the atlas file itself are what the manifest
    // says; whatever it writes, its files are byte for byte a full pack's.
    void incrementalMatchesFullPack_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("written"); // the categories repacked, the rest unchanged
        QTest::newRow("nothing") << "nothing" << QStringList();
        QTest::newRow("sprite repainted") << "repaint" << QStringList({"B"});
        QTest::newRow("sprite repainted, same size and time") << "repaint in place" << QStringList({"B"});
        QTest::newRow("shared sprite repainted") << "repaint shared" << QStringList({"A", "C"});
        QTest::newRow("sprite file deleted") << "delete sprite" << QStringList({"B"});
        QTest::newRow("row moved") << "move row" << QStringList({"C"});
        QTest::newRow("row deleted") << "delete row" << QStringList({"A"});
        QTest::newRow("rows reordered") << "reorder rows" << QStringList({"A"});
        QTest::newRow("sprite outside the atlas repainted") << "repaint unseen" << QStringList();
        QTest::newRow("smallest setting") << "smallest" << QStringList({"A", "B", "C"});
        QTest::newRow("atlas replaced by hand") << "replace atlas" << QStringList({"B"});
        QTest::newRow("atlas replaced, same size") << "replace atlas same size" << QStringList({"C"});
        QTest::newRow("atlas deleted") << "delete atlas" << QStringList({"A"});
        QTest::newRow("full") << "full" << QStringList({"A", "B", "C"});
        QTest::newRow("stamps file damaged") << "damage stamps" << QStringList();
        // The stamps are trusted: a hash they vouch for is taken unread.
        QTest::newRow("stamp vouches for another hash") << "forge stamp" << QStringList({"B"});
    }
    void incrementalMatchesFullPack()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, written);
        // Stored without compression, so a repainted r.png keeps its length.
        mq::EncodeOptions stored;
        stored.level = 0;
        testsupport::writeImage(sprite("Root/a/p.png"), pattern(20, 12, 4));
        testsupport::writeImage(sprite("Root/a/q.png"), pattern(9, 9, 3));
        QVERIFY(mq::writePng(sprite("Root/a/r.png"), pattern(7, 5, 2), stored));
        testsupport::writeImage(sprite("Root/a/s.png"), pattern(6, 6, 1));
        testsupport::writeImage(sprite("Root/a/far.png"), pattern(3, 3, 4));
        // p is in A and C; far lies left of A's atlas, so it is never read.
        // clang-format off
        QList<Row> rows{Row{"Root/a/p.png", "A", 0, 0, 0, 0, 20, 12}, Row{"Root/a/q.png", "A", 3, 4, 0, 0, 9, 9},
                        Row{"Root/a/far.png", "A", -10, 0, 0, 0, 3, 3}, Row{"Root/a/r.png", "B", 0, 0, 0, 0, 7, 5, true},
                        Row{"Root/a/r.png", "B", 8, 8, 0, 0, 7, 5},     Row{"Root/a/p.png", "C", 1, 1, 1, 1, 18, 10},
                        Row{"Root/a/s.png", "C", 2, 20, 0, 0, 6, 6}};
        // clang-format on
        // Dated to the whole second, which every system's call that sets a
        // time back (Windows' _wutime too) keeps exactly.
        if (change == "repaint in place") {
            const std::filesystem::path path = mq::fsPath(sprite("Root/a/r.png"));
            std::filesystem::last_write_time(
                path, std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(path)));
        }
        load(rows);
        // Every fixture file counts as settled, so their stamps are kept and trusted.
        const qint64 later = mq::fileClockNow() + mq::fileClockSeconds(3600);
        auto packInto = [&](const QString &dir, bool full, mq::AtlasPriority priority) {
            mq::PackOptions o;
            o.outputDir = dir;
            o.full = full;
            o.priority = priority;
            o.stampClock = later;
            return mq::packAtlases(o);
        };
        const mq::PackReport first = packInto(m_out, false, mq::AtlasPriority::Fast);
        QCOMPARE(first.count(mq::AtlasOutcome::Written), 3);
        QVERIFY(QFile::exists(mq::packManifestPath(m_out)));

        mq::AtlasPriority priority = mq::AtlasPriority::Fast;
        bool full = false;
        if (change == "repaint") {
            testsupport::writeImage(sprite("Root/a/r.png"), pattern(8, 5, 2));
        } else if (change == "repaint in place") {
            // Same length, same modification time to the nanosecond: only the
            // change time tells.
            const QString file = sprite("Root/a/r.png");
            const std::filesystem::path path = mq::fsPath(file);
            const auto time = std::filesystem::last_write_time(path);
            mq::FileStamp before, after;
            QVERIFY(mq::stampOf(file, before));
            mq::Image img = pattern(7, 5, 2);
            img.row(2)[3] ^= 0x40;
            std::vector<std::uint8_t> png;
            QVERIFY(mq::encodePng(img, png, stored));
            QCOMPARE(qint64(png.size()), QFileInfo(file).size());
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(reinterpret_cast<const char *>(png.data()), qint64(png.size())), qint64(png.size()));
            f.close();
            std::filesystem::last_write_time(path, time);
            QVERIFY(mq::stampOf(file, after));
            QCOMPARE(after.size, before.size);
            QCOMPARE(after.mtime, before.mtime);
        } else if (change == "repaint shared") {
            testsupport::writeImage(sprite("Root/a/p.png"), pattern(20, 12, 3));
        } else if (change == "delete sprite") {
            QVERIFY(QFile::remove(sprite("Root/a/r.png")));
        } else if (change == "move row") {
            rows[6].sx = 4;
        } else if (change == "delete row") {
            rows.removeAt(1);
        } else if (change == "reorder rows") {
            rows.swapItemsAt(0, 1);
        } else if (change == "repaint unseen") {
            testsupport::writeImage(sprite("Root/a/far.png"), pattern(3, 3, 3));
        } else if (change == "smallest") {
            priority = mq::AtlasPriority::Smallest;
        } else if (change == "replace atlas") {
            testsupport::writeText(atlas("B"), "hand-made");
        } else if (change == "replace atlas same size") {
            QByteArray bytes = testsupport::readBytes(atlas("C"));
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
            testsupport::writeText(atlas("C"), bytes);
        } else if (change == "delete atlas") {
            QVERIFY(QFile::remove(atlas("A")));
        } else if (change == "full") {
            full = true;
        } else if (change == "damage stamps") {
            QByteArray bytes = testsupport::readBytes(mq::inputStampsPath(m_out));
            QVERIFY(bytes.size() > 40);
            bytes[30] = char(bytes[30] ^ 1);
            testsupport::writeText(mq::inputStampsPath(m_out), bytes);
        } else if (change == "forge stamp") {
            QString fault;
            mq::InputStamps stamps = mq::readInputStamps(m_out, &fault);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            mq::FileStamp stamp;
            QVERIFY(mq::stampOf(sprite("Root/a/r.png"), stamp));
            stamps.put(mq::InputStamps::keyOf(sprite("Root/a/r.png")), stamp, mq::ContentHash{1, 2});
            testsupport::writeText(mq::inputStampsPath(m_out), stamps.toBytes());
        }
        load(rows);
        const mq::PackReport again = packInto(m_out, full, priority);
        QStringList wrote, kept;
        for (const mq::PackedAtlas &a : again.atlases)
            (a.outcome == mq::AtlasOutcome::Written ? wrote : kept) << a.category;
        QCOMPARE(wrote, written);
        QCOMPARE(wrote.size() + kept.size(), 3);

        const QString fresh = m_tmp->path() + "/fresh";
        QVERIFY(QDir().mkpath(fresh));
        const mq::PackReport reference = packInto(fresh, true, priority);
        QCOMPARE(again.problems, reference.problems);
        for (const char *c : {"A", "B", "C"})
            QVERIFY2(testsupport::readBytes(atlas(c)) == testsupport::readBytes(fresh + "/" + c + ".png"), c);

        // What was repacked is recorded in turn, unless it has holes.
        const mq::PackReport third = packInto(m_out, false, priority);
        const int holed = change == "delete sprite" ? 1 : 0;
        QCOMPARE(third.count(mq::AtlasOutcome::Unchanged), 3 - holed);
    }

    // Only stamps that settled before the pack began are kept: a file
    // written in the same tick as its read could hide a second write.
    void stampsKeepOnlySettledFiles()
    {
        testsupport::writeImage(sprite("Root/a/p.png"), pattern(4, 4, 4));
        testsupport::writeImage(sprite("Root/a/q.png"), pattern(5, 5, 4));
        testsupport::writeImage(sprite("Root/a/far.png"), pattern(2, 2, 4));
        load({Row{"Root/a/p.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/q.png", "A", 5, 0, 0, 0, 5, 5},
              Row{"Root/a/p.png", "B", 0, 0, 0, 0, 4, 4}, Row{"Root/a/far.png", "B", -9, 0, 0, 0, 2, 2}});
        mq::PackOptions o;
        o.outputDir = m_out;
        QCOMPARE(mq::packAtlases(o).count(mq::AtlasOutcome::Written), 2);
        QVERIFY(!QFile::exists(mq::inputStampsPath(m_out))); // all written just now
        QString fault;
        for (bool full : {true, false}) {
            o.full = full;
            o.stampClock = mq::fileClockNow() + mq::fileClockSeconds(60);
            mq::packAtlases(o);
            // Each file read once, the one outside every atlas never.
            QCOMPARE(mq::readInputStamps(m_out, &fault).size(), std::size_t(2));
            QVERIFY(fault.isEmpty());
        }
        // Changed less than three seconds before the pack began: not kept (the
        // coarsest file system clock steps two seconds at a time).
        mq::FileStamp newest;
        QVERIFY(mq::stampOf(sprite("Root/a/q.png"), newest));
        o.stampClock = std::max(newest.mtime, newest.ctime) + mq::fileClockSeconds(2);
        mq::packAtlases(o);
        QCOMPARE(mq::readInputStamps(m_out, &fault).size(), std::size_t(0));
    }

    // The stamps vouch for a file only where the change time tells every
    // rewrite. FAT and exFAT give the modification time in its place, which
    // cp -p, rsync -t and touch -r set back: files there are read on every
    // pack, so a repaint of the same size keeping its time is still seen.
    void stampsNeedATrueChangeTime_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("FAT") << int(testsupport::FuseImage::Kind::Fat);
        QTest::newRow("exFAT") << int(testsupport::FuseImage::Kind::ExFat);
    }
    void stampsNeedATrueChangeTime()
    {
#ifndef Q_OS_LINUX
        QSKIP("FAT and exFAT images are mounted through Linux's FUSE only");
#else
        QFETCH(int, kind);
        MQ_FUSE_IMAGE_OR_SKIP(fs, testsupport::FuseImage::Kind(kind), 8);
        m_base = fs->path() + "/dump";
        m_root = m_base + "/Root";
        mq::EncodeOptions stored;
        stored.level = 0;
        testsupport::writeImage(sprite("Root/a/s.png"), pattern(6, 6, 1));
        QVERIFY(mq::writePng(sprite("Root/a/r.png"), pattern(7, 5, 2), stored));
        load({Row{"Root/a/r.png", "A", 0, 0, 0, 0, 7, 5}, Row{"Root/a/s.png", "B", 0, 0, 0, 0, 6, 6}});
        mq::PackOptions o;
        o.outputDir = m_out;
        o.stampClock = mq::fileClockNow() + mq::fileClockSeconds(3600);
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A", "B"}));

        mq::Image img = pattern(7, 5, 2);
        img.row(2)[3] ^= 0x40;
        repaintKeepingSizeAndTime(sprite("Root/a/r.png"), img);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A"}));
        compareWithFullPack({"A", "B"});
        QString fault;
        QCOMPARE(mq::readInputStamps(m_out, &fault).size(), std::size_t(0));
        QVERIFY(fault.isEmpty());
#endif
    }

    // A root folder swapped for a variant whose files have the same names,
    // sizes and times (dated alike, written in the same clock tick) is read
    // again: a stamp knows which file it was taken of.
    void stampsKnowWhichFile()
    {
        const QString variant = m_base + "/Variant";
        const QString files[2] = {sprite("Root/a/r.png"), variant + "/a/r.png"};
        mq::Image other = pattern(7, 5, 2);
        other.row(2)[3] ^= 0x40;
        const mq::Image images[2] = {pattern(7, 5, 2), other};
        mq::EncodeOptions stored;
        stored.level = 0;
        // Dated back to back, so that both change times most often fall in one
        // tick of the kernel's coarse clock; tried again with fresh files when not.
        bool alike = false;
        for (int attempt = 0; attempt < 50 && !alike; ++attempt) {
            QVERIFY(QDir(m_base).removeRecursively() || !QFileInfo::exists(m_base));
            for (int k = 0; k < 2; ++k)
                QVERIFY(QDir().mkpath(QFileInfo(files[k]).path()) && mq::writePng(files[k], images[k], stored));
            // A whole second an hour back, which Windows' _wutime sets exactly too.
            const auto time = std::chrono::floor<std::chrono::seconds>(
                                  std::filesystem::last_write_time(mq::fsPath(files[0])))
                              - std::chrono::hours(1);
            for (const QString &file : files)
                std::filesystem::last_write_time(mq::fsPath(file), time);
            mq::FileStamp a, b;
            QVERIFY(mq::stampOf(files[0], a));
            QVERIFY(mq::stampOf(files[1], b));
            alike = a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime;
        }
        if (!alike)
            QSKIP("no two files written here got the same change time");
        const QList<Row> rows{Row{"Root/a/r.png", "A", 0, 0, 0, 0, 7, 5}};
        load(rows);
        mq::PackOptions o;
        o.outputDir = m_out;
        o.stampClock = mq::fileClockNow() + mq::fileClockSeconds(3600);
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A"}));
        QString fault;
        QCOMPARE(mq::readInputStamps(m_out, &fault).size(), std::size_t(1));

        QVERIFY(QDir(m_base).rename("Root", "Old"));
        QVERIFY(QDir(m_base).rename("Variant", "Root"));
        load(rows);
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A"}));
        compareWithFullPack({"A"});
    }

    // A file dated past 2262, beyond what 64-bit nanoseconds hold, is read on
    // every pack and never stamped, and its repaint is seen.
    void stampsOfFarTimes()
    {
#ifndef Q_OS_LINUX
        QSKIP("the nanosecond ticks are Linux's");
#else
        mq::EncodeOptions stored;
        stored.level = 0;
        const QString far = sprite("Root/a/r.png");
        testsupport::writeImage(sprite("Root/a/s.png"), pattern(6, 6, 1));
        QVERIFY(mq::writePng(far, pattern(7, 5, 2), stored));
        const struct timespec year2300[2] = {{10413792000, 0}, {10413792000, 0}};
        if (::utimensat(AT_FDCWD, QFile::encodeName(far).constData(), year2300, 0) != 0)
            QSKIP("this file system cannot date a file 2300");
        const qint64 later = mq::fileClockNow() + mq::fileClockSeconds(3600);
        mq::FileStamp stamp;
        QVERIFY(mq::stampOf(far, stamp));
        QVERIFY(stamp.mtime > later);
        QVERIFY(!mq::settledBefore(stamp, later));

        load({Row{"Root/a/r.png", "A", 0, 0, 0, 0, 7, 5}, Row{"Root/a/s.png", "B", 0, 0, 0, 0, 6, 6}});
        mq::PackOptions o;
        o.outputDir = m_out;
        o.stampClock = later;
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A", "B"}));
        QString fault;
        QCOMPARE(mq::readInputStamps(m_out, &fault).size(), std::size_t(1)); // s.png's only
        QCOMPARE(written(mq::packAtlases(o)), QStringList());

        mq::Image img = pattern(7, 5, 2);
        img.row(2)[3] ^= 0x40;
        repaintKeepingSizeAndTime(far, img);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(written(mq::packAtlases(o)), QStringList({"A"}));
        compareWithFullPack({"A", "B"});
#endif
    }

    // Stamps that cannot be read mean every input is read again: one note,
    // the same outcome, and sound stamps take their place.
    void damagedStamps_data()
    {
        // clang-format off
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("fault");
        QTest::newRow("not a stamps file") << "text" << "is not a stamps file";
        QTest::newRow("cut short") << "cut" << "is cut short or too long";
        QTest::newRow("check fails") << "flip" << "is damaged (its check does not match)";
        QTest::newRow("a folder") << "folder" << "is not a regular file";
        // Outdated, not damaged: read again without a word.
        QTest::newRow("an older version's") << "old" << "";
        // clang-format on
    }
    void damagedStamps()
    {
        QFETCH(QString, damage);
        QFETCH(QString, fault);
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        testsupport::writeImage(sprite("Root/a/t.png"), testsupport::solid(3, 3, {9, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/t.png", "B", 0, 0, 0, 0, 3, 3}});
        mq::PackOptions o;
        o.outputDir = m_out;
        o.stampClock = mq::fileClockNow() + mq::fileClockSeconds(60);
        mq::packAtlases(o);
        const QString path = mq::inputStampsPath(m_out);
        QByteArray bytes = testsupport::readBytes(path);
        QVERIFY(bytes.size() > 40);
        if (damage == "text") {
            testsupport::writeText(path, "{\"format\": 1}");
        } else if (damage == "cut") {
            testsupport::writeText(path, bytes.left(bytes.size() - 7));
        } else if (damage == "flip") {
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x10);
            testsupport::writeText(path, bytes);
        } else if (damage == "old") {
            QVERIFY(bytes.startsWith("MQSTAMP"));
            bytes[7] = char(bytes[7] - 1);
            testsupport::writeText(path, bytes);
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path));
        }
        const mq::PackReport report = mq::packAtlases(o);
        QCOMPARE(report.count(mq::AtlasOutcome::Unchanged), 2);
        QVERIFY(report.problems.isEmpty());
        if (damage == "folder") {
            // It cannot be replaced either: said, and the atlases are still fine.
            QCOMPARE(report.notes.size(), 2);
            QVERIFY2(report.notes[1].startsWith(path + ": cannot be written"), qPrintable(report.notes[1]));
            return;
        }
        QCOMPARE(report.notes, fault.isEmpty() ? QStringList()
                                               : QStringList({QStringLiteral("%1 %2: reading every input file "
                                                                             "again.")
                                                                  .arg(path, fault)}));
        QString again;
        QCOMPARE(mq::readInputStamps(m_out, &again).size(), std::size_t(2));
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    // A repacked atlas copies the deflate runs of the atlas it replaces that
    // it meets again; the bytes are a full pack's all the same. A run whose
    // recorded bytes no longer match is deflated afresh, and so is one whose
    // record is consistent but whose bytes hold other rows (runs 0 and 1
    // trading places, sizes and hashes in the manifest).
    void repackCopiesUnchangedRuns_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("copied");
        QTest::newRow("record sound") << "none" << 2;
        QTest::newRow("a run's record damaged") << "record" << 1;
        QTest::newRow("runs 0 and 1 swapped") << "swap" << 1;
    }
    void repackCopiesUnchangedRuns()
    {
        QFETCH(QString, damage);
        QFETCH(int, copied);
        // 1024 rows of 2049 bytes: three runs of at most 1 MiB each.
        testsupport::writeImage(sprite("Root/a/big.png"), pattern(512, 1024, 4));
        testsupport::writeImage(sprite("Root/a/dot.png"), pattern(8, 8, 4));
        const QList<Row> rows{Row{"Root/a/big.png", "A", 0, 0, 0, 0, 512, 1024},
                              Row{"Root/a/dot.png", "A", 30, 300, 0, 0, 8, 8}}; // rows 716-723, up from the bottom
        load(rows);
        mq::PackOptions o;
        o.outputDir = m_out;
        const mq::PackReport first = mq::packAtlases(o);
        QCOMPARE(first.atlases.size(), 1);
        QCOMPARE(first.atlases[0].runs, 3);
        QCOMPARE(first.atlases[0].runsCopied, 0);
        if (damage == "record") {
            // One hex digit of the first run's own hash (the last string of its record).
            QByteArray manifest = testsupport::readBytes(mq::packManifestPath(m_out));
            const QRegularExpression firstRun(QStringLiteral("\\[\\[\"[0-9a-f]{32}\", [0-9, ]+\""));
            const QRegularExpressionMatch m = firstRun.match(QString::fromUtf8(manifest));
            QVERIFY(m.hasMatch());
            const qsizetype at = m.capturedEnd();
            manifest[at] = manifest[at] == '0' ? '1' : '0';
            testsupport::writeText(mq::packManifestPath(m_out), manifest);
        } else if (damage == "swap") {
            // Each record keeps its input; offset, size and bytes' hash trade places.
            QString manifest = QString::fromUtf8(testsupport::readBytes(mq::packManifestPath(m_out)));
            const QRegularExpression run(
                QStringLiteral("\\[(\"[0-9a-f]{32}\", [0-9]+, [0-9]+, [01]), ([0-9]+, [0-9]+, \"[0-9a-f]{32}\")\\]"));
            QList<QRegularExpressionMatch> runs;
            for (QRegularExpressionMatchIterator it = run.globalMatch(manifest); it.hasNext();)
                runs << it.next();
            QCOMPARE(runs.size(), 3);
            const QString first = "[" + runs[0].captured(1) + ", " + runs[1].captured(2) + "]";
            const QString second = "[" + runs[1].captured(1) + ", " + runs[0].captured(2) + "]";
            manifest.replace(runs[1].capturedStart(), runs[1].capturedLength(), second);
            manifest.replace(runs[0].capturedStart(), runs[0].capturedLength(), first);
            testsupport::writeText(mq::packManifestPath(m_out), manifest.toUtf8());
        }
        mq::Image dot = pattern(8, 8, 4);
        dot.row(3)[5] ^= 0x55;
        testsupport::writeImage(sprite("Root/a/dot.png"), dot);
        const mq::PackReport again = mq::packAtlases(o);
        QCOMPARE(again.count(mq::AtlasOutcome::Written), 1);
        QCOMPARE(again.atlases[0].runs, 3);
        // The repaint lies in the middle run only.
        QCOMPARE(again.atlases[0].runsCopied, copied);

        const QString fresh = fullPackBeside(o);
        QVERIFY(!fresh.isEmpty());
        QVERIFY(testsupport::readBytes(atlas("A")) == testsupport::readBytes(fresh + "/A.png"));
    }

    // After a repaint only the sprites on the bands of rows it reached are
    // read again, and the other runs are copied; the atlas is a full pack's
    // all the same. A sprite painted into transparent space moves where the
    // runs after it start, so more bands are redone; a bands record edited
    // is not taken, and every sprite is read.
    void repackReadsOnlyTheBandsRepainted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("read");
        QTest::newRow("one sprite repainted") << "repaint" << 8 << 3;
        QTest::newRow("transparent sprite painted") << "paint" << 12 << 5;
        QTest::newRow("too much moved: the whole atlas") << "paint" << 8 << 16;
        QTest::newRow("bands record edited") << "record" << 8 << 16;
    }
    void repackReadsOnlyTheBandsRepainted()
    {
        QFETCH(QString, change);
        QFETCH(int, k);
        QFETCH(int, read);
        // Sixteen sprites of 2048 x 64 stacked: runs of 127 rows of 8193 bytes.
        QList<Row> rows;
        auto spriteImage = [](int k, bool empty) {
            mq::Image img = pattern(2048, 64, 4);
            for (std::uint8_t &v : img.data)
                v = empty ? 0 : std::uint8_t(v ^ k);
            return img;
        };
        for (int s = 0; s < 16; ++s) {
            const QString rel = QStringLiteral("Root/a/s%1.png").arg(s);
            testsupport::writeImage(sprite(rel), spriteImage(s, change == "paint" && s == k));
            rows << Row{rel, "A", 0, 1024 - 64 * (s + 1), 0, 0, 2048, 64};
        }
        load(rows);
        mq::PackOptions o;
        o.outputDir = m_out;
        const mq::PackReport first = mq::packAtlases(o);
        QCOMPARE(first.atlases.size(), 1);
        QCOMPARE(first.atlases[0].spritesRead, 16);
        if (change == "record") {
            QByteArray manifest = testsupport::readBytes(mq::packManifestPath(m_out));
            const qsizetype at = manifest.indexOf("\"bands\": \"") + 40;
            QVERIFY(at > 40);
            manifest[at] = manifest[at] == 'A' ? 'B' : 'A';
            testsupport::writeText(mq::packManifestPath(m_out), manifest);
        }
        // Sprite k lies on rows 64k to 64k + 63.
        mq::Image img = spriteImage(k, false);
        img.row(10)[40] ^= 0x55;
        testsupport::writeImage(sprite(QStringLiteral("Root/a/s%1.png").arg(k)), img);
        const mq::PackReport again = mq::packAtlases(o);
        QCOMPARE(again.count(mq::AtlasOutcome::Written), 1);
        QCOMPARE(again.atlases[0].spritesRead, read);
        QVERIFY(again.atlases[0].runsCopied > 0);

        const QString fresh = fullPackBeside(o);
        QVERIFY(!fresh.isEmpty());
        QVERIFY(testsupport::readBytes(atlas("A")) == testsupport::readBytes(fresh + "/A.png"));
        QVERIFY(testsupport::readBytes(mq::packManifestPath(m_out))
                == testsupport::readBytes(mq::packManifestPath(fresh)));
    }

    // A manifest that cannot be read means every atlas is packed, one note
    // says so, and a sound manifest takes its place.
    void damagedManifest_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("not JSON") << QByteArray("{\"format\": 1, \"atl");
        QTest::newRow("no format") << QByteArray("{\"atlases\": []}");
        QTest::newRow("entry without hash")
            << QByteArray("{\"format\": 1, \"atlases\": [{\"category\": \"A\", \"settings\": \"x\"}]}");
        QTest::newRow("bad hash") << QByteArray("{\"format\": 1, \"atlases\": [{\"category\": \"A\", \"settings\": "
                                                "\"x\", \"rows\": \"zz\", \"inputs\": \"zz\", \"width\": 4, "
                                                "\"height\": 4, \"size\": 1, \"hash\": \"zz\"}]}");
    }
    void damagedManifest()
    {
        QFETCH(QByteArray, manifest);
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}, Row{"Root/a/s.png", "B", 0, 0, 0, 0, 4, 4}});
        mq::PackOptions o;
        o.outputDir = m_out;
        QCOMPARE(mq::packAtlases(o).count(mq::AtlasOutcome::Written), 2);
        testsupport::writeText(mq::packManifestPath(m_out), manifest);
        const mq::PackReport report = mq::packAtlases(o);
        QCOMPARE(report.count(mq::AtlasOutcome::Written), 2);
        QVERIFY(report.problems.isEmpty());
        QCOMPARE(report.notes.size(), 1);
        QVERIFY2(report.notes[0].startsWith(mq::packManifestPath(m_out))
                     && report.notes[0].endsWith("packing every atlas."),
                 qPrintable(report.notes[0]));
        const mq::PackReport after = mq::packAtlases(o);
        QCOMPARE(after.count(mq::AtlasOutcome::Unchanged), 2);
        QVERIFY(after.notes.isEmpty());
    }

    // The manifest goes through the checked write: when it cannot be
    // written, the atlases still are and the problem says so.
    void manifestWriteFails()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}});
        QVERIFY(QDir().mkpath(mq::packManifestPath(m_out))); // a folder where the file should go
        mq::PackOptions o;
        o.outputDir = m_out;
        const mq::PackReport report = mq::packAtlases(o);
        QVERIFY(!report.writeFailed);
        QCOMPARE(report.count(mq::AtlasOutcome::Written), 1);
        QCOMPARE(report.problems.size(), 1);
        QVERIFY2(report.problems[0].startsWith(mq::packManifestPath(m_out) + ": cannot be written"),
                 qPrintable(report.problems[0]));
    }

    // Packing with spriteHandler::packSprites (the window's Pack!) writes
    // every atlas and no manifest.
    void packSpritesKeepsNoManifest()
    {
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 1, 1, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}});
        for (int run = 0; run < 2; ++run)
            QVERIFY(spriteHandler::packSprites(m_out));
        QCOMPARE(m_written.size(), 2);
        QCOMPARE(outFiles(), QStringList({"A.png"}));
    }

    // Many rows of one large sprite that compresses to almost nothing: the
    // decoded cut-outs waiting to be placed share a budget, so memory stays
    // far below one cut-out per slot of the pipeline (64 x 36 MiB here).
    void manyLargeRowsStayWithinBudget()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs fork and getrusage");
#else
        const int side = 3072, rows = 72; // more rows than the pipeline has slots
        testsupport::writeImage(sprite("Root/big.png"), testsupport::solid(side, side, {40, 80, 120, 255}));
        QVERIFY(QFileInfo(sprite("Root/big.png")).size() < 1 << 20);
        QList<Row> list;
        for (int k = 0; k < rows; ++k)
            list << Row{"Root/big.png", "Atlas", 0, 0, 0, 0, side, side};
        load(list);
        const childprocess::Result result = childprocess::run(
            [&] {
                // What the child holds already (the test's own pages) is not the packer's.
                long pages = 0, resident = 0;
                if (FILE *f = std::fopen("/proc/self/statm", "r")) {
                    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                        resident = 0;
                    std::fclose(f);
                }
                const long long before = (long long)resident * sysconf(_SC_PAGESIZE);
                const bool ok = spriteHandler::packSprites(m_out);
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                const long long peak = (long long)usage.ru_maxrss * 1024;
                return QByteArray(ok && spriteHandler::packProblems.isEmpty() ? "ok " : "failed ")
                       + QByteArray::number((peak - before) >> 20);
            },
            0, 300);
        QVERIFY2(result.finished, result.report.constData());
        const QList<QByteArray> report = result.report.split(' ');
        QCOMPARE(report.first(), QByteArray("ok"));
        const long long growthMiB = report.last().toLongLong();
        qInfo("peak growth while packing: %lld MiB", growthMiB);
        QVERIFY2(growthMiB < 1024, result.report.constData());
        const mq::Image atlasImage = testsupport::readImage(atlas("Atlas"));
        QCOMPARE(atlasImage.width, 4096);
        QCOMPARE(px(atlasImage, side - 1, 4095), rgba(40, 80, 120, 255));
        QCOMPARE(px(atlasImage, 0, 0), rgba(0, 0, 0, 0));
#endif
    }

    // An unpacked archive can leave a link where a pack writes: it is
    // replaced by a file of the pack's own, and what it led to is neither
    // read nor written.
    void linksInTheOutputFolderAreReplaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("manifest") << ".mothquill-pack.json";
        QTest::newRow("stamps") << ".mothquill-pack-stamps";
        QTest::newRow("atlas") << "A.png";
    }
    void linksInTheOutputFolderAreReplaced()
    {
        QFETCH(QString, name);
        testsupport::writeImage(sprite("Root/a/s.png"), testsupport::solid(4, 4, {1, 2, 3, 255}));
        load({Row{"Root/a/s.png", "A", 0, 0, 0, 0, 4, 4}});
        const QString elsewhere = m_tmp->path() + "/elsewhere.json";
        testsupport::writeText(elsewhere, "the user's own file");
        // A symbolic link: on Windows QFile::link makes a shortcut, which is a
        // file of its own.
        std::error_code ec;
        std::filesystem::create_symlink(mq::fsPath(elsewhere), mq::fsPath(m_out + "/" + name), ec);
        if (ec)
            QSKIP("this file system has no symbolic links");
        mq::PackOptions o;
        o.outputDir = m_out;
        o.stampClock = mq::fileClockNow() + mq::fileClockSeconds(60);
        const mq::PackReport report = mq::packAtlases(o);
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join('\n')));
        QCOMPARE(report.count(mq::AtlasOutcome::Written), 1);
        QCOMPARE(testsupport::readBytes(elsewhere), QByteArray("the user's own file"));
        for (const QString &file : {QStringLiteral(".mothquill-pack.json"), QStringLiteral(".mothquill-pack-stamps"),
                                    QStringLiteral("A.png")}) {
            const QFileInfo info(m_out + "/" + file);
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(file));
        }
        if (name != "A.png") {
            QCOMPARE(report.notes.size(), 1);
            QVERIFY2(report.notes[0].startsWith(m_out + "/" + name + " is a link, which a pack never follows"),
                     qPrintable(report.notes[0]));
        }
        // What it wrote instead is its own, and trusted next time.
        QCOMPARE(mq::packAtlases(o).count(mq::AtlasOutcome::Unchanged), 1);
    }
};

QTEST_GUILESS_MAIN(TestPacker)
#include "tst_packer.moc"

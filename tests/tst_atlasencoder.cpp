// The atlas encoder: every filter choice and back end decodes, with libspng
// and with QImage, to exactly the pixels it was given.
#include "atlasencoder.h"

#include <QImage>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <random>

using namespace mq;

Q_DECLARE_METATYPE(mq::AtlasEncoding)
Q_DECLARE_METATYPE(mq::Image)

namespace {

// Flat paint, gradients, noise, empty bands and a lone pixel: every filter
// wins somewhere, and bands differ in what they choose.
mq::Image picture(int w, int h, int channels, unsigned seed)
{
    mq::Image img(w, h, channels);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = img.row(y);
        const int kind = (y / 9) % 4;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                std::uint8_t v = 0;
                switch (kind) {
                case 0: v = 0; break;                                       // transparent space
                case 1: v = std::uint8_t(x * 3 + y * 2 + c * 40); break;    // gradient
                case 2: v = std::uint8_t(rng()); break;                     // noise
                default: v = std::uint8_t(x < w / 2 ? 200 : 17 + c); break; // flat paint
                }
                row[std::size_t(x) * channels + c] = v;
            }
        }
    }
    if (w > 5 && h > 5)
        img.row(h - 1)[std::size_t(w - 1) * channels] = 255; // last pixel of the last row
    return img;
}

// Flat art (runs of a few palette colours, as in pixel art) or painted art
// (a smooth shade with noise). With frames, the flat art is animation
// frames side by side, each a little changed from the one before: the
// repeats a strong deflater finds and a fast one partly misses.
mq::Image art(bool flat, int w, int h, unsigned seed, bool frames = false)
{
    mq::Image img(w, h, 4);
    std::mt19937 rng(seed);
    const std::uint32_t palette[6] = {0xff2040a0, 0xff10c0e0, 0x00000000, 0xff808080, 0xc0f0f0f0, 0xff004010};
    for (int y = 0; y < img.height; ++y) {
        std::uint32_t colour = 0;
        int run = 0;
        for (int x = 0; x < img.width; ++x) {
            std::uint8_t *p = img.row(y) + std::size_t(x) * 4;
            if (frames && x >= 40) {
                std::memcpy(p, p - 160, 4);
                if (rng() % 29 == 0)
                    p[rng() % 3] ^= 0x40;
            } else if (flat) {
                if (run-- <= 0) {
                    colour = palette[rng() % 6];
                    run = int(rng() % 12);
                }
                for (int c = 0; c < 4; ++c)
                    p[c] = std::uint8_t(colour >> (8 * c));
            } else {
                const int n = int(rng() % 7) - 3;
                p[0] = std::uint8_t(x / 2 + n), p[1] = std::uint8_t(y + n), p[2] = std::uint8_t(x / 4 + y / 2 + n);
                p[3] = 255;
            }
        }
    }
    return img;
}

// QImage's view of the file, as RGBA bytes.
QByteArray qimageRgba(const std::vector<std::uint8_t> &png)
{
    QImage q;
    if (!q.loadFromData(png.data(), int(png.size()), "PNG"))
        return {};
    q = q.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    for (int y = 0; y < q.height(); ++y)
        out.append(reinterpret_cast<const char *>(q.constScanLine(y)), q.width() * 4);
    return out;
}

QByteArray bytes(const mq::Image &img)
{
    return QByteArray(reinterpret_cast<const char *>(img.data.data()), qsizetype(img.data.size()));
}

// Encodes after as an encoding that redoes only the bands whose rows differ
// from before (whose encoding old and records first are), given an image
// where every other row is noise: bands are asked for again as the encoder
// says. askedMore: it asked.
void encodeByBands(const mq::Image &before, const mq::Image &after, const std::vector<std::uint8_t> &old,
                   const mq::RunReuse &first, const mq::AtlasEncoding &enc, std::mt19937 &rng,
                   std::vector<std::uint8_t> &png, mq::RunReuse &patch, bool &askedMore)
{
    std::vector<std::uint8_t> stream = old;
    patch.streamSize = mq::zlibStreamInPlace(stream.data(), stream.size());
    patch.stream.ensure(patch.streamSize);
    std::memcpy(patch.stream.get(), stream.data(), patch.streamSize);
    patch.before = first.after;
    patch.bandsBefore = first.bandsAfter;
    // A band is filtered from its rows and the row above them.
    const int bandRows = enc.bandRows;
    auto rowsOf = [&](std::size_t b) {
        return std::pair(std::max(0, int(b) * bandRows - 1), std::min(after.height, (int(b) + 1) * bandRows));
    };
    patch.changed.assign(first.bandsAfter.size(), 0);
    for (std::size_t b = 0; b < patch.changed.size(); ++b)
        for (int y = rowsOf(b).first; y < rowsOf(b).second; ++y)
            if (std::memcmp(before.row(y), after.row(y), before.stride()) != 0)
                patch.changed[b] = 1;
    patch.redo = patch.changed;
    mq::redoWholeRuns(patch.redo, patch.changed, patch.before, after.stride() + 1, bandRows);
    askedMore = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        mq::Image canvas(after.width, after.height, after.channels);
        for (std::uint8_t &v : canvas.data)
            v = std::uint8_t(rng());
        for (std::size_t b = 0; b < patch.redo.size(); ++b)
            if (patch.redo[b])
                for (int y = rowsOf(b).first; y < rowsOf(b).second; ++y)
                    std::memcpy(canvas.row(y), after.row(y), after.stride());
        if (mq::encodeAtlasPng(canvas, png, enc, nullptr, nullptr, nullptr, &patch)
            || patch.patch != mq::PatchOutcome::NeedsBands)
            return;
        askedMore = true;
        patch.redo = patch.need;
    }
}

} // namespace

class TestAtlasEncoder : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        // clang-format off
        QTest::addColumn<mq::AtlasEncoding>("enc");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        const struct {
            const char *name;
            unsigned mask;
        } filters[] = {{"none", mq::kTryNone},       {"sub", mq::kTrySub},         {"up", mq::kTryUp},
                       {"average", mq::kTryAverage}, {"paeth", mq::kTryPaeth},     {"adaptive", mq::kTryAdaptive},
                       {"all by trial", 63u},        {"none or adaptive", mq::kTryNone | mq::kTryAdaptive}};
        const struct {
            const char *name;
            mq::Deflater deflater;
            int level;
        } backs[] = {{"libdeflate 1", mq::Deflater::Libdeflate, 1},
                     {"libdeflate 7", mq::Deflater::Libdeflate, 7},
                     {"igzip 0", mq::Deflater::Igzip, 0},
                     {"igzip 2", mq::Deflater::Igzip, 2}};
        for (const auto &b : backs) {
            for (const auto &f : filters) {
                for (bool entropy : {true, false}) {
                    if (!entropy && (f.mask & (f.mask - 1)) == 0)
                        continue; // one candidate: nothing to compare
                    mq::AtlasEncoding enc;
                    enc.deflater = b.deflater;
                    enc.level = b.level;
                    enc.candidates = f.mask;
                    enc.trialByEntropy = entropy;
                    enc.bandRows = 32;
                    enc.threads = 1;
                    QTest::addRow("%s, %s%s, RGBA", b.name, f.name, entropy ? "" : " (igzip trial)")
                        << enc << 4 << 67 << 75;
                }
            }
        }
        // Layouts, odd sizes, stripes on several threads, band edges.
        mq::AtlasEncoding enc = mq::atlasEncoding();
        QTest::addRow("default, RGBA") << enc << 4 << 67 << 75;
        QTest::addRow("default, RGB") << enc << 3 << 31 << 40;
        QTest::addRow("default, grey+alpha") << enc << 2 << 50 << 33;
        QTest::addRow("default, grey") << enc << 1 << 9 << 70;
        QTest::addRow("default, 1 x 1") << enc << 4 << 1 << 1;
        QTest::addRow("default, one row") << enc << 4 << 300 << 1;
        for (mq::Deflater d : {mq::Deflater::Igzip, mq::Deflater::Libdeflate}) {
            mq::AtlasEncoding striped = enc;
            striped.deflater = d;
            striped.threads = 3;
            striped.bandRows = 8;
            const char *name = d == mq::Deflater::Igzip ? "igzip" : "libdeflate";
            QTest::addRow("%s, 3 stripes", name) << striped << 4 << 67 << 75;
            QTest::addRow("%s, more threads than bands", name) << striped << 4 << 20 << 9;
            striped.bandRows = 1;
            QTest::addRow("%s, bands of one row", name) << striped << 3 << 23 << 17;
        }
        // Runs of zero rows as blocks of our own: every piece boundary, one
        // long run, runs at the image's top and bottom, a run alone.
        for (std::size_t run : {std::size_t(1), std::size_t(600), std::size_t(4000)}) {
            mq::AtlasEncoding pieces = enc;
            pieces.emptyRunBytes = run;
            QTest::addRow("zero runs of %zu bytes, RGBA", run) << pieces << 4 << 67 << 75;
            QTest::addRow("zero runs of %zu bytes, grey", run) << pieces << 1 << 9 << 70;
            pieces.level = 7;
            pieces.bandRows = 5;
            QTest::addRow("zero runs of %zu bytes, level 7, bands of 5", run) << pieces << 3 << 31 << 40;
        }
        // Painted rows in chunks deflated side by side, with and without zero runs.
        for (std::size_t chunk : {std::size_t(1), std::size_t(1000)}) {
            mq::AtlasEncoding chunked = enc;
            chunked.chunkBytes = chunk;
            chunked.threads = 3;
            QTest::addRow("chunks of %zu bytes, RGBA", chunk) << chunked << 4 << 67 << 75;
            chunked.emptyRunBytes = 0;
            QTest::addRow("chunks of %zu bytes, no zero runs, RGB", chunk) << chunked << 3 << 31 << 40;
        }
        QTest::addRow("smallest, RGBA") << mq::atlasEncoding(mq::AtlasPriority::Smallest) << 4 << 67 << 75;
        // The trial on a sample of each band: groups of rows that end at the
        // band's or the image's edge, and samples as large as the band.
        for (int rows : {1, 4, 8, 13, 40}) {
            mq::AtlasEncoding sampled = enc;
            sampled.bandRows = 13;
            sampled.trialRows = rows;
            QTest::addRow("trial on %d rows of 13", rows) << sampled << 4 << 67 << 75;
        }
        // clang-format on
    }
    void roundTrip()
    {
        QFETCH(mq::AtlasEncoding, enc);
        QFETCH(int, channels);
        QFETCH(int, width);
        QFETCH(int, height);
        const mq::Image img = picture(width, height, channels, 5);
        std::vector<std::uint8_t> png;
        QString error;
        QVERIFY2(mq::encodeAtlasPng(img, png, enc, &error), qPrintable(error));

        mq::Image back;
        QVERIFY2(mq::decodePngBuffer(png.data(), png.size(), back, &error), qPrintable(error));
        QCOMPARE(back.width, width);
        QCOMPARE(back.height, height);
        QCOMPARE(back.channels, channels);
        QVERIFY(bytes(back) == bytes(img));
        QVERIFY(qimageRgba(png) == bytes(mq::toRgba(img)));
    }

    // The same image gives the same bytes every time, whatever the threads:
    // packing on one thread or several must write identical files.
    void sameBytesOnAnyThreads()
    {
        const mq::Image img = picture(130, 200, 4, 9);
        mq::AtlasEncoding igzip = mq::atlasEncoding();
        igzip.deflater = mq::Deflater::Igzip;
        for (const mq::AtlasEncoding &e :
             {igzip, mq::atlasEncoding(), mq::atlasEncoding(mq::AtlasPriority::Smallest)}) {
            mq::AtlasEncoding enc = e;
            std::vector<std::uint8_t> one, again;
            QVERIFY(mq::encodeAtlasPng(img, one, enc));
            QVERIFY(mq::encodeAtlasPng(img, again, enc));
            QVERIFY(one == again);
            if (enc.deflater == mq::Deflater::Libdeflate) {
                // Filtering is per band and chunks are cut by size, so
                // stripes and threads cannot change the bytes.
                enc.threads = 4;
                QVERIFY(mq::encodeAtlasPng(img, again, enc));
                QVERIFY(one == again);
                enc.chunkBytes = 5000;
                enc.threads = 1;
                QVERIFY(mq::encodeAtlasPng(img, one, enc));
                enc.threads = 3;
                QVERIFY(mq::encodeAtlasPng(img, again, enc));
                QVERIFY(one == again);
            }
        }
    }

    // Rows flagged empty, and buffers kept from a larger image encoded
    // before, change no byte; long zero runs come out within a few bytes of
    // what the deflater makes of them.
    void rowFlagsAndScratchChangeNoByte_data()
    {
        QTest::addColumn<mq::AtlasEncoding>("enc");
        QTest::newRow("default") << mq::atlasEncoding();
        QTest::newRow("smallest") << mq::atlasEncoding(mq::AtlasPriority::Smallest);
        mq::AtlasEncoding igzip = mq::atlasEncoding();
        igzip.deflater = mq::Deflater::Igzip;
        QTest::newRow("igzip") << igzip;
    }
    void rowFlagsAndScratchChangeNoByte()
    {
        QFETCH(mq::AtlasEncoding, enc);
        // Sprites in the lower third, transparent space above: whole empty
        // rows and bands, and empty rows among painted ones.
        mq::Image img = picture(512, 300, 4, 11);
        std::vector<std::uint8_t> inUse(300, 1);
        for (int y = 0; y < 200; ++y) {
            std::memset(img.row(y), 0, img.stride());
            inUse[std::size_t(y)] = 0;
        }
        for (int y = 200; y < 300; ++y)
            if ((y / 9) % 4 == 0)
                inUse[std::size_t(y)] = 0; // the picture's own empty rows
        std::vector<std::uint8_t> plain, flagged, reused;
        QVERIFY(mq::encodeAtlasPng(img, plain, enc));
        QVERIFY(mq::encodeAtlasPng(img, flagged, enc, nullptr, nullptr, inUse.data()));
        QVERIFY(flagged == plain);
        mq::AtlasScratch scratch;
        std::vector<std::uint8_t> other;
        QVERIFY(mq::encodeAtlasPng(picture(700, 333, 4, 2), other, enc, nullptr, &scratch));
        QVERIFY(mq::encodeAtlasPng(img, reused, enc, nullptr, &scratch, inUse.data()));
        QVERIFY(reused == plain);

        mq::Image back;
        QVERIFY(mq::decodePngBuffer(plain.data(), plain.size(), back));
        QVERIFY(bytes(back) == bytes(img));
        QVERIFY(qimageRgba(plain) == bytes(img));
        mq::AtlasEncoding whole = enc;
        whole.emptyRunBytes = 0;
        std::vector<std::uint8_t> deflater;
        QVERIFY(mq::encodeAtlasPng(img, deflater, whole));
        QVERIFY2(plain.size() <= deflater.size() + 64,
                 qPrintable(QStringLiteral("%1 against %2 bytes").arg(plain.size()).arg(deflater.size())));
    }

    // A row flagged empty right below a painted one, in a band filtered by
    // up, average or paeth: its filtered bytes subtract the row above, so
    // it must decode to zeros and match the unflagged encoding.
    void emptyRowBelowPaintUnderEveryFilter_data()
    {
        QTest::addColumn<unsigned>("candidates");
        QTest::newRow("up") << unsigned(mq::kTryUp);
        QTest::newRow("average") << unsigned(mq::kTryAverage);
        QTest::newRow("paeth") << unsigned(mq::kTryPaeth);
        QTest::newRow("smallest's trial") << mq::atlasEncoding(mq::AtlasPriority::Smallest).candidates;
    }
    void emptyRowBelowPaintUnderEveryFilter()
    {
        QFETCH(unsigned, candidates);
        // Ten copies of one noisy row (up wins by far), then empty rows.
        mq::Image img(64, 16, 4);
        std::mt19937 rng(8);
        for (std::size_t i = 0; i < img.stride(); ++i)
            img.row(0)[i] = std::uint8_t(rng() | 1);
        for (int y = 1; y < 10; ++y)
            std::memcpy(img.row(y), img.row(0), img.stride());
        std::vector<std::uint8_t> inUse(16, 1);
        for (int y = 10; y < 16; ++y) {
            std::memset(img.row(y), 0, img.stride());
            inUse[std::size_t(y)] = 0;
        }
        mq::AtlasEncoding enc = mq::atlasEncoding(mq::AtlasPriority::Smallest);
        enc.candidates = candidates;
        std::vector<std::uint8_t> plain, flagged;
        QVERIFY(mq::encodeAtlasPng(img, plain, enc));
        QVERIFY(mq::encodeAtlasPng(img, flagged, enc, nullptr, nullptr, inUse.data()));
        mq::Image back;
        QVERIFY(mq::decodePngBuffer(flagged.data(), flagged.size(), back));
        QVERIFY(bytes(back) == bytes(img));
        QVERIFY(flagged == plain);
    }

    // Flat art, where no filtering wins the trial, is deflated at the fast
    // level; painted art, where filters win, at the strong one.
    void levelFollowsTheTrial_data()
    {
        QTest::addColumn<bool>("flat");
        QTest::addRow("flat art") << true;
        QTest::addRow("painted art") << false;
    }
    void levelFollowsTheTrial()
    {
        QFETCH(bool, flat);
        // Flat: no filtering keeps the colours' repeats. Painted: the filters win.
        const mq::Image img = art(flat, 256, 128, 3);
        mq::AtlasEncoding enc = mq::atlasEncoding();
        QVERIFY(enc.flatLevel >= 0 && enc.flatLevel != enc.level);
        std::vector<std::uint8_t> chosen, expected;
        QVERIFY(mq::encodeAtlasPng(img, chosen, enc));
        mq::AtlasEncoding fixed = enc;
        fixed.level = flat ? enc.flatLevel : enc.level;
        fixed.flatLevel = -1;
        QVERIFY(mq::encodeAtlasPng(img, expected, fixed));
        QVERIFY(chosen == expected);
        fixed.level = flat ? enc.level : enc.flatLevel;
        QVERIFY(mq::encodeAtlasPng(img, expected, fixed));
        QVERIFY(chosen != expected);
    }

    // The smallest setting writes no more than a plain encoder (zlib level
    // 6, unfiltered or with adaptive filtering) nor the default, on flat art
    // as on painted art, and decodes to the same pixels.
    void smallestBeatsPlainEncoders_data()
    {
        QTest::addColumn<mq::Image>("img");
        QTest::newRow("flat art") << art(true, 384, 96, 3);
        QTest::newRow("flat animation frames") << art(true, 400, 96, 4, true);
        QTest::newRow("painted art") << art(false, 384, 96, 5);
        QTest::newRow("mixed bands") << picture(300, 120, 4, 6);
    }
    void smallestBeatsPlainEncoders()
    {
        QFETCH(mq::Image, img);
        std::vector<std::uint8_t> smallest, other;
        QVERIFY(mq::encodeAtlasPng(img, smallest, mq::atlasEncoding(mq::AtlasPriority::Smallest)));
        mq::Image back;
        QVERIFY(mq::decodePngBuffer(smallest.data(), smallest.size(), back));
        QVERIFY(bytes(back) == bytes(img));
        QVERIFY(mq::encodeAtlasPng(img, other, mq::atlasEncoding()));
        QVERIFY2(smallest.size() <= other.size(),
                 qPrintable(QStringLiteral("%1 bytes, the default %2").arg(smallest.size()).arg(other.size())));
        for (int filters : {8 /* none */, -1 /* adaptive */}) {
            mq::EncodeOptions plain;
            plain.level = 6;
            plain.filters = filters;
            QVERIFY(mq::encodePng(img, other, plain));
            QVERIFY2(smallest.size() <= other.size(), qPrintable(QStringLiteral("%1 bytes, zlib 6 with filters %2: %3")
                                                                     .arg(smallest.size())
                                                                     .arg(filters)
                                                                     .arg(other.size())));
        }
    }

    // A run offered for copying is copied only when its bytes decode on their
    // own to the rows it replaces and end where the next run starts; its
    // record alone vouches for nothing. Either way the bytes are a plain
    // encoding's.
    void copiedRunsMustDecodeToTheirRows_data()
    {
        QTest::addColumn<QString>("craft");
        QTest::addColumn<int>("copied");
        QTest::newRow("sound records") << "none" << 3;
        QTest::newRow("a middle run given the last run's bytes") << "final" << 1;
        QTest::newRow("a run one byte short") << "short" << 1;
    }
    void copiedRunsMustDecodeToTheirRows()
    {
        QFETCH(QString, craft);
        QFETCH(int, copied);
        // Noise, left unfiltered, in three runs of 256 rows (1 MiB of
        // 4093-byte filtered rows): the same rows, and only the last run
        // ends the stream (its last block is final).
        mq::Image img(1023, 768, 4);
        std::mt19937 rng(5);
        for (int y = 0; y < img.height; ++y)
            for (std::size_t x = 0; x < img.stride(); ++x)
                img.row(y)[x] = y < 256 ? std::uint8_t(rng() | 1) : img.row(y - 256)[x];
        const mq::AtlasEncoding enc = mq::atlasEncoding();
        mq::RunReuse first;
        std::vector<std::uint8_t> plain;
        QVERIFY(mq::encodeAtlasPng(img, plain, enc, nullptr, nullptr, nullptr, &first));
        QCOMPARE(first.after.size(), std::size_t(3));
        QVERIFY(first.after[0].input == first.after[2].input);

        mq::RunReuse again;
        std::vector<std::uint8_t> stream = plain;
        again.streamSize = mq::zlibStreamInPlace(stream.data(), stream.size());
        QVERIFY(again.streamSize > 0);
        again.stream.ensure(again.streamSize);
        std::memcpy(again.stream.get(), stream.data(), again.streamSize);
        again.before = first.after;
        if (craft != "none") {
            // The only record for the first two runs, beside the last run's own.
            mq::DeflatedRun r = first.after[0];
            if (craft == "final") {
                r.offset = first.after[2].offset;
                r.size = first.after[2].size;
                r.output = first.after[2].output;
            } else {
                r.size -= 1;
                r.output = mq::hashBytes(again.stream.get() + r.offset, std::size_t(r.size));
            }
            again.before = {r, first.after[2]};
        }
        std::vector<std::uint8_t> png;
        QVERIFY(mq::encodeAtlasPng(img, png, enc, nullptr, nullptr, nullptr, &again));
        QCOMPARE(again.copied, copied);
        QVERIFY(png == plain);
    }

    // An encoding that redoes only the bands whose rows changed writes the
    // bytes and records of a whole encoding, and reads no other row (noise
    // here). A repaint that moves where runs start asks for more bands
    // first; a repaint that changes the level asks for the whole image.
    void redoingSomeBandsGivesTheWholeEncoding_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("paint");
        QTest::addColumn<bool>("asksMore");
        QTest::newRow("nothing changed") << 0 << 0 << "invert" << false;
        QTest::newRow("inside a run") << 600 << 610 << "invert" << false;
        QTest::newRow("across two runs") << 1005 << 1015 << "invert" << false;
        QTest::newRow("a band's last row") << 631 << 640 << "invert" << false;
        QTest::newRow("the last rows") << 1530 << 1536 << "invert" << false;
        QTest::newRow("into transparent space") << 350 << 360 << "noise" << false;
        QTest::newRow("transparent space made short") << 470 << 480 << "noise" << true;
        QTest::newRow("painted rows cleared") << 0 << 300 << "clear" << false;
        QTest::newRow("a run's first rows cleared") << 500 << 520 << "clear" << true;
        QTest::newRow("flat everywhere") << 0 << 1536 << "flat" << false;
    }
    void redoingSomeBandsGivesTheWholeEncoding()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, paint);
        QFETCH(bool, asksMore);
        // Painted rows, transparent rows 300-499, painted rows: runs of 511
        // rows (1 MiB of 2049-byte rows) from rows 0 and 500.
        mq::Image before = art(false, 512, 1536, 21);
        for (int y = 300; y < 500; ++y)
            std::memset(before.row(y), 0, before.stride());
        mq::Image after = before;
        const mq::Image flat = art(true, 512, 1536, 22);
        std::mt19937 rng(23);
        for (int y = from; y < to; ++y)
            for (std::size_t x = 0; x < after.stride(); ++x) {
                std::uint8_t &v = after.row(y)[x];
                v = paint == "invert"  ? std::uint8_t(~v)
                    : paint == "noise" ? std::uint8_t(rng())
                    : paint == "flat"  ? flat.row(y)[x]
                                       : 0;
            }
        const mq::AtlasEncoding enc = mq::atlasEncoding();
        mq::RunReuse first, whole;
        std::vector<std::uint8_t> old, expected;
        QVERIFY(mq::encodeAtlasPng(before, old, enc, nullptr, nullptr, nullptr, &first));
        QVERIFY(mq::encodeAtlasPng(after, expected, enc, nullptr, nullptr, nullptr, &whole));
        QCOMPARE(first.after.size(), std::size_t(4));
        QCOMPARE(first.bandsAfter.size(), std::size_t(1536 / enc.bandRows));

        bool askedMore = false;
        std::vector<std::uint8_t> png;
        mq::RunReuse patch;
        encodeByBands(before, after, old, first, enc, rng, png, patch, askedMore);
        QCOMPARE(askedMore, asksMore);
        if (paint == "flat") {
            QCOMPARE(patch.patch, mq::PatchOutcome::NeedsWhole);
            return;
        }
        QCOMPARE(patch.patch, mq::PatchOutcome::Done);
        QVERIFY(png == expected);
        QVERIFY(patch.after == whole.after);
        QVERIFY(patch.bandsAfter == whole.bandsAfter);
        QVERIFY(patch.copied > 0);
    }

    // Atlases of random bands (transparent space, repeated rows, flat paint,
    // gradients, noise; a random width and height) decode to their pixels
    // under both settings, and a random repaint encoded by bands, when the
    // encoder takes it so, gives the whole encoding's bytes.
    void randomAtlasesRoundTripAndPatch_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("smallest");
        for (int seed = 1; seed <= 10; ++seed) {
            QTest::addRow("seed %d", seed) << seed << false;
            QTest::addRow("seed %d, smallest", seed) << seed << true;
        }
    }
    void randomAtlasesRoundTripAndPatch()
    {
        QFETCH(int, seed);
        QFETCH(bool, smallest);
        std::mt19937 rng{unsigned(seed)};
        const int w = 256 << (rng() % 4), h = 200 + int(rng() % 1400);
        auto paintRows = [&](mq::Image &img, int from, int to) {
            for (int y = from; y < to;) {
                const int kind = int(rng() % 5), n = std::min(to, y + 1 + int(rng() % 90)) - y;
                for (int r = y; r < y + n; ++r)
                    for (std::size_t x = 0; x < img.stride(); ++x) {
                        std::uint8_t &v = img.row(r)[x];
                        v = kind == 0   ? 0
                            : kind == 1 ? (r > y ? img.row(r - 1)[x] : std::uint8_t(rng()))
                            : kind == 2 ? std::uint8_t(x / 64 * 40 + 9)
                            : kind == 3 ? std::uint8_t(x + 3 * r)
                                        : std::uint8_t(rng());
                    }
                y += n;
            }
        };
        mq::Image before(w, h, 4);
        paintRows(before, 0, h);
        const mq::AtlasEncoding enc = mq::atlasEncoding(smallest ? mq::AtlasPriority::Smallest
                                                                 : mq::AtlasPriority::Fast);
        mq::RunReuse first;
        std::vector<std::uint8_t> old, expected;
        QVERIFY(mq::encodeAtlasPng(before, old, enc, nullptr, nullptr, nullptr, &first));
        mq::Image back;
        QVERIFY(mq::decodePngBuffer(old.data(), old.size(), back));
        QVERIFY(bytes(back) == bytes(before));

        mq::Image after = before;
        const int from = int(rng() % unsigned(h)), to = std::min(h, from + 1 + int(rng() % 120));
        paintRows(after, from, to);
        mq::RunReuse whole;
        QVERIFY(mq::encodeAtlasPng(after, expected, enc, nullptr, nullptr, nullptr, &whole));
        if (first.after.empty())
            return; // one piece: nothing to redo by bands
        bool askedMore = false;
        std::vector<std::uint8_t> png;
        mq::RunReuse patch;
        encodeByBands(before, after, old, first, enc, rng, png, patch, askedMore);
        if (patch.patch == mq::PatchOutcome::NeedsWhole)
            return;
        QCOMPARE(patch.patch, mq::PatchOutcome::Done);
        QVERIFY(png == expected);
        QVERIFY(patch.after == whole.after);
    }

    void refusesEmptyImages()
    {
        std::vector<std::uint8_t> png{1, 2, 3};
        QString error;
        QVERIFY(!mq::encodeAtlasPng(mq::Image(0, 5, 4), png, mq::atlasEncoding(), &error));
        QVERIFY(png.empty());
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAtlasEncoder)
#include "tst_atlasencoder.moc"

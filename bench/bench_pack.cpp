// Packing, on two corpora, and the floor it is measured against: decoding
// every sprite file once.
//
//   corpus 0: the standard sample dump (painted-looking synthetic sprites)
//   corpus 1: the real-art corpus of bench/make_realart_corpus.py (hand-drawn
//             game sprites; skipped with a message when it was not made)
//
//   bench_pack --benchmark_filter='Pack|Floor'   packing against the floor, on the
//                                                cores given, then on 2 and on 4
//   bench_pack --benchmark_filter=Encode/        the encoder settings table
//   bench_pack --benchmark_filter=Inflate        zlib's inflate against libdeflate's
#include "atlasencoder.h"
#include "benchsupport.h"
#include "cores.h"
#include "parallel.h"
#include "spritehandler.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

using namespace mq;

namespace {

QString outDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

// Loads corpus c unless it is loaded already. False (with the benchmark
// skipped) when the real-art corpus is absent.
bool loadCorpus(int c, benchmark::State *state = nullptr)
{
    static int loaded = -1;
    if (c == 1 && realArtDump().isEmpty()) {
        if (state)
            state->SkipWithError("no real-art corpus: run bench/make_realart_corpus.py first");
        return false;
    }
    if (loaded != c) {
        if (c == 0)
            benchLoad(DumpSize::Standard);
        else
            benchLoadDir(realArtDump());
        loaded = c;
    }
    spriteHandler::loadAnimations(QString());
    return true;
}

QStringList distinctFiles()
{
    QStringList files;
    QSet<QString> seen;
    for (const QString &p : std::as_const(spriteHandler::spritePath)) {
        if (!seen.contains(p)) {
            seen.insert(p);
            files << spriteHandler::fullPath(p);
        }
    }
    return files;
}

// Each corpus's atlases as the packer makes them, decoded once for the
// encoding runs.
const std::vector<mq::Image> &atlases(int c)
{
    static std::map<int, std::vector<mq::Image>> images;
    std::vector<mq::Image> &mine = images[c];
    if (mine.empty() && loadCorpus(c)) {
        const QString dir = outDir() + QStringLiteral("/atlases%1").arg(c);
        QDir().mkpath(dir);
        spriteHandler::packSprites(dir);
        for (qsizetype k = 0; k < spriteHandler::categories.size(); ++k) {
            mq::Image img;
            if (mq::decodePng(dir + "/" + spriteHandler::categories.keyAt(k) + ".png", img))
                mine.push_back(std::move(img));
        }
    }
    return mine;
}

void BM_Pack(benchmark::State &state)
{
    if (!loadCorpus(int(state.range(0)), &state))
        return;
    // cores 0: what the process was given (its affinity mask, a CPU quota).
    mq::setAvailableCoresOverride(int(state.range(1)));
    for (auto _ : state) {
        if (!spriteHandler::packSprites(outDir()))
            state.SkipWithError("packing failed");
    }
    state.counters["sprites"] = double(spriteHandler::rowCount());
    state.counters["atlases"] = double(spriteHandler::categories.size());
    state.counters["cores"] = double(mq::coreCount());
    mq::setAvailableCoresOverride(0);
}
// CPU time here counts every thread of the process, so it shows the work done
// even when other programs keep the second core busy.
BENCHMARK(BM_Pack)
    ->ArgNames({"corpus", "cores"})
    ->ArgsProduct({{0, 1}, {0, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3);

// The floor: every sprite file decoded once, on one thread.
void BM_FloorDecode(benchmark::State &state)
{
    if (!loadCorpus(int(state.range(0)), &state))
        return;
    const QStringList files = distinctFiles();
    mq::Image img; // reused: streamed, never all held at once
    for (auto _ : state) {
        for (const QString &f : files) {
            mq::decodePng(f, img);
            benchmark::DoNotOptimize(img.data.data());
        }
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_FloorDecode)->ArgName("corpus")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a decoder of our own on libdeflate could save: inflating every sprite
// file's image data (its IDAT chunks joined, Adler-32 checked) with zlib, as
// libspng does (`inflater` 0), or with libdeflate (1), on one thread. The rest
// of decoding (unfiltering, converting) is the same either way.
void BM_Inflate(benchmark::State &state)
{
    if (!loadCorpus(int(state.range(0)), &state))
        return;
    struct Stream {
        std::vector<std::uint8_t> zlib;
        std::size_t raw = 0;
    };
    std::vector<Stream> streams;
    for (const QString &f : distinctFiles()) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray b = file.readAll();
        Stream s;
        std::size_t rowBytes = 0, height = 0;
        for (qsizetype pos = 8; pos + 12 <= b.size();) {
            const auto *p = reinterpret_cast<const std::uint8_t *>(b.constData() + pos);
            const std::size_t len = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
            if (pos + 12 + qsizetype(len) > b.size())
                break;
            if (!std::memcmp(p + 4, "IHDR", 4) && len >= 13) {
                const std::size_t w = std::size_t(p[8]) << 24 | std::size_t(p[9]) << 16 | std::size_t(p[10]) << 8
                                      | p[11];
                height = std::size_t(p[12]) << 24 | std::size_t(p[13]) << 16 | std::size_t(p[14]) << 8 | p[15];
                static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
                const int depth = p[16], type = p[17] <= 6 ? p[17] : 1;
                rowBytes = (w * std::size_t(channels[type]) * std::size_t(depth) + 7) / 8;
            } else if (!std::memcmp(p + 4, "IDAT", 4)) {
                s.zlib.insert(s.zlib.end(), p + 8, p + 8 + len);
            }
            pos += qsizetype(12 + len);
        }
        s.raw = height * (rowBytes + 1);
        if (s.raw && !s.zlib.empty())
            streams.push_back(std::move(s));
    }
    const bool useLibdeflate = state.range(1) != 0;
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Stream &s : streams) {
            out.resize(s.raw);
            if (useLibdeflate) {
                std::size_t got = 0;
                if (libdeflate_zlib_decompress(d, s.zlib.data(), s.zlib.size(), out.data(), out.size(), &got)
                    != LIBDEFLATE_SUCCESS)
                    state.SkipWithError("libdeflate could not inflate a sprite");
                bytes += got;
            } else {
                uLongf got = uLongf(out.size());
                if (uncompress(out.data(), &got, s.zlib.data(), uLong(s.zlib.size())) != Z_OK)
                    state.SkipWithError("zlib could not inflate a sprite");
                bytes += got;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.counters["files"] = double(streams.size());
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_Inflate)
    ->ArgNames({"corpus", "inflater"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pillow's defaults, as the reference for sizes: zlib level 6 with adaptive
// filtering over all five filters.
std::size_t referenceBytes(int c)
{
    static std::map<int, std::size_t> bytes;
    auto it = bytes.find(c);
    if (it != bytes.end())
        return it->second;
    mq::EncodeOptions reference;
    reference.level = 6;
    reference.filters = 248;
    std::vector<std::uint8_t> png;
    std::size_t total = 0;
    for (const mq::Image &a : atlases(c)) {
        mq::encodePng(a, png, reference);
        total += png.size();
    }
    bytes[c] = total;
    return total;
}

// The settings table: every atlas of corpus `corpus` encoded with back end
// `deflater` (0 libdeflate, 1 igzip) at `level`, trying the filterings of
// mask `try` per band of `band` rows (1 none, 2 sub, 4 up, 8 average,
// 16 paeth, 32 adaptive per row), compared by igzip at `trialLevel` on
// `trialRows` rows of each band (0: all) or, with `entropy`, by a byte
// histogram; an image where no filtering won most bytes is deflated at
// `flat` instead (-1: level); runs of zero rows of at least `emptyKiB` KiB
// are written as blocks of our own (0: the deflater sees everything); painted
// rows are deflated in independent runs of about `chunkKiB` KiB (0: in one
// piece); on one thread. vsPillow is the size against zlib level 6 with adaptive filtering
// (Pillow's defaults). The packer's settings are mq::atlasEncoding(): by
// default libdeflate 4, try 33, band 32, trialRows 8, flat 1, trialLevel 0,
// emptyKiB 64, chunkKiB 1024 (a repaint then deflates 1 MiB again, not 4); with
// --smallest libdeflate 12, try 63, band 16, trialRows 0, flat -1, trialLevel 1,
// emptyKiB 64, chunkKiB 4096.
void BM_Encode(benchmark::State &state)
{
    const int c = int(state.range(0));
    if (!loadCorpus(c, &state))
        return;
    mq::AtlasEncoding enc;
    enc.deflater = state.range(1) ? mq::Deflater::Igzip : mq::Deflater::Libdeflate;
    enc.level = int(state.range(2));
    enc.candidates = unsigned(state.range(3));
    enc.bandRows = int(state.range(4));
    enc.trialByEntropy = state.range(5) != 0;
    enc.trialRows = int(state.range(6));
    enc.flatLevel = int(state.range(7));
    enc.trialLevel = int(state.range(8));
    enc.emptyRunBytes = std::size_t(state.range(9)) << 10;
    enc.chunkBytes = std::size_t(state.range(10)) << 10;
    enc.threads = 1;
    const double reference = double(referenceBytes(c));
    std::vector<std::uint8_t> png;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const mq::Image &a : atlases(c)) {
            mq::encodeAtlasPng(a, png, enc);
            bytes += png.size();
        }
    }
    state.counters["bytes"] = double(bytes);
    state.counters["vsPillow"] = double(bytes) / reference;
}
BENCHMARK(BM_Encode)
    ->ArgNames({"corpus", "deflater", "level", "try", "band", "entropy", "trialRows", "flat", "trialLevel", "emptyKiB",
                "chunkKiB"})
    // libdeflate: no filtering, adaptive alone, and the smaller per band
    ->ArgsProduct({{0, 1}, {0}, {1, 4, 6, 7}, {1, 32, 33}, {32}, {0}, {0}, {-1}, {1}, {0}, {0}})
    // igzip as the back end
    ->ArgsProduct({{0, 1}, {1}, {1, 2}, {1, 32, 33}, {32}, {0}, {0}, {-1}, {1}, {0}, {0}})
    // every filter in the trial; the entropy estimate as the trial
    ->ArgsProduct({{0, 1}, {0}, {7}, {63}, {32}, {0}, {0}, {-1}, {1}, {0}, {0}})
    ->ArgsProduct({{0, 1}, {0}, {7}, {33}, {32}, {1}, {0}, {-1}, {1}, {0}, {0}})
    // a trial on the first rows of each band; a fast level for flat art
    ->ArgsProduct({{0, 1}, {0}, {7}, {33}, {32, 64}, {0}, {4, 8, 16}, {-1}, {1}, {0}, {0}})
    ->ArgsProduct({{0, 1}, {0}, {7}, {33}, {32}, {0}, {0, 8}, {1, 2, 4}, {1}, {0}, {0}})
    ->ArgsProduct({{0, 1}, {0}, {7}, {33}, {32}, {0}, {0, 8, 16}, {1}, {0, 1}, {0}, {0}})
    // every filter in a sampled trial, at lower levels
    ->ArgsProduct({{0, 1}, {0}, {4, 5, 6}, {63}, {32}, {0}, {8, 16}, {1}, {0}, {0}, {0}})
    // the default: the sampled trial at levels 2 to 7, with and without
    // transparent rows written by hand
    ->ArgsProduct({{0, 1}, {0}, {2, 3, 4, 5, 6, 7}, {33}, {32}, {0}, {8}, {1}, {0}, {0, 64}, {0}})
    // the default's painted rows in independent runs
    ->ArgsProduct({{0, 1}, {0}, {4}, {33}, {32}, {0}, {8}, {1}, {0}, {64}, {1024, 2048, 4096}})
    // --smallest: every filter on whole bands at level 12, and
    // what was --smallest before (level 7, flat art at 1)
    ->ArgsProduct({{0, 1}, {0}, {12}, {63}, {16, 32}, {0}, {0}, {-1}, {0, 1}, {64}, {4096}})
    ->ArgsProduct({{0, 1}, {0}, {7}, {33}, {32}, {0}, {8}, {1}, {0}, {0}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

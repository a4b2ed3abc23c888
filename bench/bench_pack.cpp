// Packing the standard sample dump, and the floor it is measured against:
// decoding every sprite file once plus encoding every atlas.
//
//   bench_pack --benchmark_filter='Pack|Floor'   packing against the floor
//   bench_pack --benchmark_filter=Encode/        the level and filter table
#include "benchsupport.h"
#include "spritehandler.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

QString outDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

void loadStandard()
{
    static bool loaded = false;
    if (!loaded) {
        benchLoad(DumpSize::Standard);
        loaded = true;
    }
    spriteHandler::loadAnimations(QString());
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

// The atlases as the packer makes them, decoded once for the encoding runs.
const std::vector<mq::Image> &atlases()
{
    static std::vector<mq::Image> images;
    if (images.empty()) {
        loadStandard();
        spriteHandler::packSprites(outDir());
        for (qsizetype k = 0; k < spriteHandler::categories.size(); ++k) {
            mq::Image img;
            if (mq::decodePng(outDir() + "/" + spriteHandler::categories.keyAt(k) + ".png", img))
                images.push_back(std::move(img));
        }
    }
    return images;
}

void BM_Pack(benchmark::State &state)
{
    loadStandard();
    spriteHandler::packInParallel = state.range(0) != 0;
    for (auto _ : state) {
        if (!spriteHandler::packSprites(outDir()))
            state.SkipWithError("packing failed");
    }
    spriteHandler::packInParallel = true;
    state.counters["sprites"] = double(spriteHandler::rowCount());
    state.counters["atlases"] = double(spriteHandler::categories.size());
}
// CPU time here counts every thread of the process, so it shows the work done
// even when other programs keep the second core busy.
BENCHMARK(BM_Pack)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3);

void decodeAll(const QStringList &files)
{
    mq::Image img; // reused: streamed, never all held at once
    for (const QString &f : files) {
        mq::decodePng(f, img);
        benchmark::DoNotOptimize(img.data.data());
    }
}

std::size_t encodeAll(const mq::EncodeOptions &opts)
{
    std::vector<std::uint8_t> png;
    std::size_t total = 0;
    for (const mq::Image &a : atlases()) {
        mq::encodePng(a, png, opts);
        total += png.size();
    }
    return total;
}

// The floor: every sprite file decoded once, every atlas encoded once at the
// packer's settings, on one thread.
void BM_Floor(benchmark::State &state)
{
    loadStandard();
    const QStringList files = distinctFiles();
    atlases();
    const mq::EncodeOptions opts = spriteHandler::atlasEncodeOptions();
    for (auto _ : state) {
        decodeAll(files);
        benchmark::DoNotOptimize(encodeAll(opts));
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FloorDecode(benchmark::State &state)
{
    loadStandard();
    const QStringList files = distinctFiles();
    for (auto _ : state)
        decodeAll(files);
}
BENCHMARK(BM_FloorDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorEncode(benchmark::State &state)
{
    atlases();
    const mq::EncodeOptions opts = spriteHandler::atlasEncodeOptions();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = encodeAll(opts);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FloorEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The level and filter table: every atlas encoded at zlib level `level`,
// libspng filter choice `filters` (0 = no filtering, 8 none, 16 sub, 32 up,
// 48 adaptive over sub and up, 248 adaptive over all) and zlib strategy `strategy` (0 default, 1 filtered,
// 3 run-length).
void BM_Encode(benchmark::State &state)
{
    atlases();
    mq::EncodeOptions opts;
    opts.level = int(state.range(0));
    opts.filters = int(state.range(1));
    opts.strategy = int(state.range(2));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = encodeAll(opts);
    state.counters["bytes"] = double(bytes);
    mq::EncodeOptions reference; // zlib level 6, adaptive filtering
    reference.level = 6;
    reference.filters = 248;
    static std::size_t referenceBytes = encodeAll(reference);
    state.counters["vsL6all"] = double(bytes) / double(referenceBytes);
}
BENCHMARK(BM_Encode)
    ->ArgNames({"level", "filters", "strategy"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {0, 8, 16, 32, 248}, {0}})
    ->ArgsProduct({{1, 3, 6}, {16, 32, 248}, {1, 3}})
    ->ArgsProduct({{3, 4, 5}, {32, 48, 248}, {1}})
    ->ArgsProduct({{3, 4}, {48}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// Fingerprinting every sprite of the standard sample dump, against the floor
// of decoding the same regions alone, and finding duplicate groups with a
// table built from that dump.
#include "benchsupport.h"
#include "spritehandler.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace mq;

namespace {

// Times the steps of duplicate finding one by one: reading regions, hashing them, both together on
// one or more threads, building the group table and loading it back. Each benchmark calls
// loadStandard or prepareTable before its timing loop, so the dump load and the table write stay
// out of the figures. They share spriteHandler's static state: the loaded rows, the thread count
// and the table path. A benchmark that changes the thread count therefore has to put it back.
void loadStandard()
{
    // The benchmark library can enter a body several times while it settles on an iteration count,
    // and several bodies call this, so the flag keeps the load to once per process.
    static bool loaded = false;
    if (loaded)
        return;
    benchLoad(DumpSize::Standard);
    spriteHandler::loadAnimations(QString());
    loaded = true;
}

void BM_FingerprintAll(benchmark::State &state)
{
    loadStandard();
    const int rows = int(spriteHandler::rowCount());
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < rows; ++i) {
            std::int64_t v = 0;
            spriteHandler::fingerprintOf(i, v);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    // Counts rows, not passes: 10 iterations over 500 rows report 5000 items.
    state.SetItemsProcessed(state.iterations() * rows);
}

// What `mothquill fingerprint ROOT...` does: every row on every core, results
// in row order. Compare with BM_ReadRegionsOnly, the one-core floor.
void BM_FingerprintAllCores(benchmark::State &state)
{
    loadStandard();
    QList<int> rows;
    for (int i = 0; i < int(spriteHandler::rowCount()); ++i)
        rows << i;
    spriteHandler::fingerprintThreads = int(state.range(0));
    QList<std::int64_t> values;
    for (auto _ : state) {
        spriteHandler::fingerprintRows(rows, values);
        benchmark::DoNotOptimize(values.data());
    }
    // The setting outlives this benchmark, so it goes back to 0 before others run.
    spriteHandler::fingerprintThreads = 0;
    state.SetItemsProcessed(state.iterations() * rows.size());
}
// Wall time is used because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_FingerprintAllCores)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same region reads, without hashing.
void BM_ReadRegionsOnly(benchmark::State &state)
{
    loadStandard();
    const int rows = int(spriteHandler::rowCount());
    mq::Image region;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < rows; ++i) {
            spriteHandler::readSprite(i, region);
            bytes += region.data.size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * rows);
}

// Whole-file decodes with one reused image, for comparison.
void BM_DecodeWholeFiles(benchmark::State &state)
{
    loadStandard();
    const int rows = int(spriteHandler::rowCount());
    QStringList files;
    // One entry per row with repeats kept, so a file that holds several sprites is decoded once
    // for each of them.
    for (int i = 0; i < rows; ++i)
        files << spriteHandler::fullPath(spriteHandler::spritePath[i]);
    mq::Image image;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const QString &f : std::as_const(files)) {
            mq::decodePng(f, image);
            bytes += image.data.size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * rows);
}

// Hashing alone, on regions held in memory.
void BM_HashOnly(benchmark::State &state)
{
    loadStandard();
    const int rows = int(spriteHandler::rowCount());
    // Every region stays in memory at once, so the timed loop reads no files.
    std::vector<mq::Image> regions(static_cast<std::size_t>(rows));
    std::size_t pixels = 0;
    for (int i = 0; i < rows; ++i) {
        spriteHandler::readSprite(i, regions[std::size_t(i)]);
        pixels += std::size_t(regions[std::size_t(i)].width) * std::size_t(regions[std::size_t(i)].height);
    }
    std::size_t repeats = 0;
    // Compares each pixel with the one before it, running on across row ends: a 4 by 2 region
    // gives 7 comparisons, and k = 4 sets the second row's first pixel against the first row's
    // last. A region without pixels gives none.
    for (const mq::Image &r : regions)
        for (std::size_t k = 1; k < std::size_t(r.width) * std::size_t(r.height); ++k)
            repeats += std::memcmp(r.data.data() + k * std::size_t(r.channels),
                                   r.data.data() + (k - 1) * std::size_t(r.channels), std::size_t(r.channels))
                       == 0;
    // Four equal pixels in a 4 by 1 region count 3 repeats, a share of 0.75.
    state.counters["repeated"] = double(repeats) / double(pixels);
    std::int64_t sum = 0;
    for (auto _ : state)
        for (const mq::Image &r : regions)
            sum += spriteHandler::fingerprint(r);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * std::int64_t(pixels));
    state.SetLabel("items = pixels");
}

// Holds the directory until the process ends, since destroying it deletes the table that
// duplicatesTablePath names. Being non-null also marks the table as prepared.
std::unique_ptr<QTemporaryDir> g_tableDir;

void prepareTable()
{
    if (g_tableDir)
        return;
    loadStandard();
    g_tableDir = std::make_unique<QTemporaryDir>();
    const QByteArray table = spriteHandler::buildDuplicatesTable();
    const QString path = g_tableDir->path() + QStringLiteral("/duplicatedata.json");
    QString error;
    if (!mq::writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(table.constData()), std::size_t(table.size()),
                             &error)) {
        std::fprintf(stderr, "cannot write the table: %s\n", qPrintable(error));
        std::exit(1);
    }
    // Set only after the write succeeded, so loadDuplicates is never pointed at a table that
    // failed to write.
    spriteHandler::duplicatesTablePath = path;
}

void BM_LoadDuplicates(benchmark::State &state)
{
    prepareTable();
    for (auto _ : state)
        spriteHandler::loadDuplicates(QString());
    state.counters["groups"] = double(spriteHandler::duplicatesList.size());
    state.counters["rows"] = double(spriteHandler::rowCount());
}

void BM_BuildTable(benchmark::State &state)
{
    loadStandard();
    QByteArray table;
    for (auto _ : state)
        table = spriteHandler::buildDuplicatesTable();
    state.counters["bytes"] = double(table.size());
}

} // namespace

BENCHMARK(BM_FingerprintAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRegionsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWholeFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDuplicates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

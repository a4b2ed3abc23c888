// Loading metadata and rebuilding the sprite table on the large sample dump.
#include "benchsupport.h"
#include "spritehandler.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <simdjson.h>

namespace {

QStringList metadataFiles()
{
    QStringList files;
    for (const QString &root : benchRoots(DumpSize::Large))
        files << spriteHandler::metadataPath(root);
    return files;
}

// What the full load does.
void BM_LoadSpriteInfoAndTable(benchmark::State &state)
{
    const QStringList files = metadataFiles();
    spriteHandler::basepath = benchDump(DumpSize::Large);
    for (auto _ : state) {
        spriteHandler::loadSpriteInfo(files);
        benchmark::DoNotOptimize(spriteHandler::loadAnimations(QString()));
    }
    state.counters["rows"] = double(spriteHandler::rowCount());
}
BENCHMARK(BM_LoadSpriteInfoAndTable)->Unit(benchmark::kMillisecond);

// One filter change: the table rebuilt from the loaded metadata.
void BM_FilterChange(benchmark::State &state)
{
    benchLoad(DumpSize::Large);
    const QString filters[] = {QStringLiteral("idle"), QStringLiteral("KNIGHT"), QStringLiteral("1.png"), QString()};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(spriteHandler::loadAnimations(filters[i++ % 4]));
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);

// The floor: reading the same files and parsing them with simdjson alone.
void BM_SimdjsonParseFloor(benchmark::State &state)
{
    const QStringList files = metadataFiles();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const QString &file : files) {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            const QByteArray bytes = f.readAll();
            simdjson::padded_string json(bytes.constData(), std::size_t(bytes.size()));
            simdjson::dom::element doc;
            benchmark::DoNotOptimize(parser.parse(json).get(doc));
        }
    }
}
BENCHMARK(BM_SimdjsonParseFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

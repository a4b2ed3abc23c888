// `mothquill status` on the large sample dump (30,000 sprites) against its
// floor, `mothquill fingerprint` on the same roots: both load the metadata
// and fingerprint every sprite once. Aim: status within 1.2x of fingerprint.
#include "benchsupport.h"
#include "benchvanilla.h"
#include "commands.h"
#include "spritehandler.h"

#include <QCoreApplication>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

int runQuietly(int (*command)(const QStringList &, CommandIo &), const QStringList &args, qsizetype *outSize)
{
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CommandIo io{out, err, false};
    const int code = command(args, io);
    out.flush();
    *outSize = outText.size();
    return code;
}

void BM_FingerprintCommand(benchmark::State &state)
{
    const QStringList roots = benchRoots(DumpSize::Large);
    qsizetype size = 0;
    for (auto _ : state)
        if (runQuietly(runFingerprint, roots, &size) != 0)
            std::abort();
    state.counters["rows"] = double(spriteHandler::rowCount());
    state.counters["output bytes"] = double(size);
}
BENCHMARK(BM_FingerprintCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StatusCommand(benchmark::State &state)
{
    const QStringList args = QStringList{QStringLiteral("--vanilla"), benchVanillaRecord(DumpSize::Large)}
                             + benchRoots(DumpSize::Large);
    qsizetype size = 0;
    for (auto _ : state)
        if (runQuietly(runStatus, args, &size) != 0)
            std::abort();
    state.counters["rows"] = double(spriteHandler::rowCount());
    state.counters["output bytes"] = double(size);
}
BENCHMARK(BM_StatusCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Made once, outside the timing; building the record also brings every
    // file into the system's cache, so neither command pays for the disk.
    benchVanillaRecord(DumpSize::Large);
    qsizetype size = 0;
    runQuietly(runFingerprint, benchRoots(DumpSize::Large), &size);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

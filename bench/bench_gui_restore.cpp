// Opening the window on a saved state that names every root of the large
// sample dump: the restore reads all metadata and lists the animations
// before the window first shows.
#include "benchgui.h"
#include "benchsupport.h"
#include "mainwindow.h"
#include "savestate.h"
#include "spritehandler.h"
#include "dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace mq;

namespace {

void BM_OpenWithSavedState(benchmark::State &state)
{
    const QStringList roots = benchRoots(DumpSize::Large);
    QStringList native;
    for (const QString &r : roots)
        native << QDir::toNativeSeparators(r);
    CategoryMap none;
    const QByteArray saved = savestate::encode(native, none, QString());
    int animations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        spriteHandler::dataArray.clear();
        spriteHandler::categories.clear();
        spriteHandler::loadAnimations(QString());
        QFile f(savestate::filePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(saved) != saved.size())
            std::abort();
        f.close();
        state.ResumeTiming();

        MainWindow w;
        animations = w.listWidget_3->count();

        state.PauseTiming();
        if (animations == 0 || w.listWidget->count() != roots.size())
            std::abort();
        state.ResumeTiming();
    }
    state.counters["roots"] = double(roots.size());
    state.counters["rows"] = double(spriteHandler::rowCount());
    state.counters["animations"] = animations;
}
BENCHMARK(BM_OpenWithSavedState)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchGuiApp gui(argv);
    prepareMainWindowBench();
    benchDump(DumpSize::Large); // made once, outside the timing

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

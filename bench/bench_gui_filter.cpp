// One change of the animation filter on the large sample dump: the sprite
// table rebuilt and both lists refilled through MainWindow::filterAnimations,
// as a keystroke in the filter box does. Aim: well under 30 ms.
#include "benchgui.h"
#include "benchsupport.h"
#include "mainwindow.h"
#include "spritehandler.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

MainWindow *g_window = nullptr;

const char *const kFilters[] = {"", "a", "idle", "zzzz"};

void setFilterQuietly(const char *text)
{
    // Set the box without its handler so each iteration runs it once.
    g_window->animationFilter->blockSignals(true);
    g_window->animationFilter->setText(QString::fromUtf8(text));
    g_window->animationFilter->blockSignals(false);
}

void BM_FilterChange(benchmark::State &state)
{
    setFilterQuietly(kFilters[state.range(0)]);
    g_window->filterAnimations();
    for (auto _ : state)
        g_window->filterAnimations();
    state.counters["rows"] = double(spriteHandler::rowCount());
    state.counters["animations"] = g_window->listWidget_3->count();
    state.SetLabel(kFilters[state.range(0)][0] ? kFilters[state.range(0)] : "(none)");
}
BENCHMARK(BM_FilterChange)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The table rebuild alone, to tell the model's share from the lists'.
void BM_TableRebuildOnly(benchmark::State &state)
{
    const QString filter = QString::fromUtf8(kFilters[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(spriteHandler::loadAnimations(filter));
    state.SetLabel(kFilters[state.range(0)][0] ? kFilters[state.range(0)] : "(none)");
}
BENCHMARK(BM_TableRebuildOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same, with the shown window repainting before the next keystroke.
void BM_FilterChangeAndPaint(benchmark::State &state)
{
    setFilterQuietly(kFilters[state.range(0)]);
    for (auto _ : state) {
        g_window->filterAnimations();
        g_window->repaint();
        QCoreApplication::processEvents();
    }
    state.SetLabel(kFilters[state.range(0)][0] ? kFilters[state.range(0)] : "(none)");
}
BENCHMARK(BM_FilterChangeAndPaint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchGuiApp gui(argv);

    auto window = std::make_unique<MainWindow>();
    g_window = window.get();
    benchLoad(DumpSize::Large);
    window->show();
    QCoreApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

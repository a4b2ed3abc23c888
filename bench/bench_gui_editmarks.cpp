// The cost of marking edited frames on a sprite list refill, on the large
// sample dump: the animation with the most frames shown again and again, with
// no vanilla record and with one whose cache is warm. Aim: the marks add
// under 5 ms.
#include "benchgui.h"
#include "benchsupport.h"
#include "benchvanilla.h"
#include "dialogs.h"
#include "mainwindow.h"
#include "savestate.h"
#include "spritehandler.h"
#include "vanilla.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace mq;

namespace {

std::unique_ptr<MainWindow> g_window;

// Loads the dump as Load Categories and Load Animations do, with or without
// a record in the user's folder; returns the animation with the most frames.
QListWidgetItem *loadWindow(bool withRecord)
{
    QFile::remove(vanilla::defaultRecordPath());
    if (withRecord && !QFile::copy(benchVanillaRecord(DumpSize::Large), vanilla::defaultRecordPath()))
        std::abort();
    MainWindow &w = *g_window;
    w.loadCategories();
    w.loadAnimations();
    QHash<QString, int> frames;
    QString biggest;
    for (const QString &path : std::as_const(spriteHandler::spritePath)) {
        const QString animation = spriteHandler::animationName(path);
        if (++frames[animation] > frames.value(biggest))
            biggest = animation;
    }
    const QList<QListWidgetItem *> found = w.listWidget_3->findItems(biggest, Qt::MatchExactly);
    if (found.isEmpty() || w.editMarks().active() != withRecord)
        std::abort();
    return found.first();
}

void BM_SpriteListRefill(benchmark::State &state)
{
    const bool withRecord = state.range(0) != 0;
    QListWidgetItem *item = loadWindow(withRecord);
    MainWindow &w = *g_window;
    w.animationChanged(item, nullptr); // the first showing fills the cache
    const qsizetype decodes = w.editMarks().cache().decodes();
    for (auto _ : state)
        w.animationChanged(item, nullptr);
    if (w.editMarks().cache().decodes() != decodes)
        std::abort(); // a refill that decodes is not what this measures
    state.counters["frames"] = w.listWidget_4->count();
    state.SetLabel(withRecord ? "vanilla record, cached" : "no vanilla record");
}
BENCHMARK(BM_SpriteListRefill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Load Categories with a record: every sprite's file status read, and with
// a cold cache (the first start without a cache file) every sprite
// fingerprinted as well.
void BM_LoadCategoriesWithRecord(benchmark::State &state)
{
    const bool cold = state.range(0) == 0;
    loadWindow(true);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            g_window->editMarks().cache().clear();
            QFile::remove(vanilla::FingerprintCache::defaultPath());
            state.ResumeTiming();
        }
        g_window->loadCategories();
    }
    state.counters["rows"] = double(spriteHandler::rowCount());
    state.SetLabel(cold ? "cache cold" : "cache warm");
}
BENCHMARK(BM_LoadCategoriesWithRecord)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCategoriesWithRecord)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// The floor: Load Categories with no record.
void BM_LoadCategoriesWithoutRecord(benchmark::State &state)
{
    loadWindow(false);
    for (auto _ : state)
        g_window->loadCategories();
    state.counters["rows"] = double(spriteHandler::rowCount());
}
BENCHMARK(BM_LoadCategoriesWithoutRecord)->Iterations(5)->Unit(benchmark::kMillisecond);

// File > Record Untouched Dump... over a record already there: every sprite
// fingerprinted for the record, grouped for the duplicates table, both
// files replaced. Aim: within 1.2x of `vanilla build`.
void BM_RecordUntouchedDump(benchmark::State &state)
{
    loadWindow(true);
    QAction *record = nullptr;
    for (QAction *a : g_window->findChildren<QAction *>())
        if (a->text() == QStringLiteral("Record Untouched Dump..."))
            record = a;
    if (!record)
        std::abort();
    const dialogs::QuestionHook asked = dialogs::question;
    dialogs::question = [](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) { return QMessageBox::Yes; };
    for (auto _ : state)
        record->trigger();
    dialogs::question = asked;
    state.counters["rows"] = double(spriteHandler::rowCount());
}
BENCHMARK(BM_RecordUntouchedDump)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchGuiApp gui(argv);
    prepareMainWindowBench();
    benchVanillaRecord(DumpSize::Large); // made once, outside the timing
    g_window = std::make_unique<MainWindow>();
    for (const QString &root : benchRoots(DumpSize::Large))
        g_window->listWidget->addItem(QDir::toNativeSeparators(root));
    spriteHandler::basepath = QDir::toNativeSeparators(benchDump(DumpSize::Large));
    benchmark::RunSpecifiedBenchmarks();
    g_window.reset();
    benchmark::Shutdown();
    return 0;
}

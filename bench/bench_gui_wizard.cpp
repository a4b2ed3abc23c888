// The Duplicate Sprite Manager on the standard sample dump with the table
// built from it: opening it (View All Duplicate Groups: find the groups,
// fingerprint every member, mark each group) and Autoreplace All, against the
// floor of fingerprinting the members it has to read.
#include "benchgui.h"
#include "benchsupport.h"
#include "mainwindow.h"
#include "spritehandler.h"
#include "wizarddialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace mq;

namespace {

MainWindow *g_window = nullptr;
std::unique_ptr<QTemporaryDir> g_edited; // a copy of the dump with some groups edited
QString g_table;

void writeOrDie(const QString &path, const QByteArray &bytes)
{
    QString error;
    if (!mq::writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                             &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
        std::exit(1);
    }
}

// The table as `sample-dump` writes it beside the dump; built here when the
// cached dump has none, never written into the shared cache.
void prepareTable(QTemporaryDir &scratch)
{
    const QString beside = benchDump(DumpSize::Standard) + QStringLiteral("/duplicatedata.json");
    if (QFile::exists(beside)) {
        g_table = beside;
        return;
    }
    g_table = scratch.path() + QStringLiteral("/duplicatedata.json");
    writeOrDie(g_table, spriteHandler::buildDuplicatesTable());
}

void useDump(const QString &base)
{
    spriteHandler::basepath = base;
    spriteHandler::duplicatesTablePath = g_table;
    spriteHandler::loadDuplicates(QString());
}

// Opening through the main window's handler, Info pane lines and all; the
// dialog is handed back at once instead of waiting in exec().
void BM_OpenAllGroups(benchmark::State &state)
{
    useDump(benchDump(DumpSize::Standard));
    WizardDialog::modalHook = [](WizardDialog &) {};
    for (auto _ : state)
        g_window->duplicateWizard();
    WizardDialog::modalHook = nullptr;
    qsizetype members = 0;
    for (const QStringList &g : std::as_const(spriteHandler::duplicatesList))
        members += g.size();
    state.counters["groups"] = double(spriteHandler::duplicatesList.size());
    state.counters["members"] = double(members);
    g_window->infoBox->clear();
}
BENCHMARK(BM_OpenAllGroups)->Unit(benchmark::kMillisecond);

// What opening has to read at least: every member once (the review order),
// plus the first member of each group (the completion walk stops there on an
// untouched dump).
void BM_FloorFingerprintMembers(benchmark::State &state)
{
    useDump(benchDump(DumpSize::Standard));
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (const QStringList &group : std::as_const(spriteHandler::duplicatesList)) {
            for (const QString &m : group) {
                std::int64_t v = 0;
                spriteHandler::fingerprintOf(spriteHandler::firstRowOf(m), v);
                sum += v;
            }
            std::int64_t v = 0;
            spriteHandler::fingerprintOf(spriteHandler::firstRowOf(group.first()), v);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FloorFingerprintMembers)->Unit(benchmark::kMillisecond);

// Autoreplace All on the untouched dump: every group's newest member is
// vanilla, so nothing is copied; the cost is one fingerprint per group plus
// the completion marks.
void BM_AutoreplaceAllUntouched(benchmark::State &state)
{
    useDump(benchDump(DumpSize::Standard));
    WizardDialog dialog{QString()};
    for (auto _ : state)
        dialog.autoreplaceAll();
    state.counters["groups"] = double(dialog.duplicatesWidget->count());
}
BENCHMARK(BM_AutoreplaceAllUntouched)->Unit(benchmark::kMillisecond);

// The same on a copy of the dump in which one member of every tenth group
// was repainted and made newest. The first run copies it over its group;
// later runs find the copies already in place and write nothing, so every
// run after the first reads the edited groups whole.
void BM_AutoreplaceAllEdited(benchmark::State &state)
{
    useDump(g_edited->path());
    WizardDialog dialog{QString()};
    for (auto _ : state)
        dialog.autoreplaceAll();
    int complete = 0;
    for (int i = 0; i < dialog.duplicatesWidget->count(); ++i)
        complete += dialog.duplicatesWidget->item(i)->background().color() == QColor(Qt::green) ? 1 : 0;
    state.counters["groups"] = double(dialog.duplicatesWidget->count());
    state.counters["complete"] = complete;
}
BENCHMARK(BM_AutoreplaceAllEdited)->Unit(benchmark::kMillisecond);

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
            std::exit(1);
        }
    }
}

// Repaints the last member of every tenth group (its whole file inverted)
// and dates it an hour ahead, so Autoreplace All copies it.
void prepareEditedCopy()
{
    g_edited = std::make_unique<QTemporaryDir>();
    copyTree(benchDump(DumpSize::Standard), g_edited->path());
    useDump(g_edited->path());
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
    for (qsizetype g = 0; g < spriteHandler::duplicatesList.size(); g += 10) {
        const QString path = spriteHandler::fullPath(spriteHandler::duplicatesList[g].last());
        mq::Image img;
        QString error;
        if (!mq::decodePng(path, img, &error)
            || !mq::writePng(
                path,
                [&] {
                    for (std::uint8_t &v : img.data)
                        v = std::uint8_t(255 - v);
                    return img;
                }(),
                {}, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
            std::exit(1);
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(later, QFileDevice::FileModificationTime)) {
            std::fprintf(stderr, "%s: cannot set its time\n", qPrintable(path));
            std::exit(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    BenchGuiApp gui(argv);

    auto window = std::make_unique<MainWindow>();
    g_window = window.get();
    benchLoad(DumpSize::Standard);
    spriteHandler::loadAnimations(QString());
    QTemporaryDir scratch;
    prepareTable(scratch);
    prepareEditedCopy();
    window->show();
    QCoreApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_edited.reset();
    return 0;
}

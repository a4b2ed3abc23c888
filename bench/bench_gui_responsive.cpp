// How long the window stops answering during each long action on the large
// sample dump: a 10 ms timer ticks while the action runs, and the longest
// gap between two ticks (or between the action's start or end and the
// nearest tick) is what a user would see as a freeze. Aim: at most 100 ms.
// One line per action, with its wall time, CPU time, page faults, peak
// memory and the load average, since the machine may be shared.
//
//     build-release/bin/bench_gui_responsive
#include "benchgui.h"
#include "benchsupport.h"
#include "mainwindow.h"
#include "spritehandler.h"
#include "vanilla.h"
#include "wizarddialog.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <time.h>
#endif

using namespace mq;

namespace {

struct Usage {
    double cpuMs = 0;
    long faults = 0;
};

Usage usageNow()
{
    Usage u;
#ifdef Q_OS_UNIX
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    u.cpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    u.faults = r.ru_minflt + r.ru_majflt;
#endif
    return u;
}

// Linux: the peak resident size since the last reset, in MB.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

long peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    return -1;
}

double worstGapMs = 0;

// Linux: how long the calling thread has waited for a core, runnable.
double runQueueWaitMs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toDouble() / 1e6;
}

// Time the hypervisor gave the machine's CPUs to others, summed over the
// CPUs (steal in /proc/stat, 10 ms ticks); 0 where there is no such file.
double stolenMs()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> cpu = f.readLine().simplified().split(' ');
    return cpu.value(8).toDouble() * 10;
}

// CPU time of the calling thread.
double threadCpuMs()
{
#ifdef Q_OS_UNIX
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
#else
    return 0;
#endif
}

void measure(const char *name, const std::function<void()> &action)
{
    QCoreApplication::processEvents();
    resetPeak();
    const Usage before = usageNow();
    double longest = 0;
    QElapsedTimer sinceTick, wall;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    // MQ_BENCH_GAPS=ms lists every gap longer than that, at its time, with
    // how long this thread ran in it and how long it waited for a core.
    const double listOver = qEnvironmentVariableIntValue("MQ_BENCH_GAPS");
    double threadCpuAtTick = threadCpuMs();
    double waitAtTick = runQueueWaitMs();
    double stolenAtTick = stolenMs();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        if (listOver > 0) {
            const double cpu = threadCpuMs(), wait = runQueueWaitMs(), stolen = stolenMs();
            if (gap > listOver)
                std::printf("  gap %.1f ms ending at %.0f ms: this thread ran %.1f ms and waited for a core %.1f ms;"
                            " the host took %.0f ms of the CPUs\n",
                            gap, wall.nsecsElapsed() / 1e6, cpu - threadCpuAtTick, wait - waitAtTick,
                            stolen - stolenAtTick);
            threadCpuAtTick = cpu;
            waitAtTick = wait;
            stolenAtTick = stolen;
        }
        longest = std::max(longest, gap);
        sinceTick.restart();
    });
    wall.start();
    sinceTick.start();
    tick.start();
    action();
    longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
    tick.stop();
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const Usage after = usageNow();
    worstGapMs = std::max(worstGapMs, longest);
    std::printf("%-42s longest gap %6.1f ms  wall %8.0f ms  CPU %8.0f ms  faults %7ld  peak %5ld MB  load %.2f\n", name,
                longest, wallMs, after.cpuMs - before.cpuMs, after.faults - before.faults, peakMb(), loadAverage());
    std::fflush(stdout);
}

QAction *actionNamed(MainWindow &w, const QString &text)
{
    for (QAction *a : w.findChildren<QAction *>())
        if (a->text() == text)
            return a;
    std::fprintf(stderr, "no action %s\n", qPrintable(text));
    std::exit(1);
}

// A window on the large dump's roots, nothing loaded; no saved state is
// restored, so loading is what is measured.
std::unique_ptr<MainWindow> freshWindow()
{
    QFile::remove(savestate::filePath());
    auto w = std::make_unique<MainWindow>();
    for (const QString &root : benchRoots(DumpSize::Large))
        w->listWidget->addItem(QDir::toNativeSeparators(root));
    spriteHandler::basepath = QDir::toNativeSeparators(benchDump(DumpSize::Large));
    w->show();
    QCoreApplication::processEvents();
    return w;
}

// A copy of every tenth group repainted (inverted) and dated an hour ahead,
// so Refresh finds edits and Autoreplace All copies them; put back after.
struct Repaint {
    QHash<QString, QByteArray> bytes;
    QHash<QString, QDateTime> times;

    void apply()
    {
        spriteHandler::loadDuplicates(QString());
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
        for (qsizetype g = 0; g < spriteHandler::duplicatesList.size(); g += 10) {
            for (const QString &m : std::as_const(spriteHandler::duplicatesList[g])) {
                const QString path = spriteHandler::fullPath(m);
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    std::abort();
                bytes.insert(path, f.readAll());
                times.insert(path, QFileInfo(path).lastModified());
            }
            const QString path = spriteHandler::fullPath(spriteHandler::duplicatesList[g].last());
            mq::Image img;
            QString error;
            if (!mq::decodePng(path, img, &error))
                std::abort();
            for (std::uint8_t &v : img.data)
                v = std::uint8_t(255 - v);
            if (!mq::writePng(path, img, {}, &error))
                std::abort();
            QFile f(path);
            if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(later, QFileDevice::FileModificationTime))
                std::abort();
        }
    }

    void undo()
    {
        for (auto it = bytes.cbegin(); it != bytes.cend(); ++it) {
            QFile f(it.key());
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(it.value()) != it.value().size())
                std::fprintf(stderr, "could not put back %s\n", qPrintable(it.key()));
            f.setFileTime(times.value(it.key()), QFileDevice::FileModificationTime);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    BenchGuiApp gui(argv);
    (void)argc;
    prepareMainWindowBench();
    dialogs::question = [](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) { return QMessageBox::Yes; };
    benchDump(DumpSize::Large); // made once, outside the timing
    std::printf("large sample dump, %d cores\n", QThread::idealThreadCount());

    auto w = freshWindow();
    measure("Load Categories (no vanilla record)", [&] { w->loadCategories(); });
    w->loadAnimations();
    measure("Record Untouched Dump", [&] { actionNamed(*w, QStringLiteral("Record Untouched Dump..."))->trigger(); });

    w.reset();
    QFile::remove(vanilla::FingerprintCache::defaultPath());
    w = freshWindow();
    measure("Load Categories (record, cache cold)", [&] { w->loadCategories(); });
    w.reset();
    w = freshWindow();
    measure("Load Categories (record, cache warm)", [&] { w->loadCategories(); });
    w->loadAnimations();

    Repaint repaint;
    repaint.apply();
    measure("Refresh (F5), some copies repainted", [&] { actionNamed(*w, QStringLiteral("Refresh"))->trigger(); });
    WizardDialog::modalHook = [](WizardDialog &) {};
    measure("Open the Duplicate Sprite Manager", [&] { w->duplicateWizard(); });
    WizardDialog::modalHook = [](WizardDialog &d) {
        measure("Autoreplace All, some copies repainted", [&] { d.autoreplaceAll(); });
    };
    w->duplicateWizard();
    WizardDialog::modalHook = nullptr;
    repaint.undo();

    QTemporaryDir out;
    w->lineEdit->setText(out.path());
    // MQ_BENCH_PACKS=N packs N times, since Pack! is where the window's
    // thread competes hardest for a core.
    const int packs = std::max(1, qEnvironmentVariableIntValue("MQ_BENCH_PACKS"));
    for (int i = 0; i < packs; ++i)
        measure("Pack!", [&] { w->packSprites(); });

    w.reset();
    std::printf("longest gap of all: %.1f ms\n", worstGapMs);
    return 0;
}

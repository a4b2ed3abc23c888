// Pack on Save on the large sample dump: for each of 20 saves (a sprite
// rewritten in place, as an image editor saves, each in another category
// in turn), the time from the save to the Info line that says its atlas was
// written, settle delay included; and the window's longest event-loop gap
// over the whole run (a 10 ms timer ticks throughout, as in
// bench_gui_responsive). Every atlas is packed first (Repack Everything).
// The dump is a private copy, so the shared one
// other benchmarks read is never touched.
//
//     build-rel/bin/bench_gui_packonsave     # MQ_BENCH_SAVES=N for N saves
#include "benchgui.h"
#include "benchsupport.h"
#include "image.h"
#include "mainwindow.h"
#include "spritehandler.h"
#include "windowsettings.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace mq;

namespace {

int packLines(const MainWindow &w)
{
    return int(w.infoBox->toPlainText().count(QStringLiteral("\nPack on Save: ")));
}

} // namespace

int main(int argc, char **argv)
{
    BenchGuiApp gui(argv);
    (void)argc;
    prepareMainWindowBench();
    const int asked = qEnvironmentVariableIntValue("MQ_BENCH_SAVES");
    const int saves = asked > 0 ? asked : 20;
    const QString shared = benchDump(DumpSize::Large);
    QTemporaryDir copy;
    const QString dump = copy.path() + QStringLiteral("/dump");
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), shared, dump}) != 0) {
        std::fprintf(stderr, "could not copy %s\n", qPrintable(shared));
        return 1;
    }
    QStringList roots;
    for (const QString &root : benchRoots(DumpSize::Large))
        roots << dump + QLatin1Char('/') + QFileInfo(root).fileName();

    QTemporaryDir out;
    windowsettings::setPackOnSave(true);
    auto w = std::make_unique<MainWindow>();
    for (const QString &root : std::as_const(roots))
        w->listWidget->addItem(QDir::toNativeSeparators(root));
    spriteHandler::basepath = QDir::toNativeSeparators(dump);
    w->show();
    w->loadCategories();
    w->loadAnimations();
    w->lineEdit->setText(out.path());
    // Every atlas and the manifest are there before the first save, as after
    // any pack, so each save is a one-repaint repack.
    dialogs::question = [](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) { return QMessageBox::Yes; };
    w->repackEverything();
    {
        // Turning it on stamps every sprite file (on a worker).
        QElapsedTimer on;
        on.start();
        w->setPackOnSave(true);
        std::printf("Pack on Save turned on: %.0f ms\n", on.nsecsElapsed() / 1e6);
    }

    // The files to save: one per category in turn, each one's pixels
    // inverted, encoded before the timing.
    std::vector<std::pair<QString, QByteArray>> files;
    {
        QHash<QString, QStringList> byCategory;
        for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
            for (qsizetype i = 0; i < doc.size(); ++i)
                byCategory[doc.scollectionname[i]] << doc.spath[i];
        QStringList categories = byCategory.keys();
        categories.sort();
        for (int k = 0; int(files.size()) < saves + 1; ++k) {
            const QStringList &paths = byCategory[categories[k % categories.size()]];
            const QString path = spriteHandler::fullPath(paths[(k / categories.size()) % paths.size()]);
            mq::Image img;
            QString error;
            if (!mq::decodePng(path, img, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            for (std::uint8_t &v : img.data)
                v = std::uint8_t(255 - v);
            const QString encoded = copy.path() + QStringLiteral("/encoded.png");
            if (!mq::writePng(encoded, img, {}, &error))
                std::abort();
            QFile f(encoded);
            if (!f.open(QIODevice::ReadOnly))
                std::abort();
            files.emplace_back(path, f.readAll());
        }
    }

    double longest = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });

    std::vector<double> times;
    for (int s = 0; s <= saves; ++s) {
        const int before = packLines(*w);
        QFile f(files[s].first);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(files[s].second) != files[s].second.size())
            std::abort();
        f.close();
        QElapsedTimer wall;
        wall.start();
        if (s == 1) { // the first save warms the caches: not counted
            sinceTick.start();
            tick.start();
        }
        while (packLines(*w) == before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (wall.elapsed() > 60000) {
                std::fprintf(stderr, "no pack after save %d\n", s);
                return 1;
            }
        }
        if (s > 0)
            times.push_back(wall.nsecsElapsed() / 1e6);
        const QStringList lines = w->infoBox->toPlainText().split(QLatin1Char('\n'));
        std::printf("save %2d: %7.1f ms  %s\n", s, wall.nsecsElapsed() / 1e6, qPrintable(lines.last()));
        std::fflush(stdout);
    }
    longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
    tick.stop();
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("%d saves, save to atlas written: median %.0f ms, worst %.0f ms; longest event-loop gap %.1f ms; "
                "load %.2f\n",
                int(times.size()), median, sorted.back(), longest, loadAverage());
    w.reset();
    windowsettings::setPackOnSave(false);
    return 0;
}

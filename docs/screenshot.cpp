// Takes docs/screenshot.png: the window opened on the small sample dump, with
// one category disabled and an animation mid-playback. Build it against a
// build folder's libraries (see docs/screenshot.sh) and run under Xvfb.
#include "mainwindow.h"
#include "sampledump.h"
#include "savestate.h"
#include "spritehandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace mq;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot OUT.png\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir home;
    // A plain folder name reads better in the picture than a random one.
    QDir dumpDir(QDir::tempPath() + QStringLiteral("/Sample Dump"));
    dumpDir.removeRecursively();
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);

    SampleDumpStats stats;
    QString error;
    if (!writeSampleDump(dumpDir.path(), 1, DumpSize::Small, &stats, &error)) {
        std::fprintf(stderr, "sample dump: %s\n", qPrintable(error));
        return 1;
    }
    QStringList roots;
    for (const QString &r : std::as_const(stats.roots))
        roots << QDir::toNativeSeparators(dumpDir.path() + QLatin1Char('/') + r);
    QDir().mkpath(savestate::folder());
    QFile state(savestate::filePath());
    if (!state.open(QIODevice::WriteOnly))
        return 1;
    state.write(savestate::encode(roots, CategoryMap(), QStringLiteral("/home/me/Mods/Atlases")));
    state.close();

    MainWindow w;
    // One category off, to show both marks.
    if (w.listWidget_2->count() > 1) {
        w.listWidget_2->setCurrentRow(1);
        w.disableCategory();
        w.listWidget_2->setCurrentRow(0);
    }
    // Show the largest sprite: its animation and its frame.
    int best = -1;
    for (int i = 0; i < int(spriteHandler::rowCount()); ++i)
        if (best < 0 || spriteHandler::spriteW[i] * spriteHandler::spriteH[i] > spriteHandler::spriteW[best] * spriteHandler::spriteH[best])
            best = i;
    if (best >= 0) {
        const QString path = spriteHandler::spritePath[best];
        const auto anims = w.listWidget_3->findItems(spriteHandler::animationName(path), Qt::MatchExactly);
        if (!anims.isEmpty())
            w.listWidget_3->setCurrentItem(anims.first());
        const auto frames = w.listWidget_4->findItems(spriteHandler::spriteName(path), Qt::MatchExactly);
        if (!frames.isEmpty())
            w.listWidget_4->setCurrentItem(frames.first());
    }
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    QTest::qWait(300);
    if (!w.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    dumpDir.removeRecursively();
    return 0;
}

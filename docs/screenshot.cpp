// Takes the pictures of the real window on the small sample dump:
//   screenshot OUT.png        docs/screenshot.png: one category disabled and
//                             an animation mid-playback
//   screenshot --guide DIR    the user guide's pictures (docs/guide/*.png):
//                             the window with a repainted frame, the
//                             Duplicate Sprite Manager, Preferences, the
//                             Backups dialog, View > Compare beside the
//                             untouched copy, a pack's lines in the Info pane
//                             and a Pack on Save pack's
// Build it against a build folder's libraries (see docs/screenshot.sh) and run
// under Xvfb.
#include "backupsdialog.h"
#include "commands.h"
#include "dialogs.h"
#include "mainwindow.h"
#include "preferencesdialog.h"
#include "sampledump.h"
#include "savestate.h"
#include "spritehandler.h"
#include "wizarddialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

using namespace mq;

namespace {

// The whole widget, or only the part of it in area.
bool save(QWidget &widget, const QString &out, const QRect &area = QRect())
{
    if (!QTest::qWaitForWindowExposed(&widget))
        return false;
    QTest::qWait(300);
    if (!widget.grab(area.isValid() ? area : QRect(QPoint(0, 0), QSize(-1, -1))).save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return false;
    }
    std::fprintf(stderr, "wrote %s\n", qPrintable(out));
    return true;
}

// Shows the animation of path with its frame selected.
void showFrame(MainWindow &w, const QString &path)
{
    const auto anims = w.listWidget_3->findItems(spriteHandler::animationName(path), Qt::MatchExactly);
    if (!anims.isEmpty())
        w.listWidget_3->setCurrentItem(anims.first());
    const auto frames = w.listWidget_4->findItems(spriteHandler::spriteName(path), Qt::MatchExactly);
    if (!frames.isEmpty())
        w.listWidget_4->setCurrentItem(frames.first());
}

// A repaint as an image editor would save it: every visible pixel warmer.
bool repaint(const QString &file)
{
    QImage image(file);
    if (image.isNull())
        return false;
    image = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto *px = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, px += 4)
            if (px[3] != 0) {
                px[0] = uchar(std::min(255, px[0] + 90));
                px[2] = uchar(px[2] / 2);
            }
    }
    return image.save(file, "PNG");
}

int runCommand(int (*run)(const QStringList &, CommandIo &), const QStringList &args)
{
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CommandIo io{out, err};
    const int status = run(args, io);
    if (status != 0)
        std::fprintf(stderr, "%s", qPrintable(errText));
    return status;
}

int guideShots(const QString &outDir, const QString &dumpPath, const SampleDumpStats &stats, const QStringList &roots)
{
    // Recorded before anything is repainted, as Record Untouched Dump does,
    // with the untouched copy that View > Compare shows.
    if (runCommand(runVanilla, QStringList{QStringLiteral("build"), QStringLiteral("--keep-copy")} + roots) != 0
        || runCommand(runDuplicates, QStringList{QStringLiteral("build")} + roots) != 0)
        return 1;
    // One group repainted in one copy only (out of step), another in every
    // copy (in step); the rest untouched.
    QList<QStringList> groups = stats.duplicateGroups;
    std::sort(groups.begin(), groups.end(),
              [](const QStringList &a, const QStringList &b) { return a.size() > b.size(); });
    if (groups.size() < 2)
        return 1;
    const QString repainted = groups[0].first();
    for (const QString &path : QStringList{repainted} + groups[1])
        if (!repaint(dumpPath + QLatin1Char('/') + path))
            return 1;

    dialogs::question = [](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton) { return QMessageBox::Yes; };
    dialogs::warning = [](QWidget *, const QString &title, const QString &text) {
        std::fprintf(stderr, "warning: %s: %s\n", qPrintable(title), qPrintable(text));
    };

    MainWindow w;
    w.resize(960, 680);
    // One category off, to show both marks.
    if (w.listWidget_2->count() > 2) {
        w.listWidget_2->setCurrentRow(w.listWidget_2->count() - 1);
        w.disableCategory();
        w.listWidget_2->setCurrentRow(0);
    }
    showFrame(w, repainted);
    w.show();
    w.setZoom(w.fitZoom());
    if (!save(w, outDir + QStringLiteral("/main-window.png")))
        return 1;

    bool managerSaved = false;
    WizardDialog::modalHook = [&](WizardDialog &dialog) {
        dialog.resize(900, 560);
        dialog.show();
        if (auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("groupFilter")))
            filter->setText(repainted.section(QLatin1Char('/'), 0, 0));
        if (auto *work = dialog.findChild<QCheckBox *>(QStringLiteral("workOnly")))
            work->setChecked(true);
        if (dialog.duplicatesWidget->count() > 0)
            dialog.duplicatesWidget->setCurrentRow(0);
        managerSaved = save(dialog, outDir + QStringLiteral("/duplicate-manager.png"));
        // Keeps the copies in step, and leaves a backup for the Backups dialog.
        dialog.autoreplaceAll();
    };
    w.duplicateWizard();
    WizardDialog::modalHook = nullptr;
    if (!managerSaved)
        return 1;

    {
        PreferencesDialog preferences(&w);
        preferences.editorCommand()->setText(QStringLiteral("krita %f"));
        preferences.show();
        if (!save(preferences, outDir + QStringLiteral("/preferences.png")))
            return 1;
    }
    {
        BackupsDialog backups([](const backups::Entry &) {}, &w);
        backups.show();
        if (backups.list()->topLevelItemCount() > 0)
            backups.list()->setCurrentItem(backups.list()->topLevelItem(0));
        if (!save(backups, outDir + QStringLiteral("/backups.png")))
            return 1;
    }

    // The repainted frame beside its untouched copy: the preview's column,
    // its speed box and the frame named in the status bar.
    auto *compare = w.findChild<QAction *>(QStringLiteral("compareUntouched"));
    if (!compare)
        return 1;
    showFrame(w, repainted);
    compare->setChecked(true);
    w.setZoom(w.fitZoom());
    const int column = std::max(0, w.spritePreview->mapTo(&w, QPoint(0, 0)).x() - 6);
    if (!save(w, outDir + QStringLiteral("/compare.png"), QRect(column, 0, w.width() - column, w.height())))
        return 1;
    compare->setChecked(false);
    w.setZoom(w.fitZoom());

    // F5, as after painting elsewhere: the copies' marks too.
    w.refresh();
    w.infoBox->clear();
    w.packSprites();
    if (!save(w, outDir + QStringLiteral("/pack.png")))
        return 1;

    // Pack on Save, then a save as the image editor makes it: the Info pane
    // once the pack it starts is done.
    auto *onSave = w.findChild<QAction *>(QStringLiteral("packOnSaveAction"));
    if (!onSave)
        return 1;
    w.infoBox->clear();
    onSave->setChecked(true);
    QTest::qWait(500);
    if (!repaint(dumpPath + QLatin1Char('/') + repainted))
        return 1;
    if (!QTest::qWaitFor([&] { return w.infoBox->toPlainText().contains(QStringLiteral("Pack on Save: wrote")); },
                         10000)) {
        std::fprintf(stderr, "Pack on Save did not pack:\n%s\n", qPrintable(w.infoBox->toPlainText()));
        return 1;
    }
    const QRect info = QRect(w.label_4->mapTo(&w, QPoint(0, 0)), w.label_4->size())
                           .united(QRect(w.infoBox->mapTo(&w, QPoint(0, 0)), w.infoBox->size()));
    const bool saved = save(w, outDir + QStringLiteral("/pack-on-save.png"), info.adjusted(0, 0, 0, 2));
    onSave->setChecked(false);
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's own options (-platform windows) may follow.
    const bool guide = argc >= 3 && QByteArray(argv[1]) == "--guide";
    if (argc < 2 || (!guide && QByteArray(argv[1]).startsWith('-'))) {
        std::fprintf(stderr, "usage: screenshot OUT.png | screenshot --guide DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[guide ? 2 : 1]);
    // Plain folder names read better in the pictures than random ones.
    QDir home(QDir::tempPath() + QStringLiteral("/home/modder"));
    home.removeRecursively();
    QDir().mkpath(home.path());
    QDir dumpDir(QDir::tempPath() + QStringLiteral("/Sample Dump"));
    dumpDir.removeRecursively();
    QDir outFolder(QDir::tempPath() + QStringLiteral("/Packed Sprites"));
    outFolder.removeRecursively();
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CACHE_HOME");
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
    QDir().mkpath(outFolder.path());
    QFile state(savestate::filePath());
    if (!state.open(QIODevice::WriteOnly))
        return 1;
    state.write(savestate::encode(roots, CategoryMap(),
                                  guide ? QDir::toNativeSeparators(outFolder.path())
                                        : QStringLiteral("/home/me/Mods/Atlases")));
    state.close();

    int status = 0;
    if (guide) {
        QDir().mkpath(out);
        status = guideShots(out, dumpDir.path(), stats, roots);
    } else {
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
            if (best < 0
                || spriteHandler::spriteW[i] * spriteHandler::spriteH[i]
                       > spriteHandler::spriteW[best] * spriteHandler::spriteH[best])
                best = i;
        if (best >= 0)
            showFrame(w, spriteHandler::spritePath[best]);
        w.show();
        status = save(w, out) ? 0 : 1;
    }
    dumpDir.removeRecursively();
    outFolder.removeRecursively();
    home.removeRecursively();
    return status;
}

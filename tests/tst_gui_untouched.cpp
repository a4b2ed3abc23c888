// The untouched copy in the window: Record Untouched Dump offers it with its
// size, Space held on the frame list shows the untouched frame, Compare both
// side by side, and Revert to Untouched puts the file back byte for byte,
// backed up so Undo brings the repaint back. Without the copy the entries
// are disabled and say why.
#include "tst_gui_support.h"
#include "backups.h"
#include "comparepreview.h"
#include "untouchedcopy.h"
#include "vanilla.h"

#include <QAction>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>

using namespace mq;

using namespace guitest;

namespace {

QAction *recordAction(const MainWindow &w)
{
    for (QAction *a : w.findChildren<QAction *>())
        if (plainText(a) == "Record Untouched Dump...")
            return a;
    return nullptr;
}

QMenu *viewMenu(MainWindow &w)
{
    for (QAction *a : w.menuBar()->actions())
        if (plainText(a) == "View")
            return a->menu();
    return nullptr;
}

// What a frame's menu offers as Revert to Untouched, then picks it when asked.
struct RevertEntry {
    bool found = false, enabled = false;
    QString toolTip;
};
RevertEntry openFrameMenu(MainWindow &w, int row, bool pick)
{
    RevertEntry seen;
    const fileactions::PopupHook scripted = fileactions::popup;
    fileactions::popup = [&seen, pick](QMenu &menu, const QPoint &) {
        for (QAction *a : menu.actions()) {
            if (a->text() != "Revert to Untouched")
                continue;
            seen = {true, a->isEnabled(), a->toolTip()};
            if (pick)
                a->trigger();
        }
    };
    QListWidget *frames = w.listWidget_4;
    emit frames->customContextMenuRequested(frames->visualItemRect(frames->item(row)).center());
    fileactions::popup = scripted;
    return seen;
}

QImage shown(const MainWindow &w)
{
    return w.spritePreview->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage fileImage(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestGuiUntouched : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void init() { startTest(m_tmp); }
    void cleanup() { endTest(m_tmp); }

    void keepCompareRevertUndo()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight", {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main")});
        const QString frame = base + "/Knight/Idle/1.png";
        const QByteArray untouched = testsupport::readBytes(frame);
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        w.loadAnimations();
        w.listWidget_3->setCurrentRow(0);
        w.listWidget_4->setCurrentRow(1);
        QCOMPARE(w.lastPreviewPath(), QString("Knight/Idle/1.png"));

        // No copy yet: both entries are off and say why.
        const QString why = "No untouched copy is kept: keep one with File, Record Untouched Dump...";
        QAction *compare = w.findChild<QAction *>("compareUntouched");
        QVERIFY(compare);
        emit viewMenu(w)->aboutToShow();
        QVERIFY(!compare->isEnabled());
        QCOMPARE(compare->toolTip(), why);
        RevertEntry entry = openFrameMenu(w, 1, false);
        QVERIFY(entry.found);
        QVERIFY(!entry.enabled);
        QCOMPARE(entry.toolTip, why);

        // Recording offers the copy, naming its size and folder.
        script().answers << QMessageBox::Yes << QMessageBox::Yes;
        recordAction(w)->trigger();
        QCOMPARE(script().questions.size(), 2);
        QCOMPARE(script().questions[1].title, QString("Keep an Untouched Copy"));
        MQ_VERIFY_CONTAINS(script().questions[1].text, "Also keep a copy of every untouched sprite file, 0.1 MB, in "
                                                           + native(mq::defaultUntouchedFolder()) + "?");
        MQ_VERIFY_CONTAINS(infoLines(w).join('\n'), "Kept an untouched copy of 2 sprite files (0.1 MB) in "
                                                        + native(mq::defaultUntouchedFolder()) + ".");
        QVERIFY2(script().warnings.isEmpty(), qPrintable(script().warnings.value(0).text));
        emit viewMenu(w)->aboutToShow();
        QVERIFY(compare->isEnabled());

        // A repaint, another size: Space held shows the untouched frame, Compare both.
        testsupport::writeImage(frame, testsupport::solid(6, 5, {250, 0, 250, 255}));
        const QByteArray repaint = testsupport::readBytes(frame);
        w.refresh();
        w.listWidget_4->setCurrentRow(1);
        QCOMPARE(shown(w), fileImage(frame));
        QTest::keyPress(w.listWidget_4, Qt::Key_Space);
        QCOMPARE(shown(w), fileImage(mq::defaultUntouchedFolder() + "/files/Knight/Idle/1.png"));
        QCOMPARE(shown(w).size(), QSize(4, 4));
        QTest::keyRelease(w.listWidget_4, Qt::Key_Space);
        QCOMPARE(shown(w), fileImage(frame));
        compare->setChecked(true);
        QCOMPARE(shown(w).size(), QSize(6 + kCompareGap + 4, 5));
        QCOMPARE(shown(w).copy(0, 0, 6, 5), fileImage(frame));
        QCOMPARE(shown(w).copy(6 + kCompareGap, 0, 4, 4),
                 fileImage(mq::defaultUntouchedFolder() + "/files/Knight/Idle/1.png"));
        compare->setChecked(false);

        // Revert: byte for byte, the repaint backed up, Undo brings it back.
        entry = openFrameMenu(w, 1, true);
        QVERIFY(entry.enabled);
        QCOMPARE(testsupport::readBytes(frame), untouched);
        const QList<backups::Entry> kept = backups::list();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept[0].action, QString("Revert to Untouched"));
        QCOMPARE(testsupport::readBytes(kept[0].path + "/Knight/Idle/1.png"), repaint);
        MQ_VERIFY_CONTAINS(infoLines(w).join('\n'), "Reverted " + native(frame) + " to its untouched copy.");
        MQ_VERIFY_CONTAINS(infoLines(w).join('\n'), "The replaced file was kept in " + native(kept[0].path)
                                                        + "; Undo Last Change puts it back.");
        script().answers << QMessageBox::Yes;
        w.undoLastChange();
        QCOMPARE(testsupport::readBytes(frame), repaint);
    }

    // Declining the offer keeps no copy, and the record is written as before.
    void declineTheCopy()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight", {row("Knight/Idle/0.png", "Knight Main")});
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        script().answers << QMessageBox::Yes << QMessageBox::No;
        recordAction(w)->trigger();
        QCOMPARE(script().questions.size(), 2);
        QVERIFY(QFileInfo::exists(vanilla::defaultRecordPath()));
        QVERIFY(!QFileInfo::exists(mq::defaultUntouchedFolder()));
    }
};

QTEST_MAIN(TestGuiUntouched)
#include "tst_gui_untouched.moc"

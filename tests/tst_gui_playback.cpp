// The animation browser: filtering, the sprite list, the preview, and
// playback on the real 80 ms one-shot timers.
#include "tst_gui_support.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWheelEvent>

using namespace mq;

using namespace guitest;

namespace {

QStringList spied(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

class TestPlayback : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;

    MainWindow &w() { return *m_w; }

    void selectAnimation(const QString &name)
    {
        const QList<QListWidgetItem *> found = w().listWidget_3->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        w().listWidget_3->setCurrentItem(found.first());
    }

    QAction *action(const QString &text)
    {
        for (QAction *a : w().findChildren<QAction *>())
            if (guitest::plainText(a) == text)
                return a;
        return nullptr;
    }

private slots:
    void init()
    {
        startTest(m_tmp);
        if (QTest::currentTestFailed())
            return;
        const QString base = m_tmp->path();
        // Attack and Block share frame names; Attack comes first in the table.
        writeRoot(base, "Hero",
                  {row("Hero/Attack/f0.png", "HeroAtlas"), row("Hero/Attack/f1.png", "HeroAtlas"),
                   row("Hero/Attack/f2.png", "HeroAtlas"), row("Hero/Walk/walk_0.png", "HeroAtlas"),
                   row("Hero/Walk/walk_1.png", "HeroAtlas"), row("Hero/Walk/walk_2.png", "HeroAtlas"),
                   row("Hero/Idle/idle_0.png", "HeroAtlas"), row("Hero/Block/f0.png", "HeroAtlas"),
                   row("Hero/Block/f1.png", "HeroAtlas"), row("Hero/Block/f2.png", "HeroAtlas")});
        writeState(savestate::encode({QDir::toNativeSeparators(base + "/Hero")}, CategoryMap(), QString()));
        m_w = std::make_unique<MainWindow>();
        QCOMPARE(texts(w().listWidget_3), (QStringList{"Attack", "Walk", "Idle", "Block"}));
    }

    void cleanup() { endTest(m_w, m_tmp); }

    // The frame list's context menu and double-click hand the frame's file
    // to the desktop; root folders show their full path as a tooltip.
    void fileActions()
    {
        selectAnimation("Walk");
        const QString file = spriteHandler::fullPath("Hero/Walk/walk_1.png");
        QListWidget *frames = w().listWidget_4;
        const QPoint at = frames->visualItemRect(frames->item(1)).center();
        script().menuPicks = {"Open in Image Editor", "Show in Folder", "Copy Path"};
        for (int i = 0; i < 3; ++i)
            emit frames->customContextMenuRequested(at);
        QCOMPARE(script().opened,
                 (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(QFileInfo(file).absolutePath())}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(file));

        emit frames->itemDoubleClicked(frames->item(2));
        QCOMPARE(script().opened.last(), QUrl::fromLocalFile(spriteHandler::fullPath("Hero/Walk/walk_2.png")));
        QCOMPARE(frames->contextMenuPolicy(), Qt::CustomContextMenu);

        QCOMPARE(w().listWidget->item(0)->toolTip(), w().listWidget->item(0)->text());
    }

    // View > Zoom steps through the magnifications, nearest neighbour, and
    // holds while frames change; Ctrl+wheel does the same.
    void zoom()
    {
        QAction *in = action("Zoom In");
        QAction *out = action("Zoom Out");
        QAction *actual = action("Actual Size");
        QVERIFY(in && out && actual);
        QCOMPARE(in->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));
        QCOMPARE(out->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
        QCOMPARE(actual->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
        QCOMPARE(w().zoomFactor(), 1);

        QList<int> sizes;
        for (int i = 0; i < 9; ++i) {
            in->trigger();
            sizes << w().spritePreview->pixmap().width();
        }
        QCOMPARE(sizes, (QList<int>{8, 12, 16, 24, 32, 48, 64, 64, 64}));
        // Pixels stay sharp: the first 16 columns are the source's first pixel.
        const QImage shown = w().spritePreview->pixmap().toImage();
        const QImage source = QImage(spriteHandler::fullPath("Hero/Attack/f0.png"));
        QCOMPARE(shown.pixel(15, 15), source.pixel(0, 0));

        selectAnimation("Walk");
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Walk/walk_0.png"));
        QCOMPARE(w().spritePreview->pixmap().size(), QSize(64, 64));

        out->trigger();
        QCOMPARE(w().spritePreview->pixmap().size(), QSize(48, 48));
        QWheelEvent wheel(QPointF(2, 2), QPointF(2, 2), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w().spritePreview, &wheel);
        QCOMPARE(w().spritePreview->pixmap().size(), QSize(32, 32));
        actual->trigger();
        QCOMPARE(w().spritePreview->pixmap().size(), QSize(4, 4));
        out->trigger();
        QCOMPARE(w().zoomFactor(), 1);
    }

    void browsing()
    {
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Attack/f0.png"));
        QVERIFY(!w().spritePreview->pixmap().isNull());
        QCOMPARE(w().spritePreview->pixmap().size(), QSize(4, 4));
        QCOMPARE(w().spritePreview->alignment(), Qt::AlignCenter);

        selectAnimation("Walk");
        QCOMPARE(texts(w().listWidget_4), (QStringList{"walk_0.png", "walk_1.png", "walk_2.png"}));
        QCOMPARE(w().listWidget_4->currentRow(), 0);
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Walk/walk_0.png"));

        // A frame whose name another animation also has shows this animation's file.
        selectAnimation("Block");
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Block/f0.png"));
        w().listWidget_4->setCurrentRow(2);
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Block/f2.png"));

        // A missing file shows an empty preview.
        QVERIFY(QFile::remove(m_tmp->path() + "/Hero/Block/f1.png"));
        w().listWidget_4->setCurrentRow(1);
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Block/f1.png"));
        QVERIFY(w().spritePreview->pixmap().isNull());
    }

    void filtering()
    {
        const QStringList all = texts(w().listWidget_3);
        selectAnimation("Walk");

        w().animationFilter->setText("zzz");
        QCOMPARE(w().listWidget_3->count(), 0);
        QCOMPARE(w().listWidget_4->count(), 0);
        QCOMPARE(spriteHandler::rowCount(), 0);

        // The clear button sets the text to "", which reaches the same handler.
        w().animationFilter->setText("");
        QCOMPARE(texts(w().listWidget_3), all);
        QCOMPARE(w().listWidget_3->currentRow(), 0);
        QCOMPARE(texts(w().listWidget_4), (QStringList{"f0.png", "f1.png", "f2.png"}));
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Attack/f0.png"));

        // Other letter case; the whole path is matched, so a frame name keeps
        // every animation holding it and the root name keeps everything.
        w().animationFilter->setText("WALK");
        QCOMPARE(texts(w().listWidget_3), QStringList{"Walk"});
        w().animationFilter->setText("f1");
        QCOMPARE(texts(w().listWidget_3), (QStringList{"Attack", "Block"}));
        QCOMPARE(texts(w().listWidget_4), QStringList{"f1.png"});
        w().animationFilter->setText("hero");
        QCOMPARE(texts(w().listWidget_3), all);
        QVERIFY(w().infoBox->toPlainText().split('\n').filter("Animations loaded.").size() == 1);
    }

    void playOnce()
    {
        selectAnimation("Walk");
        w().listWidget_4->setCurrentRow(1);
        QSignalSpy spy(&w(), &MainWindow::previewShown);
        w().playAnimationButton->click();
        QVERIFY(!w().playAnimationButton->isEnabled());
        QVERIFY(w().isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
        QCOMPARE(spied(spy), (QStringList{"Hero/Walk/walk_0.png", "Hero/Walk/walk_1.png", "Hero/Walk/walk_2.png",
                                          "Hero/Walk/walk_0.png"}));
        QVERIFY(!w().isPlaying());
        QCOMPARE(w().playbackSteps(), 3);

        // Frames sharing names with an earlier animation play this animation's files.
        selectAnimation("Block");
        spy.clear();
        w().playAnimationButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
        QCOMPARE(spied(spy), (QStringList{"Hero/Block/f1.png", "Hero/Block/f2.png", "Hero/Block/f0.png"}));

        // With Autoplay checked the button starts nothing of its own.
        QSignalSpy box(w().autoplayAnimation, &QCheckBox::stateChanged);
        w().listWidget_4->clear();
        w().autoplayAnimation->setChecked(true); // nothing to play
        QVERIFY(!w().isPlaying());
        w().playAnimationButton->click();
        QVERIFY(!w().isPlaying());
        QCOMPARE(box.size(), 1);
    }

    void autoplayOneFrame()
    {
        selectAnimation("Idle");
        QSignalSpy spy(&w(), &MainWindow::previewShown);
        w().autoplayAnimation->setChecked(true);
        QVERIFY(!w().playAnimationButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w().playbackSteps() >= 4, 5000);
        QVERIFY(w().isPlaying());
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Idle/idle_0.png"));
        QCOMPARE(w().listWidget_4->currentRow(), 0);
        for (const QString &path : spied(spy))
            QCOMPARE(path, QStringLiteral("Hero/Idle/idle_0.png"));

        w().autoplayAnimation->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
        QVERIFY(!w().isPlaying());
    }

    void uncheckEndsAtWrap()
    {
        selectAnimation("Walk");
        w().autoplayAnimation->setChecked(true);
        // Into the second loop, then stop asking for more.
        QTRY_VERIFY_WITH_TIMEOUT(w().playbackSteps() >= 4, 5000);
        QSignalSpy spy(&w(), &MainWindow::previewShown);
        const int rowAtUncheck = w().listWidget_4->currentRow();
        w().autoplayAnimation->setChecked(false);
        QVERIFY(!w().playAnimationButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);

        // The rest of the loop, in order, ending on frame 0.
        QStringList expected;
        for (int r = rowAtUncheck + 1; r < 3; ++r)
            expected << QStringLiteral("Hero/Walk/walk_%1.png").arg(r);
        expected << QStringLiteral("Hero/Walk/walk_0.png");
        QCOMPARE(spied(spy), expected);
        QCOMPARE(w().listWidget_4->currentRow(), 0);
    }

    void oneChainAtATime()
    {
        selectAnimation("Walk");
        w().playAnimationButton->click();
        // Checking Autoplay while the single run goes on must not start a
        // second chain; the running one keeps looping instead.
        w().autoplayAnimation->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w().playbackSteps() >= 7, 5000);
        w().autoplayAnimation->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
        // With two chains the second would still be stepping after the
        // first stopped at the wrap.
        const int steps = w().playbackSteps();
        QSignalSpy spy(&w(), &MainWindow::previewShown);
        QTest::qWait(400);
        QCOMPARE(w().playbackSteps(), steps);
        QCOMPARE(spy.size(), 0);
        QVERIFY(!w().isPlaying());
    }

    void filterDuringPlayback()
    {
        // An emptied list ends the chain; the button stays disabled until a
        // later chain ends at a wrap.
        selectAnimation("Walk");
        w().playAnimationButton->click();
        w().animationFilter->setText("zzz");
        QTRY_VERIFY_WITH_TIMEOUT(!w().isPlaying(), 5000);
        QVERIFY(!w().playAnimationButton->isEnabled());

        w().animationFilter->setText("");
        w().autoplayAnimation->setChecked(true);
        QVERIFY(w().isPlaying());
        w().autoplayAnimation->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
    }

    void changeAnimationWhilePlaying()
    {
        selectAnimation("Walk");
        w().autoplayAnimation->setChecked(true);
        selectAnimation("Block");
        QSignalSpy spy(&w(), &MainWindow::previewShown);
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 3, 5000);
        for (const QString &path : spied(spy))
            QVERIFY2(path.startsWith("Hero/Block/"), qPrintable(path));
        w().autoplayAnimation->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
    }
};

MQ_GUI_TEST_MAIN(TestPlayback)
#include "tst_gui_playback.moc"

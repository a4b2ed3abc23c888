// The preview as an animator wants it: the speed, frame steps, Loop and the
// onion skin through their menu entries and their keys, the frame on show in
// the status bar, and File > Export Animation... at the chosen zoom and speed.
#include "tst_gui_support.h"

#include "offthread.h"
#include "playbackcontrols.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThread>

using namespace mq;

using namespace guitest;

class TestPlaybackControls : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;
    QStringList m_saveAnswers; // answers to the save dialog, in order

    MainWindow &w() { return *m_w; }

    void selectAnimation(const QString &name)
    {
        const QList<QListWidgetItem *> found = w().listWidget_3->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        w().listWidget_3->setCurrentItem(found.first());
    }

    // By its menu entry, or by its key with the frame list focused as a
    // person would have it.
    void use(const QString &how, const QString &entry)
    {
        QAction *a = actionNamed(w(), entry);
        QVERIFY2(a, qPrintable(entry));
        if (how == "menu") {
            a->trigger();
            return;
        }
        if (!w().isActiveWindow()) {
            w().show();
            QVERIFY(QTest::qWaitForWindowActive(&w()));
        }
        w().listWidget_4->setFocus();
        QVERIFY(!a->shortcut().isEmpty());
        QTest::keySequence(w().listWidget_4, a->shortcut());
    }

    // The preview's pixel at (x, y) of the sprite, at zoom 1 and 1x.
    QRgb previewPixel(int x, int y)
    {
        const QImage shown = w().spritePreview->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        return shown.pixel(x, y);
    }

private slots:
    void init()
    {
        startTest(m_tmp);
        if (QTest::currentTestFailed())
            return;
        const QString base = m_tmp->path();
        writeRoot(base, "Hero",
                  {row("Hero/Walk/walk_0.png", "HeroAtlas"), row("Hero/Walk/walk_1.png", "HeroAtlas"),
                   row("Hero/Walk/walk_2.png", "HeroAtlas"), row("Hero/Idle/idle_0.png", "HeroAtlas")});
        // Walk: the left half red, then the right half blue, then green whole,
        // so a frame shows what lies under it only where it is transparent.
        mq::Image left = testsupport::solid(4, 4, {0, 0, 0, 0}), right = left;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 2; ++x) {
                std::memcpy(left.row(y) + x * 4, "\xff\x00\x00\xff", 4);
                std::memcpy(right.row(y) + (x + 2) * 4, "\x00\x00\xff\xff", 4);
            }
        testsupport::writeImage(base + "/Hero/Walk/walk_0.png", left);
        testsupport::writeImage(base + "/Hero/Walk/walk_1.png", right);
        testsupport::writeImage(base + "/Hero/Walk/walk_2.png", testsupport::solid(4, 4, {0, 255, 0, 255}));
        writeState(savestate::encode({QDir::toNativeSeparators(base + "/Hero")}, CategoryMap(), QString()));
        m_saveAnswers.clear();
        dialogs::getSaveFileName = [this](QWidget *, const QString &, const QString &, const QString &) {
            if (m_saveAnswers.isEmpty()) {
                qWarning("unexpected directory dialog: save file");
                return QString();
            }
            return m_saveAnswers.takeFirst();
        };
        m_w = std::make_unique<MainWindow>();
        selectAnimation("Walk");
    }

    void cleanup()
    {
        offthread::workerStarted = nullptr;
        endTest(m_w, m_tmp);
    }

    // No two entries of the window share a key.
    void keysAreOwn()
    {
        QHash<QKeySequence, QString> owner;
        for (QAction *menu : w().menuBar()->actions())
            for (QAction *a : menu->menu()->actions())
                for (const QKeySequence &key : a->shortcuts()) {
                    QVERIFY2(!owner.contains(key),
                             qPrintable(key.toString() + ": " + owner.value(key) + " and " + plainText(a)));
                    owner.insert(key, plainText(a));
                }
    }

    void speed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu") << "menu";
        QTest::newRow("keys") << "key";
    }
    // 80 ms a frame until changed; Faster and Slower step through the box's
    // values, and Play Animation plays at the speed shown.
    void speed()
    {
        QFETCH(QString, how);
        QSpinBox *box = w().findChild<QSpinBox *>("frameInterval");
        QVERIFY(box);
        QCOMPARE(box->value(), 80);
        QCOMPARE(w().playbackControls().intervalMs(), 80);
        use(how, "Faster");
        QCOMPARE(box->value(), 60);
        use(how, "Faster");
        QCOMPARE(box->value(), 50);
        for (int i = 0; i < 3; ++i)
            use(how, "Slower");
        QCOMPARE(box->value(), 100);
        // Typed between the steps, the next step is the next value up.
        box->setValue(90);
        use(how, "Slower");
        QCOMPARE(box->value(), 100);
        box->setValue(1990);
        use(how, "Slower");
        QCOMPARE(box->value(), PlaybackControls::kMaxIntervalMs);

        // Three steps of a three-frame animation played once: at 300 ms each
        // they cannot end sooner than 900 ms (at 80, 240 would do).
        box->setValue(300);
        QElapsedTimer clock;
        clock.start();
        w().playAnimationButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 10000);
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(w().playbackSteps(), 3);
    }

    void stepping_data() { speed_data(); }
    // A frame back or on, round the animation's ends, named in the status bar.
    void stepping()
    {
        QFETCH(QString, how);
        QCOMPARE(w().playbackControls().frameText(), QStringLiteral("Frame 1 of 3: walk_0.png"));
        QSignalSpy shown(&w(), &MainWindow::previewShown);
        use(how, "Next Frame");
        use(how, "Next Frame");
        QCOMPARE(w().listWidget_4->currentRow(), 2);
        QCOMPARE(w().playbackControls().frameText(), QStringLiteral("Frame 3 of 3: walk_2.png"));
        QLabel *label = w().statusbar->findChild<QLabel *>("frameOnShow");
        QVERIFY(label && label->isVisibleTo(&w()));
        QCOMPARE(label->toolTip(), QStringLiteral("Hero/Walk/walk_2.png"));
        use(how, "Next Frame");
        QCOMPARE(w().listWidget_4->currentRow(), 0);
        use(how, "Previous Frame");
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Walk/walk_2.png"));
        QCOMPARE(shown.size(), 4);
        QVERIFY(!w().isPlaying());

        selectAnimation("Idle");
        use(how, "Previous Frame");
        QCOMPARE(w().listWidget_4->currentRow(), 0);
        QCOMPARE(w().playbackControls().frameText(), QStringLiteral("Frame 1 of 1: idle_0.png"));
        w().animationFilter->setText("zzz");
        use(how, "Next Frame"); // nothing to step through
        QCOMPARE(w().listWidget_4->count(), 0);
    }

    void onionSkin_data() { speed_data(); }
    // The frame before shows faintly where the one on show is transparent;
    // before the first frame lies the last one only when looping.
    void onionSkin()
    {
        QFETCH(QString, how);
        w().listWidget_4->setCurrentRow(1);
        QCOMPARE(qAlpha(previewPixel(0, 0)), 0);
        use(how, "Onion Skin");
        QVERIFY(actionNamed(w(), "Onion Skin")->isChecked());
        // Redrawn at once, without a change of frame.
        const QRgb faint = previewPixel(0, 0);
        QVERIFY2(qAlpha(faint) > 40 && qAlpha(faint) < 160, qPrintable(QString::number(qAlpha(faint))));
        QVERIFY(qRed(faint) > 200 && qGreen(faint) == 0 && qBlue(faint) == 0);
        QCOMPARE(previewPixel(3, 0), qRgba(0, 0, 255, 255)); // the frame itself, untouched

        w().listWidget_4->setCurrentRow(0);
        QCOMPARE(qAlpha(previewPixel(3, 0)), 0);
        // Loop is the Autoplay box: it plays on, and row 0 comes after the last.
        QList<QRgb> atFirst;
        connect(&w(), &MainWindow::previewShown, this, [&](const QString &path) {
            if (path.endsWith("walk_0.png"))
                atFirst << previewPixel(3, 0);
        });
        use(how, "Loop");
        QVERIFY(w().autoplayAnimation->isChecked());
        QVERIFY(w().isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!atFirst.isEmpty(), 5000);
        w().autoplayAnimation->setChecked(false); // the box and the entry are one
        QVERIFY(!actionNamed(w(), "Loop")->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(w().playAnimationButton->isEnabled(), 5000);
        disconnect(&w(), &MainWindow::previewShown, this, nullptr);
        QVERIFY2(qAlpha(atFirst[0]) > 40 && qGreen(atFirst[0]) > 200, qPrintable(QString::number(atFirst[0], 16)));

        use(how, "Onion Skin");
        w().listWidget_4->setCurrentRow(1);
        QCOMPARE(qAlpha(previewPixel(0, 0)), 0);
    }

    void exportAnimation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("webp") << "walk.webp" << QByteArray("RIFF");
        QTest::newRow("gif") << "walk.gif" << QByteArray("GIF89a");
    }
    // The animation on show at the preview's zoom and the speed box's
    // milliseconds, encoded on a worker; a frame that cannot be read is named.
    void exportAnimation()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        QThread *worker = nullptr;
        offthread::workerStarted = [&worker] { worker = QThread::currentThread(); };
        w().setZoom(3);
        w().playbackControls().setIntervalMs(120);
        const QString file = m_tmp->path() + "/" + name;
        m_saveAnswers = {file};
        actionNamed(w(), "Export Animation...")->trigger();
        QVERIFY(m_saveAnswers.isEmpty());
        QVERIFY(script().warnings.isEmpty());
        QVERIFY(worker && worker != QThread::currentThread());
        QVERIFY(testsupport::readBytes(file).startsWith(magic));
        QCOMPARE(infoLines(w()).last(),
                 QStringLiteral("Exported Walk to %1: 3 frames of 12x12, 120 ms a frame.").arg(native(file)));

        // Cancelled: nothing asked further, nothing written.
        QVERIFY(QFile::remove(file));
        m_saveAnswers = {QString()};
        actionNamed(w(), "Export Animation...")->trigger();
        QVERIFY(!QFileInfo::exists(file));

        QVERIFY(QFile::remove(m_tmp->path() + "/Hero/Walk/walk_1.png"));
        m_saveAnswers = {file};
        actionNamed(w(), "Export Animation...")->trigger();
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("Export Animation"));
        MQ_VERIFY_CONTAINS(script().warnings[0].text,
                           native(m_tmp->path() + "/Hero/Walk/walk_1.png") + " cannot be read (");
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(infoLines(w()).last(), QStringLiteral("The animation was not exported."));
    }
};

MQ_GUI_TEST_MAIN(TestPlaybackControls)
#include "tst_gui_playbackcontrols.moc"

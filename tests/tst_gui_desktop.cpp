// The window and the desktop: the image editor set in Preferences, open
// actions that fail, the keys (Enter, F1) and File > Open Recent.
#include "tst_gui_support.h"

#include "helpwindow.h"
#include "preferencesdialog.h"
#include "singleinstance.h"
#include "windowsettings.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>

#include <future>

using namespace guitest;

class TestDesktop : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;

    MainWindow &w() { return *m_w; }
    QString dir() const { return m_tmp->path(); }

    // Sets the editor command through Edit > Preferences, as a person would.
    void setEditor(const QString &command)
    {
        QAction *preferences = actionNamed(w(), "Preferences...");
        QVERIFY(preferences);
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<PreferencesDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            dialog->editorCommand()->setText(command);
            dialog->accept();
        });
        preferences->trigger();
        QVERIFY(seen);
        QCOMPARE(windowsettings::editorCommand(), command);
    }

    // A stand-in editor: writes each argument it gets on a line of its own.
    QString standIn(const QString &name)
    {
        const QString path = dir() + QLatin1Char('/') + name;
        testsupport::writeText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static QStringList waitForArgs(const QString &program)
    {
        const QString out = program + ".args";
        for (int i = 0; i < 100 && !QFileInfo(out).isFile(); ++i)
            QTest::qWait(50);
        QTest::qWait(50); // the shell's last line
        return QString::fromUtf8(testsupport::readBytes(out)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        startTest(m_tmp);
        if (QTest::currentTestFailed())
            return;
        writeRoot(dir(), "Hero", {row("Hero/Walk/walk_0.png", "HeroAtlas"), row("Hero/Walk/walk_1.png", "HeroAtlas")});
        m_w = std::make_unique<MainWindow>();
        w().openFolders({dir() + "/Hero"});
        w().listWidget_2->setCurrentRow(0);
        w().loadAnimations();
        QCOMPARE(w().listWidget_4->count(), 2);
        w().listWidget_4->setCurrentRow(1);
    }

    void cleanup()
    {
        endTest(m_w, m_tmp);
        // The editor and the recent folders live in the settings store.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "mothquill-creator", "mothquill-creator").clear();
    }

    // The command set in Preferences gets the frame's path where %f stands,
    // or at the end; Enter, a double-click and the context menu all use it.
    void editorCommandGetsTheFile_data()
    {
        // clang-format off
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("before"); // arguments ahead of the file
        QTest::newRow("%f, Enter") << "%1 %f" << "enter" << QStringList{};
        QTest::newRow("options and %f, menu") << "%1 --new-window %f" << "menu" << QStringList{"--new-window"};
        QTest::newRow("no placeholder, double-click") << "%1" << "double-click" << QStringList{};
        QTest::newRow("quoted program with a space") << "\"%1\" -n %F" << "enter" << QStringList{"-n"};
        // clang-format on
    }
    void editorCommandGetsTheFile()
    {
        QFETCH(QString, command);
        QFETCH(QString, how);
        QFETCH(QStringList, before);
#ifdef Q_OS_WIN
        QSKIP("the stand-in editor is a shell script");
#endif
        const QString program = standIn(QTest::currentDataTag()[0] == 'q' ? "my editor" : "editor");
        setEditor(command.arg(program));
        QListWidget *frames = w().listWidget_4;
        if (how == "enter") {
            w().show();
            QVERIFY(QTest::qWaitForWindowActive(&w()));
            frames->setFocus();
            QTest::keyClick(frames, Qt::Key_Return);
        } else if (how == "menu") {
            script().menuPicks = {"Open in Image Editor"};
            emit frames->customContextMenuRequested(frames->visualItemRect(frames->item(1)).center());
        } else {
            emit frames->itemDoubleClicked(frames->item(1));
        }
        QCOMPARE(waitForArgs(program), before + QStringList{spriteHandler::fullPath("Hero/Walk/walk_1.png")});
        QVERIFY(script().opened.isEmpty());
        MQ_VERIFY_NOT_CONTAINS(w().infoBox->toPlainText(), "Could not");
    }

    // Every open that fails says so in the Info pane, with the reason.
    void openFailuresInInfoPane_data()
    {
        // clang-format off
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("entry"); // a menu entry, or "" for Enter on the frame
        QTest::addColumn<QString>("line");
        const QString frame = "%4";
        QTest::newRow("no default program") << QString() << QString()
                                            << "Could not open " + frame + ": no program to open it was found.";
        QTest::newRow("editor not there")
            << "/no/such/editor %f" << QString()
            << "Could not open " + frame
                   + " in the image editor: the program " + native("/no/such/editor")
                   + " was not found or cannot be run; set it in "
                     "Edit > Preferences.";
        QTest::newRow("editor does not start")
            << "%2 %f" << QString() << "Could not open " + frame + " in the image editor: %2 did not start (";
        QTest::newRow("output folder") << QString() << "Open Output Folder"
                                       << "Could not open %1: no program to open it was found.";
        // clang-format on
    }
    void openFailuresInInfoPane()
    {
        QFETCH(QString, command);
        QFETCH(QString, entry);
        QFETCH(QString, line);
#ifdef Q_OS_WIN
        if (QByteArray(QTest::currentDataTag()) == "editor does not start")
            QSKIP("the stand-in that cannot start is a script with a missing interpreter, which Windows does not run");
#endif
        // A program file whose interpreter is missing: found, but it cannot start.
        const QString broken = dir() + "/broken-editor";
        testsupport::writeText(broken, "#!/no/such/interpreter\n");
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        desktop::openUrl = [](const QUrl &) { return false; };
        if (!command.isEmpty())
            setEditor(QString(command).replace("%2", broken));
        w().lineEdit->setText(dir());
        if (entry.isEmpty()) {
            w().show();
            QVERIFY(QTest::qWaitForWindowActive(&w()));
            w().listWidget_4->setFocus();
            QTest::keyClick(w().listWidget_4, Qt::Key_Enter);
        } else {
            QAction *a = actionNamed(w(), entry);
            QVERIFY(a);
            a->trigger();
        }
        const QString expected = QString(line)
                                     .replace("%1", native(dir()))
                                     .replace("%2", broken)
                                     .replace("%4", native(dir() + "/Hero/Walk/walk_1.png"));
        const QStringList lines = infoLines(w());
        QVERIFY(!lines.isEmpty());
        MQ_VERIFY_CONTAINS(lines.last(), expected);
        QVERIFY(script().warnings.isEmpty());
    }

    // F1 opens the guide in the program, not through the desktop; the
    // window's shortcuts reach their actions.
    void keys()
    {
        w().show();
        QVERIFY(QTest::qWaitForWindowActive(&w()));
        QTest::keyClick(&w(), Qt::Key_F1);
        QVERIFY(script().opened.isEmpty());
        auto *help = w().findChild<HelpWindow *>();
        QVERIFY(help);
        QVERIFY(help->browser()->source().toLocalFile().endsWith("/guide.md"));
        delete help;
    }

    // File > Open Recent lists the dump folders opened, newest first, and
    // opens one again: its root folders and categories.
    void openRecent()
    {
        writeRoot(dir() + "/other", "Knight", {row("Knight/Idle/0.png", "KnightAtlas")});
        writeRoot(dir() + "/other", "Spells", {row("Spells/Fire/0.png", "SpellAtlas")});
        auto *recent = w().findChild<QMenu *>("openRecent");
        QVERIFY(recent);
        emit recent->aboutToShow();
        QCOMPARE(recent->actions().size(), 1);
        QCOMPARE(plainText(recent->actions()[0]), native(dir()));

        w().listWidget->setCurrentRow(0);
        w().removeJSON();
        w().openFolders({dir() + "/other"});
        QCOMPARE(texts(w().listWidget),
                 (QStringList{native(dir() + "/other/Knight"), native(dir() + "/other/Spells")}));
        emit recent->aboutToShow();
        QStringList listed;
        for (const QAction *a : recent->actions())
            listed << plainText(a);
        QCOMPARE(listed, (QStringList{native(dir() + "/other"), native(dir())}));

        while (w().listWidget->count() > 0) {
            w().listWidget->setCurrentRow(0);
            w().removeJSON();
        }
        recent->actions()[1]->trigger();
        QCOMPARE(texts(w().listWidget), QStringList{native(dir() + "/Hero")});
        QCOMPARE(texts(w().listWidget_2), QStringList{"HeroAtlas"});
    }
    // A second start's hand-over: the running window hears only existing
    // absolute folders, never options or other words; without a listener
    // the hand-over fails, so the second start says the window is running.
    void handOverTakesFoldersOnly()
    {
        QVERIFY(!singleinstance::handOver({dir()}, 300));
        singleinstance::Listener listener;
        QVERIFY(listener.listen());
        QSignalSpy heard(&listener, &singleinstance::Listener::foldersReceived);
        const QString file = dir() + "/Hero/Walk/walk_0.png";
        const QStringList sent{"--help", "Hero", "/no/such/folder", file, dir() + "/Hero/", dir()};
        auto answered = std::async(std::launch::async, [&] { return singleinstance::handOver(sent, 10000); });
        QVERIFY(heard.wait(10000));
        QVERIFY(answered.get());
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0][0].toStringList(), (QStringList{dir() + "/Hero", dir()}));
    }
};

MQ_GUI_TEST_MAIN(TestDesktop)
#include "tst_gui_desktop.moc"

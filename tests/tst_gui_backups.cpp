// The Duplicate Sprite Manager keeps a backup of every file it rewrites and
// says so in the Info pane; Enter in its lists copies nothing.
#include "backups.h"
#include "backupsdialog.h"
#include "tst_gui_support.h"
#include "wizarddialog.h"

#include <QDateTime>
#include <QTimer>
#include <QTreeWidget>

using namespace mq;

using namespace guitest;

namespace {

// Two solid colours are enough for a group: Run/1 and Jump/1 share the first, whose fingerprint
// becomes the table key, while Idle/1 gets the second and so no longer matches that key.
const Colour kVanilla{200, 40, 40, 255};
const Colour kEdit{250, 250, 10, 255};

} // namespace

// Each test calls openWindowOnGroup() first, then acts on the dialog through withDialog() and
// compares files, backups and Info lines afterwards. The window is not built in init(), because
// the table and the saved state must be in place before it starts.
class TestGuiBackups : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Reset in cleanup() before m_tmp, so the window is gone before the folder it has open is
    // deleted.
    std::unique_ptr<MainWindow> m_w;
    QString m_key;

    QString file(const QString &relative) const { return m_tmp->path() + "/" + relative; }
    void paint(const QString &relative, Colour c)
    {
        testsupport::writeImage(file(relative), testsupport::solid(4, 4, c));
    }

    // One group of three: Idle/1 edited and newest, Run/1 and Jump/1 vanilla.
    void openWindowOnGroup()
    {
        const QStringList paths{"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png"};
        QList<testsupport::Row> rows;
        for (const QString &p : paths)
            rows << row(p, "HeroAtlas");
        testsupport::writeSpriteInfo(file("Hero"), rows);
        paint("Hero/Idle/1.png", kEdit);
        paint("Hero/Run/1.png", kVanilla);
        paint("Hero/Jump/1.png", kVanilla);
        QFile f(file("Hero/Idle/1.png"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The three files are written within moments of each other and could share a time stamp;
        // 60 seconds ahead makes Idle/1 the newest whatever the file system's clock resolution.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        // Computed from the same 4 by 4 image that paint() writes, so the key matches Run/1 and
        // Jump/1 without a fixed string in the test.
        m_key = spriteHandler::fingerprintText(spriteHandler::fingerprint(testsupport::solid(4, 4, kVanilla)));
        const QString table = file("duplicatedata.json");
        testsupport::writeText(table, "{\"" + m_key.toUtf8()
                                          + "\": [\"Hero/Idle/1.png\", \"Hero/Run/1.png\", \"Hero/Jump/1.png\"]}");
        spriteHandler::duplicatesTablePath = table;
        writeState(savestate::encode({QDir::toNativeSeparators(file("Hero"))}, CategoryMap(), QString()));
        m_w = std::make_unique<MainWindow>();
        QVERIFY(script().warnings.isEmpty());
    }

    // Opens the dialog on the group, with the frame at row current, and runs drive.
    void withDialog(int row, const std::function<void(WizardDialog &)> &drive)
    {
        bool opened = false;
        // The hook captures locals by reference, which holds only because it runs inside the click
        // below and is cleared straight after it.
        WizardDialog::modalHook = [&](WizardDialog &d) {
            opened = true;
            d.duplicatesWidget->setCurrentRow(0);
            // Row 0 is the edited Idle/1; row 1 is one of the vanilla frames.
            d.listWidget->setCurrentRow(row);
            drive(d);
        };
        m_w->pushButton_6->click();
        WizardDialog::modalHook = nullptr;
        // Without this check a dialog that never opened would skip everything in drive and the
        // test could still pass.
        QVERIFY(opened);
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        freshStart();
        // Tests count the entries of backups::list(), so backups left by an earlier test would
        // break them.
        QDir(backups::folder()).removeRecursively();
    }

    void cleanup()
    {
        WizardDialog::modalHook = nullptr;
        m_w.reset();
        freshStart();
        // failedBackupNamesTheFile() leaves a plain file at this path, which removeRecursively()
        // does not delete; on a real folder this call just fails and the next line does the work.
        QFile::remove(backups::folder());
        QDir(backups::folder()).removeRecursively();
        m_tmp.reset();
    }

    // Enter in the frame list, with a vanilla frame current, must not copy it
    // over the edited one: none of the three buttons is a default button.
    void enterCopiesNothing()
    {
        openWindowOnGroup();
        const QByteArray edited = testsupport::readBytes(file("Hero/Idle/1.png"));
        // Starts false and turns true only late in the hook. A failed QVERIFY in the lambda
        // returns from the lambda alone, so an early exit leaves this false and the last check
        // fails.
        bool noDefault = false;
        withDialog(1, [&](WizardDialog &d) {
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            d.listWidget->setFocus();
            // Qt has separate codes for the main Return key and the keypad's Enter, so both are
            // tried.
            QTest::keyClick(d.listWidget, Qt::Key_Return);
            QTest::keyClick(d.listWidget, Qt::Key_Enter);
            d.hide();
            noDefault = true;
            // Unchanged bytes alone would also result if the keys never reached the dialog, so the
            // button flags are checked directly as well.
            for (QPushButton *b : {d.pushButton, d.pushButton_2, d.pushButton_3})
                noDefault = noDefault && !b->autoDefault() && !b->isDefault();
        });
        QCOMPARE(testsupport::readBytes(file("Hero/Idle/1.png")), edited);
        QVERIFY(backups::list().isEmpty());
        QVERIFY(noDefault);
    }

    // Each copy names the files rewritten and the folder keeping their
    // previous bytes, one folder per action.
    void copiesNameTheirBackup_data()
    {
        QTest::addColumn<bool>("autoreplace");
        // The row names double as data: the test compares them with the action stored in the
        // backup, so they must stay equal to those texts.
        QTest::newRow("Select Main Copy") << false;
        QTest::newRow("Autoreplace All") << true;
    }

    void copiesNameTheirBackup()
    {
        QFETCH(bool, autoreplace);
        openWindowOnGroup();
        const QByteArray vanilla = testsupport::readBytes(file("Hero/Run/1.png"));
        const int linesBefore = int(infoLines(*m_w).size());
        withDialog(0, [&](WizardDialog &d) { (autoreplace ? d.pushButton_2 : d.pushButton)->click(); });
        const QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), 1);
        // Two of the three members: the chosen frame is the source and is not rewritten.
        QCOMPARE(entries[0].files, 2);
        QCOMPARE(entries[0].action, QString(QTest::currentDataTag()));
        // A backup folder repeats the path from the dump root, Hero included, and holds the bytes
        // read before the copy.
        QCOMPARE(testsupport::readBytes(entries[0].path + "/Hero/Run/1.png"), vanilla);
        QCOMPARE(testsupport::readBytes(entries[0].path + "/Hero/Jump/1.png"), vanilla);
        const QStringList lines = infoLines(*m_w).mid(linesBefore);
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{autoreplace ? "All changed sprites have been copied to their duplicates."
                                          : "Duplicates replaced with selected sprite.",
                              QString("2 files rewritten; their previous versions are in \"%1\".")
                                  .arg(QDir::toNativeSeparators(entries[0].path))}));
    }

    // No backup, no rewrite: the Info pane names each file and why.
    void failedBackupNamesTheFile()
    {
        openWindowOnGroup();
        QDir().mkpath(spriteHandler::userDataDir());
        // A plain file where the backup folder belongs makes the backups fail; its parent folder
        // is created first so that this write can succeed.
        testsupport::writeText(backups::folder(), "in the way");
        const QByteArray vanilla = testsupport::readBytes(file("Hero/Run/1.png"));
        const int linesBefore = int(infoLines(*m_w).size());
        withDialog(0, [&](WizardDialog &d) { d.pushButton->click(); });
        QCOMPARE(testsupport::readBytes(file("Hero/Run/1.png")), vanilla);
        const QStringList lines = infoLines(*m_w).mid(linesBefore);
        const QString all = lines.join('\n');
        for (const char *member : {"Hero/Run/1.png", "Hero/Jump/1.png"})
            QVERIFY2(all.contains(spriteHandler::fullPath(member)
                                  + ": not rewritten, since its backup cannot be "
                                    "written (the folder "),
                     qPrintable(all));
        const qsizetype at = lines.indexOf("Duplicates replaced with selected sprite.");
        QVERIFY(at >= 0);
        QCOMPARE(lines.value(at + 1), QStringLiteral("0 files rewritten."));
        // The system's wording depends on which step meets the file, so either reason is accepted.
        QVERIFY2(all.contains(": Not a directory") || all.contains(": File exists"), qPrintable(all));
    }
    // Edit > Undo Last Change puts back, byte for byte, what this window's
    // last copy rewrote, once the user agrees; a second undo has nothing left,
    // as the restore's own backup is no change of the window's.
    void undoLastChange_data() { copiesNameTheirBackup_data(); }
    void undoLastChange()
    {
        QFETCH(bool, autoreplace);
        openWindowOnGroup();
        const QByteArray run = testsupport::readBytes(file("Hero/Run/1.png"));
        const QByteArray jump = testsupport::readBytes(file("Hero/Jump/1.png"));
        withDialog(0, [&](WizardDialog &d) { (autoreplace ? d.pushButton_2 : d.pushButton)->click(); });
        // Proves that the copy changed the file; otherwise the later comparison with the old bytes
        // would prove nothing.
        QVERIFY(testsupport::readBytes(file("Hero/Run/1.png")) != run);
        // Taken now, while the copy is the only backup. After the undo, index 0 is the restore's
        // own backup.
        const QString name = backups::list().value(0).name;
        QAction *undo = actionNamed(*m_w, "Undo Last Change");
        QVERIFY(undo);
        QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));

        script().answers = {QMessageBox::No};
        undo->trigger();
        QCOMPARE(script().questions.size(), 1);
        QCOMPARE(script().questions[0].title, QStringLiteral("Undo Last Change"));
        MQ_VERIFY_CONTAINS(script().questions[0].text,
                           QString("Put back the 2 files that %1 rewrote (").arg(QTest::currentDataTag()));
        QVERIFY(testsupport::readBytes(file("Hero/Run/1.png")) != run);

        script().answers = {QMessageBox::Yes};
        undo->trigger();
        QCOMPARE(testsupport::readBytes(file("Hero/Run/1.png")), run);
        QCOMPARE(testsupport::readBytes(file("Hero/Jump/1.png")), jump);
        QCOMPARE(infoLines(*m_w).last(), QString("2 files restored from %1.").arg(name));
        QCOMPARE(backups::list().value(0).action, "restore of " + name);

        undo->trigger();
        // Questions add up over the test: one for No, one for Yes. Still 2 here means that an undo
        // with nothing left does not ask.
        QCOMPARE(script().questions.size(), 2);
        QCOMPARE(infoLines(*m_w).last(),
                 QStringLiteral("Nothing to undo: no change made in this window has a backup left."));

        // An earlier window's change is not this window's to undo.
        withDialog(0, [&](WizardDialog &d) { d.pushButton->click(); });
        // Reset first, since assigning directly would build the new window while the old one still
        // exists. The undo pointer dies with the old window, so the action is looked up again.
        m_w.reset();
        m_w = std::make_unique<MainWindow>();
        actionNamed(*m_w, "Undo Last Change")->trigger();
        QCOMPARE(script().questions.size(), 2);
        QCOMPARE(infoLines(*m_w).last(),
                 QStringLiteral("Nothing to undo: no change made in this window has a backup left."));
    }

    // File > Backups... lists every backup (when, action, files) and
    // restores the chosen one byte for byte.
    void backupsDialogRestores()
    {
        openWindowOnGroup();
        const QByteArray run = testsupport::readBytes(file("Hero/Run/1.png"));
        withDialog(0, [&](WizardDialog &d) { d.pushButton->click(); });
        const QString name = backups::list().value(0).name;
        QAction *open = actionNamed(*m_w, "Backups...");
        QVERIFY(open);
        QStringList before;
        QStringList after;
        // Queued before the trigger, because the modal dialog blocks it; the timer then fires in
        // the dialog's own event loop. If no dialog is active the lists stay empty and the checks
        // below fail.
        QTimer::singleShot(0, this, [&] {
            auto *d = qobject_cast<BackupsDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            // Joins columns 1 to 3 (action, files, backup name) and leaves out column 0.
            const auto rows = [d] {
                QStringList out;
                for (int i = 0; i < d->list()->topLevelItemCount(); ++i)
                    out << d->list()->topLevelItem(i)->text(1) + " | " + d->list()->topLevelItem(i)->text(2) + " | "
                               + d->list()->topLevelItem(i)->text(3);
                return out;
            };
            before = rows();
            d->list()->setCurrentItem(d->list()->topLevelItem(0));
            script().answers = {QMessageBox::Yes};
            d->restoreButton()->click();
            // Read while the dialog is still open, so this also checks that the list refreshes in
            // place after a restore.
            after = rows();
            d->reject();
        });
        open->trigger();
        QCOMPARE(before, QStringList{"Select Main Copy | 2 files | " + name});
        // The restore backs up what it overwrites, so one entry becomes two, with the new one on
        // top. Its own name is not known here, so the next check stops before it.
        QCOMPARE(after.size(), 2);
        MQ_VERIFY_CONTAINS(after[0], "restore of " + name + " | 2 files | ");
        QCOMPARE(script().questions.size(), 1);
        QCOMPARE(script().questions[0].title, QStringLiteral("Restore Backup"));
        QCOMPARE(testsupport::readBytes(file("Hero/Run/1.png")), run);
        QCOMPARE(infoLines(*m_w).last(), QString("2 files restored from %1.").arg(name));
    }
};

MQ_GUI_TEST_MAIN(TestGuiBackups)
#include "tst_gui_backups.moc"

// Edited sprites in the window: bold frames, category tooltips and the
// summary line, against a vanilla record in the user's folder.
#include "tst_gui_support.h"

#include "commands.h"
#include "vanilla.h"

#include "backups.h"
#include "cores.h"
#include "editmarks.h"
#include "sampledump.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QRegularExpression>
#include <QScopeGuard>

#include <functional>

using namespace mq;

using namespace guitest;

namespace {

QListWidgetItem *itemNamed(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

void writeRecordOfLoadedDump()
{
    spriteHandler::loadAnimations(QString());
    QStringList problems;
    const QByteArray json = vanilla::buildRecord(problems);
    QVERIFY(problems.isEmpty());
    testsupport::writeText(vanilla::defaultRecordPath(), json);
}

// Adds the root in a window, which keeps it in the saved state, and records
// it with `vanilla build`, which fills the fingerprint cache too.
bool addRootAndBuildRecord(const QString &root)
{
    {
        MainWindow w;
        script().directories << root;
        w.addJSON();
    }
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CommandIo io{out, err, false};
    return runVanilla({"build", root}, io) == 0;
}

// Repaints a frame the way an editor saving a second later would: the
// fingerprint cache knows a file by its size and time, and two writes of the
// same size inside one tick of the file system's clock share a time.
void repaint(const QString &base, const QString &relativePath, int shade)
{
    const QString file = base + QLatin1Char('/') + relativePath;
    const QDateTime before = QFileInfo(file).lastModified();
    writeFrame(base, relativePath, shade);
    if (!before.isValid())
        return;
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(
        f.setFileTime(std::max(QDateTime::currentDateTimeUtc(), before.addSecs(1)), QFileDevice::FileModificationTime));
}

#ifdef Q_OS_LINUX
using testsupport::workersShare;
#endif

} // namespace

class TestGuiEditMarks : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void init() { startTest(m_tmp); }
    void cleanup() { endTest(m_tmp); }

    void repaintedFrameIsBold()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Idle/2.png", "Knight Main"), row("Knight/Run/0.png", "Knight Extra")});
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        // No record yet: no marks, no summary.
        MQ_VERIFY_NOT_CONTAINS(infoLines(w).join('\n'), "Edited sprites");
        writeRecordOfLoadedDump();

        repaint(base, "Knight/Idle/1.png", 250);
        w.loadCategories();
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 1 in 1 category (Knight Main 1)"));
        QCOMPARE(itemNamed(w.listWidget_2, "Knight Main")->toolTip(),
                 QStringLiteral("Knight Main: 1 edited, 0 missing of 3"));
        QCOMPARE(itemNamed(w.listWidget_2, "Knight Extra")->toolTip(),
                 QStringLiteral("Knight Extra: 0 edited, 0 missing of 1"));

        w.loadAnimations();
        QCOMPARE(texts(w.listWidget_3), QStringList({"Idle", "Run"}));
        QVERIFY(itemNamed(w.listWidget_3, "Idle")->font().bold());
        QVERIFY(!itemNamed(w.listWidget_3, "Run")->font().bold());
        QCOMPARE(texts(w.listWidget_4), QStringList({"0.png", "1.png", "2.png"}));
        QVERIFY(!w.listWidget_4->item(0)->font().bold());
        QCOMPARE(w.listWidget_4->item(0)->toolTip(), QStringLiteral("Knight/Idle/0.png"));
        QVERIFY(w.listWidget_4->item(1)->font().bold());
        QCOMPARE(w.listWidget_4->item(1)->toolTip(), QStringLiteral("Knight/Idle/1.png (edited)"));
        QVERIFY(!w.listWidget_4->item(2)->font().bold());

        // A frame repainted while the window is open is bold at the next
        // refill; untouched frames are not decoded again.
        const qsizetype decodes = w.editMarks().cache().decodes();
        repaint(base, "Knight/Idle/0.png", 251);
        w.listWidget_3->setCurrentRow(1);
        w.listWidget_3->setCurrentRow(0);
        QVERIFY(w.listWidget_4->item(0)->font().bold());
        QVERIFY(w.listWidget_4->item(1)->font().bold());
        QVERIFY(!w.listWidget_4->item(2)->font().bold());
        QCOMPARE(w.editMarks().cache().decodes(), decodes + 1);

        // Painting it back makes it untouched again; a deleted frame is
        // named but not bold.
        repaint(base, "Knight/Idle/0.png", 10);
        QVERIFY(QFile::remove(base + "/Knight/Idle/2.png"));
        w.filterAnimations();
        QVERIFY(!w.listWidget_4->item(0)->font().bold());
        QVERIFY(w.listWidget_4->item(1)->font().bold());
        QVERIFY(!w.listWidget_4->item(2)->font().bold());
        QCOMPARE(w.listWidget_4->item(2)->toolTip(), QStringLiteral("Knight/Idle/2.png (missing)"));
        QVERIFY(w.listWidget_4->item(2)->font().italic());
        QVERIFY(!w.listWidget_4->item(1)->font().italic());

        // Two categories: the count comes before the list.
        repaint(base, "Knight/Run/0.png", 252);
        w.loadCategories();
        QCOMPARE(infoLines(w).last(),
                 QStringLiteral("Edited sprites: 2 in 2 categories (Knight Main 1, Knight Extra 1); 1 missing"));
    }

    // Hovering a frame names its file in the status bar, with its state where
    // the record tells one; the tooltips stay as they are.
    void statusTipNamesPathAndState()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Idle/2.png", "Knight Main")});
        MainWindow w;
        QVERIFY(w.statusbar); // the form's own
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        w.loadAnimations();
        QCOMPARE(w.listWidget_4->item(0)->statusTip(), QStringLiteral("Knight/Idle/0.png"));

        writeRecordOfLoadedDump();
        repaint(base, "Knight/Idle/1.png", 250);
        QVERIFY(QFile::remove(base + "/Knight/Idle/2.png"));
        w.loadCategories();
        w.loadAnimations();
        const QStringList tips{w.listWidget_4->item(0)->statusTip(), w.listWidget_4->item(1)->statusTip(),
                               w.listWidget_4->item(2)->statusTip()};
        QCOMPARE(tips, (QStringList{"Knight/Idle/0.png", "Knight/Idle/1.png (edited)", "Knight/Idle/2.png (missing)"}));
        // The tooltips say the same: path and state.
        const QStringList toolTips{w.listWidget_4->item(0)->toolTip(), w.listWidget_4->item(1)->toolTip(),
                                   w.listWidget_4->item(2)->toolTip()};
        QCOMPARE(toolTips, tips);
    }

    // View > Refresh (F5) re-reads every loaded sprite without reloading the
    // categories, whose choices stay; a frame saved while its animation is on
    // show turns bold by itself.
    void refreshAndWatch()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Run/0.png", "Knight Extra")});
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        writeRecordOfLoadedDump();
        w.loadCategories();
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 0"));
        w.listWidget_2->setCurrentItem(itemNamed(w.listWidget_2, "Knight Extra"));
        w.disableCategory();
        w.loadAnimations();
        QCOMPARE(w.listWidget_3->currentItem()->text(), QStringLiteral("Idle"));
        QAction *refresh = nullptr;
        for (QAction *a : w.findChildren<QAction *>())
            if (guitest::plainText(a) == "Refresh")
                refresh = a;
        QVERIFY(refresh);
        QCOMPARE(refresh->shortcut(), QKeySequence(Qt::Key_F5));

        repaint(base, "Knight/Run/0.png", 240);
        refresh->trigger();
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 1 in 1 category (Knight Extra 1)"));
        QCOMPARE(spriteHandler::categories.value("Knight Extra"), false);
        QCOMPARE(itemNamed(w.listWidget_2, "Knight Extra")->toolTip(),
                 QStringLiteral("Knight Extra: 1 edited, 0 missing of 1"));

        // Saved by "an image editor" while Idle is on show.
        w.listWidget_4->setCurrentRow(1);
        repaint(base, "Knight/Idle/1.png", 241);
        QTRY_VERIFY_WITH_TIMEOUT(w.listWidget_4->item(1)->font().bold(), 2000);
        QVERIFY(w.listWidget_3->currentItem()->font().bold());
        QCOMPARE(w.listWidget_4->currentRow(), 1);
        QCOMPARE(w.lastPreviewPath(), QStringLiteral("Knight/Idle/1.png"));
    }

    // File > Record Untouched Dump... writes the record and the user's
    // duplicates table in one action; the marks use them at once. Cancel
    // writes nothing; a second run names what it replaces and backs it up.
    void recordUntouchedDump()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Run/0.png", "Knight Extra")});
        writeFrame(base, "Knight/Run/0.png", 10); // a copy of Idle/0
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        // A disabled category and a filter narrow the window's table, not the record.
        w.listWidget_2->setCurrentItem(itemNamed(w.listWidget_2, "Knight Extra"));
        w.disableCategory();
        w.animationFilter->setText("Idle");
        QAction *record = nullptr;
        for (QAction *a : w.findChildren<QAction *>())
            if (guitest::plainText(a) == "Record Untouched Dump...")
                record = a;
        QVERIFY(record);
        const QString recordPath = vanilla::defaultRecordPath();
        const QString tablePath = spriteHandler::userDuplicatesTablePath();

        // Cancel in the progress dialog: nothing written, the choices kept.
        script().answers << QMessageBox::Yes;
        QTimer::singleShot(0, &w, [&w] {
            for (QProgressDialog *p : w.findChildren<QProgressDialog *>())
                p->cancel();
        });
        record->trigger();
        QTRY_VERIFY(infoLines(w).last().contains("cancelled; nothing was written"));
        QCOMPARE(script().questions.size(), 1);
        QVERIFY2(script().questions[0].text.contains("once")
                     && script().questions[0].text.contains("before anything is repainted"),
                 qPrintable(script().questions[0].text));
        QVERIFY(!QFileInfo::exists(recordPath));
        QVERIFY(!QFileInfo::exists(tablePath));
        QCOMPARE(spriteHandler::categories.value("Knight Extra"), false);
        QCOMPARE(texts(w.listWidget_3), QStringList({"Idle"}));

        // Declining the question writes nothing either.
        script().answers << QMessageBox::No;
        record->trigger();
        QVERIFY(!QFileInfo::exists(recordPath));

        script().questions.clear();
        script().answers << QMessageBox::Yes;
        record->trigger();
        QCOMPARE(script().questions.size(), 2); // nothing to replace yet; then the untouched copy is offered
        QCOMPARE(script().questions[1].title, QStringLiteral("Keep an Untouched Copy"));
        QTRY_VERIFY2(QFileInfo::exists(tablePath), qPrintable(infoLines(w).join(QLatin1Char('\n'))));
        const QString info = infoLines(w).join('\n');
        QVERIFY2(
            info.contains(
                QStringLiteral("Wrote the vanilla record %1: 3 sprites.").arg(QDir::toNativeSeparators(recordPath))),
            qPrintable(info));
        QVERIFY2(
            info.contains(
                QStringLiteral("Wrote the duplicates table %1: 1 group.").arg(QDir::toNativeSeparators(tablePath))),
            qPrintable(info));
        MQ_VERIFY_NOT_CONTAINS(info, "kept in");
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 0"));
        MQ_VERIFY_CONTAINS(testsupport::readBytes(tablePath), "[\"Knight/Idle/0.png\", \"Knight/Run/0.png\"]");
        QCOMPARE(spriteHandler::categories.value("Knight Extra"), false);
        QCOMPARE(texts(w.listWidget_3), QStringList({"Idle"}));

        // Repainted after recording: bold after a refresh, without a restart;
        // the recording taught the marks every other file.
        const qsizetype decodes = w.editMarks().cache().decodes();
        repaint(base, "Knight/Idle/1.png", 200);
        w.refresh();
        QCOMPARE(w.editMarks().cache().decodes(), decodes + 1);
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 1 in 1 category (Knight Main 1)"));
        QVERIFY(itemNamed(w.listWidget_3, "Idle")->font().bold());
        w.listWidget_3->setCurrentRow(0);
        QVERIFY(w.listWidget_4->item(1)->font().bold());

        // A second run names both files, and keeps the old ones as a backup.
        const QByteArray oldRecord = testsupport::readBytes(recordPath);
        testsupport::writeText(tablePath, R"({"1": ["Knight/Idle/1.png", "Knight/Run/0.png"]})");
        script().questions.clear();
        script().answers << QMessageBox::Yes << QMessageBox::No;
        record->trigger();
        QCOMPARE(script().questions.size(), 2);
        MQ_VERIFY_CONTAINS(script().questions[1].text, QDir::toNativeSeparators(recordPath));
        MQ_VERIFY_CONTAINS(script().questions[1].text, QDir::toNativeSeparators(tablePath));
        QCOMPARE(testsupport::readBytes(recordPath), oldRecord); // declined

        script().answers << QMessageBox::Yes << QMessageBox::Yes;
        record->trigger();
        QTRY_VERIFY(infoLines(w).join('\n').contains("kept in"));
        QVERIFY(testsupport::readBytes(recordPath) != oldRecord); // Idle/1 is recorded as it is now
        const QList<backups::Entry> kept = backups::list();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].action, QStringLiteral("Record Untouched Dump"));
        QCOMPARE(kept[0].files, 2);
        QCOMPARE(testsupport::readBytes(kept[0].path + "/vanilla.json"), oldRecord);
        QCOMPARE(testsupport::readBytes(kept[0].path + "/duplicatedata.json"),
                 QByteArray(R"({"1": ["Knight/Idle/1.png", "Knight/Run/0.png"]})"));
        QCOMPARE(infoLines(w).last(), QStringLiteral("Edited sprites: 0"));
    }

    // A sprite that cannot be read is left out of the record, as `vanilla
    // build` does, and no table is written, as `duplicates build` refuses.
    void recordWithUnreadableSprite()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight", {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main")});
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        testsupport::writeText(base + "/Knight/Idle/1.png", "not a PNG");
        script().answers << QMessageBox::Yes;
        QAction *record = nullptr;
        for (QAction *a : w.findChildren<QAction *>())
            if (guitest::plainText(a) == "Record Untouched Dump...")
                record = a;
        QVERIFY(record);
        record->trigger();
        QTRY_VERIFY(QFileInfo::exists(vanilla::defaultRecordPath()));
        QVERIFY2(!QFileInfo::exists(spriteHandler::userDuplicatesTablePath()),
                 qPrintable(infoLines(w).join(QLatin1Char('\n'))));
        const QString info = infoLines(w).join('\n');
        QVERIFY2(info.contains(": 1 sprite.") && info.contains("Idle/1.png"), qPrintable(info));
        QCOMPARE(info.count("Idle/1.png"), 1);
        QCOMPARE(script().warnings.size(), 1);
        QVERIFY2(script().warnings[0].text.contains(QDir::toNativeSeparators(spriteHandler::userDuplicatesTablePath())),
                 qPrintable(script().warnings[0].text));
    }

    void cacheKeptBetweenRuns()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Run/0.png", "Knight Extra")});
        // The record's build leaves every file it read in the cache.
        QVERIFY(addRootAndBuildRecord(base + "/Knight"));
        QVERIFY(QFileInfo::exists(vanilla::FingerprintCache::defaultPath()));
        repaint(base, "Knight/Run/0.png", 200);

        const QString summary = QStringLiteral("Edited sprites: 1 in 1 category (Knight Extra 1)");
        {
            MainWindow w; // restores the root and loads its categories
            QVERIFY2(infoLines(w).contains(summary), qPrintable(infoLines(w).join("\n")));
            QCOMPARE(w.editMarks().cache().decodes(), 1);
        }
        {
            MainWindow w;
            QVERIFY2(infoLines(w).contains(summary), qPrintable(infoLines(w).join("\n")));
            QCOMPARE(w.editMarks().cache().decodes(), 0);
        }
        // A cache that cannot be read only costs the time to read everything.
        testsupport::writeText(vanilla::FingerprintCache::defaultPath(), "{\"version\": 1, \"files\": [[1]]}");
        {
            MainWindow w;
            QVERIFY2(infoLines(w).contains(summary), qPrintable(infoLines(w).join("\n")));
            QCOMPARE(w.editMarks().cache().decodes(), 3);
        }
        MainWindow w;
        QCOMPARE(w.editMarks().cache().decodes(), 0);
    }

    // Earlier versions kept the cache among the user's own files: it moves to
    // the cache folder once and stays warm; a stale copy beside a newer cache
    // goes. The record and the saved state stay in the user's folder.
    void cacheMovedFromUserFolder_data()
    {
        QTest::addColumn<bool>("newerCache");
        QTest::newRow("only the old cache") << false;
        QTest::newRow("a newer cache too") << true;
    }
    void cacheMovedFromUserFolder()
    {
        QFETCH(bool, newerCache);
        const QString base = m_tmp->path();
        writeRoot(base, "Knight", {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Run/0.png", "Knight Extra")});
        QVERIFY(addRootAndBuildRecord(base + "/Knight"));
        const QString cache = vanilla::FingerprintCache::defaultPath();
        QCOMPARE(QFileInfo(cache).path(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
        const QString old = spriteHandler::userDataDir() + "/fingerprintcache.json";
        QVERIFY(QFile::rename(cache, old));
        if (newerCache)
            testsupport::writeText(cache, "{\"version\": 1, \"files\": []}");
        {
            MainWindow w; // restores the root and loads its categories
            QCOMPARE(w.editMarks().cache().decodes(), newerCache ? 2 : 0);
        }
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(cache));
        QCOMPARE(QFileInfo(vanilla::defaultRecordPath()).path(), spriteHandler::userDataDir());
        QVERIFY(QFileInfo::exists(vanilla::defaultRecordPath()));
        QVERIFY(QFileInfo::exists(savestate::filePath()));
    }

    // Load Categories checks the sprites on every core with the cache cold or
    // warm, and counts what one core counts: an edited, an unreadable and a
    // missing file included.
    void categoryCountsOnEveryCore()
    {
        const QString dump = m_tmp->path() + "/dump";
        SampleDumpStats stats;
        QVERIFY(writeSampleDump(dump, 3, DumpSize::Small, &stats));
        QStringList files;
        for (const QString &r : stats.roots)
            files << spriteHandler::metadataPath(dump + "/" + r);
        spriteHandler::basepath = dump;
        spriteHandler::loadSpriteInfo(files);
        writeRecordOfLoadedDump();
        const QStringList paths = spriteHandler::spritePath;
        QVERIFY(paths.size() > 20);
        repaint(dump, paths[3], 250);
        testsupport::writeText(dump + "/" + paths[paths.size() / 2], "not a png");
        const QByteArray removed = testsupport::readBytes(dump + "/" + paths.last());
        QVERIFY(QFile::remove(dump + "/" + paths.last()));
        const auto restore = qScopeGuard([] { mq::setAvailableCoresOverride(0); });

        QStringList seen[2];
        for (int k = 0; k < 2; ++k) {
            mq::setAvailableCoresOverride(k == 0 ? 1 : 5);
            EditMarks marks;
            QString fault;
            QVERIFY2(marks.refresh(vanilla::defaultRecordPath(), &fault), qPrintable(fault));
            for (int pass = 0; pass < 2; ++pass) { // cold, then warm
                vanilla::CategoryCount all;
                for (const vanilla::CategoryCount &c : marks.countCategories()) {
                    seen[k] << vanilla::categoryLine(c);
                    all.total += c.total;
                    all.edited += c.edited;
                    all.missing += c.missing;
                    all.unreadable += c.unreadable;
                }
                QCOMPARE(all.total, int(paths.size()));
                QCOMPARE(all.edited, 1);
                QCOMPARE(all.missing, 1);
                QCOMPARE(all.unreadable, 1);
                // The missing file needs no decode; a warm pass decodes none.
                QCOMPARE(marks.cache().decodes(), paths.size() - 1);
            }
        }
        QCOMPARE(seen[1], seen[0]);

#ifdef Q_OS_LINUX
        if (mq::availableCores() < 2)
            QSKIP("with one core the workers may get no turn at all");
        // Every file there and known, as after the first start.
        testsupport::writeText(dump + "/" + paths.last(), removed);
        mq::setAvailableCoresOverride(4);
        EditMarks marks;
        QString fault;
        QVERIFY(marks.refresh(vanilla::defaultRecordPath(), &fault));
        marks.countCategories();
        const double best = workersShare([&] {
            for (int pass = 0; pass < 50; ++pass)
                marks.countCategories(); // all known: only stamps
        });
        QVERIFY2(best >= 0.1, qPrintable(QStringLiteral("other threads took %1% of the stamps").arg(int(best * 100))));
#endif
    }

    void unreadableRecordIsNamed()
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight", {row("Knight/Idle/0.png", "Knight Main")});
        testsupport::writeText(vanilla::defaultRecordPath(), "{\"Knight/Idle/0.png\": ");
        MainWindow w;
        script().directories << base + "/Knight";
        w.addJSON();
        w.loadCategories();
        QVERIFY2(infoLines(w).last().startsWith("The vanilla record"), qPrintable(infoLines(w).last()));
        MQ_VERIFY_CONTAINS(infoLines(w).last(), "is not valid JSON");
        w.loadAnimations();
        QVERIFY(!w.listWidget_4->item(0)->font().bold());
        QVERIFY(itemNamed(w.listWidget_2, "Knight Main")->toolTip().isEmpty());
    }
};

MQ_GUI_TEST_MAIN(TestGuiEditMarks)
#include "tst_gui_editmarks.moc"

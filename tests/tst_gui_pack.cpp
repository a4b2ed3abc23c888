// Pack! and Select Output Folder on the real window, over the small sample
// dump, with scripted answers to every box.
#include "tst_gui_support.h"

#include "commands.h"
#include "packmanifest.h"
#include "sampledump.h"
#include "vanilla.h"
#include "windowsettings.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QRegularExpression>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>

#include <functional>

using namespace mq;

using namespace guitest;

namespace {

// The box titles and texts are compared whole with QCOMPARE, so a changed word or line break in
// the window's strings fails these tests until it is changed here too.
const QString kInvalidText = QStringLiteral(
    "Invalid Output Path:\nPlease select a valid directory to output packed sprites into");
const QString kIncompleteTitle = QStringLiteral("Some duplicate sprites are not modified");
const QString kIncompleteText = QStringLiteral(
    "Some duplicate sprites are not modified:\nThis means that a group of duplicates either is all vanilla, or the "
    "non-vanilla sprites do not match. You can continue if you intentionally left duplicate sprites different / "
    "vanilla. Would you like to continue packing?");
const QString kWriteErrorText = QStringLiteral(
    "Error Writing Files:\nPlease make sure none of the output files are currently open");

// What script().questions does not keep about a question box. The recorder appends to both lists
// in the same call, so m_asked[0] belongs to script().questions[0].
struct Asked {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Folders are listed along with files, so a folder created by mistake also fails a comparison.
// writeFailure counts on this: its blocking folder shows up under the atlas name. A folder that
// does not exist gives an empty list.
QStringList fileNames(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

const QString kNoGroupsLine = QStringLiteral(
    "The duplicates table has no groups for these sprites: see README, Duplicate groups.");

// The Info pane line that names the table and its number of groups. Just the count 1 takes the
// singular: 0 gives "(0 groups)", 1 gives "(1 group)".
QString tableLine(const QString &table, int groups)
{
    return QStringLiteral("Duplicates table: %1 (%2 %3).")
        .arg(QDir::toNativeSeparators(table))
        .arg(groups)
        .arg(groups == 1 ? "group" : "groups");
}

// For a category Good of 4 x 4 this gives "Wrote Good.png (4 x 4).", the form
// namesThatFoldAlikeAreRefused spells out by hand.
QString atlasLine(const SampleDumpAtlas &a)
{
    return QStringLiteral("Wrote %1.png (%2 x %3).").arg(a.category).arg(a.width).arg(a.height);
}

} // namespace

// Drives the real MainWindow through its buttons, menu and dialogs, then checks the Info pane, the
// output folder, the saved state and the boxes that came up. initTestCase writes the dump and the
// three tables once. Around each test row, init builds a new window from a freshly written state
// file and cleanup destroys it. The model in spriteHandler, the script and the saved settings are
// shared by the whole process, so a test that changes a switch there puts it back with a scope
// guard.
class TestGuiPack : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // The dump is written once and read by all tests; m_out is emptied by init before each test
    // row.
    QString m_dump, m_out;
    // Full paths of the dump's roots. The same list goes into the window's saved state and onto
    // the command line, so both sides pack the same sprites.
    QStringList m_roots;
    // The order of m_stats.atlases matters: the tests take it as the order of packing, so
    // atlases[1] is the second one written and the second "Wrote" line.
    SampleDumpStats m_stats;
    // Duplicates tables for the dump: as built from it (every group vanilla),
    // the same groups under keys no member shows (every group complete), and
    // one without groups.
    QString m_vanillaTable, m_completeTable, m_emptyTable;
    // Holds for the vanilla and the complete table alike, since the second is made from the first
    // group by group.
    int m_tableGroups = 0;
    // Held by pointer so that a test can destroy the window and build another, which is how it
    // checks that a choice or a state file is read back at start.
    std::unique_ptr<MainWindow> m_w;
    // Filled only once installQuestionRecorder has run; until then questions reach just the
    // script's own list.
    QList<Asked> m_asked;

    // Needs a live window: do not call it between m_w.reset() and the next make_unique.
    MainWindow &w() { return *m_w; }

    // File names sorted, to compare with the sorted list from fileNames. The names in except are
    // bare categories, without ".png".
    QStringList allAtlases(const QStringList &except = {}) const
    {
        QStringList names;
        for (const SampleDumpAtlas &a : m_stats.atlases)
            if (!except.contains(a.category))
                names << a.category + ".png";
        names.sort();
        return names;
    }

    // Info pane lines from the first "Packing sprites..." on.
    QStringList packingLines()
    {
        const QStringList lines = infoLines(w());
        // The last such line is taken, so after two runs in one window just the latest is
        // returned. With no run the index is -1 and the result is empty.
        const qsizetype start = lines.lastIndexOf("Packing sprites...");
        return start < 0 ? QStringList() : lines.mid(start);
    }

    // The lines of a run without trouble, in packing order and not sorted. With three atlases
    // there are five: the heading at index 0, the atlases at 1 to 3 and the closing line at 4.
    // Tests that expect a problem edit this list by index.
    QStringList expectedLines(const QStringList &except = {}) const
    {
        QStringList lines{"Packing sprites..."};
        for (const SampleDumpAtlas &a : m_stats.atlases)
            if (!except.contains(a.category))
                lines << atlasLine(a);
        lines << "Done packing.";
        return lines;
    }

    // Works as a user would, by selecting the row and pressing the enable or disable button. A
    // QCOMPARE that fails here leaves only this helper: the failure is recorded, but the calling
    // test runs on.
    void setCategory(const QString &name, bool enabled)
    {
        const QList<QListWidgetItem *> found = w().listWidget_2->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        w().listWidget_2->setCurrentItem(found.first());
        (enabled ? w().pushButton_3 : w().pushButton_4)->click();
        // The flag in the model must follow the click, as that is what the packing goes by.
        QCOMPARE(spriteHandler::categories.value(name), enabled);
    }

    // Drops the saved state, so a packing run that goes ahead shows by
    // writing it again.
    void forgetState() { QVERIFY(QFile::remove(savestate::filePath())); }

    // The Pack menu's entry with this text.
    QAction *packAction(const QString &text)
    {
        // The menu is matched with its "&" mnemonic, the entry by its plain text. Without a match
        // the result is null, so a renamed entry has to be renamed in the callers too.
        for (QAction *menu : w().menuBar()->actions())
            if (menu->text() == "&Pack")
                for (QAction *a : menu->menu()->actions())
                    if (guitest::plainText(a) == text)
                        return a;
        return nullptr;
    }

    // Every atlas file of dir with its bytes.
    QHash<QString, QByteArray> atlasBytes(const QString &dir) const
    {
        // Keyed by file name, so two folders can be compared as two hashes. Only files ending in
        // .png are read, and anything else in the output folder plays no part.
        QHash<QString, QByteArray> bytes;
        for (const QString &name : QDir(dir).entryList({"*.png"}, QDir::Files))
            bytes.insert(name, testsupport::readBytes(dir + "/" + name));
        return bytes;
    }

    // The command line's atlases for args into a fresh folder.
    QHash<QString, QByteArray> commandLineAtlases(const QStringList &args)
    {
        const QString reference = m_tmp.path() + "/reference";
        // Emptied first, or an atlas left by an earlier call could stand in for one that this run
        // did not write.
        QDir(reference).removeRecursively();
        if (!QDir().mkpath(reference))
            return {};
        // runPack is called inside this process, with the options ahead of the roots. A status
        // other than 0 is only warned about; the comparison in the caller then fails on whatever
        // was or was not written.
        const testsupport::Run r = testsupport::run(runPack, QStringList{"--out", reference} + args + m_roots);
        if (r.status != 0)
            qWarning("pack: %s", qPrintable(r.err));
        return atlasBytes(reference);
    }

    // Replaces the question hook with one that also keeps the buttons and the default. Call it
    // before the click that should ask. Answers are used up from the front of the list, and when
    // none is left the default is returned, as if the box had been closed.
    void installQuestionRecorder()
    {
        m_asked.clear();
        dialogs::question = [this](QWidget *parent, const QString &title, const QString &text,
                                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
            script().questions.append({title, text, parent});
            m_asked.append({buttons, defaultButton});
            return script().answers.isEmpty() ? defaultButton : script().answers.takeFirst();
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_dump = m_tmp.path() + "/dump";
        m_out = m_tmp.path() + "/out";
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 11, DumpSize::Small, &m_stats, &error), qPrintable(error));
        // Tests index atlases[0] to atlases[2], so fewer than three would read past the end.
        QVERIFY(m_stats.atlases.size() >= 3);
        // Without a duplicate group the table would be empty and Pack! would have nothing to ask
        // about.
        QVERIFY(!m_stats.duplicateGroups.isEmpty());
        for (const QString &name : std::as_const(m_stats.roots))
            m_roots << m_dump + "/" + name;

        // The dump's own table, built as `mothquill sample-dump` builds it.
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        CommandIo io{outStream, errStream};
        // The table is built from the model, so the roots and then the animations are loaded
        // before buildDuplicatesTable.
        QVERIFY2(loadRoots(m_roots, io), qPrintable(err));
        spriteHandler::loadAnimations(QString());
        const QByteArray table = spriteHandler::buildDuplicatesTable();
        QVERIFY(spriteHandler::duplicatesProblems.isEmpty());
        // This path also serves as the "a file" row of invalidOutputPath, an existing path that is
        // not a folder.
        m_vanillaTable = m_dump + "/duplicatedata.json";
        testsupport::writeText(m_vanillaTable, table);

        const QJsonObject groups = QJsonDocument::fromJson(table).object();
        QVERIFY(!groups.isEmpty());
        m_tableGroups = int(groups.size());
        QJsonObject rekeyed;
        // The old keys are replaced by 1, 2, 3 and so on while the member lists stay as they are.
        // Three groups therefore become "1", "2" and "3" with the same sprites, and the count in
        // m_tableGroups still fits.
        int key = 1;
        for (auto it = groups.begin(); it != groups.end(); ++it)
            rekeyed.insert(QString::number(key++), it.value());
        m_completeTable = m_tmp.path() + "/complete.json";
        testsupport::writeText(m_completeTable, QJsonDocument(rekeyed).toJson());
        m_emptyTable = m_tmp.path() + "/empty.json";
        testsupport::writeText(m_emptyTable, "{}");
        // The load above served the table alone; what it left in the shared model must not reach
        // the first window.
        testsupport::resetModel();
    }

    void init()
    {
        // Set in init because Qt drops these patterns after each test. A warning that matches
        // either half of the pattern fails the test even if all its comparisons pass.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect|unexpected directory dialog")));
        // Comes before writeState, as the state written below has to be the one the new window
        // finds.
        freshStart();
        QDir(m_out).removeRecursively();
        QVERIFY(QDir().mkpath(m_out));
        QStringList folders;
        for (const QString &root : std::as_const(m_roots))
            folders << QDir::toNativeSeparators(root);
        // Encoded, not pasted: a Windows path's backslashes are JSON escapes.
        writeState(savestate::encode(folders, CategoryMap(), m_out));
        // The constructor reads the state file. The two checks after it show that the output
        // folder and the categories of all roots came back, which the tests take for granted.
        m_w = std::make_unique<MainWindow>();
        QCOMPARE(w().lineEdit->text(), m_out);
        QCOMPARE(w().listWidget_2->count(), m_stats.atlases.size());
        // With this table a plain Pack! asks about duplicates. Tests about something else switch
        // to m_emptyTable before they click, or the question would get in their way.
        spriteHandler::duplicatesTablePath = m_vanillaTable;
    }

    // The window goes first, while the state and model it works on are still there; then the
    // shared state is cleared for the next row.
    void cleanup()
    {
        m_w.reset();
        freshStart();
    }

    void invalidOutputPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("a file") << m_vanillaTable;
        // Lies inside m_out, so a Pack! that created the missing folder would show in the last
        // check, which lists folders as well.
        QTest::newRow("missing folder") << m_out + "/none";
    }
    void invalidOutputPath()
    {
        QFETCH(QString, path);
        w().lineEdit->setText(path);
        // A run that goes ahead clears the filter, as filterLimitsCheckNotPacking shows. Finding
        // "Knight" still there proves the click was turned down before that step.
        w().animationFilter->setText("Knight");
        const QByteArray state = stateBytes();
        const QString info = w().infoBox->toPlainText();
        const QStringList animations = texts(w().listWidget_3);

        w().pushButton_8->click();
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("Invalid Output Path"));
        QCOMPARE(script().warnings[0].text, kInvalidText);
        QCOMPARE(script().warnings[0].parent, &w());
        QVERIFY(script().questions.isEmpty());
        QCOMPARE(w().infoBox->toPlainText(), info);
        QCOMPARE(stateBytes(), state);
        QCOMPARE(w().animationFilter->text(), QStringLiteral("Knight"));
        QCOMPARE(texts(w().listWidget_3), animations);
        QCOMPARE(fileNames(m_out), QStringList());
    }

    void packsAtOnce_data()
    {
        // clang-format off
        QTest::addColumn<QString>("table");
        // One row can expect several lines: all but the last must match exactly, and the last
        // needs to match only at its start. "Duplicates not checked: " can thus leave the reason
        // after it open.
        QTest::addColumn<QStringList>("firstLines"); // before "Packing sprites...", the last one a prefix
        QTest::newRow("every group complete") << m_completeTable
                                              << QStringList{tableLine(m_completeTable, m_tableGroups)};
        QTest::newRow("no group in the table") << m_emptyTable
                                               << QStringList{tableLine(m_emptyTable, 0), kNoGroupsLine};
        // The data function only names this file; the test body writes it. It holds one group,
        // hence the count 1, and its members are in no loaded root, hence the same extra line as
        // for an empty table.
        const QString elsewhere = m_tmp.path() + "/elsewhere.json";
        QTest::newRow("no member loaded") << elsewhere
                                          << QStringList{tableLine(elsewhere, 1), kNoGroupsLine};
        QTest::newRow("no table") << m_tmp.path() + "/missing.json" << QStringList{"Duplicates not checked: "};
        // clang-format on
    }
    void packsAtOnce()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, firstLines);
        testsupport::writeText(m_tmp.path() + "/elsewhere.json", R"({"77": ["Other/A/0.png", "Other/B/0.png"]})");
        spriteHandler::duplicatesTablePath = table;
        // The pane already holds lines from loading, so the checks look only at what is added
        // after this count.
        const qsizetype before = infoLines(w()).size();
        // With the state file gone, the decode at the end can succeed only if this run wrote it
        // again.
        forgetState();

        w().pushButton_8->click();
        QVERIFY(script().questions.isEmpty());
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(fileNames(m_out), allAtlases());
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases)) {
            const mq::Image atlas = testsupport::readImage(m_out + "/" + a.category + ".png");
            QCOMPARE(atlas.width, a.width);
            QCOMPARE(atlas.height, a.height);
            QCOMPARE(atlas.channels, 4);
        }
        // A line before the work, one per atlas as it is written, one at the end.
        QCOMPARE(packingLines(), expectedLines());
        const QStringList added = infoLines(w()).mid(before);
        // For example, three atlases give 5 expected lines and the table without groups gives 2
        // before them, so 7 lines must have been added.
        QCOMPARE(added.size(), expectedLines().size() + firstLines.size());
        // With a single first line both sides are empty here, and the prefix check below does all
        // the work.
        QCOMPARE(added.mid(0, firstLines.size() - 1), firstLines.mid(0, firstLines.size() - 1));
        QVERIFY2(added[firstLines.size() - 1].startsWith(firstLines.last()), qPrintable(added[firstLines.size() - 1]));
        // The callback is shared and outlives the window, so a finished run has to leave it unset.
        QVERIFY(!spriteHandler::atlasWritten);
        QCOMPARE(savestate::decode(stateBytes()).outputFolder, m_out);
    }

    void incompleteGroupAsks_data()
    {
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<bool>("packs");
        QTest::newRow("No") << QList<QMessageBox::StandardButton>{QMessageBox::No} << false;
        // No scripted answer is left for this row, so the recorder returns the box's default. That
        // has to be No, which makes closing the box the same as refusing.
        QTest::newRow("closed, the default") << QList<QMessageBox::StandardButton>{} << false;
        QTest::newRow("Yes") << QList<QMessageBox::StandardButton>{QMessageBox::Yes} << true;
    }
    void incompleteGroupAsks()
    {
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(bool, packs);
        // Needed before the click, as the checks on buttons and default below read m_asked[0].
        installQuestionRecorder();
        script().answers = answers;
        forgetState();
        const qsizetype before = infoLines(w()).size();

        w().pushButton_8->click();
        QCOMPARE(script().questions.size(), 1);
        QCOMPARE(script().questions[0].title, kIncompleteTitle);
        QCOMPARE(script().questions[0].text, kIncompleteText);
        QCOMPARE(script().questions[0].parent, &w());
        QCOMPARE(m_asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(m_asked[0].defaultButton, QMessageBox::No);
        QVERIFY(script().warnings.isEmpty());
        if (packs) {
            QCOMPARE(fileNames(m_out), allAtlases());
            // The table line comes before the question in both branches. What follows it is either
            // the full run or the single line "Packing cancelled.".
            QCOMPARE(infoLines(w()).mid(before),
                     QStringList{tableLine(m_vanillaTable, m_tableGroups)} + expectedLines());
            QVERIFY(QFile::exists(savestate::filePath()));
        } else {
            QCOMPARE(fileNames(m_out), QStringList());
            QCOMPARE(infoLines(w()).mid(before),
                     (QStringList{tableLine(m_vanillaTable, m_tableGroups), "Packing cancelled."}));
            // forgetState removed the file, so its absence shows that a refused question ends the
            // click before the state is saved.
            QVERIFY(!QFile::exists(savestate::filePath()));
        }
    }

    // The check sees only what the filter leaves; the packing sees everything.
    void filterLimitsCheckNotPacking()
    {
        const QStringList animations = texts(w().listWidget_3);
        // No row is left for the duplicates check to look at. Without the filter the same table
        // makes Pack! ask, as incompleteGroupAsks shows, so the missing question is due to the
        // filter alone.
        w().animationFilter->setText("no such sprite");
        QCOMPARE(spriteHandler::rowCount(), 0);

        w().pushButton_8->click();
        QVERIFY(script().questions.isEmpty());
        // The run empties the filter box, brings back the whole animation list and selects its
        // first row. The row count then equals all sprites of the dump, and every atlas is
        // written.
        QCOMPARE(w().animationFilter->text(), QString());
        QCOMPARE(texts(w().listWidget_3), animations);
        QCOMPARE(w().listWidget_3->currentRow(), 0);
        QVERIFY(w().listWidget_4->count() > 0);
        QCOMPARE(spriteHandler::rowCount(), m_stats.sprites);
        QCOMPARE(fileNames(m_out), allAtlases());
        QCOMPARE(packingLines(), expectedLines());
    }

    // The table is rebuilt before packing, so flags changed since the last
    // Load Animations count; a disabled atlas already there is left alone.
    void flagsChangedSinceLoad()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        const QString later = m_stats.atlases[0].category;
        const QString off = m_stats.atlases[1].category;
        setCategory(later, false);
        // The loaded rows now lack this category. It is enabled again without another load, so its
        // atlas can come only from a rebuild at the start of Pack!.
        w().pushButton_11->click(); // Load Animations without it
        setCategory(later, true);
        setCategory(off, false);
        // Known bytes in place of the disabled atlas: if the run wrote or deleted the file, the
        // comparison below would show it. It is also why allAtlases() is expected whole although
        // one category is off.
        testsupport::writeText(m_out + "/" + off + ".png", "not ours");

        w().pushButton_8->click();
        QCOMPARE(fileNames(m_out), allAtlases());
        QCOMPARE(testsupport::readBytes(m_out + "/" + off + ".png"), QByteArray("not ours"));
        QVERIFY(QFileInfo(m_out + "/" + later + ".png").size() > 0);
        // The Info pane must not claim the disabled atlas either, so its line is left out.
        QCOMPARE(packingLines(), expectedLines({off}));
    }

    // Pack! writes what `mothquill pack` writes for the same roots and flags.
    void matchesCommandLine()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        const QString off = m_stats.atlases[2].category;
        setCategory(off, false);
        w().pushButton_8->click();
        QCOMPARE(fileNames(m_out), allAtlases({off}));

        const QString reference = m_tmp.path() + "/reference";
        QDir(reference).removeRecursively();
        QVERIFY(QDir().mkpath(reference));
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        CommandIo io{outStream, errStream};
        // The disabled category is passed by option here, while the window has it as a flag. Both
        // must leave out the same file and agree on the bytes of the rest.
        QCOMPARE(runPack(QStringList{"--out", reference, "--disable", off} + m_roots, io), 0);
        QCOMPARE(fileNames(reference), fileNames(m_out));
        for (const QString &name : fileNames(reference)) {
            const QByteArray ours = testsupport::readBytes(m_out + "/" + name);
            // Guards against two empty or unreadable files passing as equal.
            QVERIFY(!ours.isEmpty());
            QVERIFY2(ours == testsupport::readBytes(reference + "/" + name), qPrintable(name));
        }
    }

    void writeFailure()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // A folder where the second atlas should go: refused even for root.
        const QString blocked = m_stats.atlases[1].category;
        // A file cannot be opened for writing where a folder of that name stands, so this fails
        // without relying on permissions or on another program holding the file.
        QVERIFY(QDir().mkpath(m_out + "/" + blocked + ".png"));
        forgetState();

        QElapsedTimer clock;
        clock.start();
        w().pushButton_8->click();
        // A failed write ends the run at once, not when some timer next fires.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("Error Writing Files"));
        QCOMPARE(script().warnings[0].text, kWriteErrorText);
        QCOMPARE(script().warnings[0].parent, &w());
        // Earlier atlases stay, later ones are not packed.
        QCOMPARE(fileNames(m_out), (QStringList{m_stats.atlases[0].category + ".png", blocked + ".png"}));
        const QStringList lines = packingLines();
        // The heading, the first atlas, the error for the second and the closing line. Any "Wrote"
        // line after the failure would make it five or more.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], atlasLine(m_stats.atlases[0]));
        QVERIFY2(lines[2].contains(blocked + ".png") && lines[2].contains("cannot be written"), qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("Packing failed: file in use."));
        // The run went ahead, so the state is written all the same.
        QVERIFY(QFile::exists(savestate::filePath()));
    }

    void unreadableSprite()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // The first row of the second category, made unreadable for this test only.
        const QString category = m_stats.atlases[1].category;
        // Gives the first row of that category, or -1 when there is none. Row numbers are shared
        // between spriteCollection and spritePath, so the same index leads to the file.
        const qsizetype row = spriteHandler::spriteCollection.indexOf(category);
        QVERIFY(row >= 0);
        const QString file = spriteHandler::fullPath(spriteHandler::spritePath[row]);
        const QByteArray original = testsupport::readBytes(file);
        QVERIFY(!original.isEmpty());
        // Set up before the file is damaged. A failed QCOMPARE returns from the test at once, and
        // the guard still puts the sprite back for the tests that follow.
        const auto restore = qScopeGuard([&] { testsupport::writeText(file, original); });
        testsupport::writeText(file, "not a png");

        w().pushButton_8->click();
        // One bad sprite does not stop the run: the atlas is written with a gap, and the box and
        // the closing line report it.
        QCOMPARE(fileNames(m_out), allAtlases());
        QCOMPARE(script().warnings.size(), 1);
        const Warning &box = script().warnings[0];
        QCOMPARE(box.title, QStringLiteral("Atlases Incomplete"));
        QVERIFY2(box.text.startsWith("Atlases Incomplete:\n"), qPrintable(box.text));
        QVERIFY2(box.text.contains(file), qPrintable(box.text));
        QCOMPARE(box.parent, &w());

        // The problem shows just before the atlas it leaves a hole in.
        QStringList expected = expectedLines();
        // Index 0 is the heading and 1 the first atlas, so inserting at 2 puts the problem just
        // ahead of the second atlas's line.
        expected.insert(2, QString());
        expected.last() = QStringLiteral("Done packing, with problems.");
        const QStringList lines = packingLines();
        QCOMPARE(lines.size(), expected.size());
        QVERIFY2(lines[2].startsWith(file) && lines[2].contains("cannot be read"), qPrintable(lines[2]));
        // The message is checked by its start and a phrase, since the rest may vary. Copying the
        // real line in lets the whole list be compared for order and count.
        expected[2] = lines[2];
        QCOMPARE(lines, expected);
        MQ_VERIFY_NOT_CONTAINS(infoLines(w()), "Done packing.");
    }

    // Two categories that would be one file where case is not told apart:
    // both named before the first atlas and in the box, neither written, and
    // the rest packed.
    void namesThatFoldAlikeAreRefused()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        const QString root = m_tmp.path() + "/folding/Root";
        testsupport::writeImage(root + "/a/s.png", testsupport::solid(4, 4, {1, 2, 3, 255}));
        // All three rows use the same 4 x 4 image, so Good becomes a 4 x 4 atlas. It stands
        // between the two clashing names, which shows that a refusal does not stop the others.
        testsupport::writeSpriteInfo(root, {testsupport::Row{"Root/a/s.png", "Knight Main", 0, 0, 0, 0, 4, 4},
                                            testsupport::Row{"Root/a/s.png", "Good", 0, 0, 0, 0, 4, 4},
                                            testsupport::Row{"Root/a/s.png", "knight main", 0, 0, 0, 0, 4, 4}});
        // The old window goes before the state is replaced, and the new one then loads the folding
        // root instead of the dump.
        m_w.reset();
        // The paths are pasted into the JSON as they are because they have forward slashes. init
        // encodes its own because it turns the roots into native paths, which may hold
        // backslashes.
        writeState("{\"openFolders\": [\"" + root.toUtf8()
                   + "\"], \"enabledCategories\": {}, "
                     "\"outputFolder\": \""
                   + m_out.toUtf8() + "\"}");
        m_w = std::make_unique<MainWindow>();
        QCOMPARE(w().listWidget_2->count(), 3);

        w().pushButton_8->click();
        QCOMPARE(fileNames(m_out), QStringList{"Good.png"});
        // Both categories get the same sentence, with the two names in the same order; only the
        // start of the line tells which category it is about.
        const QString refusal = QStringLiteral("refused, \"Knight Main.png\" and \"knight main.png\" are one file "
                                               "where case is not told apart (Windows, macOS, FAT); neither atlas is "
                                               "written");
        const QStringList expected = {"Packing sprites...", "Category \"Knight Main\": " + refusal,
                                      "Category \"knight main\": " + refusal, "Wrote Good.png (4 x 4).",
                                      "Done packing, with problems."};
        QCOMPARE(packingLines(), expected);
        QCOMPARE(script().warnings.size(), 1);
        const Warning &box = script().warnings[0];
        QCOMPARE(box.title, QStringLiteral("Atlases Incomplete"));
        QVERIFY2(box.text.contains(expected[1]) && box.text.contains(expected[2]), qPrintable(box.text));
    }

    void outputFolderDialog_data()
    {
        QTest::addColumn<QString>("answer");
        // No step creates this folder, so the test shows that the dialog's answer is taken over as
        // it is.
        QTest::newRow("chosen") << m_tmp.path() + "/elsewhere";
        // A cancelled dialog answers with an empty path, and the window takes that over too: the
        // field, the model and the saved state all end up empty.
        QTest::newRow("cancelled") << QString();
    }
    void outputFolderDialog()
    {
        QFETCH(QString, answer);
        script().directories = {answer};
        w().pushButton_9->click();
        QCOMPARE(script().directoryAsks.size(), 1);
        QCOMPARE(script().directoryAsks[0].caption, QStringLiteral("Select a folder to output packed sprites into"));
        QCOMPARE(script().directoryAsks[0].startFolder, dialogs::startFolder());
        QCOMPARE(script().directoryAsks[0].parent, &w());
        QCOMPARE(w().lineEdit->text(), answer);
        QCOMPARE(spriteHandler::savedOutputFolder, answer);
        QCOMPARE(infoLines(w()).last(), QStringLiteral("Output folder selected."));
        const savestate::Decoded state = savestate::decode(stateBytes());
        // Tells a stored empty folder from a state without the key, which the path alone could not
        // do.
        QVERIFY(state.hasOutputFolder);
        QCOMPARE(state.outputFolder, answer);
        if (answer.isEmpty())
            QVERIFY(stateBytes().endsWith("\"outputFolder\": \"\"}"));
    }

    void nothingLoaded()
    {
        m_w.reset();
        freshStart();
        m_w = std::make_unique<MainWindow>();
        // A window without saved state has no output folder yet; left empty, the click would end
        // at the invalid path box instead of reaching the packing.
        w().lineEdit->setText(m_out);
        w().pushButton_8->click();
        QVERIFY(script().warnings.isEmpty());
        QVERIFY(script().questions.isEmpty());
        QCOMPARE(fileNames(m_out), QStringList());
        // Compares the last three lines and leaves open what came before them. Having nothing to
        // pack is not a failure: there is no box, and the run closes with "Done packing.".
        QCOMPARE(
            infoLines(w()).mid(infoLines(w()).size() - 3),
            (QStringList{"Packing sprites...", "Nothing to pack: no enabled category has sprites.", "Done packing."}));
    }

    // While packing, a modal dialog counts the atlases; Pack! cannot start a
    // second run meanwhile, neither through the blocked window nor directly.
    void progressBlocksASecondPack()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // What the dialog looked like when first seen. A maximum of -1 means not seen yet.
        struct Seen {
            QString label;
            int maximum = -1;
            Qt::WindowModality modality = Qt::NonModal;
            QWidget *parent = nullptr;
        } seen;
        QList<int> values;
        QTimer poll;
        // The click on Pack! returns only when the run is over, so the checks during it have to
        // come from the event loop. An interval of 0 fires on each turn of that loop.
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (values.isEmpty() || values.last() != dialog->value())
                values << dialog->value();
            if (seen.maximum >= 0)
                return;
            // Filled in before the two clicks: if one of them turned the event loop, the timer
            // could come back in here, and the maximum then stops a second attempt.
            seen = {dialog->labelText(), dialog->maximum(), dialog->windowModality(), dialog->parentWidget()};
            // Two ways in: the mouse click is an event that the modal dialog keeps from the
            // window, while click() calls the button directly and gets past that. Only a check in
            // the packing itself can stop the second.
            QTest::mouseClick(w().pushButton_8, Qt::LeftButton);
            w().pushButton_8->click();
        });
        poll.start();
        w().pushButton_8->click();
        poll.stop();

        QCOMPARE(seen.label, QStringLiteral("Packing atlases..."));
        QCOMPARE(seen.maximum, int(m_stats.atlases.size()));
        QVERIFY(seen.modality != Qt::NonModal);
        QCOMPARE(seen.parent, &w());
        QCOMPARE(values.first(), 0);
        // A second run would have added its own heading.
        QCOMPARE(infoLines(w()).count("Packing sprites..."), 1);
        QCOMPARE(packingLines(), expectedLines());
        QCOMPARE(fileNames(m_out), allAtlases());
        QVERIFY(!QApplication::activeModalWidget());
        // The cancel request is shared state; left set, it would carry over to the next run.
        QVERIFY(!spriteHandler::packCancelRequested);
    }

    // Cancel stops after the atlas under way; what was written stays.
    void cancel_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<int>("after"); // atlases written before Cancel is pressed
        QTest::newRow("one thread, after the first atlas") << false << 1;
        QTest::newRow("one thread, at once") << false << 0;
        QTest::newRow("encoding in parallel, at once") << true << 0;
    }
    void cancel()
    {
        QFETCH(bool, parallel);
        QFETCH(int, after);
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // On one thread the atlases come one after another, so "after the first" is a definite
        // moment. The setting is shared, and the guard turns it back on however the test ends.
        spriteHandler::packInParallel = parallel;
        const auto restore = qScopeGuard([] { spriteHandler::packInParallel = true; });
        forgetState();
        bool pressed = false;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            // With 1 the press waits until a file is in the output folder; with 0 it happens as
            // soon as the dialog is there. The pressed flag keeps it to one click.
            if (!dialog || pressed || QDir(m_out).entryList(QDir::Files).size() < after)
                return;
            pressed = true;
            QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
        });
        poll.start();
        w().pushButton_8->click();
        poll.stop();

        QVERIFY(pressed);
        QStringList written;
        QStringList expected{"Packing sprites..."};
        // Not entered when after is 0: the folder must then be empty and the Info pane holds the
        // heading and, for three atlases, "Packing cancelled: 0 of 3 atlases written.".
        for (int k = 0; k < after; ++k) {
            written << m_stats.atlases[k].category + ".png";
            expected << atlasLine(m_stats.atlases[k]);
            // Reading the image back shows that the atlas which stays was written to its end.
            const mq::Image atlas = testsupport::readImage(m_out + "/" + written.last());
            QCOMPARE(atlas.width, m_stats.atlases[k].width);
        }
        written.sort();
        QCOMPARE(fileNames(m_out), written);
        expected
            << QStringLiteral("Packing cancelled: %1 of %2 atlases written.").arg(after).arg(m_stats.atlases.size());
        QCOMPARE(packingLines(), expected);
        QVERIFY(script().warnings.isEmpty());
        // Unlike a No to the duplicates question, Cancel comes after the run has started, and the
        // state has been saved by then.
        QVERIFY(QFile::exists(savestate::filePath()));
    }

    // Only the category with a repainted sprite is packed; the others are
    // named, and the user's choices stay.
    void packEditedOnly()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        QStringList problems;
        // Taken while the sprites are untouched. Built after the repaint, it would count the new
        // picture as vanilla and nothing would be edited.
        const QByteArray record = vanilla::buildRecord(problems);
        QVERIFY(problems.isEmpty());
        testsupport::writeText(vanilla::defaultRecordPath(), record);
        const QString edited = m_stats.atlases[1].category;
        const int row = int(spriteHandler::spriteCollection.indexOf(edited));
        QVERIFY(row >= 0);
        const QString frame = m_dump + "/" + spriteHandler::spritePath[row];
        const QByteArray original = testsupport::readBytes(frame);
        const auto restore = qScopeGuard([&] { testsupport::writeText(frame, original); });
        const mq::Image before = testsupport::readImage(frame);
        // Same width and height as before, so only the pixels change and the atlas keeps the size
        // that atlasLine expects.
        testsupport::writeImage(frame, testsupport::solid(before.width, before.height, {1, 2, 3, 255}));
        const QString filter = "Knight";
        w().animationFilter->setText(filter);
        // Read after the filter is set and compared at the end: Pack Edited Only leaves the state
        // file exactly as it was.
        const QByteArray state = stateBytes();

        packAction("Pack Edited Only")->trigger();
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(fileNames(m_out), QStringList{edited + ".png"});
        QStringList expected{"Packing sprites..."};
        // All skipped categories are named before the first atlas is written, so even one that
        // comes after the edited category stands above its "Wrote" line.
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases))
            if (a.category != edited)
                expected
                    << QStringLiteral("Skipped %1: no edited, new, missing or unreadable sprites.").arg(a.category);
        expected << atlasLine(m_stats.atlases[1]) << "Done packing.";
        QCOMPARE(packingLines(), expected);
        // The others were left out of this run alone; their flags must still be on.
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases))
            QVERIFY(spriteHandler::categories.value(a.category));
        QCOMPARE(stateBytes(), state);
        QVERIFY(w().listWidget_3->count() > 0);

        const QHash<QString, QByteArray> ours = atlasBytes(m_out);
        // The sprite is still repainted here, as the guard restores it only when the test returns.
        // Both sides therefore see the same edit against the same record.
        QCOMPARE(commandLineAtlases({"--edited-only", "--vanilla", vanilla::defaultRecordPath()}), ours);
    }

    // Nothing repainted: every category is skipped and no file written.
    void packEditedOnlyNothingChanged()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        QStringList problems;
        testsupport::writeText(vanilla::defaultRecordPath(), vanilla::buildRecord(problems));
        packAction("Pack Edited Only")->trigger();
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(fileNames(m_out), QStringList());
        const QStringList lines = packingLines();
        // One "Skipped" line per atlas, plus the heading and the two closing lines: six for three
        // atlases.
        QCOMPARE(lines.size(), m_stats.atlases.size() + 3);
        QCOMPARE(
            lines.mid(lines.size() - 2),
            (QStringList{"Nothing to pack: no enabled category holds an edited, new, missing or unreadable sprite.",
                         "Done packing."}));
    }

    void packEditedOnlyWithoutRecord()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // An earlier test may have left a record. The result is ignored because a missing file is
        // just what is wanted.
        QFile::remove(vanilla::defaultRecordPath());
        const qsizetype before = infoLines(w()).size();
        packAction("Pack Edited Only")->trigger();
        QCOMPARE(fileNames(m_out), QStringList());
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("No Vanilla Record"));
        MQ_VERIFY_CONTAINS(script().warnings[0].text, QDir::toNativeSeparators(vanilla::defaultRecordPath()));
        const QStringList added = infoLines(w()).mid(before);
        // The run stops before its heading: the one added line says that nothing was packed and
        // why.
        QCOMPARE(added.size(), 1);
        QVERIFY2(added[0].startsWith("Nothing packed. The vanilla record"), qPrintable(added[0]));
    }

private:
    // Pack! on one thread (so atlases come one at a time) with an empty
    // table, calling watch with the packing dialog on every turn of the event
    // loop until it returns true.
    void packOnOneThreadWatching(const std::function<bool(QProgressDialog *)> &watch)
    {
        // Holds the click until the run is over and hands the dialog to watch meanwhile. Once
        // watch returns true it is not called again, so a test can press a button once and keep
        // the text it read right then.
        spriteHandler::duplicatesTablePath = m_emptyTable;
        spriteHandler::packInParallel = false;
        const auto restore = qScopeGuard([] { spriteHandler::packInParallel = true; });
        bool done = false;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (dialog && !done)
                done = watch(dialog);
        });
        poll.start();
        w().pushButton_8->click();
        poll.stop();
    }

private slots:
    // The dialog names each atlas as it goes; Cancel says at once that the
    // atlas under way is finished first.
    void dialogNamesAtlasAndCancels()
    {
        const int total = int(m_stats.atlases.size());
        // With three atlases, the second one's label ends in ": 2 of 3".
        const QString second = QStringLiteral("%1: 2 of %2").arg(m_stats.atlases[1].category).arg(total);
        QStringList labels;
        QString afterCancel;
        bool visibleAfterCancel = false;
        packOnOneThreadWatching([&](QProgressDialog *dialog) {
            // Notes a label only when it differs from the last, however many turns of the loop it
            // stays up.
            if (labels.isEmpty() || labels.last() != dialog->labelText())
                labels << dialog->labelText();
            if (dialog->labelText() != second)
                return false;
            QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
            // Read straight after the click, before the loop can move on, so the new text must be
            // set by the press itself. Returning true ends the watching, which keeps this text out
            // of labels.
            afterCancel = dialog->labelText();
            visibleAfterCancel = dialog->isVisible();
            return true;
        });

        // clang-format off
        QCOMPARE(labels, (QStringList{"Packing atlases...",
                                      QStringLiteral("%1: 1 of %2").arg(m_stats.atlases[0].category).arg(total),
                                      second}));
        // clang-format on
        QCOMPARE(afterCancel, QStringLiteral("Cancelling after the atlas being written..."));
        QVERIFY(visibleAfterCancel);
        // Cancel was pressed while the second atlas was under way, so that one still counts as
        // written.
        QCOMPARE(packingLines().last(), QStringLiteral("Packing cancelled: 2 of %1 atlases written.").arg(total));
        QCOMPARE(fileNames(m_out).size(), 2);
    }

    // Escape and the dialog's close button take Cancel's way: the same text
    // at once, the dialog stays up until the atlas under way is written.
    void escapeCancelsAsCancelDoes_data()
    {
        QTest::addColumn<bool>("escape"); // else the window's close button
        QTest::newRow("Escape") << true;
        QTest::newRow("close button") << false;
    }
    void escapeCancelsAsCancelDoes()
    {
        QFETCH(bool, escape);
        const int total = int(m_stats.atlases.size());
        const QString first = QStringLiteral("%1: 1 of %2").arg(m_stats.atlases[0].category).arg(total);
        QString afterCancel;
        bool visibleAfterCancel = false;
        packOnOneThreadWatching([&](QProgressDialog *dialog) {
            if (dialog->labelText() != first)
                return false;
            // Either of these would normally hide a dialog. The visibility read just below shows
            // that this one stays up while the atlas is finished.
            if (escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
            afterCancel = dialog->labelText();
            visibleAfterCancel = dialog->isVisible();
            return true;
        });

        QCOMPARE(afterCancel, QStringLiteral("Cancelling after the atlas being written..."));
        QVERIFY(visibleAfterCancel);
        // The press came during the first atlas, which is completed, so the count is 1.
        QCOMPARE(packingLines().last(), QStringLiteral("Packing cancelled: 1 of %1 atlases written.").arg(total));
        QCOMPARE(fileNames(m_out).size(), 1);
        // Staying up after Cancel must not outlast the run.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The choice outlives the window and gives the command line's --smallest
    // files; off, Pack! gives its default ones.
    void smallestFiles()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        // The setting is stored outside the window, so it is put back even when a check fails
        // halfway.
        const auto reset = qScopeGuard([] { windowsettings::setSmallestFiles(false); });
        QAction *smallest = packAction("Smallest Files (slower)");
        QVERIFY(smallest && smallest->isCheckable());
        QVERIFY(!smallest->isChecked());
        w().pushButton_8->click();
        // Kept in memory, because the second run writes over the same files.
        const QHash<QString, QByteArray> fast = atlasBytes(m_out);
        QCOMPARE(fast.size(), m_stats.atlases.size());

        // Saved by the trigger and read back by the next window. The action pointer dies with the
        // old window, so the entry is looked up again from here on.
        smallest->trigger();
        m_w.reset();
        m_w = std::make_unique<MainWindow>();
        QVERIFY(packAction("Smallest Files (slower)")->isChecked());
        w().pushButton_8->click();
        const QHash<QString, QByteArray> small = atlasBytes(m_out);
        QCOMPARE(small, commandLineAtlases({"--smallest"}));
        // Equal hashes would mean that the option had no effect, and the comparison with the
        // command line would prove little.
        QVERIFY(small != fast);

        packAction("Smallest Files (slower)")->trigger();
        QVERIFY(!windowsettings::smallestFiles());
    }

    // Repack Everything writes each atlas even where the output folder's
    // manifest shows it unchanged; Pack! leaves no manifest.
    void repackEverything()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        w().pushButton_8->click();
        QVERIFY(!QFile::exists(mq::packManifestPath(m_out)));
        // The first run writes the manifest and the second finds the atlases unchanged by it. That
        // is the state in which an ordinary pack would skip them.
        QCOMPARE(testsupport::run(runPack, QStringList{"--out", m_out} + m_roots).status, 0);
        const testsupport::Run r = testsupport::run(runPack, QStringList{"--out", m_out} + m_roots);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(m_stats.atlases[0].category + ".png unchanged"), qPrintable(r.out));
        QVERIFY(QFile::exists(mq::packManifestPath(m_out)));
        // The two runs worked in this process and on the shared model, so it is cleared before a
        // new window loads.
        testsupport::resetModel();
        m_w.reset();
        m_w = std::make_unique<MainWindow>();

        packAction("Repack Everything")->trigger();
        // A "Wrote" line for each atlas shows that the manifest was not used to skip any.
        QCOMPARE(packingLines(), expectedLines());
        QCOMPARE(fileNames(m_out), allAtlases());
        QCOMPARE(atlasBytes(m_out), commandLineAtlases({"--full"}));
    }

    // Categories are loaded but every one holding sprites is disabled.
    void everyCategoryDisabled()
    {
        spriteHandler::duplicatesTablePath = m_emptyTable;
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases))
            setCategory(a.category, false);
        // The click is not refused: the lines are the same three as with nothing loaded.
        w().pushButton_8->click();
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(fileNames(m_out), QStringList());
        QCOMPARE(packingLines(), (QStringList{"Packing sprites...", "Nothing to pack: no enabled category has sprites.",
                                              "Done packing."}));
    }

    // Pack on Save: a burst of saves (an editor's, in place) gives one pack
    // of the saved, enabled categories, with no box although Pack! would
    // ask about the duplicates, and atlases byte for byte a full pack's.
    // The choice is remembered.
    void packOnSave()
    {
        const auto reset = qScopeGuard([] { windowsettings::setPackOnSave(false); });
        // The vanilla table from init stays in place in this test, so an ordinary Pack! would ask.
        // That gives the check for no questions its meaning.
        QAction *onSave = packAction("Pack on Save");
        QVERIFY(onSave && onSave->isCheckable());
        QVERIFY(!onSave->isChecked());
        onSave->trigger();
        m_w.reset();
        m_w = std::make_unique<MainWindow>();
        QVERIFY(packAction("Pack on Save")->isChecked());
        QVERIFY2(infoLines(w())
                         .filter(QRegularExpression("^Pack on Save on: a sprite saved in any of \\d+ folders "
                                                    "repacks its categories into the output folder"))
                         .size()
                     == 1,
                 qPrintable(infoLines(w()).join('\n')));

        // Two sprites of different categories; the second one's is disabled.
        QString kept, spared, keptCategory, sparedCategory;
        // Takes the first sprite of the loaded rows, then the first one from a different category.
        for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
            for (qsizetype i = 0; i < doc.size(); ++i) {
                if (kept.isEmpty()) {
                    kept = doc.spath[i];
                    keptCategory = doc.scollectionname[i];
                } else if (sparedCategory.isEmpty() && doc.scollectionname[i] != keptCategory) {
                    spared = doc.spath[i];
                    sparedCategory = doc.scollectionname[i];
                }
            }
        // A file used by two categories would make one save repack both, and the single line
        // expected below would not hold, so the test is skipped in that case.
        QVERIFY(!sparedCategory.isEmpty());
        // Every row of the kept file must be of its one category.
        for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
            for (qsizetype i = 0; i < doc.size(); ++i)
                if (doc.spath[i] == kept && doc.scollectionname[i] != keptCategory)
                    QSKIP("the first sprite belongs to two categories");
        setCategory(sparedCategory, false);

        const qsizetype before = infoLines(w()).size();
        // Two saves of the kept sprite with one of the disabled category between them. They must
        // end in a single pack that writes the kept category alone.
        testsupport::repaintInPlace(spriteHandler::fullPath(kept), 0);
        testsupport::repaintInPlace(spriteHandler::fullPath(spared), 0);
        testsupport::repaintInPlace(spriteHandler::fullPath(kept), 1);
        // Matches the lines with ":" or "," right after the name, so neither "Pack on Save on:
        // ..." nor "Pack on Save off." is counted. The starting point stays fixed, so the count
        // runs on through the test: 1, then 2, then still 2.
        const auto packLines = [&] {
            return infoLines(w()).mid(before).filter(QRegularExpression("^Pack on Save[:,]"));
        };
        QTRY_COMPARE_WITH_TIMEOUT(packLines().size(), 1, 20000);
        // The size and the time vary, so the line is matched by pattern; the category name is
        // escaped in case it holds characters with a meaning there.
        QVERIFY2(QRegularExpression("^Pack on Save: wrote " + QRegularExpression::escape(keptCategory)
                                    + "\\.png \\(\\d+ x \\d+\\) in \\d+\\.\\d s\\.$")
                     .match(packLines().first())
                     .hasMatch(),
                 qPrintable(packLines().first()));
        QTest::qWait(1000); // a second pack would have come by now
        QCOMPARE(packLines().size(), 1);
        QVERIFY(script().questions.isEmpty());
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(fileNames(m_out).filter(".png"), QStringList{keptCategory + ".png"});
        // The reference run packs all categories, so only the one that was saved is compared.
        QCOMPARE(atlasBytes(m_out).value(keptCategory + ".png"),
                 commandLineAtlases({"--full"}).value(keptCategory + ".png"));

        // No output folder: said in the Info pane, no box.
        w().lineEdit->setText(m_out + "/none");
        testsupport::repaintInPlace(spriteHandler::fullPath(kept), 3);
        QTRY_COMPARE_WITH_TIMEOUT(packLines().size(), 2, 20000);
        QCOMPARE(packLines().last(), QStringLiteral("Pack on Save: nothing packed. Please select a valid directory to "
                                                    "output packed sprites into"));
        QVERIFY(script().warnings.isEmpty());

        // Off: saves are left alone.
        packAction("Pack on Save")->trigger();
        QVERIFY(!windowsettings::packOnSave());
        QCOMPARE(infoLines(w()).last(), QStringLiteral("Pack on Save off."));
        // The wait below is as long as the one that ruled out a second pack above. A watcher still
        // running would bring the count to 3.
        testsupport::repaintInPlace(spriteHandler::fullPath(kept), 2);
        QTest::qWait(1000);
        QCOMPARE(packLines().size(), 2);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this .cpp and not in a
// header.
MQ_GUI_TEST_MAIN(TestGuiPack)
#include "tst_gui_pack.moc"

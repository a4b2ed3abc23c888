// The main window's left column: start-up, root folders, categories and the
// saved state, on the real window with scripted answers to every box.
#include "tst_gui_support.h"

#include "helpwindow.h"
#include "mqversion.h"
#include "sampledump.h"
#include "textcontrast.h"
#include "windowsettings.h"

#include <QAction>
#include <QBrush>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextBrowser>
#include <QTemporaryDir>

using namespace mq;

using namespace guitest;
using testsupport::Row;

namespace {

using testsupport::underWine;

// The whole text of the box: its title, a line break, then the advice. Tests compare it in full,
// so a change of wording in the program has to be made here too.
const QString kDuplicateText = QStringLiteral(
    "Duplicate File Selected:\nPlease select a JSON file not already in the list");
const QString kInconsistentText = QStringLiteral(
    "Inconsistent Base Path:\nPlease make sure all of your top level sprite folders are in the same directory. "
    "(For example, the Knight and Spells Anim folders should be in the same folder)");

// QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and brought to one pixel
// format. Comparing the two images then depends on their pixels alone.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Green with a check, or red with a cross, as the category list marks them.
void verifyMark(QListWidgetItem *item, bool enabled)
{
    // A failed check in this helper returns only from the helper. The failure is recorded, but the
    // calling test goes on to its next line.
    QVERIFY(item);
    const QBrush brush = item->background();
    // The pattern covers about half the pixels and lets the list's base show through the rest,
    // which is why categoryContrast() mixes the two colours at 0.5.
    QCOMPARE(brush.style(), Qt::Dense4Pattern);
    QCOMPARE(brush.color(), enabled ? QColor(Qt::green) : QColor(Qt::red));
    // The expected icon is read from the same resources folder the program uses, so the check
    // holds whatever the pictures look like.
    const QIcon expected(spriteHandler::resourcesDir() + (enabled ? "/checkicon.png" : "/xicon.png"));
    QVERIFY(!expected.isNull());
    QCOMPARE(iconImage(item->icon()), iconImage(expected));
}

// A native path as the saved state's JSON holds it: Windows' backslashes
// escaped, and (pure ASCII) every other character as \uXXXX.
QByteArray inJson(const QString &path)
{
    QByteArray out;
    for (const QChar c : native(path)) {
        if (c == QLatin1Char('\\'))
            out += "\\\\";
        else if (c.unicode() < 0x80)
            out += char(c.unicode());
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
    }
    return out;
}

} // namespace

// Each test queues its answers in script(), clicks the buttons of a real MainWindow, then checks
// the widgets, the static members of spriteHandler and the bytes of the state file. Those static
// members and that file outlive a window. So roundTrip(), unreadableState() and badMetadata() call
// resetModel() between two windows, and what the second one shows must come from the file. QtTest
// runs init() and cleanup() around every data row as well as every plain test.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Dereferences m_tmp, so it may be called only after init() has run, and not from a _data
    // function.
    QString dir() const { return m_tmp->path(); }

    // parentA holds Knight and Spells, parentB holds Other.
    void writeTwoParents()
    {
        // Category Shared gets one sprite from Knight and one from Spells, so loading both roots
        // has to merge them: 2 + 2 sprites but only 3 categories. Other lies under a different
        // parent, which makes it the folder refused for an inconsistent base path.
        writeRoot(dir() + "/parentA", "Knight",
                  {row("Knight/Idle/idle_0.png", "KnightAtlas"), row("Knight/Shared/s_0.png", "Shared")});
        writeRoot(dir() + "/parentA", "Spells",
                  {row("Spells/Shared/s_1.png", "Shared"), row("Spells/Fire/fire_0.png", "SpellAtlas")});
        writeRoot(dir() + "/parentB", "Other", {row("Other/Walk/walk_0.png", "OtherAtlas")});
    }

private slots:
    void init() { startTest(m_tmp); }
    void cleanup() { endTest(m_tmp); }

    void firstStart()
    {
        // Nothing may be there yet, or the checks below could not show that building the window
        // creates the folder and the file.
        QVERIFY(!QFileInfo::exists(savestate::folder()));
        MainWindow w;
        // The global pointer must already lead to this window once the constructor is done.
        QCOMPARE(::window, &w);
        QCOMPARE(w.size(), QSize(805, 603));
        QCOMPARE(w.windowTitle(), QStringLiteral("Mothquill Creator"));
        QVERIFY(QFile::exists(":/main/VeskIcon.ico"));
        QVERIFY(!w.windowIcon().pixmap(32, 32).isNull());
        QVERIFY(!w.autoplayAnimation->isChecked());
        QVERIFY(w.playAnimationButton->isEnabled());
        for (QListWidget *list : {w.listWidget, w.listWidget_2, w.listWidget_3, w.listWidget_4})
            QCOMPARE(list->count(), 0);
        QVERIFY(w.infoBox->toPlainText().isEmpty());
        QVERIFY(QFileInfo(savestate::folder()).isDir());
        QVERIFY(QFileInfo::exists(savestate::filePath()));
        // The file is created with no bytes in it. That is different from the saved state of an
        // empty window, which savedStateBytes() shows to be an object with three keys.
        QCOMPARE(QFileInfo(savestate::filePath()).size(), 0);

        // The settings the handlers depend on.
        QCOMPARE(w.listWidget_2->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(w.infoBox->isReadOnly());
        QCOMPARE(w.infoBox->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(w.animationFilter->isClearButtonEnabled());
        QCOMPARE(w.animationFilter->placeholderText(), QStringLiteral("Filter animations"));
        QCOMPARE(w.lineEdit->placeholderText(), QStringLiteral("Output folder path"));
        QCOMPARE(w.spritePreview->minimumSize(), QSize(0, 268));
        QCOMPARE(w.listWidget_3->minimumSize(), QSize(0, 145));
        // The label's rich text is compared as a string, markup included, so even a change of font
        // size in the form shows up here.
        QCOMPARE(w.label_3->text(),
                 QStringLiteral("<html><head/><body><p align=\"center\"><span style=\" font-size:12pt; "
                                "font-weight:600;\">Atlases / Collections</span></p></body></html>"));

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Nothing to save yet, and showing the window writes nothing.
        QCOMPARE(QFileInfo(savestate::filePath()).size(), 0);
    }

    void addingFolders()
    {
        writeTwoParents();
        MainWindow w;
        const QString knight = native(dir() + "/parentA/Knight");
        const QString spells = native(dir() + "/parentA/Spells");
        const QString other = native(dir() + "/parentB/Other");

        // A trailing separator does not make a different entry.
        script().directories = {dir() + "/parentA/Knight/", dir() + "/parentA/Knight", "", dir() + "/parentB/Other",
                                dir() + "/parentA/Spells"};
        // Each click takes the next entry from script().directories, and an empty string stands
        // for a cancelled dialog. The five entries match the five clicks on this button below, in
        // order, and the queue must be empty after the last.
        w.pushButton->click();
        QCOMPARE(texts(w.listWidget), QStringList{knight});
        // The first folder added fixes the base path as its parent; later folders are measured
        // against it.
        QCOMPARE(spriteHandler::basepath, native(dir() + "/parentA"));
        QCOMPARE(script().directoryAsks.size(), 1);
        QCOMPARE(script().directoryAsks[0].caption,
                 QStringLiteral("Select a base level animations folder (e.g. \"Knight\")"));
#ifdef Q_OS_WIN
        QCOMPARE(script().directoryAsks[0].startFolder, QStringLiteral("c:\\"));
#else
        QCOMPARE(script().directoryAsks[0].startFolder, QDir::homePath());
#endif
        // The state is written on adding, not on closing, so the file can be checked while the
        // window is still open.
        QCOMPARE(savestate::decode(stateBytes()).openFolders, QStringList{knight});

        w.pushButton->click(); // the same folder again
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("Duplicate File Selected"));
        QCOMPARE(script().warnings[0].text, kDuplicateText);
        QCOMPARE(script().warnings[0].parent, &w);

        w.pushButton->click(); // cancelled: nothing happens
        QCOMPARE(script().warnings.size(), 1);

        // Other lies in parentB while the base path is still parentA, so it is refused and the
        // list keeps its one entry.
        w.pushButton->click(); // another parent folder
        QCOMPARE(script().warnings.size(), 2);
        QCOMPARE(script().warnings[1].title, QStringLiteral("Inconsistent Base Path"));
        QCOMPARE(script().warnings[1].text, kInconsistentText);
        QCOMPARE(texts(w.listWidget), QStringList{knight});

        // Spells shares the parent of Knight, so it is accepted after the refusals, which shows
        // that they left the base path alone.
        w.pushButton->click();
        QCOMPARE(texts(w.listWidget), (QStringList{knight, spells}));
        QCOMPARE(savestate::decode(stateBytes()).openFolders, (QStringList{knight, spells}));
        QVERIFY(script().directories.isEmpty());

        // Remove with nothing current removes nothing but still saves.
        w.listWidget->setCurrentItem(nullptr);
        w.pushButton_2->click();
        QCOMPARE(w.listWidget->count(), 2);

        w.listWidget->setCurrentRow(0);
        w.pushButton_2->click();
        QCOMPARE(texts(w.listWidget), QStringList{spells});
        w.listWidget->setCurrentRow(0);
        w.pushButton_2->click();
        QCOMPARE(w.listWidget->count(), 0);
        QCOMPARE(savestate::decode(stateBytes()).openFolders, QStringList{});
        QCOMPARE(spriteHandler::basepath, native(dir() + "/parentA")); // kept until the next add

        // Other was refused earlier. With the list empty, the old base path no longer binds, so
        // the same folder is now accepted, sets a new base path and adds no third warning.
        script().directories = {dir() + "/parentB/Other"};
        w.pushButton->click();
        QCOMPARE(texts(w.listWidget), QStringList{other});
        QCOMPARE(spriteHandler::basepath, native(dir() + "/parentB"));
        QCOMPARE(script().warnings.size(), 2);
        QVERIFY(w.infoBox->toPlainText().isEmpty()); // adding loads nothing
    }

    // A folder without metadata: one that holds root folders offers to add
    // them (picked with Add or dropped on the list); any other is added as
    // before.
    void addingDumpFolder_data()
    {
        // Whether the folder arrives by drag and drop instead of through the Add button's dialog.
        // Both ways must end in the same question and the same list.
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("picked, yes") << false << QMessageBox::Yes;
        QTest::newRow("picked, no") << false << QMessageBox::No;
        QTest::newRow("dropped, yes") << true << QMessageBox::Yes;
    }

    void addingDumpFolder()
    {
        QFETCH(bool, dropped);
        QFETCH(QMessageBox::StandardButton, answer);
        writeTwoParents();
        // This folder lies beside the two roots but has no metadata, so the question must still
        // count 2 root folders, not 3.
        QVERIFY(QDir().mkpath(dir() + "/parentA/NotARoot"));
        MainWindow w;
        // Hands a folder to the window in the way the data row asks for. A failed check inside
        // returns from the lambda only, and the test body continues.
        const auto add = [&](const QString &folder) {
            if (!dropped) {
                script().directories = {folder};
                w.pushButton->click();
                return;
            }
            // The events keep only a pointer to this object. It can live on the stack because
            // sendEvent() delivers at once and returns before the lambda ends.
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(folder)});
            // In a scrolling view, drag and drop events go to the viewport, so that is where they
            // are sent, not to the list itself.
            QWidget *target = w.listWidget->viewport();
            // The enter event comes first, as in a real drag, where a widget that does not accept
            // it gets no drop.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &drop);
            QVERIFY(drop.isAccepted());
        };
        // The answer has to be queued before the folder is added, because the question comes up
        // during that call.
        script().answers = {answer};
        add(dir() + "/parentA");
        QCOMPARE(script().questions.size(), 1);
        QCOMPARE(script().questions[0].text, QStringLiteral("This folder holds 2 root folders. Add them all?"));
        const QStringList roots{native(dir() + "/parentA/Knight"), native(dir() + "/parentA/Spells")};
        // Answering No adds nothing at all, neither the two roots nor the folder that holds them.
        QCOMPARE(texts(w.listWidget), answer == QMessageBox::Yes ? roots : QStringList());
        QVERIFY(script().warnings.isEmpty());

        // The count of questions stays at 1, so this folder is added without asking. After Yes it
        // shares the base path of the two roots; after No it is the first entry in an empty list.
        add(dir() + "/parentA/NotARoot");
        QCOMPARE(script().questions.size(), 1);
        QCOMPARE(texts(w.listWidget).last(), native(dir() + "/parentA/NotARoot"));
    }

    // The menu bar: every entry and shortcut, and the ones that hand a file
    // to the desktop or show a box.
    void menus()
    {
        MainWindow w;
        // Not every desktop defines a key for Preferences. The leading space is part of the
        // string, so with no key the expected entry ends right after the dots, just as the loop
        // below builds it.
        const QList<QKeySequence> standard = QKeySequence::keyBindings(QKeySequence::Preferences);
        const QString preferencesKey = standard.isEmpty() ? QString() : " " + standard.first().toString();
        QStringList entries;
        QHash<QString, QAction *> byText;
        // Turns the menu bar into a flat list: a menu's title stands alone, and its entries follow
        // with two spaces in front and the shortcut, if there is one, behind, such as "  &Quit
        // Ctrl+Q". Comparing the whole list catches a changed order as well as a missing entry.
        for (QAction *menu : w.menuBar()->actions()) {
            entries << menu->text();
            for (QAction *a : menu->menu()->actions()) {
                if (a->isSeparator())
                    continue;
                entries << "  " + a->text() + (a->shortcut().isEmpty() ? "" : " " + a->shortcut().toString());
                // The lookup key has no mnemonic mark, so "Open Output &Folder" is found as "Open
                // Output Folder".
                byText.insert(plainText(a), a);
            }
        }
        // Every entry has a mnemonic; the common ones have keys, standard
        // where the desktop has one.
        // clang-format off
        QCOMPARE(entries, (QStringList{"&File", "  &Add Root Folder... Ctrl+O", "  &Remove Root Folder",
                                       "  &Load Categories Ctrl+L", "  Open Rece&nt", "  Record &Untouched Dump...",
                                       "  &Select Output Folder...", "  Open Output &Folder",
                                       "  &Export Animation...", "  &Backups...",
                                       "  &Quit Ctrl+Q", "&Edit", "  &Undo Last Change Ctrl+Z",
                                       "  &Preferences..." + preferencesKey,
                                       "&Sprites", "  &Enable Ctrl+E", "  &Disable Ctrl+Shift+E",
                                       "  Load &Animations Ctrl+Shift+L", "  View Animation Duplicate &Groups",
                                       "  View All Duplicate Gr&oups Ctrl+D",
                                       "&View", "  &Refresh F5", "  Zoom &In Ctrl++", "  Zoom &Out Ctrl+-",
                                       "  &Actual Size Ctrl+0", "  &Fit", "  &Compare", "  &Play Animation Ctrl+Space",
                                       "  Pre&vious Frame ,", "  &Next Frame .", "  Slo&wer [", "  Fa&ster ]",
                                       "  &Loop Ctrl+Shift+Space", "  Onion S&kin Ctrl+Shift+O",
                                       "&Pack", "  &Pack! Ctrl+B", "  Pack &Edited Only", "  &Repack Everything",
                                       "  &Smallest Files (slower)", "  Pack on Sa&ve", "&Help", "  &User Guide F1",
                                       "  &About Mothquill Creator"}));
        // clang-format on

        // No output folder yet: the Pack! button's own warning.
        byText["Open Output Folder"]->trigger();
        QCOMPARE(script().warnings.size(), 1);
        QCOMPARE(script().warnings[0].title, QStringLiteral("Invalid Output Path"));
        QVERIFY(script().opened.isEmpty());
        w.lineEdit->setText(dir());
        byText["Open Output Folder"]->trigger();
        QCOMPARE(script().opened, QList<QUrl>{QUrl::fromLocalFile(dir())});

        byText["User Guide"]->trigger();
        // Still the one folder opened above: the guide is shown in the program's own window and is
        // not handed to the desktop.
        QCOMPARE(script().opened.size(), 1);
        auto *help = w.findChild<HelpWindow *>();
        QVERIFY(help);
        QVERIFY(help->browser()->source().toLocalFile().endsWith("/guide.md"));
        QVERIFY(QFileInfo(help->browser()->source().toLocalFile()).isFile());
        // The help window is a child of w. Deleting it early also takes it out of its parent's
        // children, so it is not deleted a second time when w goes.
        delete help;

        byText["About Mothquill Creator"]->trigger();
        QCOMPARE(script().abouts.size(), 1);
        // The About box has to name the program's version, the version of Qt that is running and
        // the licence.
        MQ_VERIFY_CONTAINS(script().abouts[0].text, QStringLiteral(MQ_VERSION));
        MQ_VERIFY_CONTAINS(script().abouts[0].text, QString::fromLatin1(qVersion()));
        MQ_VERIFY_CONTAINS(script().abouts[0].text, "MIT");

        // Add Root Folder... is the Add button.
        writeTwoParents();
        script().directories = {dir() + "/parentA/Knight"};
        // Triggering the entry takes a folder from the same queue as a click on the Add button and
        // ends in the same list.
        byText["Add Root Folder..."]->trigger();
        QCOMPARE(texts(w.listWidget), QStringList{native(dir() + "/parentA/Knight")});
    }

    // Closing the window keeps its size for the next start, outside the saved state.
    void geometryRemembered()
    {
        // No window has been built yet, so the file does not exist here, while after the block it
        // is there and empty. The comparison below counts these two as the same state.
        const QByteArray stateBefore = stateBytes();
        {
            // The inner block makes sure the first window is destroyed before the second one is
            // built.
            MainWindow w;
            w.show();
            w.resize(900, 700);
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Qt's offscreen platform on Windows finds no fonts and draws
            // stand-in glyphs, which make the window wider than asked for.
            if (underWine() && w.minimumWidth() > 900)
                QSKIP(qPrintable(QStringLiteral("under Wine the offscreen platform finds no fonts, and its stand-in "
                                                "glyphs make the window at least %1 wide")
                                     .arg(w.minimumWidth())));
            // The size is stored on closing, so the window has to be closed properly and not just
            // destroyed. close() returns true only when the window accepted it.
            QVERIFY(w.close());
        }
        QCOMPARE(stateBytes(), stateBefore);
        MainWindow w;
        QCOMPARE(w.size(), QSize(805, 603)); // the form's own size until restored
        // Building a window does not bring its size back; that takes this separate call. This is
        // why firstStart() can rely on the form's own size.
        windowsettings::restoreGeometry(w);
        QCOMPARE(w.size(), QSize(900, 700));
    }

    void loadCategoriesSharedCategory()
    {
        writeTwoParents();
        MainWindow w;
        script().directories = {dir() + "/parentA/Knight", dir() + "/parentA/Spells"};
        w.pushButton->click();
        w.pushButton->click();

        w.pushButton_10->click();
        // The map hands out its keys in sorted order and the list must follow it. Shared appears
        // once although both roots have it.
        const QStringList expected{"KnightAtlas", "Shared", "SpellAtlas"};
        QCOMPARE(texts(w.listWidget_2), expected);
        QCOMPARE(spriteHandler::categories.keys(), expected);
        for (int i = 0; i < w.listWidget_2->count(); ++i)
            verifyMark(w.listWidget_2->item(i), true);
        QCOMPARE(infoLines(w), (QStringList{"Categories loaded.", "3 categories and 4 sprites from 2 root folders."}));
        QVERIFY(script().warnings.isEmpty());
        // The state is compared byte for byte, including the spaces after colons and commas and
        // the order of the keys. Loading categories stores each of them as enabled.
        QCOMPARE(stateBytes(),
                 "{\"openFolders\": [\"" + inJson(dir() + "/parentA/Knight") + "\", \""
                     + inJson(dir() + "/parentA/Spells")
                     + "\"], \"enabledCategories\": {\"KnightAtlas\": true, \"Shared\": true, \"SpellAtlas\": true}, "
                       "\"outputFolder\": \"\"}");

        w.pushButton_11->click();
        // Animations come in the order of the sprites, root by root, and not sorted. Knight gives
        // Idle and Shared; Spells then gives Shared again, which is already listed, and Fire.
        QCOMPARE(texts(w.listWidget_3), (QStringList{"Idle", "Shared", "Fire"}));
        QCOMPARE(w.listWidget_3->currentRow(), 0);
        // Loading makes the first animation current, and that alone fills the list of frames, with
        // no click on the animation.
        QCOMPARE(texts(w.listWidget_4), QStringList{"idle_0.png"});
        QCOMPARE(infoLines(w).last(), QStringLiteral("Animations loaded."));

        // Load Animations ignores the filter box text.
        w.animationFilter->setText("fire");
        // The filter acts as soon as its text changes and ignores case: "fire" finds "Fire".
        QCOMPARE(texts(w.listWidget_3), QStringList{"Fire"});
        w.pushButton_11->click();
        QCOMPARE(w.listWidget_3->count(), 3);

        // With every root removed, loading empties the categories and still logs.
        w.listWidget->clear();
        w.pushButton_10->click();
        QCOMPARE(w.listWidget_2->count(), 0);
        QVERIFY(spriteHandler::categories.isEmpty());
        QCOMPARE(infoLines(w).mid(infoLines(w).size() - 2),
                 (QStringList{"Categories loaded.", "0 categories and 0 sprites from 0 root folders."}));
    }

    // Category rows read in every palette: the text is chosen for what the
    // eye sees of the mark, half brush and half the list's base.
    void categoryContrast_data()
    {
        // Each row gives the list's base colour and its ordinary text colour. On mid grey neither
        // black nor white stands out strongly, which makes it a hard case for a fixed choice of
        // text colour.
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::newRow("light") << QColor(255, 255, 255) << QColor(0, 0, 0);
        QTest::newRow("dark") << QColor(30, 30, 30) << QColor(230, 230, 230);
        QTest::newRow("mid grey") << QColor(128, 128, 128) << QColor(255, 255, 255);
    }

    void categoryContrast()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        // The palette belongs to the whole application, so a test that left it changed would
        // colour the windows of later tests. The guard below puts it back even when a check fails
        // and returns early. It is declared before w and therefore runs after w is destroyed.
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        // Set before the window is built, so that the categories are marked with this palette from
        // the start.
        QApplication::setPalette(palette);
        auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

        writeTwoParents();
        MainWindow w;
        script().directories = {dir() + "/parentA/Knight"};
        w.pushButton->click();
        w.pushButton_10->click();
        // Knight alone gives the rows KnightAtlas and Shared. Disabling the second leaves one
        // green and one red row, so both marks are measured against each palette.
        w.listWidget_2->setCurrentRow(1);
        w.pushButton_4->click();
        QCOMPARE(w.listWidget_2->count(), 2);
        verifyMark(w.listWidget_2->item(0), true);
        verifyMark(w.listWidget_2->item(1), false);
        for (int i = 0; i < w.listWidget_2->count(); ++i) {
            const QListWidgetItem *item = w.listWidget_2->item(i);
            // Works out the colour the eye sees behind the text. On the dark base, green (0, 255,
            // 0) mixed half and half with (30, 30, 30) gives about (15, 143, 15).
            const QColor seen = textcontrast::mix(item->background().color(),
                                                  w.listWidget_2->palette().color(QPalette::Base), 0.5);
            // An item with no foreground brush is drawn in the palette's text colour, so that is
            // the colour to measure in this case.
            const QColor shown = item->foreground().style() == Qt::NoBrush
                                     ? w.listWidget_2->palette().color(QPalette::Text)
                                     : item->foreground().color();
            QVERIFY2(textcontrast::ratio(shown, seen) >= 4.5,
                     qPrintable(item->text() + ": " + shown.name() + " on " + seen.name()));
        }
    }

    void disableThreeCategories()
    {
        // Four animations, each in a category of its own, so the animation list shows exactly
        // which categories are enabled.
        writeRoot(dir(), "Hero",
                  {row("Hero/A/a.png", "CatA"), row("Hero/B/b.png", "CatB"), row("Hero/C/c.png", "CatC"),
                   row("Hero/D/d.png", "CatD")});
        MainWindow w;
        script().directories = {dir() + "/Hero"};
        w.pushButton->click();
        w.pushButton_10->click();
        w.pushButton_11->click();
        QCOMPARE(w.listWidget_3->count(), 4);

        // Selected but with no current item: nothing happens.
        w.listWidget_2->item(0)->setSelected(true);
        // Selecting an item from code does not make it current, and the Disable button does
        // nothing without a current item.
        QVERIFY(!w.listWidget_2->currentItem());
        w.pushButton_4->click();
        QVERIFY(spriteHandler::categories.value("CatA"));

        // Making a row current also selects it and clears the rest of the selection, so it has to
        // come before the other two are added. The selection is then rows 0, 1 and 3, with a gap
        // that must stay enabled.
        w.listWidget_2->setCurrentRow(0);
        w.listWidget_2->item(1)->setSelected(true);
        w.listWidget_2->item(3)->setSelected(true);
        w.pushButton_4->click();
        verifyMark(w.listWidget_2->item(0), false);
        verifyMark(w.listWidget_2->item(1), false);
        verifyMark(w.listWidget_2->item(2), true);
        verifyMark(w.listWidget_2->item(3), false);
        MQ_VERIFY_CONTAINS(
            stateBytes(), "\"enabledCategories\": {\"CatA\": false, \"CatB\": false, \"CatC\": true, \"CatD\": false}");
        // The animation list changes only at the next load.
        QCOMPARE(w.listWidget_3->count(), 4);
        w.pushButton_11->click();
        // Only CatC is still enabled, so only its animation C is left.
        QCOMPARE(texts(w.listWidget_3), QStringList{"C"});

        // Rows 0, 1 and 3 are still selected from before. Without clearing them, Enable would act
        // on more than row 1 and the check on row 0 would mean nothing.
        w.listWidget_2->clearSelection();
        w.listWidget_2->setCurrentRow(1);
        w.pushButton_3->click();
        verifyMark(w.listWidget_2->item(1), true);
        verifyMark(w.listWidget_2->item(0), false);

        // Loading categories again enables everything.
        w.pushButton_10->click();
        for (int i = 0; i < 4; ++i)
            verifyMark(w.listWidget_2->item(i), true);
    }

    void savedStateBytes()
    {
        // The window is built first, while nothing is stored. The list, the categories and the
        // output folder are then filled by hand and written by a direct call, so no folder on disk
        // is needed.
        MainWindow w;
        // Backslashes, a quote, a tab, a letter outside ASCII and one beyond the basic plane.
        w.listWidget->addItems({QStringLiteral("C:\\Dumps\\Knight"), QStringLiteral("/tmp/Caf\u00e9")});
        spriteHandler::categories.insert(QStringLiteral("Caf\u00e9"), true);
        spriteHandler::categories.insert(QStringLiteral("Clef \U0001D11E"), false);
        spriteHandler::categories.insert(QStringLiteral("say \"hi\"\t"), true);
        // The line edit is left empty here: the saved output folder comes from this static member,
        // not from the widget.
        spriteHandler::savedOutputFolder = QStringLiteral("D:\\Out");
        w.updateSavedState();
        const QByteArray expected =
            "{\"openFolders\": [\"C:\\\\Dumps\\\\Knight\", \"/tmp/Caf\\u00e9\"], "
            "\"enabledCategories\": {\"Caf\\u00e9\": true, \"Clef \\ud834\\udd1e\": false, \"say \\\"hi\\\"\\t\": true}, "
            "\"outputFolder\": \"D:\\\\Out\"}";
        QCOMPARE(stateBytes(), expected);

        // Reading the same bytes back must give the original strings, with the two escapes joined
        // into one character again.
        const savestate::Decoded back = savestate::decode(expected);
        QVERIFY(back.faults.isEmpty());
        QCOMPARE(back.openFolders, texts(w.listWidget));
        QCOMPARE(back.enabledCategories.size(), 3);
        QCOMPARE(back.enabledCategories[1].first, QStringLiteral("Clef \U0001D11E"));
        QCOMPARE(back.enabledCategories[1].second, false);
        QCOMPARE(back.enabledCategories[2].first, QStringLiteral("say \"hi\"\t"));
        QCOMPARE(back.outputFolder, QStringLiteral("D:\\Out"));

        // resetModel() empties only what spriteHandler holds. The list belongs to the window and
        // has to be cleared on its own.
        testsupport::resetModel();
        w.listWidget->clear();
        w.updateSavedState();
        QCOMPARE(stateBytes(), QByteArray("{\"openFolders\": [], \"enabledCategories\": {}, \"outputFolder\": \"\"}"));
    }

    void roundTrip()
    {
        // The first window sets up a state through its buttons. The second is built from the file
        // alone and must show the same without a click.
        writeTwoParents();
        QByteArray saved;
        QStringList animations;
        {
            MainWindow w;
            script().directories = {dir() + "/parentA/Knight", dir() + "/parentA/Spells"};
            w.pushButton->click();
            w.pushButton->click();
            w.pushButton_10->click();
            w.listWidget_2->setCurrentRow(2); // SpellAtlas
            w.pushButton_4->click();
            w.pushButton_11->click();
            // Changing the text saves at once; stateBytes() below reads the new folder while the
            // window is still open.
            w.lineEdit->setText(dir() + "/out \u00e9");
            animations = texts(w.listWidget_3);
            saved = stateBytes();
        }
        // Fire was only in SpellAtlas, which is disabled, so it is gone. Shared stays, because its
        // category is still enabled.
        QCOMPARE(animations, (QStringList{"Idle", "Shared"}));
        MQ_VERIFY_CONTAINS(saved, "\"outputFolder\": \"");

        // Forgets the categories and the output folder held in memory, as a new start of the
        // program would.
        testsupport::resetModel();
        MainWindow w;
        QCOMPARE(texts(w.listWidget),
                 (QStringList{native(dir() + "/parentA/Knight"), native(dir() + "/parentA/Spells")}));
        QCOMPARE(spriteHandler::basepath, native(dir() + "/parentA"));
        QCOMPARE(texts(w.listWidget_2), (QStringList{"KnightAtlas", "Shared", "SpellAtlas"}));
        verifyMark(w.listWidget_2->item(0), true);
        verifyMark(w.listWidget_2->item(1), true);
        verifyMark(w.listWidget_2->item(2), false);
        QCOMPARE(texts(w.listWidget_3), animations);
        QCOMPARE(w.listWidget_3->currentRow(), 0);
        QCOMPARE(texts(w.listWidget_4), QStringList{"idle_0.png"});
        // The output folder comes back exactly as it was typed, while the root folders are kept in
        // native form.
        QCOMPARE(w.lineEdit->text(), dir() + "/out \u00e9");
        QCOMPARE(spriteHandler::savedOutputFolder, dir() + "/out \u00e9");
        // The restore logs the same lines as clicking Load Categories and then Load Animations.
        QCOMPARE(infoLines(w), (QStringList{"Categories loaded.", "3 categories and 4 sprites from 2 root folders.",
                                            "Animations loaded."}));
        QVERIFY(script().warnings.isEmpty());
        // The restore leaves the same file it read.
        QCOMPARE(stateBytes(), saved);
    }

    void restoreEdgeCases_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("state");
        // In this column and in the state, "@" stands for the temporary folder. QtTest calls this
        // function before init() has made that folder for the row, so the path can be filled in
        // only by the test itself.
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("categories"); // name=flag, in map order
        QTest::addColumn<QString>("output");

        // With no root folder there is nothing to load, and the stored category X does not reach
        // the map. The output folder is still restored.
        QTest::newRow("only output folder") << QByteArray("{\"openFolders\": [], \"enabledCategories\": {\"X\": false}, \"outputFolder\": \"/out\"}")
                                            << QStringList{} << QStringList{} << "/out";
        // A stored category the roots no longer have joins the map without an item.
        QTest::newRow("stored category gone")
            << QByteArray("{\"openFolders\": [\"@/Hero\"], \"enabledCategories\": {\"Gone\": false, \"CatB\": false}, \"outputFolder\": \"\"}")
            << QStringList{"@/Hero"} << QStringList{"CatA=1", "CatB=0", "Gone=0"} << "";
        // clang-format on
    }

    void restoreEdgeCases()
    {
        QFETCH(QByteArray, state);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, categories);
        QFETCH(QString, output);
        writeRoot(dir(), "Hero", {row("Hero/A/a.png", "CatA"), row("Hero/B/b.png", "CatB")});
        // The state needs the path escaped for JSON, the expected folders need it plain. On
        // Windows a backslash is doubled in the first and single in the second.
        state.replace("@", inJson(dir()));
        for (QString &f : folders)
            f.replace("@", native(dir()));
        // The file has to be in place before the window is built, because the constructor reads
        // it.
        writeState(state);

        MainWindow w;
        QCOMPARE(texts(w.listWidget), folders);
        QStringList map;
        // Reads names and flags by index and writes them as one string each, so a failed
        // comparison shows both. Disabled categories are included, such as "CatB=0".
        for (qsizetype i = 0; i < spriteHandler::categories.size(); ++i)
            map << spriteHandler::categories.keyAt(i) + (spriteHandler::categories.valueAt(i) ? "=1" : "=0");
        QCOMPARE(map, categories);
        QCOMPARE(w.lineEdit->text(), output);
        QVERIFY(script().warnings.isEmpty());

        // Nothing later trips over a category without an item.
        w.pushButton_11->click();
        w.animationFilter->setText("a");
        w.animationFilter->setText("");
        w.listWidget_2->setCurrentRow(0);
        w.pushButton_4->click();
        // Disabling a category writes the whole map again, and a category with no item in the list
        // must not get lost in this.
        QCOMPARE(savestate::decode(stateBytes()).enabledCategories.size(), categories.size());
    }

    void unreadableState_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("output"); // what could still be restored

        QTest::newRow("not JSON") << QByteArray("{\"openFolders\": [") << "";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "";
        // A fault in one key does not cost the others: the output folder is sound and comes back
        // although the categories are missing.
        QTest::newRow("key missing") << QByteArray("{\"openFolders\": [], \"outputFolder\": \"/kept\"}") << "/kept";
        QTest::newRow("wrong type") << QByteArray("{\"openFolders\": \"x\", \"enabledCategories\": {}, \"outputFolder\": \"\"}") << "";
        // The number 1 does not count as true, since a flag has to be a JSON boolean.
        QTest::newRow("flag not bool") << QByteArray("{\"openFolders\": [], \"enabledCategories\": {\"A\": 1}, \"outputFolder\": \"/kept\"}") << "/kept";
        // clang-format on
    }

    void unreadableState()
    {
        QFETCH(QByteArray, state);
        QFETCH(QString, output);
        writeState(state);
        const QString aside = savestate::filePath() + ".unreadable";
        {
            MainWindow w;
            // The unreadable file is kept byte for byte under the new name, so nothing in it is
            // lost when a new state is written.
            QCOMPARE(testsupport::readBytes(aside), state);
            QCOMPARE(w.listWidget->count(), 0);
            QCOMPARE(w.lineEdit->text(), output);
            // The user gets one line in the Info pane that names the file kept aside, and no box
            // to click away.
            QCOMPARE(infoLines(w).size(), 1);
            QVERIFY2(infoLines(w).first().contains(QDir::toNativeSeparators(aside)), qPrintable(infoLines(w).first()));
            QVERIFY(script().warnings.isEmpty());
            // A fresh, sound file takes its place.
            QVERIFY(QFileInfo::exists(savestate::filePath()));
            // Either an empty file, as after a first start, or one that decodes without faults
            // will do. Which one it is depends on how much could be restored.
            const QByteArray now = stateBytes();
            QVERIFY(now.isEmpty() || savestate::decode(now).faults.isEmpty());
        }

        // A second unreadable file never replaces the first one kept aside.
        testsupport::resetModel();
        writeState("garbage");
        MainWindow again;
        QCOMPARE(testsupport::readBytes(aside), state);
        // The pattern ends in a star because the second file needs a name of its own. The first
        // must still hold its old bytes, and both must be there.
        const QStringList kept = QDir(savestate::folder()).entryList({"savestate.json.unreadable*"}, QDir::Files);
        QCOMPARE(kept.size(), 2);
    }

    void unusableStatePlace_data()
    {
        QTest::addColumn<bool>("homeUnderFile"); // else the state file's place holds a folder
        QTest::newRow("state file is a folder") << false;
        QTest::newRow("home under a regular file") << true;
    }

    void unusableStatePlace()
    {
        QFETCH(bool, homeUnderFile);
#ifdef Q_OS_WIN
        if (homeUnderFile)
            QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        writeRoot(dir(), "Hero", {row("Hero/A/a.png", "CatA")});
        // Kept so that it can be put back at the end; the variable belongs to the whole process
        // and would otherwise reach later tests.
        const QByteArray realHome = qgetenv("HOME");
        if (homeUnderFile) {
            // A regular file stands where a parent folder would be needed, so no folder can be
            // created below it.
            testsupport::writeText(dir() + "/plainfile", "x");
            qputenv("HOME", QFile::encodeName(dir() + "/plainfile/home"));
        } else {
            // Makes a folder with the state file's own name, so the file can be neither opened nor
            // replaced.
            QVERIFY(QDir().mkpath(savestate::filePath()));
        }
        {
            MainWindow w;
            QCOMPARE(infoLines(w).size(), 1);
            QVERIFY2(infoLines(w).first().contains("will not be remembered"), qPrintable(infoLines(w).first()));
            // The window still works, and saving neither complains again nor
            // replaces what is in the way.
            script().directories = {dir() + "/Hero"};
            w.pushButton->click();
            w.pushButton_10->click();
            QCOMPARE(texts(w.listWidget_2), QStringList{"CatA"});
            // The one complaint from the start plus the two lines from loading categories. Adding
            // and loading both save, so a complaint at each save would make the count higher.
            QCOMPARE(infoLines(w).size(), 3);
            if (!homeUnderFile)
                QVERIFY(QFileInfo(savestate::filePath()).isDir());
        }
        // HOME goes back first, because savestate::folder() depends on it. The next line then
        // removes the folder in the usual home, including the one put in the file's place.
        qputenv("HOME", realHome);
        QDir(savestate::folder()).removeRecursively();
    }

    // The small sample dump: frames named 0.png, 1.png... in every
    // animation, so each frame must preview its own animation's file.
    void sampleDumpBrowse()
    {
        SampleDumpStats stats;
        QString error;
        // Reports how many categories and which roots it wrote. The checks below use these figures
        // and need no numbers of their own.
        QVERIFY2(writeSampleDump(dir(), 1, DumpSize::Small, &stats, &error), qPrintable(error));
        QStringList roots;
        for (const QString &r : std::as_const(stats.roots))
            roots << native(dir() + "/" + r);
        // A state that names only the roots is enough: the constructor then loads categories and
        // animations by itself. No flags are stored, so every category starts enabled.
        writeState(savestate::encode(roots, CategoryMap(), QString()));

        MainWindow w;
        QVERIFY(script().warnings.isEmpty());
        QCOMPARE(texts(w.listWidget), roots);
        QCOMPARE(w.listWidget_2->count(), stats.categories);
        QVERIFY(w.listWidget_3->count() > 0);
        int frames = 0;
        // Selects every frame of every animation in turn. Selecting an animation fills the frame
        // list and selecting a frame sets the preview path, so the inner loop reads its count only
        // after the row has changed.
        for (int a = 0; a < w.listWidget_3->count(); ++a) {
            w.listWidget_3->setCurrentRow(a);
            const QString animation = w.listWidget_3->item(a)->text();
            QCOMPARE(texts(w.listWidget_4), spriteHandler::loadSprites(animation));
            for (int f = 0; f < w.listWidget_4->count(); ++f, ++frames) {
                w.listWidget_4->setCurrentRow(f);
                const QString shown = w.lastPreviewPath();
                // The file name alone proves nothing here, as 0.png exists in many animations. The
                // animation taken from the previewed path has to match too.
                QCOMPARE(spriteHandler::animationName(shown), animation);
                QCOMPARE(spriteHandler::spriteName(shown), w.listWidget_4->item(f)->text());
                QVERIFY2(!w.spritePreview->pixmap().isNull(), qPrintable(shown));
            }
        }
        // With all categories enabled and no filter, each sprite is reached once, so the total
        // must equal the number of loaded rows.
        QCOMPARE(frames, int(spriteHandler::rowCount()));
    }

    void badMetadata_data()
    {
        QTest::addColumn<QByteArray>("metadata"); // "" = no metadata file at all
        QTest::addColumn<QString>("fault");

        QTest::newRow("missing") << QByteArray() << "does not exist";
        QTest::newRow("not JSON") << QByteArray("{\"sid\": [") << "not valid JSON";
        // Valid JSON that lacks a list it needs; the warning has to name the missing key.
        QTest::newRow("key missing") << QByteArray("{\"sid\": []}") << "\"sx\" is missing";
    }

    void badMetadata()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, fault);
        writeRoot(dir(), "Good", {row("Good/Walk/w_0.png", "GoodAtlas")});
        // The folder is created in every row, so the "missing" row has a root folder that exists
        // but holds no metadata file.
        QDir().mkpath(dir() + "/Bad");
        if (!metadata.isEmpty())
            testsupport::writeText(spriteHandler::metadataPath(dir() + "/Bad"), metadata);

        // Both halves of the test share these checks. The warning must give the path of the faulty
        // file and the reason, and must not mention the root that is fine.
        auto verifyWarning = [&](const Warning &warning) {
            QCOMPARE(warning.title, QStringLiteral("Unreadable Sprite Info"));
            QVERIFY(warning.text.startsWith("Unreadable Sprite Info:\n"));
            QVERIFY2(warning.text.contains(spriteHandler::metadataPath(native(dir() + "/Bad"))),
                     qPrintable(warning.text));
            QVERIFY2(warning.text.contains(fault), qPrintable(warning.text));
            MQ_VERIFY_NOT_CONTAINS(warning.text, "Good");
        };

        {
            MainWindow w;
            // The faulty root comes first, so loading has to go on after the fault to reach the
            // good one.
            script().directories = {dir() + "/Bad", dir() + "/Good"};
            w.pushButton->click();
            w.pushButton->click();
            w.pushButton_10->click();
            // Adding the faulty folder raises no warning; the single one comes from loading the
            // categories.
            QCOMPARE(script().warnings.size(), 1);
            verifyWarning(script().warnings[0]);
            QCOMPARE(texts(w.listWidget_2), QStringList{"GoodAtlas"});
            // Only the root whose metadata was used is counted.
            QCOMPARE(infoLines(w), (QStringList{"Categories loaded.", "1 category and 1 sprite from 1 root folder."}));
        }

        // The same at start-up: the good root still loads and lists its animations.
        testsupport::resetModel();
        // The warning from the first window must not be counted again, so the record of boxes has
        // to start empty before the second window is built.
        installHooks();
        MainWindow w;
        QCOMPARE(script().warnings.size(), 1);
        verifyWarning(script().warnings[0]);
        // The faulty root stays in the list after the restart, so the user can repair its metadata
        // without adding the folder again.
        QCOMPARE(texts(w.listWidget), (QStringList{native(dir() + "/Bad"), native(dir() + "/Good")}));
        QCOMPARE(texts(w.listWidget_3), QStringList{"Walk"});
        QCOMPARE(texts(w.listWidget_4), QStringList{"w_0.png"});
    }
};

// The class with Q_OBJECT is in a .cpp file, so the code moc makes for it has to be included after
// the class is defined.
MQ_GUI_TEST_MAIN(TestMainWindow)
#include "tst_gui_mainwindow.moc"

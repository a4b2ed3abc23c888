// The window in the user's language: German texts under a German locale,
// English ones unchanged, Qt's own dialogs translated too, and a German
// translation that covers every text of the window.
#include "tst_gui_support.h"

#include "numerus.h"
#include "translations.h"

#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>
#include <QXmlStreamReader>

using namespace guitest;

namespace {

// Takes back what install() put in, so each row starts from English.
void removeTranslations()
{
    // Only translators that are children of qApp, at any depth, are found. Deleting a QTranslator
    // also uninstalls it, so no separate removeTranslator() is needed.
    qDeleteAll(qApp->findChildren<QTranslator *>());
}

// The titles in menu bar order, with their mnemonic marks kept: the expected lists say "&Datei",
// not "Datei".
QStringList menuTitles(const MainWindow &w)
{
    QStringList out;
    for (QAction *a : w.menuBar()->actions())
        out << a->text();
    return out;
}

} // namespace

// A locale has to be installed before the texts under test are looked up, so each test calls
// install() first and builds its widgets after. Windows are locals of the test, gone before
// cleanup() runs; that is why no window is passed to endTest().
class TestTranslation : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void init() { startTest(m_tmp); }
    void cleanup()
    {
        // QtTest calls cleanup() after each data row, failed ones too. Without this the German
        // translators would still be installed when the English row starts.
        removeTranslations();
        endTest(m_tmp);
    }

    void windowTexts_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("menus");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("info");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                                << QStringList{"&Datei", "&Bearbeiten", "&Sprites", "&Ansicht", "&Packen", "&Hilfe"}
                                << "Stammordner hinzufügen..."
                                << QStringList{"Kategorien geladen.", "1 Kategorie und 2 Sprites aus 1 Stammordner."};
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << QStringList{"&File", "&Edit", "&Sprites", "&View", "&Pack", "&Help"}
                                 << "Add Root Folder..."
                                 << QStringList{"Categories loaded.", "1 category and 2 sprites from 1 root folder."};
    }

    void windowTexts()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, menus);
        QFETCH(QString, action);
        QFETCH(QStringList, info);
        // Before the window is built, so that texts set during its construction are already
        // translated.
        const translations::Report report = translations::install(*qApp, locale);
        // For English the report must say that no program translation was loaded: the texts in the
        // source are the English ones.
        QCOMPARE(report.programLoaded, locale.language() == QLocale::German);
        // Two frames sharing one category under one root give the counts in the expected line: 1
        // category, 2 sprites, 1 root folder.
        writeRoot(m_tmp->path(), "Knight",
                  {row("Knight/Idle/idle_0.png", "KnightAtlas"), row("Knight/Idle/idle_1.png", "KnightAtlas")});
        MainWindow w;
        QCOMPARE(menuTitles(w), menus);
        // actionNamed() strips mnemonic marks, so this column is written without them, unlike the
        // menu titles.
        QVERIFY2(actionNamed(w, action), qPrintable(action));
        // Set before the click: a directory dialog with no scripted answer logs a warning, which
        // startTest() turns into a failure.
        script().directories = {m_tmp->path() + "/Knight"};
        w.pushButton->click();
        w.pushButton_10->click();
        // Compares the whole info box, so an extra line fails as well as a wrong one.
        QCOMPARE(infoLines(w), info);
        QVERIFY(script().warnings.isEmpty());
    }

    // Counts take the translation's numerus forms; English keeps its own words.
    void countedFiles_data()
    {
        // clang-format off
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("three");
        QTest::newRow("German") << QLocale(QLocale::German) << "1 Datei" << "3 Dateien";
        QTest::newRow("English") << QLocale(QLocale::English) << "1 file" << "3 files";
        // clang-format on
    }

    void countedFiles()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, one);
        QFETCH(QString, three);
        translations::install(*qApp, locale);
        // Translations are looked up per context, so the same source text needs its own entry in
        // each of the two.
        for (const char *context : {"MainWindow", "BackupsDialog"}) {
            QCOMPARE(numerus::counted(context, "%n file(s)", 1, "file", "files"), one);
            QCOMPARE(numerus::counted(context, "%n file(s)", 3, "file", "files"), three);
        }
    }

    // Qt's own buttons come from Qt's translations, which Debian ships apart.
    void qtDialogButtons()
    {
        const translations::Report report = translations::install(*qApp, QLocale(QLocale::German));
        if (!report.qtLoaded)
            QSKIP(qPrintable("Qt's German translation (qtbase_de.qm) is not installed in "
                             + QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Abbrechen"));
    }

    // lupdate over the window's sources, into a copy of the German file:
    // a text added without its translation shows as unfinished.
    void germanComplete()
    {
        const QString ts = m_tmp->path() + "/mothquill-creator_de.ts";
        QVERIFY(QFile::copy(MQ_SOURCE_DIR "/translations/mothquill-creator_de.ts", ts));
        // The copy takes over the permissions of the original; from a read-only source tree
        // lupdate could not write to it.
        QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);
#ifdef Q_OS_WIN
        QSKIP("lupdate is the build machine's own program; the Linux run checks the translation is complete");
#endif
        QProcess lupdate;
        // Texts no longer in the sources are dropped from the copy, so a stale entry can't count
        // as unfinished.
        lupdate.start(MQ_LUPDATE,
                      {"-silent", "-locations", "none", "-no-obsolete", MQ_SOURCE_DIR "/src/app", "-ts", ts});
        QVERIFY(lupdate.waitForFinished(120000));
        QCOMPARE(lupdate.exitCode(), 0);
        QFile file(ts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString context;
        QString source;
        QStringList unfinished;
        int messages = 0;
        // A context's name and a message's source come before the translation, so both are
        // remembered to label an unfinished entry.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.name() == QLatin1String("translation")) {
                ++messages;
                // Read before readElementText(), which moves the reader past this element and its
                // attributes.
                const bool open = xml.attributes().value("type") == QLatin1String("unfinished");
                // Numerus forms are child elements; their text counts too.
                if (open || xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().isEmpty())
                    unfinished << context + ": " + source;
            }
        }
        // atEnd() is also true after a parse error, so a broken file would otherwise end the loop
        // early and look complete.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Keeps an almost empty result from passing, since no messages would also mean none
        // unfinished.
        QVERIFY(messages > 100);
        QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished.join('\n')));
    }
};

MQ_GUI_TEST_MAIN(TestTranslation)
#include "tst_gui_translation.moc"

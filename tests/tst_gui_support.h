#pragma once
// Shared by the window tests: a temporary home folder set before the
// application exists, scripted answers for every modal box, each test's start
// and end, and a small dump.

#include "desktop.h"
#include "dialogs.h"
#include "fileactions.h"
#include "mainwindow.h"
#include "savestate.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <initializer_list>
#include <memory>

namespace guitest {

struct Warning {
    QString title;
    QString text;
    QWidget *parent = nullptr;
};

struct DirectoryAsk {
    QString caption;
    QString startFolder;
    QWidget *parent = nullptr;
};

// A menu entry's text without its mnemonic marks.
inline QString plainText(const QAction *a)
{
    return QString(a->text()).remove(QLatin1Char('&'));
}

// The window's action with this text (mnemonics left out); null for none.
inline QAction *actionNamed(const QWidget &w, const QString &text)
{
    for (QAction *a : w.findChildren<QAction *>())
        if (plainText(a) == text)
            return a;
    return nullptr;
}

// What the scripted user answers and what was asked.
struct Script {
    QStringList directories; // answers to directory dialogs, in order; "" = cancel
    QList<QMessageBox::StandardButton> answers;
    QList<DirectoryAsk> directoryAsks;
    QList<Warning> warnings;
    QList<Warning> questions;
    QList<Warning> abouts;
    QList<QUrl> opened;    // what was handed to the desktop's opener
    QStringList menuPicks; // context-menu entries to pick, in order
};

inline Script &script()
{
    static Script s;
    return s;
}

// Answers every box from script(); a box nobody scripted fails the test.
inline void installHooks()
{
    script() = Script{};
    dialogs::getExistingDirectory = [](QWidget *parent, const QString &caption, const QString &start) {
        script().directoryAsks.append({caption, start, parent});
        if (script().directories.isEmpty()) {
            qWarning("unexpected directory dialog: %s", qPrintable(caption));
            return QString();
        }
        return script().directories.takeFirst();
    };
    dialogs::warning = [](QWidget *parent, const QString &title, const QString &text) {
        script().warnings.append({title, text, parent});
    };
    dialogs::about = [](QWidget *parent, const QString &title, const QString &text) {
        script().abouts.append({title, text, parent});
    };
    // A context menu picks the entry a test names, else closes untouched.
    fileactions::popup = [](QMenu &menu, const QPoint &) {
        const QString pick = script().menuPicks.isEmpty() ? QString() : script().menuPicks.takeFirst();
        for (QAction *a : menu.actions())
            if (a->text() == pick)
                a->trigger();
    };
    desktop::openUrl = [](const QUrl &url) {
        script().opened.append(url);
        return true;
    };
    dialogs::question = [](QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton defaultButton) {
        script().questions.append({title, text, parent});
        return script().answers.isEmpty() ? defaultButton : script().answers.takeFirst();
    };
}

// Forgets everything a window left behind: model, state folder, hooks.
inline void freshStart()
{
    testsupport::resetModel();
    QDir(mq::savestate::folder()).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    installHooks();
}

// A test's start: a stray connection, an unscripted directory dialog or a
// warning matching alsoFailOn fails it; a fresh temporary folder, model,
// state folder and hooks.
inline void startTest(std::unique_ptr<QTemporaryDir> &tmp, const QString &alsoFailOn = QString())
{
    const QString extra = alsoFailOn.isEmpty() ? QString() : alsoFailOn + QLatin1Char('|');
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect|") + extra
                                            + QStringLiteral("unexpected directory dialog")));
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    freshStart();
}

// A test's end: the window goes before the model it reads and the folder
// it shows.
inline void endTest(std::unique_ptr<MainWindow> &window, std::unique_ptr<QTemporaryDir> &tmp)
{
    window.reset();
    freshStart();
    tmp.reset();
}

inline void endTest(std::unique_ptr<QTemporaryDir> &tmp)
{
    freshStart();
    tmp.reset();
}

inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// An RGBA pixel, as testsupport::solid takes it.
using Colour = std::initializer_list<int>;

inline QByteArray stateBytes()
{
    return testsupport::readBytes(mq::savestate::filePath());
}

inline void writeState(const QByteArray &bytes)
{
    testsupport::writeText(mq::savestate::filePath(), bytes);
}

inline QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

inline QStringList infoLines(const MainWindow &w)
{
    return w.infoBox->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A frame file: a solid colour so each file decodes to a real pixmap.
inline void writeFrame(const QString &base, const QString &relativePath, int shade = 128)
{
    testsupport::writeImage(base + QLatin1Char('/') + relativePath, testsupport::solid(4, 4, {shade, 64, 32, 255}));
}

// Writes one root with its metadata and a frame file for every row.
inline void writeRoot(const QString &base, const QString &root, const QList<testsupport::Row> &rows)
{
    testsupport::writeSpriteInfo(base + QLatin1Char('/') + root, rows);
    int shade = 10;
    for (const testsupport::Row &r : rows)
        writeFrame(base, r.path, shade++ % 256);
}

inline testsupport::Row row(const QString &path, const QString &category)
{
    testsupport::Row r;
    r.path = path;
    r.category = category;
    r.w = 4;
    r.h = 4;
    return r;
}

} // namespace guitest

// A QtTest main that points HOME at a temporary folder before the
// application (and anything reading the home folder) exists.
// clang-format off
#define MQ_GUI_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char **argv)                                                     \
    {                                                                                   \
        QTemporaryDir home;                                                             \
        if (!home.isValid())                                                            \
            return 1;                                                                   \
        qputenv("HOME", QFile::encodeName(home.path()));                                \
        qunsetenv("XDG_CACHE_HOME");                                                    \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                             \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                    \
        QApplication app(argc, argv);                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                      \
        TestClass test;                                                                 \
        return QTest::qExec(&test, argc, argv);                                         \
    }
// clang-format on

/*
 * Hands a file to another program and turns a failure into text for the user. open() goes through
 * the openUrl hook; openInEditor() splits the command with editorArguments(), finds the program
 * and calls the startProgram hook, or falls back to open() when the command is blank. The two
 * hooks are globals that hold the real functions until something else is assigned.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace desktop {

namespace {

bool realOpen(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool realStart(const QString &program, const QStringList &arguments, QString *reason)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The program is started detached and may outlive this process; the null device keeps it from
    // sharing this process's standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    *reason = process.errorString();
    return false;
}

// Looks texts up under MainWindow, so their translations belong in that context.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

OpenHook openUrl = realOpen;
StartHook startProgram = realStart;

void restoreDefault()
{
    openUrl = realOpen;
    startProgram = realStart;
}

QString open(const QString &path)
{
    if (openUrl(QUrl::fromLocalFile(path)))
        return QString();
    return tr("Could not open %1: no program to open it was found.").arg(QDir::toNativeSeparators(path));
}

// With the file /a/b.png, "paint -n %f" becomes paint, -n, /a/b.png, and "paint -n" gives the same
// list because the file is appended. Splitting comes before replacing, so spaces in the file's
// path do not break it into several arguments.
QStringList editorArguments(const QString &command, const QString &file)
{
    QStringList words = QProcess::splitCommand(command);
    bool placed = false;
    for (QString &word : words) {
        for (const char *placeholder : {"%f", "%F", "%u", "%U"}) {
            if (word.contains(QLatin1String(placeholder))) {
                word.replace(QLatin1String(placeholder), QDir::toNativeSeparators(file));
                placed = true;
            }
        }
        word.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    if (!words.isEmpty() && !placed)
        words << QDir::toNativeSeparators(file);
    return words;
}

QString openInEditor(const QString &file, const QString &command)
{
    if (command.trimmed().isEmpty())
        return open(file);
    QStringList words = editorArguments(command, file);
    if (words.isEmpty())
        return tr("Could not open %1 in the image editor: its command \"%2\" names no program; set it in Edit > "
                  "Preferences.")
            .arg(QDir::toNativeSeparators(file), command);
    // takeFirst leaves just the arguments in words. An absolute program path is tested as it
    // stands; other names are searched for in the PATH directories.
    const QString program = words.takeFirst();
    // A clear reason for the usual fault, a program name mistyped or moved.
    const QString found = QFileInfo(program).isAbsolute() ? (QFileInfo(program).isExecutable() ? program : QString())
                                                          : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return tr("Could not open %1 in the image editor: the program %2 was not found or cannot be run; set it in "
                  "Edit > Preferences.")
            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(program));
    QString reason;
    if (!startProgram(found, words, &reason))
        return tr("Could not open %1 in the image editor: %2 did not start (%3).")
            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(program), reason);
    return QString();
}

} // namespace desktop

/*
 * Keeps the window's geometry, packing switches, editor command and recent folders in an INI file.
 * Each getter and setter opens a short-lived QSettings through store(), whose destructor writes
 * pending changes, so no state is shared in memory.
 */
#include "windowsettings.h"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

#include <memory>

namespace {

// Renaming a key leaves the value saved under the old name unread.
const char kGeometryKey[] = "MainWindow/geometry";
const char kSmallestKey[] = "Pack/smallestFiles";
const char kPackOnSaveKey[] = "Pack/packOnSave";
const char kEditorKey[] = "Editor/command";
const char kRecentKey[] = "Recent/folders";

// An INI file in the user's settings folder, the same on every platform.
std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("mothquill-creator"),
                                       QStringLiteral("mothquill-creator"));
}

} // namespace

namespace windowsettings {

void saveGeometry(const QWidget &window)
{
    store()->setValue(QLatin1String(kGeometryKey), window.saveGeometry());
}

void restoreGeometry(QWidget &window)
{
    const QByteArray saved = store()->value(QLatin1String(kGeometryKey)).toByteArray();
    if (!saved.isEmpty())
        window.restoreGeometry(saved);
}

bool smallestFiles()
{
    return store()->value(QLatin1String(kSmallestKey), false).toBool();
}

void setSmallestFiles(bool on)
{
    store()->setValue(QLatin1String(kSmallestKey), on);
}

bool packOnSave()
{
    return store()->value(QLatin1String(kPackOnSaveKey), false).toBool();
}

void setPackOnSave(bool on)
{
    store()->setValue(QLatin1String(kPackOnSaveKey), on);
}

QString editorCommand()
{
    return store()->value(QLatin1String(kEditorKey)).toString();
}

void setEditorCommand(const QString &command)
{
    // A command of blanks alone becomes "", which selects the desktop's default program.
    store()->setValue(QLatin1String(kEditorKey), command.trimmed());
}

QStringList recentFolders()
{
    QStringList folders = store()->value(QLatin1String(kRecentKey)).toStringList();
    // Empty entries go before the cut, so they can't use up places.
    folders.removeAll(QString());
    return folders.mid(0, kMaxRecentFolders);
}

void addRecentFolder(const QString &folder)
{
    QStringList folders = recentFolders();
    // Removed first so a known folder moves up instead of appearing twice: adding B to A, B, C
    // gives B, A, C. The match is exact, so another spelling or case counts as a new folder.
    folders.removeAll(folder);
    folders.prepend(folder);
    store()->setValue(QLatin1String(kRecentKey), folders.mid(0, kMaxRecentFolders));
}

} // namespace windowsettings

#pragma once
// The window's size and place and the packing choice, kept in the toolkit's settings store so that
// savestate.json stays exactly as it is.

#include <QString>
#include <QStringList>

class QWidget;

namespace windowsettings {

void saveGeometry(const QWidget &window);
// Leaves the window as it is when nothing was saved or the saved value is bad.
void restoreGeometry(QWidget &window);

// Pack with the smallest encoding (slower); off unless the user chose it.
bool smallestFiles();
void setSmallestFiles(bool on);

// Pack > Pack on Save; off unless the user chose it.
bool packOnSave();
void setPackOnSave(bool on);

// The image editor's command line, %f standing for the file; "" for the
// desktop's default program.
QString editorCommand();
void setEditorCommand(const QString &command);

// The folders last opened, newest first, at most kMaxRecentFolders.
constexpr int kMaxRecentFolders = 8;
QStringList recentFolders();
void addRecentFolder(const QString &folder);

} // namespace windowsettings

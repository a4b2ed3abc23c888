#pragma once
// Hand-offs to the desktop: opening a file or folder in the user's default
// application, or a file in the image editor the user set. Hooks, so tests
// can see what would have been opened or started.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace desktop {

using OpenHook = std::function<bool(const QUrl &url)>;
extern OpenHook openUrl;

// Starts a program without waiting for it; false with the reason when it
// could not be started.
using StartHook = std::function<bool(const QString &program, const QStringList &arguments, QString *reason)>;
extern StartHook startProgram;

// Puts the desktop's own opener and starter back.
void restoreDefault();

// Opens a local file or folder with the desktop's default program; "" when
// done, else a line for the Info pane saying what failed.
QString open(const QString &path);

// The editor command split into program and arguments, each %f (or %F, %u,
// %U, as desktop entries write them) replaced by the file, the file added
// at the end when there is none; empty when the command has no program.
QStringList editorArguments(const QString &command, const QString &file);

// Opens the file in the editor command (empty: the desktop's default
// program); "" when done, else a line for the Info pane.
QString openInEditor(const QString &file, const QString &command);

} // namespace desktop

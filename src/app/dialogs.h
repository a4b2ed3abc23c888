#pragma once
// Every modal question the windows ask goes through these hooks, so tests can
// answer them without a person. They default to the real Qt dialogs.

#include <QMessageBox>
#include <QString>

#include <functional>

class QProgressDialog;
class QWidget;

namespace dialogs {

// Returns the chosen folder, or "" when cancelled.
using DirectoryHook = std::function<QString(QWidget *parent, const QString &caption, const QString &startFolder)>;
// A warning box with a single OK button; text is the full box text.
using WarningHook = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
// A warning box with the given buttons; returns the button pressed.
using QuestionHook = std::function<QMessageBox::StandardButton(
    QWidget *parent, const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)>;

extern DirectoryHook getExistingDirectory;
extern WarningHook warning;
extern QuestionHook question;
// An information box with a single OK button (About).
using AboutHook = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
extern AboutHook about;
// Returns the file to write, or "" when cancelled. filter is a file dialog's
// filter list ("Animated WebP (*.webp);;..."); a name typed without one of
// its suffixes gets the chosen filter's.
using SaveFileHook =
    std::function<QString(QWidget *parent, const QString &caption, const QString &start, const QString &filter)>;
extern SaveFileHook getSaveFileName;

// Puts the real dialogs back.
void restoreDefaults();

// Where directory dialogs open: "c:\\" on Windows, the home folder elsewhere.
QString startFolder();

// Shows a long action's progress box at once, modal to its window, and kept
// open at its end until the action closes it.
void showProgress(QProgressDialog &progress, const QString &title);

// The box text every warning uses: the title, a colon, a line break and the
// explanation.
inline QString boxText(const QString &title, const QString &explanation)
{
    return title + QStringLiteral(":\n") + explanation;
}

} // namespace dialogs

/*
 * Implements the hooks with Qt's own dialogs. Callers go through global function objects, so
 * assigning another function to one redirects later calls, and restoreDefaults() assigns the
 * original five again. Those five block until the user answers, while showProgress() sets up and
 * shows a box that its caller owns and returns.
 */
#include "dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QRegularExpression>

namespace dialogs {

namespace {

QString realDirectory(QWidget *parent, const QString &caption, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

void realWarning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox::StandardButton realQuestion(QWidget *parent, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // exec() returns the pressed standard button's value as an int, hence the cast.
    return QMessageBox::StandardButton(box.exec());
}

void realAbout(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::about(parent, title, text);
}

QString realSaveFile(QWidget *parent, const QString &caption, const QString &start, const QString &filter)
{
    QString chosen;
    QString path = QFileDialog::getSaveFileName(parent, caption, start, filter, &chosen);
    if (path.isEmpty())
        return path;
    // "Animated GIF (*.gif)": the suffix of the filter chosen, unless the
    // name has one of the list's already.
    static const QRegularExpression suffix(QStringLiteral("\\*(\\.[A-Za-z0-9]+)"));
    // Suffixes are gathered from the whole filter list, not just the chosen entry. With *.gif and
    // *.webp offered and the second chosen, walk becomes walk.webp, while walk.GIF stays as typed.
    QStringList known;
    for (auto it = suffix.globalMatch(filter); it.hasNext();)
        known << it.next().captured(1);
    for (const QString &s : std::as_const(known))
        if (path.endsWith(s, Qt::CaseInsensitive))
            return path;
    // A chosen filter without a plain suffix, such as *, has no match, and the name is returned
    // unchanged.
    const QRegularExpressionMatch own = suffix.match(chosen);
    return own.hasMatch() ? path + own.captured(1) : path;
}

} // namespace

DirectoryHook getExistingDirectory = realDirectory;
WarningHook warning = realWarning;
QuestionHook question = realQuestion;
AboutHook about = realAbout;
SaveFileHook getSaveFileName = realSaveFile;

void restoreDefaults()
{
    getExistingDirectory = realDirectory;
    warning = realWarning;
    question = realQuestion;
    about = realAbout;
    getSaveFileName = realSaveFile;
}

QString startFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\");
#else
    return QDir::homePath();
#endif
}

void showProgress(QProgressDialog &progress, const QString &title)
{
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    // With these two left on, the box would reset and hide itself on reaching its maximum.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Qt otherwise holds the box back until the work is expected to take longer than a minimum
    // duration.
    progress.setMinimumDuration(0);
    progress.show();
}

} // namespace dialogs

/*
 * Supplies the Qt dialogs behind the replaceable hooks. Each hook starts out holding its real
 * function, and restoreDefaults assigns the same four functions again after a replacement.
 */
#include "dialogs.h"

#include <QDir>
#include <QFileDialog>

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
    // exec returns the pressed button's value as an int; the cast holds because the box has
    // standard buttons only.
    return QMessageBox::StandardButton(box.exec());
}

void realAbout(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::about(parent, title, text);
}

} // namespace

DirectoryHook getExistingDirectory = realDirectory;
WarningHook warning = realWarning;
QuestionHook question = realQuestion;
AboutHook about = realAbout;

// A new hook needs a line here as well as its initial value, or a replacement would outlive the
// reset.
void restoreDefaults()
{
    getExistingDirectory = realDirectory;
    warning = realWarning;
    question = realQuestion;
    about = realAbout;
}

QString startFolder()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\");
#else
    return QDir::homePath();
#endif
}

} // namespace dialogs

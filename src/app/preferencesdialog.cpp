/*
 * Edits one setting, the command that opens a sprite in an image editor. The constructor fills the
 * text box from windowsettings, Browse can replace its text with a chosen program, and only accept
 * writes it back. Until then every change lives in the box alone, so Cancel leaves the stored
 * command as it was.
 */
#include "preferencesdialog.h"

#include "windowsettings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

PreferencesDialog::PreferencesDialog(QWidget *parent) : QDialog(parent), m_editorCommand(new QLineEdit(this))
{
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(tr("Preferences"));
    m_editorCommand->setObjectName(QStringLiteral("editorCommand"));
    m_editorCommand->setPlaceholderText(tr("The desktop's default program"));
    m_editorCommand->setClearButtonEnabled(true);
    m_editorCommand->setText(windowsettings::editorCommand());
    m_editorCommand->setMinimumWidth(360);

    auto *browseButton = new QPushButton(tr("&Browse..."), this);
    browseButton->setObjectName(QStringLiteral("browseEditor"));
    connect(browseButton, &QPushButton::clicked, this, &PreferencesDialog::browse);
    auto *row = new QHBoxLayout;
    row->addWidget(m_editorCommand);
    row->addWidget(browseButton);

    auto *form = new QFormLayout;
    auto *label = new QLabel(tr("&Image editor:"), this);
    label->setBuddy(m_editorCommand);
    form->addRow(label, row);
    auto *hint = new QLabel(tr("The command that opens a sprite, %f standing for the file, for example:\n"
                               "gimp %f\nLeave it empty to use the desktop's default program for PNG files."),
                            this);
    // Selectable, so the example command can be copied from the hint.
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), hint);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void PreferencesDialog::browse()
{
    const QString program = QFileDialog::getOpenFileName(this, tr("Choose the Image Editor"));
    // Dismissing the file dialog gives an empty name; the command already in the box is then kept.
    if (program.isEmpty())
        return;
    // Quoted, so a program under "Program Files" stays one word.
    QString native = QDir::toNativeSeparators(program);
    if (native.contains(QLatin1Char(' ')))
        native = QLatin1Char('"') + native + QLatin1Char('"');
    // Replaces the whole command, including arguments typed before. On Windows, C:/Program
    // Files/Paint/paint.exe becomes "C:\Program Files\Paint\paint.exe" %f, with the placeholder
    // outside the quotes.
    m_editorCommand->setText(native + QStringLiteral(" %f"));
}

void PreferencesDialog::accept()
{
    // Stored as typed, without a check that the program exists; an empty text is stored too and
    // stands for the desktop's default program.
    windowsettings::setEditorCommand(m_editorCommand->text());
    QDialog::accept();
}

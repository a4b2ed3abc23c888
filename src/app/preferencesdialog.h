#pragma once
// Edit > Preferences: the image editor's command, %f standing for the file as
// desktop entries write it; empty for the desktop's default program.

#include <QDialog>

class QLineEdit;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget *parent = nullptr);

    // The command as typed; saved by accept.
    QLineEdit *editorCommand() const { return m_editorCommand; }

public slots:
    void accept() override;

private:
    void browse();
    QLineEdit *m_editorCommand;
};

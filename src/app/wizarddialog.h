#pragma once
// The Duplicate Sprite Manager: the duplicate groups among the loaded sprites,
// each marked complete or not, with tools to copy one frame over its group.

#include "ui_duplicatewizard.h"

#include <QBrush>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>

class QListWidgetItem;
class QProgressDialog;

class WizardDialog : public QDialog, public Ui_Dialog {
    Q_OBJECT
public:
    // Loads the groups of animation ("" for all) and marks each one.
    // filter: the main window's animation filter, which limits the loaded sprites.
    explicit WizardDialog(const QString &animation, const QString &filter = QString());

    // Builds the dialog and shows it modally; returns when it closes.
    static void open(const QString &animation, const QString &filter = QString());
    // When set, open() hands the dialog to this instead of running exec(), so
    // tests can drive it without a person.
    static std::function<void(WizardDialog &)> modalHook;
    // How long work may run before its progress dialog shows, in ms; tests
    // set 0 to see the dialogs.
    static int progressDelayMs;

public slots:
    void updateFrames(QListWidgetItem *current, QListWidgetItem *previous);
    void updatePreview(QListWidgetItem *current, QListWidgetItem *previous);
    void updateCompletion();
    void selectMainCopy();
    void autoreplaceAll();

private:
    // updateCompletion, moving progress on by one for each group marked.
    // Returns one line for each group whose copies show the same pixels in
    // different layouts.
    QStringList markGroups(QProgressDialog *progress);
    QString inStepText(const QString &main) const;

    QIcon m_checkIcon;
    QIcon m_crossIcon;
    QBrush m_completeBrush;
    QBrush m_incompleteBrush;
    // Text colours chosen for the brushes over the list's own base colour;
    // the muted one marks a group nobody repainted.
    QColor m_completeText;
    QColor m_incompleteText;
    QColor m_mutedText;
};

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

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QProgressDialog;
class QTimer;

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
    // Shows the groups the filter box and the work check let through, the
    // groups out of step first while the check is on.
    void applyFilter();
    // Marks every group again from the files as they are now, as after an
    // image editor saved one of them.
    void refreshFromFiles();

private:
    // Beside the form: the filter box, the work check and the result line.
    void addControls();
    // The member files of every listed group and their folders, so a copy
    // saved elsewhere shows without any action.
    void watchMembers();
    // The result line repeats what an action appended to the Info pane.
    void showResult(const QStringList &lines);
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

    QLineEdit *m_filter = nullptr;   // "groupFilter"
    QCheckBox *m_workOnly = nullptr; // "workOnly"
    QLabel *m_result = nullptr;      // "resultLine"
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_watchDelay = nullptr;
};

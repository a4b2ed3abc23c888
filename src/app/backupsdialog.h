#pragma once
// File > Backups...: every backup folder (when, which action, how many files),
// newest first, and Restore for the chosen one. The restore itself is the
// window's, the same as mothquill restore.

#include "backups.h"

#include <QDialog>
#include <QList>

#include <functional>

class QPushButton;
class QTreeWidget;

class BackupsDialog : public QDialog {
    Q_OBJECT
public:
    // restore puts the chosen backup back (after its own confirmation).
    using Restore = std::function<void(const mq::backups::Entry &entry)>;
    BackupsDialog(Restore restore, QWidget *parent = nullptr);

    QTreeWidget *list() const { return m_list; }
    QPushButton *restoreButton() const { return m_restore; }

    // Reads the backups folder again.
    void fill();

private:
    Restore m_restoreChosen;
    QList<mq::backups::Entry> m_entries;
    QTreeWidget *m_list;
    QPushButton *m_restore;
};

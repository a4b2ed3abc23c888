/*
 * Shows the backups as rows of a table and passes the selected one to a callback given at
 * construction. The row number links the two: fill() replaces m_entries and the rows together, in
 * the same order, and the button's handler looks the entry up by row. Once the callback returns,
 * the table is read again, so it reflects what is in the backups folder after the restore.
 */
#include "backupsdialog.h"

#include "numerus.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace mq;

BackupsDialog::BackupsDialog(Restore restore, QWidget *parent)
    : QDialog(parent),
      m_restoreChosen(std::move(restore)),
      m_list(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("BackupsDialog"));
    setWindowTitle(tr("Backups"));
    resize(640, 360);
    auto *where = new QLabel(tr("The previous versions of rewritten sprites, newest first, kept in %1.")
                                 .arg(QDir::toNativeSeparators(backups::folder())),
                             this);
    where->setWordWrap(true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_list->setObjectName(QStringLiteral("backupList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("When"), tr("Action"), tr("Files"), tr("Folder")});
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // ActionRole triggers neither accepted nor rejected, so pressing this leaves the dialog open;
    // Close is what reaches reject().
    m_restore = buttons->addButton(tr("&Restore..."), QDialogButtonBox::ActionRole);
    m_restore->setObjectName(QStringLiteral("restoreBackup"));
    m_restore->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { m_restore->setEnabled(current != nullptr); });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        // indexOfTopLevelItem gives -1 for a null current item, which the range check below turns
        // into no action.
        const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
        if (row < 0 || row >= m_entries.size())
            return;
        m_restoreChosen(m_entries[row]);
        fill();
    });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(where);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    fill();
}

void BackupsDialog::fill()
{
    m_list->clear();
    m_entries = backups::list();
    for (const backups::Entry &entry : std::as_const(m_entries)) {
        auto *item = new QTreeWidgetItem(m_list);
        // An entry without a valid time shows its name here instead, so the first column is not
        // left blank.
        item->setText(0, entry.created.isValid() ? QLocale().toString(entry.created.toLocalTime(), QLocale::ShortFormat)
                                                 : entry.name);
        item->setText(1, entry.action.isEmpty() ? tr("(not recorded)") : entry.action);
        const QString files = numerus::counted("BackupsDialog", QT_TRANSLATE_N_NOOP("BackupsDialog", "%n file(s)"),
                                               entry.files, "file", "files");
        item->setText(2, entry.fault.isEmpty() ? files : entry.fault);
        item->setText(3, entry.name);
        item->setToolTip(3, QDir::toNativeSeparators(entry.path));
    }
    // clear() dropped the old current item, so the button is set from the list's state here rather
    // than left to the signal.
    m_restore->setEnabled(m_list->currentItem() != nullptr);
}

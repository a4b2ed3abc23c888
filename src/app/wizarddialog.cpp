#include "wizarddialog.h"

#include "backups.h"
#include "mainwindow.h"
#include "preview.h"
#include "spritehandler.h"
#include "tableinfo.h"

#include <QDir>
#include <QHash>
#include <QPixmap>

std::function<void(WizardDialog &)> WizardDialog::modalHook;

namespace {

// The dialog reports to the main window's Info pane, one line per event.
void info(const QString &line)
{
    if (::window)
        ::window->infoBox->appendPlainText(line);
}

// Problems the core collected, one line each, each naming its file.
void infoProblems(const QStringList &problems)
{
    for (const QString &problem : problems)
        info(problem);
}

// How many files the last copy rewrote, and where their previous bytes went;
// nothing when it had nothing to do.
void infoRewritten(const QStringList &problems)
{
    const backups::Summary &summary = backups::lastAction();
    if (summary.rewritten == 0 && summary.folder.isEmpty() && problems.isEmpty())
        return;
    if (summary.folder.isEmpty())
        info(WizardDialog::tr("%1 file(s) rewritten.").arg(summary.rewritten));
    else
        info(WizardDialog::tr("%1 file(s) rewritten; their previous versions are in \"%2\".")
                 .arg(summary.rewritten)
                 .arg(QDir::toNativeSeparators(summary.folder)));
    infoProblems(summary.notes);
}

} // namespace

static void initResources()
{
    // The window icon lives in a static library; register it even when no
    // main window has done so.
    Q_INIT_RESOURCE(mothquill);
}

WizardDialog::WizardDialog(const QString &animation)
    : QDialog(nullptr),
      m_checkIcon(spriteHandler::resourcesDir() + QStringLiteral("/checkicon.png")),
      m_crossIcon(spriteHandler::resourcesDir() + QStringLiteral("/xicon.png")),
      // The same marks the category list uses for enabled and disabled.
      m_completeBrush(Qt::green, Qt::Dense4Pattern),
      m_incompleteBrush(Qt::red, Qt::Dense4Pattern)
{
    initResources();
    setupUi(this);
    duplicatesWidget->setUniformItemSizes(true);

    spriteHandler::loadDuplicates(animation);
    if (!spriteHandler::duplicatesTableLoaded)
        info(tr("The duplicates table could not be read, so no duplicate groups are shown."));
    for (const QString &line : duplicatesTableInfo())
        info(line);
    infoProblems(spriteHandler::duplicatesProblems);

    duplicatesWidget->setUpdatesEnabled(false);
    duplicatesWidget->addItems(spriteHandler::duplicatesHashList);
    duplicatesWidget->setUpdatesEnabled(true);

    // Nothing is current right after filling: both do nothing until a group is picked.
    updateFrames(duplicatesWidget->currentItem(), nullptr);
    updatePreview(listWidget->currentItem(), nullptr);
    updateCompletion();
}

void WizardDialog::open(const QString &animation)
{
    WizardDialog dialog(animation);
    if (modalHook)
        modalHook(dialog);
    else
        dialog.exec();
}

void WizardDialog::updateFrames(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    listWidget->clear();
    const QString key = duplicatesWidget->currentItem()->text();
    const int index = int(spriteHandler::duplicatesHashList.indexOf(key));
    listWidget->addItems(spriteHandler::sortByHash(index, key));
    listWidget->setCurrentRow(0);
}

void WizardDialog::updatePreview(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    QPixmap pixmap = previewPixmap(spriteHandler::fullPath(current->text()));
    if (!pixmap.isNull())
        pixmap = pixmap.scaled(preview->width(), preview->height(), Qt::KeepAspectRatio, Qt::FastTransformation);
    preview->setScaledContents(false);
    preview->setPixmap(pixmap);
    preview->setAlignment(Qt::AlignCenter);
}

void WizardDialog::updateCompletion()
{
    // First position of each key, found once rather than once per item.
    const QStringList &keys = spriteHandler::duplicatesHashList;
    QHash<QString, int> firstIndex;
    firstIndex.reserve(keys.size());
    for (qsizetype k = 0; k < keys.size(); ++k)
        if (!firstIndex.contains(keys[k]))
            firstIndex.insert(keys[k], int(k));

    duplicatesWidget->setUpdatesEnabled(false);
    for (int i = 0; i < duplicatesWidget->count(); ++i) {
        QListWidgetItem *item = duplicatesWidget->item(i);
        const QString key = item->text();
        const int index = firstIndex.value(key, -1);
        const QStringList members = spriteHandler::sortByHash(index, key);
        const bool complete = spriteHandler::checkCompletion(members, key) == 1;
        item->setBackground(complete ? m_completeBrush : m_incompleteBrush);
        item->setIcon(complete ? m_checkIcon : m_crossIcon);
    }
    duplicatesWidget->setUpdatesEnabled(true);
}

void WizardDialog::selectMainCopy()
{
    QListWidgetItem *current = listWidget->currentItem();
    if (!current)
        return;
    spriteHandler::copyMain(current->text());
    const QStringList problems = spriteHandler::duplicatesProblems;
    updateCompletion();
    info(tr("Duplicates replaced with selected sprite."));
    infoRewritten(problems);
    infoProblems(problems);
}

void WizardDialog::autoreplaceAll()
{
    // The newest member of each group is found by its exact relative path.
    spriteHandler::autoreplaceAll();
    const QStringList problems = spriteHandler::duplicatesProblems;
    updateCompletion();
    info(tr("All changed sprites have been copied to their duplicates."));
    infoRewritten(problems);
    infoProblems(problems);
}

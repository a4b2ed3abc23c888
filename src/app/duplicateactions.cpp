// The Duplicate Sprite Manager's two ways in: every group, or the groups of
// the animation on show.

#include "mainwindow.h"

#include "wizarddialog.h"

void MainWindow::duplicateWizard()
{
    if (waitsForWork([this] { duplicateWizard(); }))
        return;
    // Every member of every group gets fingerprinted: say so before the wait.
    appendInfo(tr("Loading all duplicates..."));
    appendInfoNow(tr("(This might take a while)"));
    WizardDialog::open(QString(), animationFilter->text());
}

void MainWindow::animationDuplicates()
{
    if (waitsForWork([this] { animationDuplicates(); }))
        return;
    QListWidgetItem *current = listWidget_3->currentItem();
    if (!current)
        return;
    appendInfoNow(tr("Loading animation duplicates..."));
    const QString animation = current->text();
    // The groups are looked up in the whole table, not the filtered one. A
    // non-empty box rebuilds it through its own handler when cleared.
    if (animationFilter->text().isEmpty())
        filterAnimations();
    else
        animationFilter->setText(QString());
    WizardDialog::open(animation);
}

// Undo in the window: Edit > Undo Last Change and File > Backups... put a
// backup back through the same restore as mothquill restore.

#include "mainwindow.h"

#include "backups.h"
#include "backupsdialog.h"
#include "numerus.h"
#include "dialogs.h"
#include "offthread.h"

#include <QDir>
#include <QLocale>

using namespace mq;

namespace {

// The window's own rewriting actions; a restore is undone by restoring again.
bool isWindowChange(const backups::Entry &entry)
{
    // Compared untranslated and word for word: an action recorded under another name is passed
    // over by undoLastChange.
    return entry.action == QLatin1String("Select Main Copy") || entry.action == QLatin1String("Autoreplace All")
           || entry.action == QLatin1String("Revert to Untouched");
}

} // namespace

// Notes the backups that exist at the time of the call. undoLastChange skips them, so this has to
// run before the window makes its first change, or that change could not be undone from the menu.
void MainWindow::rememberBackupsBefore()
{
    for (const backups::Entry &entry : backups::list())
        m_backupsBefore.insert(entry.name);
}

// Asks, restores off the window's thread, then reports to the Info pane. False means either that
// the user declined or that backups::restore returned false.
bool MainWindow::restoreBackup(const backups::Entry &entry, const QString &title)
{
    const QString when = entry.created.isValid() ? QLocale().toString(entry.created.toLocalTime(), QLocale::ShortFormat)
                                                 : entry.name;
    const QString text = tr("Put back the %1 that %2 rewrote (%3)? What they hold now is backed up first.")
                             .arg(numerus::counted("MainWindow", QT_TRANSLATE_N_NOOP("MainWindow", "%n file(s)"),
                                                   entry.files, "file", "files"),
                                  entry.action.isEmpty() ? tr("an unrecorded action") : entry.action, when);
    if (dialogs::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    QStringList done;
    QStringList problems;
    const bool all = offthread::result([&] { return backups::restore(entry, done, problems); });
    // Marked whatever the outcome, so the next Undo Last Change moves on to another entry instead
    // of offering this one again.
    m_undone.insert(entry.name);
    const QString files = numerus::counted("MainWindow", QT_TRANSLATE_N_NOOP("MainWindow", "%n file(s)"), done.size(),
                                           "file", "files");
    appendInfo(tr("%1 restored from %2.").arg(files, entry.name));
    for (const QString &problem : std::as_const(problems))
        appendInfo(problem);
    // Depends on the files done, not on the overall result: a restore with problems may still have
    // changed some files on screen.
    if (!done.isEmpty())
        refresh();
    return all;
}

void MainWindow::undoLastChange()
{
    // The lambda lets the same request be made again later; when waitsForWork returns true, this
    // call must touch nothing.
    if (waitsForWork([this] { undoLastChange(); }))
        return;
    const QList<backups::Entry> entries = backups::list();
    // The first entry that passes is the one undone, so this relies on backups::list() giving the
    // newest first.
    for (const backups::Entry &entry : entries) {
        if (!isWindowChange(entry) || m_backupsBefore.contains(entry.name) || m_undone.contains(entry.name))
            continue;
        restoreBackup(entry, tr("Undo Last Change"));
        // One change per call, even when the user answers No; in that case the entry is not marked
        // and is offered again next time.
        return;
    }
    appendInfo(tr("Nothing to undo: no change made in this window has a backup left."));
}

void MainWindow::showBackups()
{
    if (waitsForWork([this] { showBackups(); }))
        return;
    BackupsDialog dialog([this](const backups::Entry &entry) { restoreBackup(entry, tr("Restore Backup")); }, this);
    dialog.exec();
}

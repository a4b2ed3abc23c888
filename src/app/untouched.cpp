// The untouched copy in the window: kept on Record Untouched Dump, shown in
// the preview while Space is held on the frame list or beside the frame with
// View > Compare, and put back by Revert to Untouched in a frame's menu.

#include "mainwindow.h"

#include "comparepreview.h"
#include "counted.h"
#include "dialogs.h"
#include "offthread.h"
#include "preview.h"
#include "spritehandler.h"
#include "untouchedcopy.h"

#include <QAction>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>

#include <atomic>

using namespace mq;

namespace {

constexpr int kMaxInfoProblems = 20;
constexpr int kStatusMs = 4000;

} // namespace

// Null while the edit marks are not active. The pointer leads into m_edits, so use it at once and
// don't store it.
const vanilla::Record *MainWindow::untouchedRecord() const
{
    return m_edits.active() ? &m_edits.record() : nullptr;
}

// Chooses what the preview shows for path. Holding Space wins over Compare: with both on, the
// untouched frame is shown alone.
QPixmap MainWindow::untouchedPreview(const QString &path, const QPixmap &current)
{
    if (!m_untouched.held && !m_untouched.compare)
        return current;
    QString why;
    const QString kept = m_untouched.keptFile(path, untouchedRecord(), &why);
    // Without a kept file the current frame stays, and the reason goes to the status bar for four
    // seconds.
    if (kept.isEmpty()) {
        statusbar->showMessage(why, kStatusMs);
        return current;
    }
    const QPixmap untouched = previewPixmap(kept);
    return m_untouched.held ? untouched : sideBySide(current, untouched);
}

// Handles the frame list's events; true means the event is used up, so the list does not also act
// on Space.
bool MainWindow::untouchedKey(QObject *watched, QEvent *event)
{
    if (watched != listWidget_4)
        return false;
    // Redraws only when the state changes, by running updatePreview again for the last path shown.
    const auto hold = [this](bool on) {
        if (m_untouched.held == on)
            return;
        m_untouched.held = on;
        if (!m_lastPreviewPath.isEmpty())
            updatePreview(m_lastPreviewPath);
    };
    // Once the list loses focus, the release of Space goes to another widget; without this the
    // preview would stay on the untouched frame. False lets the list handle its own focus change.
    if (event->type() == QEvent::FocusOut) {
        hold(false);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Ctrl+Space is Play Animation's.
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier)
        return false;
    // A held key sends repeated events. They leave the state alone, which avoids flicker, but are
    // still used up below.
    if (!key->isAutoRepeat())
        hold(event->type() == QEvent::KeyPress);
    return true;
}

void MainWindow::updateUntouchedActions()
{
    // Does nothing until the Compare action has been created.
    if (!m_compareAction)
        return;
    QString why;
    // When there is no usable copy, why is filled in and becomes the tip of the disabled action.
    const bool kept = m_untouched.copy(untouchedRecord(), &why) != nullptr;
    m_compareAction->setEnabled(kept);
    const QString tip = kept ? tr("Shows each frame beside its untouched copy; hold Space on the frame list to see "
                                  "the untouched frame alone.")
                             : why;
    m_compareAction->setToolTip(tip);
    m_compareAction->setStatusTip(tip);
}

void MainWindow::setCompare(bool on)
{
    m_untouched.compare = on;
    if (!m_lastPreviewPath.isEmpty())
        updatePreview(m_lastPreviewPath);
}

void MainWindow::addUntouchedEntries(QMenu &menu, const QString &fullPath)
{
    const QString base = spriteHandler::basepath + QLatin1Char('/');
    // Kept files are looked up by their path below basepath: with base "/dump/", "/dump/a/b.png"
    // gives "a/b.png". The added slash stops "/dump2/b.png" from matching; a path outside the base
    // gives an empty string.
    const QString relative = fullPath.startsWith(base) ? fullPath.mid(base.size()) : QString();
    QString why;
    const bool kept = !m_untouched.keptFile(relative, untouchedRecord(), &why).isEmpty();
    menu.addSeparator();
    QAction *revert = menu.addAction(tr("Revert to Untouched"), this,
                                     [this, fullPath] { revertToUntouched(fullPath); });
    revert->setEnabled(kept);
    if (!kept) {
        revert->setToolTip(why);
        revert->setStatusTip(why);
        // QMenu hides its actions' tooltips by default, so the reason would not be seen without
        // this.
        menu.setToolTipsVisible(true);
    }
}

void MainWindow::revertToUntouched(const QString &fullPath)
{
    if (waitsForWork([this, fullPath] { revertToUntouched(fullPath); }))
        return;
    mq::RevertOptions options;
    options.folder = mq::defaultUntouchedFolder();
    options.basePath = spriteHandler::basepath;
    options.paths = {fullPath};
    options.record = untouchedRecord();
    // As Undo Last Change finds it in the backups.
    options.action = QStringLiteral("Revert to Untouched");
    // The result is waited for, so options may live on this stack while the worker reads it.
    const mq::RevertReport report = offthread::result([&] { return mq::revertToUntouched(options); });
    for (const QString &file : report.reverted)
        appendInfo(tr("Reverted %1 to its untouched copy.").arg(QDir::toNativeSeparators(file)));
    for (const QString &file : report.unchanged)
        appendInfo(tr("%1 is already untouched.").arg(QDir::toNativeSeparators(file)));
    if (!report.backupFolder.isEmpty())
        appendInfo(tr("The replaced file was kept in %1; Undo Last Change puts it back.")
                       .arg(QDir::toNativeSeparators(report.backupFolder)));
    if (!report.problems.isEmpty())
        warn(tr("Revert to Untouched"), report.problems.join(QLatin1Char('\n')));
    // Only a file that was really replaced makes the window reload.
    if (!report.reverted.isEmpty())
        refresh();
}

// Called by recordUntouchedDump once the record is written, with the sprites it listed before the
// table was narrowed again. Asks first, then copies on a worker thread behind a progress dialog
// with Cancel.
void MainWindow::offerUntouchedCopy(const QList<vanilla::SpriteRef> &sprites)
{
    const QString title = tr("Keep an Untouched Copy");
    const QString folder = mq::defaultUntouchedFolder();
    const QString text =
        tr("Also keep a copy of every untouched sprite file, %1, in %2?\n\n"
           "With it, the preview shows a frame's untouched picture while Space is held on the frame list, View, "
           "Compare shows both side by side, and Revert to Untouched in a frame's menu puts the untouched file back. "
           "On a file system that shares copied blocks (Btrfs, XFS) it takes next to no space.")
            .arg(mq::megabytes(mq::untouchedCopyBytes(spriteHandler::basepath, sprites)),
                 QDir::toNativeSeparators(folder));
    if (dialogs::question(this, title, dialogs::boxText(title, text), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No)
        != QMessageBox::Yes)
        return;

    mq::UntouchedCopyOptions options;
    options.folder = folder;
    options.basePath = spriteHandler::basepath;
    QStringList skipped;
    QString fault;
    // Read back from disk, as recordUntouchedDump refreshes the window only after this call and
    // m_edits may not hold the new record yet.
    if (!vanilla::readRecord(vanilla::defaultRecordPath(), options.record, skipped, &fault)) {
        warn(title, tr("%1 %2; no untouched copy was kept.")
                        .arg(QDir::toNativeSeparators(vanilla::defaultRecordPath()), fault));
        return;
    }
    // A sprite that could not be read has no entry in the record, so there is nothing to check a
    // copy against; it is left out, and the progress range counts only the rest.
    for (const vanilla::SpriteRef &s : sprites)
        if (options.record.contains(s.path))
            options.sprites << s;

    QProgressDialog progress(tr("Keeping an untouched copy of every sprite file..."), tr("Cancel"), 0,
                             int(options.sprites.size()), this);
    dialogs::showProgress(progress, title);
    // The two threads meet only in these atomics: the worker writes done and reads cancelled,
    // while the timer on the window's thread does the reverse and alone touches the dialog.
    std::atomic<int> done{0};
    std::atomic<bool> cancelled{false};
    options.cancelled = &cancelled;
    options.progress = [&done](int n, int) { done = n; };
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] {
        if (progress.wasCanceled())
            cancelled = true;
        progress.setValue(done);
    });
    poll.start();
    mq::UntouchedCopyReport report;
    // AllEvents keeps the timer and the Cancel click working during the copy. The lambda refers to
    // locals, so run must not return before the worker has ended.
    offthread::run([&] { report = mq::makeUntouchedCopy(options); }, QEventLoop::AllEvents);
    poll.stop();
    progress.close();

    // Caps the list: 25 problems give 20 lines and "...and 5 more."
    for (const QString &p : report.problems.mid(0, kMaxInfoProblems))
        appendInfo(p);
    if (report.problems.size() > kMaxInfoProblems)
        appendInfo(tr("...and %1 more.").arg(report.problems.size() - kMaxInfoProblems));
    // Asks the report before the flag: a cancel that comes too late to stop the copy still ends in
    // the success line. A cancel is only noted in the Info pane, while a fault raises a warning.
    if (!report.complete) {
        if (cancelled)
            appendInfo(tr("Keeping the untouched copy was cancelled; there is none now."));
        else
            warn(title, tr("No untouched copy was kept: %1").arg(report.fault));
        return;
    }
    const QString files = mq::counted(report.files, vanilla::groupedNumber(report.files), tr("sprite file"),
                                      tr("sprite files"));
    QString line = tr("Kept an untouched copy of %1 (%2) in %3.")
                       .arg(files, mq::megabytes(report.bytes), QDir::toNativeSeparators(folder));
    // Added only when some files were cloned; the number is the part of report.files that takes no
    // blocks of its own.
    if (report.cloned > 0)
        line += QLatin1Char(' ')
                + tr("%1 of them share their blocks with the dump.").arg(vanilla::groupedNumber(report.cloned));
    appendInfo(line);
}

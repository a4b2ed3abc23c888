// File > Record Untouched Dump...: the vanilla record and the user's
// duplicates table of the loaded roots, built in one action on a worker
// thread, each old file kept in the backups folder before it is replaced.

#include "mainwindow.h"

#include "atomicwrite.h"
#include "backups.h"
#include "counted.h"
#include "dialogs.h"
#include "offthread.h"
#include "spritehandler.h"
#include "vanilla.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>

using namespace mq;

namespace {

constexpr int kMaxInfoProblems = 20;

// What the worker hands back; read on the GUI thread only after it ended.
struct DumpRecord {
    QByteArray record;
    QStringList recordProblems;
    int sprites = 0;
    QByteArray table;
    QStringList tableProblems;
    QStringList tableLeftOut; // members of another region shape than their group's
};

// Both builds, exactly as `vanilla build` and `duplicates build` make them.
// The table must hold every category's rows and stay as it is meanwhile.
// The cache learns every file read, as with `vanilla build`, so the marks
// after it need not read them again.
void buildBoth(DumpRecord &out, vanilla::FingerprintCache *cache, std::atomic<int> &stage,
               const std::atomic<bool> &cancelled)
{
    // The table groups the very fingerprints the record holds: each file is read once.
    spriteHandler::DistinctFingerprints read;
    out.record = vanilla::buildRecord(out.recordProblems, &out.sprites, cache, &read);
    stage = 1;
    if (cancelled)
        return;
    out.table = spriteHandler::buildDuplicatesTable(read, &out.tableLeftOut);
    out.tableProblems = spriteHandler::duplicatesProblems;
    stage = 2;
}

// Keeps the file's old bytes in the running backup action, then replaces it.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo info(path);
    if (!backups::keep(info.absolutePath(), info.fileName(), error))
        return false;
    if (!mq::writeFileAtomic(path, bytes, error))
        return false;
    backups::noteRewritten();
    return true;
}

} // namespace

void MainWindow::recordUntouchedDump()
{
    const QString title = tr("Record Untouched Dump");
    if (spriteHandler::dataArray.isEmpty() || listWidget_2->count() == 0) {
        warn(title, tr("Add the root folders of the untouched dump and press Load Categories first."));
        return;
    }
    const QString recordPath = vanilla::defaultRecordPath();
    const QString tablePath = spriteHandler::userDuplicatesTablePath();
    const QString text =
        tr("This fingerprints every sprite of the loaded root folders and writes two files:\n"
           "- the vanilla record, %1, against which edited sprites are shown in bold and counted;\n"
           "- your duplicates table, %2, the groups of copies the Duplicate Sprite Manager keeps in step.\n\n"
           "Do this once, on the untouched dump, before anything is repainted: a sprite repainted by then would "
           "count as untouched, and its copies would no longer be found.\n\nRecord the dump now?")
            .arg(QDir::toNativeSeparators(recordPath), QDir::toNativeSeparators(tablePath));
    if (dialogs::question(this, title, dialogs::boxText(title, text), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No)
        != QMessageBox::Yes)
        return;

    QStringList existing;
    for (const QString &path : {recordPath, tablePath})
        if (QFileInfo::exists(path))
            existing << QDir::toNativeSeparators(path);
    if (!existing.isEmpty()) {
        const QString replaceTitle = tr("Replace Recorded Files");
        const QString replaceText =
            tr("Already there:\n%1\n\nReplace with a record of the dump as it is now? Only do this when no sprite "
               "has been repainted. The old files are kept in the backups folder, %2.")
                .arg(existing.join(QLatin1Char('\n')), QDir::toNativeSeparators(backups::folder()));
        if (dialogs::question(this, replaceTitle, dialogs::boxText(replaceTitle, replaceText),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
    }

    // The table holds the enabled categories that match the filter, and
    // nothing before Load Animations; the record covers every category.
    const CategoryMap chosen = spriteHandler::categories;
    bool narrowed = !animationFilter->text().isEmpty();
    for (const QString &name : chosen.keys())
        narrowed = narrowed || !chosen.value(name);
    const qsizetype rowsBefore = spriteHandler::rowCount();
    for (const QString &name : chosen.keys())
        spriteHandler::categories[name] = true;
    spriteHandler::loadAnimations(QString());
    // The files the untouched copy may keep, before the table narrows again.
    QList<vanilla::SpriteRef> sprites;
    for (const int row : vanilla::distinctPathRows())
        sprites << vanilla::tableSprite(row);
    const bool restoreTable = narrowed || spriteHandler::rowCount() != rowsBefore;

    QProgressDialog progress(tr("Fingerprinting every sprite for the vanilla record..."), tr("Cancel"), 0, 2, this);
    dialogs::showProgress(progress, title);
    progress.setValue(0);

    DumpRecord built;
    std::atomic<int> stage{0};
    std::atomic<bool> cancelled{false};
    QTimer poll;
    poll.setInterval(30);
    int shown = 0;
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] {
        if (progress.wasCanceled() && !cancelled) {
            cancelled = true;
            progress.setLabelText(tr("Cancelling after the current step..."));
        }
        if (stage > shown && !cancelled) {
            shown = stage;
            progress.setValue(shown);
            progress.setLabelText(tr("Grouping identical sprites for the duplicates table..."));
        }
    });
    // The worker owns the marks' cache meanwhile: a frame saved now is marked
    // once it is done. The dialog is modal and takes the Cancel click.
    poll.start();
    offthread::run([&] { buildBoth(built, &m_edits.cache(), stage, cancelled); }, QEventLoop::AllEvents);
    poll.stop();
    // Closing the dialog counts as a cancel too, so ask first.
    if (progress.wasCanceled())
        cancelled = true;
    progress.close();

    spriteHandler::categories = chosen;
    if (restoreTable) {
        if (listWidget_3->count() > 0)
            filterAnimations();
        else
            spriteHandler::loadAnimations(animationFilter->text());
    }
    if (cancelled) {
        appendInfo(tr("Recording the untouched dump was cancelled; nothing was written."));
        refreshFrames();
        return;
    }

    // Both builds name the same unreadable files; a broken dump names many.
    QStringList problems = built.recordProblems + built.tableProblems;
    problems.removeDuplicates();
    for (const QString &p : problems.mid(0, kMaxInfoProblems))
        appendInfo(p);
    if (problems.size() > kMaxInfoProblems)
        appendInfo(tr("...and %1 more.").arg(problems.size() - kMaxInfoProblems));
    const bool tableWhole = spriteHandler::loadProblems.isEmpty() && built.tableProblems.isEmpty();

    QStringList failures, written;
    bool recordWritten = false;
    offthread::run([&] {
        const backups::Action backupAction(title);
        if (!QDir().mkpath(spriteHandler::userDataDir())) {
            failures
                << tr("%1: the folder cannot be created").arg(QDir::toNativeSeparators(spriteHandler::userDataDir()));
        } else {
            QString error;
            recordWritten = replaceFile(recordPath, built.record, &error);
            if (recordWritten)
                written << tr("Wrote the vanilla record %1: %2.")
                               .arg(QDir::toNativeSeparators(recordPath),
                                    mq::counted(built.sprites, vanilla::groupedNumber(built.sprites), tr("sprite"),
                                                tr("sprites")));
            else
                failures << tr("%1: not written (%2)").arg(QDir::toNativeSeparators(recordPath), error);
            if (!tableWhole) {
                // A table missing what could not be read would pass for a whole one.
                failures << tr("%1: not written, as some sprites could not be read")
                                .arg(QDir::toNativeSeparators(tablePath));
            } else if (replaceFile(tablePath, built.table, &error)) {
                const int groups = int(QJsonDocument::fromJson(built.table).object().size());
                written << tr("Wrote the duplicates table %1: %2.")
                               .arg(QDir::toNativeSeparators(tablePath),
                                    mq::counted(groups, vanilla::groupedNumber(groups), tr("group"), tr("groups")));
            } else {
                failures << tr("%1: not written (%2)").arg(QDir::toNativeSeparators(tablePath), error);
            }
        }
    });
    for (const QString &line : std::as_const(written))
        appendInfo(line);
    for (const QString &line : std::as_const(built.tableLeftOut))
        appendInfo(line);
    const backups::Summary &kept = backups::lastAction();
    if (kept.kept > 0)
        appendInfo((kept.kept == 1 ? tr("The old file was kept in %1.") : tr("The old files were kept in %1."))
                       .arg(QDir::toNativeSeparators(kept.folder)));
    for (const QString &note : kept.notes)
        appendInfo(note);
    if (!built.recordProblems.isEmpty())
        appendInfo(built.recordProblems.size() == 1
                       ? tr("1 sprite could not be read and is not in the vanilla record.")
                       : tr("%1 sprites could not be read and are not in the vanilla record.")
                             .arg(built.recordProblems.size()));
    if (!failures.isEmpty())
        warn(title, failures.join(QLatin1Char('\n')));
    if (recordWritten)
        offerUntouchedCopy(sprites);

    // Bold marks, the summary line and the manager use the new files at once.
    refresh();
}

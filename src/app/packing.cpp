// Pack!, Pack Edited Only and Repack Everything, Pack on Save, and the output
// folder they write to.

#include "mainwindow.h"

#include "counted.h"
#include "dialogs.h"
#include "livepack.h"
#include "offthread.h"
#include "packer.h"
#include "spritehandler.h"
#include "tableinfo.h"
#include "vanilla.h"
#include "windowsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>

using namespace mq;

namespace {

// Keeps the window painted while atlases are written and offers a way out;
// modal, so no other handler runs meanwhile. Shown only with something to
// pack.
class PackProgressDialog : public QProgressDialog {
public:
    PackProgressDialog(QWidget *parent, int total) : QProgressDialog(parent)
    {
        auto *bar = new QProgressBar(this);
        bar->setFormat(MainWindow::tr("%v of %m"));
        setBar(bar);
        setWindowTitle(MainWindow::tr("Pack!"));
        setLabelText(MainWindow::tr("Packing atlases..."));
        setCancelButtonText(MainWindow::tr("Cancel"));
        setWindowModality(Qt::WindowModal);
        setAutoReset(false);
        setAutoClose(false);
        setMinimumDuration(0);
        setRange(0, total);
        // Cancel keeps the dialog up and says at once that the atlas under
        // way is still written; QProgressDialog's own cancel would hide it.
        disconnect(this, &QProgressDialog::canceled, nullptr, nullptr);
        connect(this, &QProgressDialog::canceled, this, [this] {
            if (cancelling)
                return;
            cancelling = true;
            setLabelText(MainWindow::tr("Cancelling after the atlas being written..."));
            if (auto *button = findChild<QPushButton *>())
                button->setEnabled(false);
        });
        if (total > 0) {
            show();
            setValue(0);
        }
    }

    // Escape and the window's close button cancel as the Cancel button does:
    // the dialog stays up until the atlas under way is written.
    void reject() override { emit canceled(); }

    std::atomic<bool> cancelling{false};
};

} // namespace

void MainWindow::packSprites()
{
    pack(PackScope::All);
}

void MainWindow::packEditedOnly()
{
    pack(PackScope::EditedOnly);
}

void MainWindow::repackEverything()
{
    pack(PackScope::Everything);
}

bool MainWindow::keepEditedCategories()
{
    const QStringList skipped = offthread::result([this] {
        return vanilla::disableUnchangedCategories(vanilla::checkTable(m_edits.record(), &m_edits.cache()));
    });
    for (const QString &category : skipped)
        appendInfo(tr("Skipped %1: no edited, new, missing or unreadable sprites.").arg(category));
    return !skipped.isEmpty();
}

bool MainWindow::vanillaRecordReady()
{
    const QString record = vanilla::defaultRecordPath();
    QString fault;
    if (offthread::result([&] { return m_edits.refresh(record, &fault); }))
        return true;
    const QString why = tr("The vanilla record \"%1\" %2, so edited sprites cannot be told from untouched "
                           "ones.")
                            .arg(QDir::toNativeSeparators(record), fault.isEmpty() ? tr("does not exist") : fault);
    appendInfo(tr("Nothing packed. %1").arg(why));
    warn(tr("No Vanilla Record"),
         tr("%1 Nothing was packed.\nRecord the untouched dump once, before anything is repainted (File, "
            "Record Untouched Dump...).")
             .arg(why));
    return false;
}

bool MainWindow::duplicatesConfirmed()
{
    // The check looks at the table as it stands, filter and all.
    offthread::run([] { spriteHandler::loadDuplicates(QString()); });
    if (!spriteHandler::duplicatesTableLoaded)
        appendInfo(tr("Duplicates not checked: %1").arg(spriteHandler::duplicatesProblems.value(0)));
    for (const QString &line : duplicatesTableInfo(animationFilter->text()))
        appendInfo(line);
    infoBox->repaint();
    const QStringList keys = spriteHandler::duplicatesHashList;
    QHash<QString, int> firstIndex;
    for (int i = int(keys.size()) - 1; i >= 0; --i)
        firstIndex.insert(keys[i], i);
    QList<int> indexes;
    for (const QString &key : keys)
        indexes << firstIndex.value(key);
    // Stops at the first incomplete group; later groups' files may be read
    // ahead on other cores, which changes nothing in the answer.
    bool allComplete = true;
    offthread::run(
        [&] { spriteHandler::judgeGroups(indexes, keys, [&](int, bool complete) { return allComplete = complete; }); });
    if (allComplete)
        return true;
    const QString title = tr("Some duplicate sprites are not modified");
    const QString text = dialogs::boxText(
        title, tr("This means that a group of duplicates either is all vanilla, or the non-vanilla sprites do not "
                  "match. You can continue if you intentionally left duplicate sprites different / vanilla. Would "
                  "you like to continue packing?"));
    if (dialogs::question(::window, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        return true;
    appendInfoNow(tr("Packing cancelled."));
    return false;
}

void MainWindow::reportPacked(const mq::PackReport &report, const QStringList &problems, int atlases, int total)
{
    const bool written = !report.writeFailed;
    if (written && report.cancelled) {
        appendInfo(tr("Packing cancelled: %1 of %2 written.")
                       .arg(atlases)
                       .arg(mq::counted(total, QString::number(total), tr("atlas"), tr("atlases"))));
    } else if (!written) {
        warn(tr("Error Writing Files"), tr("Please make sure none of the output files are currently open"));
        appendInfo(tr("Packing failed: file in use."));
    } else if (!problems.isEmpty()) {
        appendInfo(tr("Done packing, with problems."));
        warn(tr("Atlases Incomplete"),
             tr("Some atlases were skipped or have transparent holes where a sprite could not be read; every other "
                "atlas was written whole.\n%1")
                 .arg(problemLines(problems)));
    } else {
        appendInfo(tr("Done packing."));
    }
}

void MainWindow::pack(PackScope scope)
{
    // The progress dialog lets events through; a click that slipped past it
    // must not start a second run inside the first.
    if (m_packing || waitsForWork([this, scope] { pack(scope); }))
        return;
    m_packing = true;
    const auto done = qScopeGuard([this] { m_packing = false; });

    const QString outputDir = lineEdit->text();
    if (outputDir.isEmpty() || !QFileInfo(outputDir).isDir()) {
        warn(tr("Invalid Output Path"), tr("Please select a valid directory to output packed sprites into"));
        return;
    }
    if (scope == PackScope::EditedOnly && !vanillaRecordReady())
        return;
    if (!duplicatesConfirmed())
        return;

    appendInfoNow(tr("Packing sprites..."));
    // Every enabled category is packed whole, whatever the filter showed.
    // Setting an empty box to "" emits nothing, so rebuild by hand then.
    if (animationFilter->text().isEmpty())
        filterAnimations();
    else
        animationFilter->setText(QString());

    // Packing only the changed categories narrows the enabled ones for this
    // run; the user's choices come back afterwards.
    const CategoryMap chosen = spriteHandler::categories;
    const bool narrowed = scope == PackScope::EditedOnly && keepEditedCategories();
    if (narrowed)
        spriteHandler::loadAnimations(QString());

    // Problems are shown in category order, each before the atlas it
    // preceded, so a long run reads as it goes.
    QStringList problems;
    qsizetype shown = 0;
    auto showProblems = [&] {
        for (; shown < problems.size(); ++shown)
            appendInfo(problems[shown]);
    };
    // The table now holds the rows of the categories to pack only.
    const QSet<QString> withSprites(spriteHandler::spriteCollection.cbegin(), spriteHandler::spriteCollection.cend());
    const int total = int(withSprites.size());
    if (total == 0) {
        appendInfo(scope == PackScope::EditedOnly
                       ? tr("Nothing to pack: no enabled category holds an edited, new, missing or unreadable sprite.")
                       : tr("Nothing to pack: no enabled category has sprites."));
    }

    PackProgressDialog progress(this, total);
    int atlases = 0, started = 0;
    mq::PackOptions options;
    options.outputDir = outputDir;
    options.priority = windowsettings::smallestFiles() ? mq::AtlasPriority::Smallest : mq::AtlasPriority::Fast;
    // Pack! writes every atlas and no manifest, as it always has.
    options.useManifest = scope != PackScope::All;
    options.full = scope == PackScope::Everything;
    options.parallel = spriteHandler::packInParallel;
    // The packer runs on a worker; what it reports is shown on this thread,
    // in the order it came.
    options.problem = [&](const QString &line) { offthread::post([&problems, line] { problems << line; }); };
    options.progress = [&](const QString &category, int, int) {
        offthread::post([&, category] {
            if (!progress.cancelling && withSprites.contains(category))
                progress.setLabelText(tr("%1: %2 of %3").arg(category).arg(++started).arg(total));
        });
    };
    options.atlasDone = [&](const mq::PackedAtlas &a) {
        offthread::post([&, a] {
            showProblems();
            if (a.outcome == mq::AtlasOutcome::Unchanged)
                appendInfoNow(tr("%1.png unchanged").arg(a.category));
            else
                appendInfoNow(tr("Wrote %1.png (%2 x %3).").arg(a.category).arg(a.width).arg(a.height));
            progress.setValue(std::min(++atlases, total));
        });
    };
    // The dialog is modal and takes the clicks; with nothing to pack there
    // is no dialog, and clicks wait.
    const QEventLoop::ProcessEventsFlags events = total > 0 ? QEventLoop::AllEvents
                                                            : QEventLoop::ExcludeUserInputEvents;
    options.cancelRequested = [&] {
        // Everything reported so far is shown, and a Cancel pressed by then
        // counts, before the next category starts.
        offthread::call([events] { QCoreApplication::processEvents(events); });
        return progress.cancelling.load();
    };
    const mq::PackReport report = offthread::result([&] { return mq::packAtlases(options); }, events);
    progress.hide();
    for (const QString &note : report.notes)
        appendInfo(note);
    showProblems();
    if (narrowed) {
        spriteHandler::categories = chosen;
        filterAnimations();
    }
    reportPacked(report, problems, atlases, total);
    updateSavedState();
}

void MainWindow::chooseOutFolder()
{
    // A cancelled dialog gives "", which empties the box on purpose.
    lineEdit->setText(dialogs::getExistingDirectory(this, tr("Select a folder to output packed sprites into"),
                                                    dialogs::startFolder()));
    appendInfo(tr("Output folder selected."));
}

void MainWindow::updateOutputPath(const QString &)
{
    // The restore relies on this to write the output folder back.
    spriteHandler::savedOutputFolder = lineEdit->text();
    updateSavedState();
}

void MainWindow::setPackOnSave(bool on)
{
    windowsettings::setPackOnSave(on);
    if (on) {
        watchSavesForPacking();
        return;
    }
    m_livePack.reset();
    appendInfo(tr("Pack on Save off."));
}

void MainWindow::watchSavesForPacking()
{
    if (!windowsettings::packOnSave())
        return;
    if (!m_livePack) {
        mq::LivePackOptions options;
        // Never inside another pack, nor while work on a worker owns the
        // files (Autoreplace All, a Load); it looks again shortly.
        options.mayPack = [this] { return !m_packing && !offthread::busy(); };
        options.pack = [this](const QStringList &categories) { packSaved(categories); };
        m_livePack = std::make_shared<mq::LivePack>(options);
    }
    if (spriteHandler::dataArray.isEmpty()) {
        m_livePack->stop();
        appendInfo(tr("Pack on Save on: saves are packed once categories are loaded."));
        return;
    }
    // One stat per sprite file: on a worker.
    mq::SavedSprites sprites;
    offthread::run([&] { sprites.reset(spriteHandler::dataArray, spriteHandler::basepath); });
    const mq::LiveWatchReport watched = m_livePack->watch(std::move(sprites));
    appendInfo(tr("Pack on Save on: a sprite saved in any of %1 repacks its categories into the output folder "
                  "(without the duplicates check of Pack!).")
                   .arg(mq::counted(watched.folders, QString::number(watched.folders), tr("folder"), tr("folders"))));
    if (!watched.refused.isEmpty()) {
        appendInfo(tr("Pack on Save cannot watch %1, first \"%2\" (the system's limit of watched folders may be "
                      "reached); saves there are not packed.")
                       .arg(mq::counted(int(watched.refused.size()), QString::number(watched.refused.size()),
                                        tr("folder"), tr("folders")),
                            QDir::toNativeSeparators(watched.refused.first())));
    }
}

void MainWindow::packSaved(const QStringList &categories)
{
    const CategoryMap chosen = spriteHandler::categories;
    const CategoryMap narrowed = mq::savedCategoriesOnly(chosen, categories);
    if (narrowed.isEmpty())
        return; // saved in disabled categories only
    // No box: this runs on every save. What Pack! would ask or warn about
    // is one Info line, and the next save tries again.
    const QString outputDir = lineEdit->text();
    if (outputDir.isEmpty() || !QFileInfo(outputDir).isDir()) {
        appendInfo(tr("Pack on Save: nothing packed. %1")
                       .arg(tr("Please select a valid directory to output packed sprites into")));
        return;
    }
    m_packing = true;
    const auto done = qScopeGuard([this] { m_packing = false; });
    QElapsedTimer clock;
    clock.start();

    mq::PackOptions options;
    options.outputDir = outputDir;
    options.priority = windowsettings::smallestFiles() ? mq::AtlasPriority::Smallest : mq::AtlasPriority::Fast;
    options.parallel = spriteHandler::packInParallel;
    // The table is the one the lists show again afterwards, filter and all.
    const QString filter = animationFilter->text();
    const mq::PackReport report = offthread::result([&] {
        spriteHandler::categories = narrowed;
        spriteHandler::loadAnimations(QString());
        mq::PackReport r = mq::packAtlases(options);
        spriteHandler::categories = chosen;
        spriteHandler::loadAnimations(filter);
        return r;
    });

    QStringList atlases;
    for (const mq::PackedAtlas &a : report.atlases) {
        atlases << (a.outcome == mq::AtlasOutcome::Unchanged
                        ? tr("%1.png unchanged").arg(a.category)
                        : tr("wrote %1.png (%2 x %3)").arg(a.category).arg(a.width).arg(a.height));
    }
    const QString seconds = QString::number(double(clock.elapsed()) / 1000.0, 'f', 1);
    if (report.writeFailed) {
        appendInfo(tr("Pack on Save failed: file in use. Make sure none of the output files are open; the next "
                      "save packs again."));
    } else if (!report.problems.isEmpty()) {
        appendInfo(tr("Pack on Save, with problems: %1 in %2 s.").arg(atlases.join(QStringLiteral(", ")), seconds));
    } else {
        appendInfo(tr("Pack on Save: %1 in %2 s.").arg(atlases.join(QStringLiteral(", ")), seconds));
    }
    for (const QString &line : report.notes + report.problems)
        appendInfo(line);
}

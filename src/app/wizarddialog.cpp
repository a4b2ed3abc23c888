#include "wizarddialog.h"

#include "backups.h"
#include "counted.h"
#include "fileactions.h"
#include "groupstate.h"
#include "mainwindow.h"
#include "offthread.h"
#include "preview.h"
#include "settledwatch.h"
#include "spritehandler.h"
#include "tableinfo.h"
#include "textcontrast.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace mq;

std::function<void(WizardDialog &)> WizardDialog::modalHook;
int WizardDialog::progressDelayMs = 500;

namespace {

// Item data of a group: its row as loaded, and how much work it needs.
constexpr int kLoadedRole = Qt::UserRole;
constexpr int kWorkRole = Qt::UserRole + 1;
enum Work { OutOfStep = 0, Untouched = 1, Done = 2 };

// Where an action's lines are gathered for the dialog's result line.
QStringList *g_resultLines = nullptr;

// The dialog reports to the main window's Info pane, one line per event.
void info(const QString &line)
{
    if (::window)
        ::window->infoBox->appendPlainText(line);
    if (g_resultLines)
        g_resultLines->append(line);
}

// Gathers what one action says, for as long as it runs.
class ResultLines {
public:
    ResultLines() { g_resultLines = &lines; }
    ~ResultLines() { g_resultLines = nullptr; }
    ResultLines(const ResultLines &) = delete;
    ResultLines &operator=(const ResultLines &) = delete;
    QStringList lines;
};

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
    const QString files = mq::counted(summary.rewritten, QString::number(summary.rewritten), WizardDialog::tr("file"),
                                      WizardDialog::tr("files"));
    if (summary.folder.isEmpty())
        info(WizardDialog::tr("%1 rewritten.").arg(files));
    else
        info(WizardDialog::tr("%1 rewritten; their previous versions are in \"%2\".")
                 .arg(files, QDir::toNativeSeparators(summary.folder)));
    infoProblems(summary.notes);
}

QString groupCount(int n)
{
    return n == 1 ? WizardDialog::tr("1 group") : WizardDialog::tr("%1 groups").arg(n);
}

// Groups done of total, shown only when the work runs longer than half a
// second; no Cancel, since every step writes or judges whole groups.
std::unique_ptr<QProgressDialog> progressDialog(QWidget *parent, const QString &label, int total)
{
    auto p = std::make_unique<QProgressDialog>(label, QString(), 0, std::max(total, 1), parent);
    p->setWindowTitle(QObject::tr("Duplicate Sprite Manager"));
    p->setWindowModality(Qt::ApplicationModal);
    p->setCancelButton(nullptr);
    p->setMinimumDuration(WizardDialog::progressDelayMs);
    p->setValue(0);
    return p;
}

} // namespace

static void initResources()
{
    // The window icon lives in a static library; register it even when no
    // main window has done so.
    Q_INIT_RESOURCE(mothquill);
}

WizardDialog::WizardDialog(const QString &animation, const QString &filter)
    : QDialog(nullptr),
      m_checkIcon(spriteHandler::resourcesDir() + QStringLiteral("/checkicon.png")),
      m_crossIcon(spriteHandler::resourcesDir() + QStringLiteral("/xicon.png")),
      // The same marks the category list uses for enabled and disabled.
      m_completeBrush(Qt::green, Qt::Dense4Pattern),
      m_incompleteBrush(Qt::red, Qt::Dense4Pattern)
{
    initResources();
    setupUi(this);
    addControls();
    duplicatesWidget->setUniformItemSizes(true);
    {
        const QColor base = duplicatesWidget->palette().color(QPalette::Base);
        const QColor complete = textcontrast::seenBackground(m_completeBrush.color(), base);
        const QColor incomplete = textcontrast::seenBackground(m_incompleteBrush.color(), base);
        m_completeText = textcontrast::readableOn(complete);
        m_incompleteText = textcontrast::readableOn(incomplete);
        // Muted, yet still readable: a third of the way to the background.
        m_mutedText = textcontrast::mix(m_incompleteText, incomplete, 0.35);
    }
    fileactions::attach(listWidget, [](const QListWidgetItem *item) { return spriteHandler::fullPath(item->text()); });

    spriteHandler::loadDuplicates(animation);
    if (!spriteHandler::duplicatesTableLoaded)
        info(tr("The duplicates table could not be read, so no duplicate groups are shown."));
    for (const QString &line : duplicatesTableInfo(filter))
        info(line);
    infoProblems(spriteHandler::duplicatesProblems);

    duplicatesWidget->setUpdatesEnabled(false);
    duplicatesWidget->addItems(spriteHandler::duplicatesHashList);
    for (int i = 0; i < duplicatesWidget->count(); ++i)
        duplicatesWidget->item(i)->setData(kLoadedRole, i);
    duplicatesWidget->setUpdatesEnabled(true);

    // Nothing is current right after filling: both do nothing until a group is picked.
    updateFrames(duplicatesWidget->currentItem(), nullptr);
    updatePreview(listWidget->currentItem(), nullptr);
    {
        auto progress = progressDialog(::window, tr("Checking duplicate groups..."), duplicatesWidget->count());
        infoProblems(markGroups(progress.get()));
    }
    watchMembers();
}

void WizardDialog::addControls()
{
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("groupFilter"));
    m_filter->setPlaceholderText(tr("Filter groups (key or path)"));
    m_filter->setClearButtonEnabled(true);
    verticalLayout_2->addWidget(m_filter);
    m_workOnly = new QCheckBox(tr("Show only groups with work"), this);
    m_workOnly->setObjectName(QStringLiteral("workOnly"));
    m_workOnly->setToolTip(tr("Groups out of step first, then those nobody repainted"));
    verticalLayout_2->addWidget(m_workOnly);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("resultLine"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verticalLayout->addWidget(m_result);
    connect(m_filter, &QLineEdit::textChanged, this, &WizardDialog::applyFilter);
    connect(m_workOnly, &QCheckBox::toggled, this, &WizardDialog::applyFilter);

    const settledwatch::Watch watch = settledwatch::make(this, [this] { refreshFromFiles(); });
    m_watcher = watch.watcher;
    m_watchDelay = watch.delay;
}

void WizardDialog::watchMembers()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    QSet<QString> paths;
    const QStringList &keys = spriteHandler::duplicatesHashList;
    for (qsizetype k = 0; k < keys.size() && k < spriteHandler::duplicatesList.size(); ++k) {
        for (const QString &member : spriteHandler::duplicatesList[k]) {
            const QFileInfo file(spriteHandler::fullPath(member));
            // A save by rename replaces the file: its folder tells.
            if (file.isFile())
                paths.insert(file.absoluteFilePath());
            if (QFileInfo(file.absolutePath()).isDir())
                paths.insert(file.absolutePath());
        }
    }
    if (!paths.isEmpty())
        m_watcher->addPaths(paths.values());
}

void WizardDialog::refreshFromFiles()
{
    spriteHandler::forgetFingerprints();
    infoProblems(markGroups(nullptr));
    // The frame on show may be the one saved.
    updatePreview(listWidget->currentItem(), nullptr);
    watchMembers();
}

void WizardDialog::applyFilter()
{
    const QString text = m_filter->text().trimmed();
    const bool workOnly = m_workOnly->isChecked();
    QHash<QString, int> firstIndex;
    const QStringList &keys = spriteHandler::duplicatesHashList;
    for (qsizetype k = 0; k < keys.size(); ++k)
        if (!firstIndex.contains(keys[k]))
            firstIndex.insert(keys[k], int(k));
    const auto matches = [&](const QString &key) {
        if (text.isEmpty() || key.contains(text, Qt::CaseInsensitive))
            return true;
        const int index = firstIndex.value(key, -1);
        if (index < 0 || index >= spriteHandler::duplicatesList.size())
            return false;
        for (const QString &member : spriteHandler::duplicatesList[index])
            if (member.contains(text, Qt::CaseInsensitive)
                || QDir::toNativeSeparators(member).contains(text, Qt::CaseInsensitive))
                return true;
        return false;
    };

    // The order: as loaded, or by the work needed while the check is on.
    QList<QListWidgetItem *> items;
    QListWidgetItem *current = duplicatesWidget->currentItem();
    {
        const QSignalBlocker block(duplicatesWidget);
        while (duplicatesWidget->count() > 0)
            items << duplicatesWidget->takeItem(0);
        std::stable_sort(items.begin(), items.end(), [workOnly](const QListWidgetItem *a, const QListWidgetItem *b) {
            const int wa = workOnly ? a->data(kWorkRole).toInt() : 0;
            const int wb = workOnly ? b->data(kWorkRole).toInt() : 0;
            if (wa != wb)
                return wa < wb;
            return a->data(kLoadedRole).toInt() < b->data(kLoadedRole).toInt();
        });
        for (QListWidgetItem *item : std::as_const(items)) {
            duplicatesWidget->addItem(item);
            item->setHidden(!matches(item->text()) || (workOnly && item->data(kWorkRole).toInt() == Done));
        }
        if (current)
            duplicatesWidget->setCurrentItem(current);
    }
}

void WizardDialog::showResult(const QStringList &lines)
{
    m_result->setText(lines.join(QLatin1Char('\n')));
}

void WizardDialog::open(const QString &animation, const QString &filter)
{
    WizardDialog dialog(animation, filter);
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
    // Scaled at the screen's own pixels: at 200% a scaled-up pixmap would be
    // scaled again, and smoothed, by the label.
    pixmap = fittedAtDevicePixels(pixmap, preview->size(), preview->devicePixelRatioF());
    preview->setScaledContents(false);
    preview->setPixmap(pixmap);
    preview->setAlignment(Qt::AlignCenter);
}

void WizardDialog::updateCompletion()
{
    markGroups(nullptr);
}

QStringList WizardDialog::markGroups(QProgressDialog *progress)
{
    // First position of each key, found once rather than once per item.
    const QStringList &keys = spriteHandler::duplicatesHashList;
    QHash<QString, int> firstIndex;
    firstIndex.reserve(keys.size());
    for (qsizetype k = 0; k < keys.size(); ++k)
        if (!firstIndex.contains(keys[k]))
            firstIndex.insert(keys[k], int(k));

    QStringList itemKeys;
    QList<int> indexes;
    for (int i = 0; i < duplicatesWidget->count(); ++i) {
        itemKeys << duplicatesWidget->item(i)->text();
        indexes << firstIndex.value(itemKeys.back(), -1);
    }
    // No group, no file to read.
    if (itemKeys.isEmpty())
        return {};
    const int start = progress ? progress->value() : 0;
    struct Mark {
        bool complete = false;
        groupstate::Report state;
        QStringList members; // as judged
    };
    QList<Mark> marks(itemKeys.size());
    // Each group judged as sortByHash and checkCompletion would, with the
    // next groups' files read ahead on every core, on a worker.
    offthread::run([&] {
        spriteHandler::judgeGroups(indexes, itemKeys, [&](int i, bool complete) {
            // The files are read ahead now, so judging the state again costs little.
            QStringList members = spriteHandler::sortByHash(indexes[i], itemKeys[i]);
            marks[i] = {complete, groupstate::judge(members, itemKeys[i]), members};
            if (progress)
                offthread::post([progress, done = start + i + 1] { progress->setValue(done); });
            return true;
        });
    });
    QStringList layouts;
    duplicatesWidget->setUpdatesEnabled(false);
    for (int i = 0; i < int(marks.size()); ++i) {
        const Mark &mark = marks[i];
        QListWidgetItem *item = duplicatesWidget->item(i);
        if (!mark.state.layouts.isEmpty())
            layouts << groupstate::layoutsText(itemKeys[i], mark.members, mark.state);
        item->setBackground(mark.complete ? m_completeBrush : m_incompleteBrush);
        item->setIcon(mark.complete ? m_checkIcon : m_crossIcon);
        item->setToolTip(groupstate::describe(mark.state));
        item->setForeground(mark.complete                                      ? m_completeText
                            : mark.state.state == groupstate::State::Untouched ? m_mutedText
                                                                               : m_incompleteText);
        item->setData(kWorkRole, mark.complete                                      ? Done
                                 : mark.state.state == groupstate::State::Untouched ? Untouched
                                                                                    : OutOfStep);
    }
    duplicatesWidget->setUpdatesEnabled(true);
    // A group may have moved in or out of the work shown.
    if (m_filter && (m_workOnly->isChecked() || !m_filter->text().isEmpty()))
        applyFilter();
    return layouts;
}

void WizardDialog::selectMainCopy()
{
    QListWidgetItem *current = listWidget->currentItem();
    if (!current)
        return;
    const QString main = current->text();
    ResultLines result;
    const spriteHandler::CopyOutcome outcome = spriteHandler::copyMain(main);
    const QStringList problems = spriteHandler::duplicatesProblems;
    updateCompletion();
    // Nothing was replaced in a group already in step: only that is said.
    if (outcome.inStep())
        info(inStepText(main));
    else
        info(tr("Duplicates replaced with selected sprite."));
    infoRewritten(problems);
    infoProblems(outcome.widened);
    infoProblems(problems);
    showResult(result.lines);
}

// Said when Select Main Copy had nothing to write.
QString WizardDialog::inStepText(const QString &main) const
{
    // A vanilla frame over vanilla copies: untouched rather than in step.
    const QListWidgetItem *group = duplicatesWidget->currentItem();
    const int row = spriteHandler::firstRowOf(main);
    std::int64_t value = 0;
    if (group && row >= 0 && spriteHandler::fingerprintOf(row, value)
        && spriteHandler::fingerprintText(value) == group->text())
        return tr("Every copy already shows the selected sprite; no file was rewritten.");
    return tr("The group is already in step: every copy shows the selected sprite; no file was rewritten.");
}

void WizardDialog::autoreplaceAll()
{
    // The newest member of each group is found by its exact relative path.
    // Groups copied, then groups marked again: both counted in one dialog.
    ResultLines result;
    const int groups = int(spriteHandler::duplicatesList.size());
    auto progress = progressDialog(this, tr("Copying changed sprites to their duplicates..."),
                                   groups + duplicatesWidget->count());
    spriteHandler::AutoreplaceReport report;
    QStringList problems;
    QProgressDialog *bar = progress.get();
    offthread::run([&] {
        spriteHandler::autoreplaceAll([bar](int done, int) { offthread::post([bar, done] { bar->setValue(done); }); },
                                      &report);
        problems = spriteHandler::duplicatesProblems;
    });
    progress->setValue(groups);
    const QStringList layouts = markGroups(progress.get());
    progress.reset();
    info(tr("All changed sprites have been copied to their duplicates."));
    // The line above reads as if every group were copied; say which were not.
    if (report.inStep > 0)
        info(tr("%1 copied, %2 already in step.").arg(groupCount(report.copied), groupCount(report.inStep)));
    infoRewritten(problems);
    infoProblems(report.widened);
    infoProblems(problems);
    infoProblems(layouts);
    showResult(result.lines);
}

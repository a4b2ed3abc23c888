#include "mainwindow.h"

#include "bigalloc.h"
#include "dialogs.h"
#include "fileactions.h"
#include "infopane.h"
#include "offthread.h"
#include "preview.h"
#include "savestate.h"
#include "spritehandler.h"
#include "packer.h"
#include "tableinfo.h"
#include "vanilla.h"
#include "windowsettings.h"
#include "wizarddialog.h"

#include <QBrush>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>

MainWindow *window = nullptr;

namespace {

constexpr int kFrameIntervalMs = 80;
// How soon an action started during another action's file work tries again.
constexpr int kWaitForWorkMs = 50;
// Lines of loader problems shown in one warning box; the rest are counted.
constexpr qsizetype kMaxProblemLines = 12;

qsizetype lastSeparator(QStringView path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

// The animation name of a relative path, without copying it.
QStringView animationOf(QStringView path)
{
    const qsizetype last = lastSeparator(path);
    if (last < 0)
        return {};
    const QStringView head = path.left(last);
    return head.mid(lastSeparator(head) + 1);
}

// The folder holding a native path, in native form, as the Add button forms
// a base path.
QString nativeParent(const QString &nativePath)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(nativePath));
    return QDir::toNativeSeparators(QFileInfo(clean).path());
}

// Escape and the window's close button cancel as the Cancel button does:
// the dialog stays up until the atlas under way is written.
class PackProgressDialog : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    void reject() override { emit canceled(); }
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    // The icon lives in a static library; its resources must be registered.
    Q_INIT_RESOURCE(mothquill);
    setupUi(this);
    ::window = this;
    // The window must keep answering while workers pack: no huge pages, whose
    // compaction now and then held its thread for over 100 ms.
    mq::setHugePages(false);

    m_checkIcon = QIcon(spriteHandler::resourcesDir() + QStringLiteral("/checkicon.png"));
    m_crossIcon = QIcon(spriteHandler::resourcesDir() + QStringLiteral("/xicon.png"));
    // Every row is one line of text: let the long lists skip measuring each.
    listWidget_3->setUniformItemSizes(true);
    listWidget_4->setUniformItemSizes(true);
    // Hovering a frame shows its status tip without a button held.
    listWidget_4->setMouseTracking(true);
    // Whoever appends a line, it must be seen, even once a wide line has
    // brought up the horizontal scroll bar or the user scrolled away.
    keepLastLineInView(infoBox);
    listWidget->viewport()->setAcceptDrops(true);
    listWidget->viewport()->installEventFilter(this);
    spritePreview->installEventFilter(this);
    m_watcher = new QFileSystemWatcher(this);
    m_watchDelay = new QTimer(this);
    // An editor's save is several events; answer once they settle.
    m_watchDelay->setSingleShot(true);
    m_watchDelay->setInterval(250);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watchDelay, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_watchDelay, qOverload<>(&QTimer::start));
    connect(m_watchDelay, &QTimer::timeout, this, [this] {
        // The frames are the work's meanwhile; look again once it is done.
        if (offthread::busy())
            m_watchDelay->start();
        else
            refreshFrames();
    });
    setupMenus();
    fileactions::attach(listWidget_4, [this](const QListWidgetItem *item) {
        const int k = listWidget_4->row(item);
        if (k < 0 || k >= m_frameRows.size())
            return QString();
        return spriteHandler::fullPath(spriteHandler::spritePath.value(m_frameRows[k]));
    });

    recoverSavedState();
}

MainWindow::~MainWindow()
{
    if (::window == this)
        ::window = nullptr;
}

void MainWindow::appendInfo(const QString &line)
{
    infoBox->appendPlainText(line);
}

void MainWindow::appendInfoNow(const QString &line)
{
    infoBox->appendPlainText(line);
    infoBox->repaint();
}

void MainWindow::warn(const QString &title, const QString &explanation)
{
    dialogs::warning(::window, title, dialogs::boxText(title, explanation));
}

bool MainWindow::waitsForWork(const std::function<void()> &action)
{
    if (!offthread::busy())
        return false;
    QTimer::singleShot(kWaitForWorkMs, this, action);
    return true;
}

// ---- root folders, categories and saved state ----

void MainWindow::addJSON()
{
    const QString chosen = dialogs::getExistingDirectory(
        this, tr("Select a base level animations folder (e.g. \"Knight\")"), dialogs::startFolder());
    if (chosen.isEmpty())
        return;
    addChosenFolder(chosen);
}

void MainWindow::addChosenFolder(const QString &chosen)
{
    if (QFileInfo::exists(spriteHandler::metadataPath(chosen))) {
        addRootFolder(chosen);
        return;
    }
    // A dump folder picked by mistake: offer the root folders it holds.
    const QStringList roots = spriteHandler::rootFoldersIn(chosen);
    if (!roots.isEmpty()) {
        const QString text = roots.size() == 1 ? tr("This folder holds 1 root folder. Add it?")
                                               : tr("This folder holds %1 root folders. Add them all?").arg(roots.size());
        if (dialogs::question(this, tr("Add Root Folders"), text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes)
            == QMessageBox::Yes) {
            for (const QString &root : std::as_const(roots))
                addRootFolder(root);
        }
        return;
    }
    // Added as before: Load Categories names the missing metadata file.
    addRootFolder(chosen);
}

bool MainWindow::addRootFolder(const QString &chosen)
{
    // The metadata file need not exist yet; only the folders around it count.
    const QFileInfo metadata(QDir::cleanPath(spriteHandler::metadataPath(chosen)));
    const QString entryPath = QFileInfo(metadata.path()).path();
    const QString entry = QDir::toNativeSeparators(entryPath);
    const QString base = QDir::toNativeSeparators(QFileInfo(entryPath).path());

    if (!listWidget->findItems(entry, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        warn(tr("Duplicate File Selected"), tr("Please select a JSON file not already in the list"));
        return false;
    }
    if (listWidget->count() == 0) {
        spriteHandler::basepath = base;
    } else if (base != spriteHandler::basepath) {
        warn(tr("Inconsistent Base Path"),
             tr("Please make sure all of your top level sprite folders are in the same directory. (For example, "
                "the Knight and Spells Anim folders should be in the same folder)"));
        return false;
    }
    listWidget->addItem(entry);
    // Long paths are cut short in the list.
    listWidget->item(listWidget->count() - 1)->setToolTip(entry);
    updateSavedState();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    windowsettings::saveGeometry(*this);
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Folders dropped from a file manager on the root list are added as if
    // picked with Add.
    if (watched == spritePreview && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            if (const int delta = wheel->angleDelta().y())
                stepZoom(delta > 0 ? 1 : -1);
            return true;
        }
    }
    if (watched == listWidget->viewport()) {
        const auto folderUrls = [](const QMimeData *data) {
            QStringList folders;
            if (data)
                for (const QUrl &url : data->urls())
                    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
                        folders << url.toLocalFile();
            return folders;
        };
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (folderUrls(drag->mimeData()).isEmpty())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList folders = folderUrls(drop->mimeData());
            if (folders.isEmpty())
                return false;
            drop->acceptProposedAction();
            for (const QString &folder : folders)
                addChosenFolder(folder);
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::removeJSON()
{
    if (QListWidgetItem *item = listWidget->currentItem())
        delete listWidget->takeItem(listWidget->row(item));
    updateSavedState();
}

void MainWindow::loadCategories()
{
    if (waitsForWork([this] { loadCategories(); }))
        return;
    QStringList files;
    for (int i = 0; i < listWidget->count(); ++i)
        files << spriteHandler::metadataPath(listWidget->item(i)->text());

    const QStringList names = offthread::result([&] { return spriteHandler::loadSpriteInfo(files); });
    listWidget_2->clear();
    listWidget_2->addItems(names);
    updateEnabled();
    appendInfo(tr("Categories loaded."));
    showEditSummary();

    const QStringList &problems = spriteHandler::loadProblems;
    if (!problems.isEmpty()) {
        QStringList lines = problems.mid(0, kMaxProblemLines);
        if (problems.size() > kMaxProblemLines)
            lines << tr("...and %1 more.").arg(problems.size() - kMaxProblemLines);
        warn(tr("Unreadable Sprite Info"),
             tr("Some sprite information could not be used; everything else was loaded.\n%1")
                 .arg(lines.join(QLatin1Char('\n'))));
    }
}

void MainWindow::setCategoriesEnabled(bool enabled)
{
    if (!listWidget_2->currentItem())
        return;
    const QList<QListWidgetItem *> selected = listWidget_2->selectedItems();
    for (QListWidgetItem *item : selected)
        spriteHandler::categories[item->text()] = enabled;
    updateEnabled();
}

void MainWindow::enableCategory()
{
    setCategoriesEnabled(true);
}

void MainWindow::disableCategory()
{
    setCategoriesEnabled(false);
}

void MainWindow::updateEnabled()
{
    // First item of each name; a stored category with no item is left out.
    QHash<QString, QListWidgetItem *> firstItem;
    for (int i = 0; i < listWidget_2->count(); ++i) {
        QListWidgetItem *item = listWidget_2->item(i);
        if (!firstItem.contains(item->text()))
            firstItem.insert(item->text(), item);
    }
    const QBrush enabledBrush(Qt::green, Qt::Dense4Pattern);
    const QBrush disabledBrush(Qt::red, Qt::Dense4Pattern);
    const CategoryMap &categories = spriteHandler::categories;
    for (qsizetype i = 0; i < categories.size(); ++i) {
        QListWidgetItem *item = firstItem.value(categories.keyAt(i));
        if (!item)
            continue;
        const bool enabled = categories.valueAt(i);
        item->setBackground(enabled ? enabledBrush : disabledBrush);
        item->setIcon(enabled ? m_checkIcon : m_crossIcon);
    }
    updateSavedState();
}

void MainWindow::loadAnimations()
{
    showAnimations(spriteHandler::loadAnimations(QString()));
    appendInfo(tr("Animations loaded."));
}

void MainWindow::updateSavedState()
{
    if (!m_stateWritable)
        return;
    QStringList folders;
    for (int i = 0; i < listWidget->count(); ++i)
        folders << listWidget->item(i)->text();
    const QByteArray bytes =
        savestate::encode(folders, spriteHandler::categories, spriteHandler::savedOutputFolder);
    QString error;
    if (!savestate::write(bytes, &error))
        appendInfo(tr("Could not save the program's state: %1").arg(error));
}

void MainWindow::recoverSavedState()
{
    const QString folder = savestate::folder();
    const QString path = savestate::filePath();
    if (!QDir().mkpath(folder)) {
        m_stateWritable = false;
        appendInfo(tr("Could not create the folder \"%1\"; choices will not be remembered.")
                       .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!QFileInfo::exists(path)) {
        QFile created(path);
        if (!created.open(QIODevice::WriteOnly)) {
            m_stateWritable = false;
            appendInfo(tr("Could not create \"%1\" (%2); choices will not be remembered.")
                           .arg(QDir::toNativeSeparators(path), created.errorString()));
            return;
        }
    }

    QByteArray bytes;
    QString fault;
    if (!savestate::read(bytes, &fault)) {
        // Whatever is there is not ours to replace.
        m_stateWritable = false;
        appendInfo(tr("Could not read \"%1\" (it %2); choices will not be remembered.")
                       .arg(QDir::toNativeSeparators(path), fault));
        return;
    }
    if (bytes.isEmpty())
        return;

    const savestate::Decoded state = savestate::decode(bytes);
    if (!state.faults.isEmpty()) {
        // Keep the user's file for inspection rather than overwrite it.
        const QString movedTo = savestate::moveAside(path);
        if (movedTo.isEmpty()) {
            m_stateWritable = false;
            appendInfo(tr("The saved state could not be read (%1) nor moved aside; it is left as it is and "
                          "choices will not be saved this time.")
                           .arg(state.faults.join(QStringLiteral("; "))));
        } else {
            QFile fresh(path);
            if (!fresh.open(QIODevice::WriteOnly))
                appendInfo(tr("Could not create \"%1\": %2").arg(QDir::toNativeSeparators(path), fresh.errorString()));
            appendInfo(tr("The saved state could not be read (%1); it was kept as \"%2\" and what could be "
                          "read was restored.")
                           .arg(state.faults.join(QStringLiteral("; ")), QDir::toNativeSeparators(movedTo)));
        }
    }

    if (state.hasOpenFolders && !state.openFolders.isEmpty()) {
        listWidget->addItems(state.openFolders);
        for (int i = 0; i < listWidget->count(); ++i)
            listWidget->item(i)->setToolTip(listWidget->item(i)->text());
        spriteHandler::basepath = nativeParent(state.openFolders.first());
        loadCategories();
        for (const auto &[name, enabled] : state.enabledCategories)
            spriteHandler::categories[name] = enabled;
        updateEnabled();
        loadAnimations();
    }
    if (state.hasOutputFolder && !state.outputFolder.isEmpty()) {
        spriteHandler::savedOutputFolder = state.outputFolder;
        lineEdit->setText(state.outputFolder);
    }
}

void MainWindow::showEditSummary()
{
    QString fault;
    const QString record = vanilla::defaultRecordPath();
    if (!offthread::result([&] { return m_edits.refresh(record, &fault); })) {
        if (!fault.isEmpty())
            appendInfo(tr("The vanilla record \"%1\" %2; edited sprites are not marked.")
                           .arg(QDir::toNativeSeparators(record), fault));
        return;
    }
    if (!fault.isEmpty())
        appendInfo(fault);
    // Later passes read only the files whose size or time moved.
    if (m_edits.cache().size() == 0)
        appendInfoNow(tr("Comparing the sprites with the vanilla record..."));
    const QList<vanilla::CategoryCount> counts = offthread::result([this] { return m_edits.countCategories(); });
    appendInfo(m_edits.showCounts(listWidget_2, counts));
    QString error;
    if (!offthread::result([&] { return m_edits.saveCache(&error); }))
        appendInfo(tr("Could not keep the fingerprint cache for the next start: %1").arg(error));
}

// ---- animation browser and playback ----

void MainWindow::showAnimations(const QStringList &animations)
{
    // Refill both lists without a repaint per item; the table was rebuilt
    // already, so the old frame rows must go before anything reads them.
    listWidget_3->setUpdatesEnabled(false);
    listWidget_4->setUpdatesEnabled(false);
    listWidget_3->clear();
    listWidget_3->addItems(animations);
    m_edits.markAnimations(listWidget_3);
    listWidget_4->clear();
    m_frameRows.clear();
    listWidget_3->setCurrentRow(0);
    listWidget_4->setUpdatesEnabled(true);
    listWidget_3->setUpdatesEnabled(true);
}

void MainWindow::filterAnimations()
{
    showAnimations(spriteHandler::loadAnimations(animationFilter->text()));
}

void MainWindow::animationChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    // The same names loadSprites gives, plus the row each one stands for.
    const QString animation = current->text();
    const QStringList &paths = spriteHandler::spritePath;
    QStringList names;
    QList<int> rows;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (animationOf(paths[i]) == animation) {
            names << spriteHandler::spriteName(paths[i]);
            rows << int(i);
        }
    }
    listWidget_4->setUpdatesEnabled(false);
    listWidget_4->clear();
    m_frameRows = std::move(rows);
    listWidget_4->addItems(names);
    m_edits.markFrames(listWidget_4, m_frameRows, listWidget_3);
    // The status bar names the file under the pointer and, where known, its
    // state (the tooltip markFrames gave).
    for (int k = 0; k < listWidget_4->count() && k < m_frameRows.size(); ++k) {
        QListWidgetItem *item = listWidget_4->item(k);
        const QString path = spriteHandler::spritePath.value(m_frameRows[k]);
        const QString state = item->toolTip();
        item->setStatusTip(state.isEmpty() ? path : tr("%1 (%2)").arg(path, state));
    }
    listWidget_4->setCurrentRow(0);
    listWidget_4->setUpdatesEnabled(true);
    watchFrames();
}

void MainWindow::watchFrames()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    QSet<QString> paths;
    for (const int row : std::as_const(m_frameRows)) {
        const QString file = spriteHandler::fullPath(spriteHandler::spritePath.value(row));
        if (QFileInfo(file).isFile())
            paths.insert(file);
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir())
            paths.insert(folder);
    }
    if (!paths.isEmpty())
        m_watcher->addPaths(paths.values());
}

void MainWindow::refreshFrames()
{
    QListWidgetItem *animation = listWidget_3->currentItem();
    if (!animation)
        return;
    const int frame = listWidget_4->currentRow();
    animationChanged(animation, nullptr);
    if (frame > 0 && frame < listWidget_4->count())
        listWidget_4->setCurrentRow(frame);
    else if (!m_lastPreviewPath.isEmpty())
        updatePreview(m_lastPreviewPath); // the same frame, perhaps a new picture
}

void MainWindow::refresh()
{
    if (waitsForWork([this] { refresh(); }))
        return;
    if (listWidget_2->count() == 0)
        return;
    showEditSummary();
    for (int i = 0; i < listWidget_3->count(); ++i) {
        QListWidgetItem *item = listWidget_3->item(i);
        QFont font = item->font();
        font.setBold(false);
        item->setFont(font);
        item->setToolTip(QString());
    }
    m_edits.markAnimations(listWidget_3);
    refreshFrames();
}

void MainWindow::spriteChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    // Preview the row this list entry was filled from: frame names such as
    // "0.png" recur in every animation, so a name alone is ambiguous.
    const QStringList &paths = spriteHandler::spritePath;
    const int k = listWidget_4->row(current);
    if (k >= 0 && k < m_frameRows.size() && m_frameRows[k] < paths.size())
        updatePreview(paths[m_frameRows[k]]);
    else
        spritePreview->setPixmap(QPixmap());
}

void MainWindow::updatePreview(const QString &path)
{
    spritePreview->setScaledContents(false);
    spritePreview->setAlignment(Qt::AlignCenter);
    QPixmap pixmap = previewPixmap(spriteHandler::fullPath(path));
    // Nearest neighbour: a zoomed sprite shows its pixels as they are.
    if (zoomFactor() > 1 && !pixmap.isNull())
        pixmap = pixmap.scaled(pixmap.size() * zoomFactor(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    spritePreview->setPixmap(pixmap);
    m_lastPreviewPath = path;
    emit previewShown(path);
}

void MainWindow::scheduleFrame()
{
    m_chainRunning = true;
    QTimer::singleShot(kFrameIntervalMs, this, &MainWindow::frameTimer);
}

void MainWindow::playAnimation()
{
    if (listWidget_4->count() < 1 || autoplayAnimation->isChecked() || m_chainRunning)
        return;
    playAnimationButton->setEnabled(false);
    listWidget_4->setCurrentRow(0);
    scheduleFrame();
}

void MainWindow::updateAutoplay(int value)
{
    // A running chain sees Autoplay at its next wrap; a second chain would
    // step the frames twice as fast.
    if (value != Qt::Checked || listWidget_4->count() < 1 || m_chainRunning)
        return;
    playAnimationButton->setEnabled(false);
    listWidget_4->setCurrentRow(0);
    scheduleFrame();
}

void MainWindow::frameTimer()
{
    // The sprite table is the work's meanwhile: the step waits for it.
    if (offthread::busy()) {
        QTimer::singleShot(kFrameIntervalMs, this, &MainWindow::frameTimer);
        return;
    }
    m_chainRunning = false;
    ++m_playbackSteps;
    const int count = listWidget_4->count();
    if (count == 0)
        return;
    const int next = listWidget_4->currentRow() + 1;
    if (next >= count) {
        listWidget_4->setCurrentRow(0);
        if (autoplayAnimation->isChecked())
            scheduleFrame();
        else
            playAnimationButton->setEnabled(true);
        return;
    }
    listWidget_4->setCurrentRow(next);
    scheduleFrame();
}

// ---- output folder and packing ----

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

    if (scope == PackScope::EditedOnly) {
        const QString record = vanilla::defaultRecordPath();
        QString fault;
        if (!offthread::result([&] { return m_edits.refresh(record, &fault); })) {
            const QString why = tr("The vanilla record \"%1\" %2, so edited sprites cannot be told from untouched "
                                   "ones.")
                                    .arg(QDir::toNativeSeparators(record), fault.isEmpty() ? tr("does not exist") : fault);
            appendInfo(tr("Nothing packed. %1").arg(why));
            warn(tr("No Vanilla Record"),
                 tr("%1 Nothing was packed.\nRecord the untouched dump once, before anything is repainted (File, "
                    "Record Untouched Dump...).")
                     .arg(why));
            return;
        }
    }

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
    offthread::run([&] {
        spriteHandler::judgeGroups(indexes, keys, [&](int, bool complete) { return allComplete = complete; });
    });
    if (!allComplete) {
        const QString title = tr("Some duplicate sprites are not modified");
        const QString text = dialogs::boxText(
            title, tr("This means that a group of duplicates either is all vanilla, or the non-vanilla sprites do not "
                      "match. You can continue if you intentionally left duplicate sprites different / vanilla. Would "
                      "you like to continue packing?"));
        if (dialogs::question(::window, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes) {
            appendInfoNow(tr("Packing cancelled."));
            return;
        }
    }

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

    // Keeps the window painted and offers a way out; modal, so no other
    // handler runs meanwhile.
    PackProgressDialog progress(this);
    auto *bar = new QProgressBar(&progress);
    bar->setFormat(tr("%v of %m"));
    progress.setBar(bar);
    progress.setWindowTitle(tr("Pack!"));
    progress.setLabelText(tr("Packing atlases..."));
    progress.setCancelButtonText(tr("Cancel"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, total);
    // Cancel keeps the dialog up and says at once that the atlas under way
    // is still written; QProgressDialog's own cancel would hide it.
    std::atomic<bool> cancelling{false};
    disconnect(&progress, &QProgressDialog::canceled, nullptr, nullptr);
    connect(&progress, &QProgressDialog::canceled, &progress, [&] {
        if (cancelling)
            return;
        cancelling = true;
        progress.setLabelText(tr("Cancelling after the atlas being written..."));
        if (auto *button = progress.findChild<QPushButton *>())
            button->setEnabled(false);
    });
    if (total > 0) {
        progress.show();
        progress.setValue(0);
    }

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
            if (!cancelling && withSprites.contains(category))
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
    const QEventLoop::ProcessEventsFlags events =
        total > 0 ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    options.cancelRequested = [&] {
        // Everything reported so far is shown, and a Cancel pressed by then
        // counts, before the next category starts.
        offthread::call([events] { QCoreApplication::processEvents(events); });
        return cancelling.load();
    };
    const mq::PackReport report = offthread::result([&] { return mq::packAtlases(options); }, events);
    const bool written = !report.writeFailed;
    progress.hide();
    for (const QString &note : report.notes)
        appendInfo(note);
    showProblems();
    if (narrowed) {
        spriteHandler::categories = chosen;
        filterAnimations();
    }

    if (written && report.cancelled) {
        appendInfo(tr("Packing cancelled: %1 of %2 atlases written.").arg(atlases).arg(total));
    } else if (!written) {
        warn(tr("Error Writing Files"), tr("Please make sure none of the output files are currently open"));
        appendInfo(tr("Packing failed: file in use."));
    } else if (!problems.isEmpty()) {
        appendInfo(tr("Done packing, with problems."));
        QStringList lines = problems.mid(0, kMaxProblemLines);
        if (problems.size() > kMaxProblemLines)
            lines << tr("...and %1 more.").arg(problems.size() - kMaxProblemLines);
        warn(tr("Atlases Incomplete"),
             tr("Some atlases were skipped or have transparent holes where a sprite could not be read; every other "
                "atlas was written whole.\n%1")
                 .arg(lines.join(QLatin1Char('\n'))));
    } else {
        appendInfo(tr("Done packing."));
    }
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

// ---- Duplicate Sprite Manager ----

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

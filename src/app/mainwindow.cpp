// The window's construction and wiring, the root folders, categories and
// saved state, and the helpers the actions in the other files share.

#include "mainwindow.h"

#include "bigalloc.h"
#include "counted.h"
#include "dialogs.h"
#include "fileactions.h"
#include "infopane.h"
#include "offthread.h"
#include "playbackcontrols.h"
#include "savestate.h"
#include "settledwatch.h"
#include "spritehandler.h"
#include "textcontrast.h"
#include "vanilla.h"
#include "windowsettings.h"

#include <QBrush>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLabel>
#include <QTimer>

using namespace mq;

// Set by the constructor and cleared by the destructor, so code outside the class has to allow for
// null before and after the window's life.
MainWindow *window = nullptr;

namespace {

// How soon an action started during another action's file work tries again.
constexpr int kWaitForWorkMs = 50;
// Lines of problems shown in one warning box; the rest are counted.
constexpr qsizetype kMaxProblemLines = 12;

// The folder holding a native path, in native form, as the Add button forms
// a base path.
QString nativeParent(const QString &nativePath)
{
    // Cleaning drops a trailing slash, which would otherwise count as an empty file name:
    // "/dumps/Knight/" has to give "/dumps", not "/dumps/Knight".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(nativePath));
    return QDir::toNativeSeparators(QFileInfo(clean).path());
}

// What Load Categories read: "12 categories and 5,782 sprites from 3 root
// folders", counting only the root folders whose metadata could be used.
QString loadedText(int categories)
{
    const int roots = int(spriteHandler::dataArray.size());
    qint64 sprites = 0;
    for (const SpriteInfoDocument &document : std::as_const(spriteHandler::dataArray))
        sprites += document.size();
    return MainWindow::tr("%1 and %2 from %3.")
        .arg(mq::counted(categories, vanilla::groupedNumber(categories), MainWindow::tr("category"),
                         MainWindow::tr("categories")),
             mq::counted(sprites, vanilla::groupedNumber(sprites), MainWindow::tr("sprite"), MainWindow::tr("sprites")),
             mq::counted(roots, vanilla::groupedNumber(roots), MainWindow::tr("root folder"),
                         MainWindow::tr("root folders")));
}

} // namespace

// The order matters: setupUi creates the widgets that the rest configures, and the saved state is
// restored last because that already runs the ordinary loading code.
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
    // An item view receives drops on its viewport, not on the list widget itself, so both the
    // acceptance and the filter belong there.
    listWidget->viewport()->setAcceptDrops(true);
    listWidget->viewport()->installEventFilter(this);
    spritePreview->installEventFilter(this);
    listWidget_4->installEventFilter(this); // Space held shows the untouched frame
    const settledwatch::Watch watch = settledwatch::make(this, [this] { refreshFrames(); });
    m_watcher = watch.watcher;
    m_watchDelay = watch.delay;
    m_playback = new PlaybackControls(listWidget_4, autoplayAnimation, verticalLayout_4, horizontalLayout_8, statusbar,
                                      this);
    // Redraws whatever was shown last; until a first picture has been shown the path is empty and
    // there is nothing to redraw.
    connect(m_playback, &PlaybackControls::redrawPreview, this, [this] {
        if (!m_lastPreviewPath.isEmpty())
            updatePreview(m_lastPreviewPath);
    });
    setupMenus();
    m_zoomLabel = new QLabel(statusbar);
    statusbar->addPermanentWidget(m_zoomLabel);
    setZoom(1);
    rememberBackupsBefore();
    fileactions::attach(
        listWidget_4,
        [this](const QListWidgetItem *item) {
            // Item k of the frame list stands for table row m_frameRows[k]. The bounds check
            // covers an item with no matching row; the empty path then makes the file actions do
            // nothing.
            const int k = listWidget_4->row(item);
            if (k < 0 || k >= m_frameRows.size())
                return QString();
            return spriteHandler::fullPath(spriteHandler::spritePath.value(m_frameRows[k]));
        },
        [this](QMenu &menu, const QString &path) { addUntouchedEntries(menu, path); });

    // Can run loadCategories and loadAnimations, so the icons, the watcher, the playback controls
    // and the zoom label must exist by now.
    recoverSavedState();
}

MainWindow::~MainWindow()
{
    // Another window built later would have taken over the pointer; destroying the older one must
    // not clear it.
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
    // repaint draws at once, whereas the append alone waits for the event loop, so the line is
    // visible before the work that follows begins.
    infoBox->repaint();
}

void MainWindow::warn(const QString &title, const QString &explanation)
{
    dialogs::warning(::window, title, dialogs::boxText(title, explanation));
}

QString MainWindow::problemLines(const QStringList &problems) const
{
    // With 15 problems the box shows 12 lines and "...and 3 more."; with exactly 12 there is no
    // closing count.
    QStringList lines = problems.mid(0, kMaxProblemLines);
    if (problems.size() > kMaxProblemLines)
        lines << tr("...and %1 more.").arg(problems.size() - kMaxProblemLines);
    return lines.join(QLatin1Char('\n'));
}

// Guard for the top of an action that does file work. True means the action has been queued to run
// again shortly and the caller must return at once. The retry meets the same guard, so it keeps
// waiting until the worker is free; with this as the timer's context, a closed and destroyed
// window drops it.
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

// A folder with a metadata file is added directly. One that merely contains root folders leads to
// a question, and declining adds nothing. Anything else is added as it is.
void MainWindow::addChosenFolder(const QString &chosen)
{
    if (QFileInfo::exists(spriteHandler::metadataPath(chosen))) {
        addRootFolder(chosen);
        return;
    }
    // A dump folder picked by mistake: offer the root folders it holds.
    const QStringList roots = spriteHandler::rootFoldersIn(chosen);
    if (!roots.isEmpty()) {
        const QString text = roots.size() == 1
                                 ? tr("This folder holds 1 root folder. Add it?")
                                 : tr("This folder holds %1 root folders. Add them all?").arg(roots.size());
        if (dialogs::question(this, tr("Add Root Folders"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes) {
            // Each root passes the checks of addRootFolder by itself, so one that is refused does
            // not stop the rest.
            for (const QString &root : std::as_const(roots))
                addRootFolder(root);
        }
        return;
    }
    // Added as before: Load Categories names the missing metadata file.
    addRootFolder(chosen);
}

// The route for folders handed over at start or by a second start. Unlike addChosenFolder it asks
// no question: the roots found in a dump folder are all tried, and those already listed are
// skipped without a warning.
void MainWindow::openFolders(const QStringList &folders)
{
    // The list is captured by value because the retry runs after the caller's reference may have
    // gone.
    if (waitsForWork([this, folders] { openFolders(folders); }))
        return;
    if (folders.isEmpty())
        return;
    // Compares in the cleaned, native form in which addRootFolder stores an entry; another
    // spelling would slip through and bring up the duplicate warning.
    const auto listed = [this](const QString &root) {
        const QString entry = QDir::toNativeSeparators(QDir::cleanPath(root));
        return !listWidget->findItems(entry, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty();
    };
    for (const QString &folder : folders) {
        const QStringList roots = QFileInfo::exists(spriteHandler::metadataPath(folder))
                                      ? QStringList{folder}
                                      : spriteHandler::rootFoldersIn(folder);
        // A folder already listed is no mistake here: the user opened it again.
        for (const QString &root : roots.isEmpty() ? QStringList{folder} : roots)
            if (!listed(root))
                addRootFolder(root);
    }
    // Runs even when nothing new was added, so opening a listed folder again reads its metadata
    // afresh.
    loadCategories();
}

// Adds one root folder, or warns and returns false. The list, the recent folders and the saved
// state change only after both checks have passed.
bool MainWindow::addRootFolder(const QString &chosen)
{
    // The metadata file need not exist yet; only the folders around it count.
    const QFileInfo metadata(QDir::cleanPath(spriteHandler::metadataPath(chosen)));
    // Goes up two levels from the metadata file to the root folder, and the base is one level
    // above that. A metadata file two levels down in /dumps/Knight gives the entry /dumps/Knight
    // and the base /dumps, however the chosen path was written.
    const QString entryPath = QFileInfo(metadata.path()).path();
    const QString entry = QDir::toNativeSeparators(entryPath);
    const QString base = QDir::toNativeSeparators(QFileInfo(entryPath).path());

    if (!listWidget->findItems(entry, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        warn(tr("Duplicate File Selected"), tr("Please select a JSON file not already in the list"));
        return false;
    }
    // The first entry sets the base path that later ones must share. Once the list has been
    // emptied, the next folder added sets it anew.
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
    windowsettings::addRecentFolder(spriteHandler::basepath);
    updateSavedState();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    windowsettings::saveGeometry(*this);
    QMainWindow::closeEvent(event);
}

// One filter serves the root list's viewport, the preview and the frame list. True swallows the
// event, false lets the widget handle it, and untouchedKey gets the first look whatever object is
// watched.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (untouchedKey(watched, event))
        return true;
    // Folders dropped from a file manager on the root list are added as if
    // picked with Add.
    if (watched == spritePreview && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Only the wheel with Ctrl is taken for zooming; without it the event falls through to
        // normal handling.
        if (wheel->modifiers() & Qt::ControlModifier) {
            // Just the sign counts, so a delta of 120 and one of 15 both move a single step. A
            // purely sideways turn has a delta of 0 and is swallowed without zooming.
            if (const int delta = wheel->angleDelta().y())
                stepZoom(delta > 0 ? 1 : -1);
            return true;
        }
    }
    if (watched == listWidget->viewport()) {
        // Keeps only local paths that are existing folders. A drag of one folder and two files is
        // therefore accepted for the folder, and a drag of files alone yields an empty list and is
        // left to the widget.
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
            // QDragEnterEvent derives from QDragMoveEvent, so one cast fits both. Moves are
            // accepted here as well, since the list's own handling could otherwise refuse the drag
            // after it entered.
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
        default: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Takes the folder off the list only: the base path and the loaded categories stay as they are
// until something else changes them.
void MainWindow::removeJSON()
{
    // takeItem passes ownership of the item to the caller, hence the delete.
    if (QListWidgetItem *item = listWidget->currentItem())
        delete listWidget->takeItem(listWidget->row(item));
    updateSavedState();
}

// Reads the metadata of the listed folders on a worker, then refills the category list, colours it
// and compares the sprites with the vanilla record. Problem files do not stop the load; they are
// gathered and named at the end.
void MainWindow::loadCategories()
{
    if (waitsForWork([this] { loadCategories(); }))
        return;
    // The paths are collected before the worker starts, because widgets may only be touched on the
    // GUI thread.
    QStringList files;
    for (int i = 0; i < listWidget->count(); ++i)
        files << spriteHandler::metadataPath(listWidget->item(i)->text());

    const QStringList names = offthread::result([&] { return spriteHandler::loadSpriteInfo(files); });
    // Cleared only after the load has finished, so the former names stay on show while the worker
    // reads.
    listWidget_2->clear();
    listWidget_2->addItems(names);
    // Must follow addItems, as it colours the items it finds in the list.
    updateEnabled();
    appendInfo(tr("Categories loaded."));
    appendInfo(loadedText(int(names.size())));
    showEditSummary();
    watchSavesForPacking();

    // The warning comes last, so the list behind the box already shows what could be loaded.
    const QStringList &problems = spriteHandler::loadProblems;
    if (!problems.isEmpty()) {
        warn(tr("Unreadable Sprite Info"),
             tr("Some sprite information could not be used; everything else was loaded.\n%1")
                 .arg(problemLines(problems)));
    }
}

// Flags are stored by name, so items with the same text share one flag. Without a current item
// nothing changes and no state is written.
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

// Brings the colours and icons of the category list in line with the stored flags, then saves the
// state, so code that changes flags calls this and need not save by itself.
void MainWindow::updateEnabled()
{
    // First item of each name; a stored category with no item is left out.
    QHash<QString, QListWidgetItem *> firstItem;
    for (int i = 0; i < listWidget_2->count(); ++i) {
        QListWidgetItem *item = listWidget_2->item(i);
        // insert replaces an existing entry, so without this test the last item of a repeated name
        // would be marked instead of the first.
        if (!firstItem.contains(item->text()))
            firstItem.insert(item->text(), item);
    }
    const QBrush enabledBrush(Qt::green, Qt::Dense4Pattern);
    const QBrush disabledBrush(Qt::red, Qt::Dense4Pattern);
    // The text chosen for each mark over the list's base, so it reads in a
    // dark palette too.
    const QColor base = listWidget_2->palette().color(QPalette::Base);
    // The dense pattern lets the list's base show through, so the text colour is chosen against
    // the blend of the two rather than against pure green or red.
    const QColor enabledText = textcontrast::readableOn(textcontrast::seenBackground(enabledBrush.color(), base));
    const QColor disabledText = textcontrast::readableOn(textcontrast::seenBackground(disabledBrush.color(), base));
    const CategoryMap &categories = spriteHandler::categories;
    for (qsizetype i = 0; i < categories.size(); ++i) {
        // value gives a null pointer for a name that is not in the list.
        QListWidgetItem *item = firstItem.value(categories.keyAt(i));
        if (!item)
            continue;
        const bool enabled = categories.valueAt(i);
        item->setBackground(enabled ? enabledBrush : disabledBrush);
        item->setForeground(enabled ? enabledText : disabledText);
        item->setIcon(enabled ? m_checkIcon : m_crossIcon);
    }
    updateSavedState();
}

void MainWindow::loadAnimations()
{
    showAnimations(spriteHandler::loadAnimations(QString()));
    appendInfo(tr("Animations loaded."));
}

// Writes the whole state anew from the root list, the category flags and the output folder. A
// failed write only adds a line to the pane and leaves saving switched on, so the next change
// tries again.
void MainWindow::updateSavedState()
{
    // Cleared by recoverSavedState when the stored file could not be created, read or moved aside;
    // writing then could destroy what the user has there.
    if (!m_stateWritable)
        return;
    QStringList folders;
    for (int i = 0; i < listWidget->count(); ++i)
        folders << listWidget->item(i)->text();
    const QByteArray bytes = savestate::encode(folders, spriteHandler::categories, spriteHandler::savedOutputFolder);
    QString error;
    if (!savestate::write(bytes, &error))
        appendInfo(tr("Could not save the program's state: %1").arg(error));
}

// Prepares the state folder and file, reads the file and restores what it can. Trouble with the
// folder or the file switches saving off for this run, while a file with faulty content is moved
// aside and its readable parts are still used.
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
    // Creating the empty file on a first start shows at once whether choices can be kept, rather
    // than at the first change.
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
    // An empty file, such as the one just created, has nothing to restore, but saving stays
    // switched on.
    if (bytes.isEmpty())
        return;

    const savestate::Decoded state = savestate::decode(bytes);
    if (!state.faults.isEmpty()) {
        // Keep the user's file for inspection rather than overwrite it.
        const QString movedTo = savestate::moveAside(path);
        // If the faulty file cannot be moved it still sits at the path, so saving is switched off
        // to preserve it. Once it has been moved, a fresh file takes its place and saving goes on.
        // Both branches continue with the restoring below.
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
        // The entries go in directly, without the checks and the saving of addRootFolder, so the
        // tooltips have to be set here too.
        listWidget->addItems(state.openFolders);
        for (int i = 0; i < listWidget->count(); ++i)
            listWidget->item(i)->setToolTip(listWidget->item(i)->text());
        // The first folder is enough, because addRootFolder admits only folders that share one
        // base: /dumps/Knight gives /dumps.
        spriteHandler::basepath = nativeParent(state.openFolders.first());
        loadCategories();
        // The stored flags go on after loadCategories has filled the list, and updateEnabled runs
        // a second time to show them. A stored name that no longer has an item still enters the
        // map but colours nothing.
        for (const auto &[name, enabled] : state.enabledCategories)
            spriteHandler::categories[name] = enabled;
        updateEnabled();
        loadAnimations();
    }
    // Independent of the root folders: a state that holds only an output folder restores that
    // alone.
    if (state.hasOutputFolder && !state.outputFolder.isEmpty()) {
        spriteHandler::savedOutputFolder = state.outputFolder;
        lineEdit->setText(state.outputFolder);
    }
}

// Alternates between worker and GUI thread: the record is read, the sprites are counted and the
// cache is saved on the worker, while the pane and the tooltips are updated in between.
void MainWindow::showEditSummary()
{
    QString fault;
    const QString record = vanilla::defaultRecordPath();
    // False with an empty fault means there is simply no record, which passes without a word; only
    // a record that exists but cannot be used is reported.
    if (!offthread::result([&] { return m_edits.refresh(record, &fault); })) {
        if (!fault.isEmpty())
            appendInfo(tr("The vanilla record \"%1\" %2; edited sprites are not marked.")
                           .arg(QDir::toNativeSeparators(record), fault));
        return;
    }
    // A usable record can come with a remark as well; it is shown and the comparison goes on.
    if (!fault.isEmpty())
        appendInfo(fault);
    // Later passes read only the files whose size or time moved.
    if (m_edits.cache().size() == 0)
        appendInfoNow(tr("Comparing the sprites with the vanilla record..."));
    // Counting touches no widgets and may run on the worker; showCounts sets tooltips and must
    // stay on the GUI thread.
    const QList<vanilla::CategoryCount> counts = offthread::result([this] { return m_edits.countCategories(); });
    appendInfo(m_edits.showCounts(listWidget_2, counts));
    QString error;
    // Comes after the counts are on show, so a cache that cannot be written costs time at the next
    // start but no result now.
    if (!offthread::result([&] { return m_edits.saveCache(&error); }))
        appendInfo(tr("Could not keep the fingerprint cache for the next start: %1").arg(error));
}

// The window's menu bar: every button's action with mnemonics and shortcuts,
// the preview's zoom, the preferences, the way out to the desktop (output
// folder), the user guide and about.

#include "mainwindow.h"

#include "desktop.h"
#include "dialogs.h"
#include "helpwindow.h"
#include "mqversion.h"
#include "playbackcontrols.h"
#include "preferencesdialog.h"
#include "spritehandler.h"
#include "windowsettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

// Must stay in ascending order, because stepZoom finds its place here by binary search. The first
// entry is also where zooming out stops.
constexpr std::array<int, 8> kZoomSteps{1, 2, 3, 4, 6, 8, 12, 16};

} // namespace

int MainWindow::zoomFactor() const
{
    return m_zoom;
}

// Only the sign of steps counts: any positive value moves up one entry of kZoomSteps, any negative
// value moves down one, and zero does nothing.
void MainWindow::stepZoom(int steps)
{
    // The next step from the factor shown, which Fit may have put between steps.
    int next = m_zoom;
    if (steps > 0) {
        // Finds the first step strictly above the current factor, so 4 gives 6 and an in-between 5
        // also gives 6. At 16 or beyond there is none, and the factor is kept: a fitted 20 must
        // not drop to 16 on zooming in.
        const auto it = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), m_zoom);
        next = it == kZoomSteps.end() ? m_zoom : *it;
    } else if (steps < 0) {
        // Finds the first step not below the current factor; the entry before it is the next
        // smaller one. Both 6 and an in-between 5 land on 6 and go to 4, while 20 reaches the end
        // and goes to 16. At 1 there is no entry before, so the front is used instead of stepping
        // outside the array.
        const auto it = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), m_zoom);
        next = it == kZoomSteps.begin() ? kZoomSteps.front() : *(it - 1);
    }
    // At either end of the range the factor is unchanged and setZoom is not called.
    if (next != m_zoom)
        setZoom(next);
}

// Needs m_playback to exist already, since its actions are added to the View menu here. Handlers
// that depend on current state, such as the output folder or the fitting zoom, read it when
// triggered, not while the menus are built.
void MainWindow::setupMenus()
{
    // Every button's action is here too; the standard keys where the desktop
    // has one, a key of our own for the common rest.
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *add = file->addAction(tr("&Add Root Folder..."), this, &MainWindow::addJSON);
    add->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_O)});
    file->addAction(tr("&Remove Root Folder"), this, &MainWindow::removeJSON);
    QAction *load = file->addAction(tr("&Load Categories"), this, &MainWindow::loadCategories);
    load->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QMenu *recent = file->addMenu(tr("Open Rece&nt"));
    recent->setObjectName(QStringLiteral("openRecent"));
    // Captures the menu pointer by value, because the copy held by the connection below outlives
    // this function. Clearing first keeps entries from piling up over repeated openings.
    const auto fillRecent = [this, recent] {
        recent->clear();
        const QStringList folders = windowsettings::recentFolders();
        for (const QString &folder : folders) {
            QString label = folder;
            // A single ampersand in a menu label marks a mnemonic, so a folder named A&B needs
            // A&&B to show correctly. Only the label is changed; the handler keeps the real path.
            label.replace(QLatin1Char('&'), QStringLiteral("&&"));
            recent->addAction(label, this, [this, folder] {
                // The folder can vanish between filling the menu and the click, so it is checked
                // again here.
                if (!QFileInfo(folder).isDir()) {
                    appendInfo(tr("The folder %1 is no longer there.").arg(folder));
                    return;
                }
                openFolders({QDir::fromNativeSeparators(folder)});
            });
        }
        if (folders.isEmpty())
            recent->addAction(tr("No Recent Folders"))->setEnabled(false);
    };
    fillRecent();
    // Refilled at each opening, so folders used since the last one appear without anything else
    // having to update the menu.
    connect(recent, &QMenu::aboutToShow, this, fillRecent);
    file->addSeparator();
    file->addAction(tr("Record &Untouched Dump..."), this, &MainWindow::recordUntouchedDump);
    file->addAction(tr("&Select Output Folder..."), this, &MainWindow::chooseOutFolder);
    file->addAction(tr("Open Output &Folder"), this, [this] {
        const QString folder = lineEdit->text();
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            warn(tr("Invalid Output Path"), tr("Please select a valid directory to output packed sprites into"));
            return;
        }
        // An empty string from desktop::open means success; otherwise it is the message to show.
        if (const QString failure = desktop::open(folder); !failure.isEmpty())
            appendInfo(failure);
    });
    file->addAction(tr("&Export Animation..."), this, &MainWindow::exportAnimation);
    file->addSeparator();
    file->addAction(tr("&Backups..."), this, &MainWindow::showBackups);
    file->addSeparator();
    // Goes through close, so closeEvent runs as it does when the window is closed by its frame.
    QAction *quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    QAction *undo = edit->addAction(tr("&Undo Last Change"), this, &MainWindow::undoLastChange);
    undo->setShortcuts(QKeySequence::Undo);
    edit->addSeparator();
    QAction *preferences = edit->addAction(tr("&Preferences..."), this, [this] {
        PreferencesDialog dialog(this);
        dialog.exec();
    });
    preferences->setShortcuts(QKeySequence::Preferences);
    // On macOS this role lets Qt move the entry to the application menu, whatever its translated
    // text.
    preferences->setMenuRole(QAction::PreferencesRole);

    QMenu *sprites = menuBar()->addMenu(tr("&Sprites"));
    QAction *enable = sprites->addAction(tr("&Enable"), this, &MainWindow::enableCategory);
    enable->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    QAction *disable = sprites->addAction(tr("&Disable"), this, &MainWindow::disableCategory);
    disable->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    QAction *animations = sprites->addAction(tr("Load &Animations"), this, &MainWindow::loadAnimations);
    animations->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    sprites->addSeparator();
    sprites->addAction(tr("View Animation Duplicate &Groups"), this, &MainWindow::animationDuplicates);
    QAction *allGroups = sprites->addAction(tr("View All Duplicate Gr&oups"), this, &MainWindow::duplicateWizard);
    allGroups->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));

    QMenu *view = menuBar()->addMenu(tr("&View"));
    QAction *refreshAction = view->addAction(tr("&Refresh"), this, &MainWindow::refresh);
    refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    view->addSeparator();
    QAction *zoomIn = view->addAction(tr("Zoom &In"), this, [this] { stepZoom(1); });
    // Plus shares a key with the equals sign on many keyboards, so Ctrl with that key zooms in
    // without Shift.
    zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    QAction *zoomOut = view->addAction(tr("Zoom &Out"), this, [this] { stepZoom(-1); });
    zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    QAction *actual = view->addAction(tr("&Actual Size"), this, [this] { setZoom(1); });
    actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    view->addAction(tr("&Fit"), this, [this] { setZoom(fitZoom()); });
    m_compareAction = view->addAction(tr("&Compare"));
    m_compareAction->setObjectName(QStringLiteral("compareUntouched"));
    m_compareAction->setCheckable(true);
    connect(m_compareAction, &QAction::toggled, this, &MainWindow::setCompare);
    view->setToolTipsVisible(true); // a disabled Compare says why
    connect(view, &QMenu::aboutToShow, this, &MainWindow::updateUntouchedActions);
    // Sets the state once now, since aboutToShow only comes when the menu is opened. It has to
    // follow the assignment of m_compareAction.
    updateUntouchedActions();
    view->addSeparator();
    QAction *play = view->addAction(tr("&Play Animation"), this, &MainWindow::playAnimation);
    play->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
    m_playback->addActions(view);

    QMenu *pack = menuBar()->addMenu(tr("&Pack"));
    QAction *packAll = pack->addAction(tr("&Pack!"), this, &MainWindow::packSprites);
    packAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    pack->addAction(tr("Pack &Edited Only"), this, &MainWindow::packEditedOnly);
    pack->addAction(tr("&Repack Everything"), this, &MainWindow::repackEverything);
    pack->addSeparator();
    QAction *smallest = pack->addAction(tr("&Smallest Files (slower)"));
    smallest->setCheckable(true);
    // Set before the connection is made, so restoring the saved choice does not write it back.
    smallest->setChecked(windowsettings::smallestFiles());
    connect(smallest, &QAction::toggled, this, [](bool on) { windowsettings::setSmallestFiles(on); });
    QAction *onSave = pack->addAction(tr("Pack on Sa&ve"));
    onSave->setObjectName(QStringLiteral("packOnSaveAction"));
    onSave->setCheckable(true);
    // Again ticked before connecting: building the menu does not itself call setPackOnSave, only a
    // later toggle does.
    onSave->setChecked(windowsettings::packOnSave());
    connect(onSave, &QAction::toggled, this, &MainWindow::setPackOnSave);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    QAction *guideAction = help->addAction(tr("&User Guide"), this, [this] {
        const QString guide = HelpWindow::guidePath(spriteHandler::resourcesDir(),
                                                    QCoreApplication::applicationDirPath());
        if (guide.isEmpty()) {
            warn(tr("User Guide"), tr("The user guide (guide.md) was not found beside the program."));
            return;
        }
        HelpWindow::showGuide(this, guide);
    });
    // Leaves the shortcut list empty where the platform defines no help key, which is what the
    // check below tests.
    guideAction->setShortcuts(QKeySequence::HelpContents);
    // Some desktops have no standard help key; F1 is everyone's.
    if (guideAction->shortcuts().isEmpty())
        guideAction->setShortcut(QKeySequence(Qt::Key_F1));
    help->addAction(tr("&About Mothquill Creator"), this, [this] {
        // Both values go into one arg call, so a percent sign in the first could not be taken for
        // a placeholder. qVersion reports the Qt library running, not the one built against.
        const QString text = tr("Mothquill Creator %1\n\nBrowse, keep in step and pack the sprites of a game dump.\n\n"
                                "Licence: MIT\nQt %2")
                                 .arg(QStringLiteral(MQ_VERSION), QString::fromLatin1(qVersion()));
        dialogs::about(this, tr("About Mothquill Creator"), text);
    });
}

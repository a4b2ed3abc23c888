// The window's menu bar: the buttons' actions with shortcuts, the preview's
// zoom, and the ways out to the desktop (output folder, user guide, about).

#include "mainwindow.h"

#include "desktop.h"
#include "dialogs.h"
#include "mqversion.h"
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

constexpr std::array<int, 8> kZoomSteps{1, 2, 3, 4, 6, 8, 12, 16};

// The README beside the resources (build tree, portable folder) or where an
// install puts the documentation.
QString userGuidePath()
{
    const QString resources = spriteHandler::resourcesDir();
    const QStringList candidates{
        resources + QStringLiteral("/README.md"),
        QDir::cleanPath(resources + QStringLiteral("/../doc/mothquill-creator/README.md")),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/mothquill-creator/README.md")),
    };
    for (const QString &path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return QString();
}

} // namespace

int MainWindow::zoomFactor() const
{
    return m_zoom;
}

void MainWindow::stepZoom(int steps)
{
    // The next step from the factor shown, which Fit may have put between steps.
    int next = m_zoom;
    if (steps > 0) {
        const auto it = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), m_zoom);
        next = it == kZoomSteps.end() ? m_zoom : *it;
    } else if (steps < 0) {
        const auto it = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), m_zoom);
        next = it == kZoomSteps.begin() ? kZoomSteps.front() : *(it - 1);
    }
    if (next != m_zoom)
        setZoom(next);
}

void MainWindow::setupMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *add = file->addAction(tr("Add Root Folder..."), this, &MainWindow::addJSON);
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addAction(tr("Record Untouched Dump..."), this, &MainWindow::recordUntouchedDump);
    file->addAction(tr("Open Output Folder"), this, [this] {
        const QString folder = lineEdit->text();
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            warn(tr("Invalid Output Path"), tr("Please select a valid directory to output packed sprites into"));
            return;
        }
        desktop::openUrl(QUrl::fromLocalFile(folder));
    });
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *view = menuBar()->addMenu(tr("&View"));
    QAction *refreshAction = view->addAction(tr("Refresh"), this, &MainWindow::refresh);
    refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    view->addSeparator();
    QAction *zoomIn = view->addAction(tr("Zoom In"), this, [this] { stepZoom(1); });
    zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    QAction *zoomOut = view->addAction(tr("Zoom Out"), this, [this] { stepZoom(-1); });
    zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    QAction *actual = view->addAction(tr("Actual Size"), this, [this] { setZoom(1); });
    actual->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    view->addAction(tr("Fit"), this, [this] { setZoom(fitZoom()); });

    QMenu *pack = menuBar()->addMenu(tr("&Pack"));
    pack->addAction(tr("Pack!"), this, &MainWindow::packSprites);
    pack->addAction(tr("Pack Edited Only"), this, &MainWindow::packEditedOnly);
    pack->addAction(tr("Repack Everything"), this, &MainWindow::repackEverything);
    pack->addSeparator();
    QAction *smallest = pack->addAction(tr("Smallest Files (slower)"));
    smallest->setCheckable(true);
    smallest->setChecked(windowsettings::smallestFiles());
    connect(smallest, &QAction::toggled, this, [](bool on) { windowsettings::setSmallestFiles(on); });

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("User Guide"), this, [this] {
        const QString guide = userGuidePath();
        if (guide.isEmpty()) {
            warn(tr("User Guide"), tr("The user guide (README.md) was not found beside the program."));
            return;
        }
        desktop::openUrl(QUrl::fromLocalFile(guide));
    });
    help->addAction(tr("About Mothquill Creator"), this, [this] {
        const QString text = tr("Mothquill Creator %1\n\nBrowse, keep in step and pack the sprites of a game dump.\n\n"
                                "Licence: MIT\nQt %2")
                                 .arg(QStringLiteral(MQ_VERSION), QString::fromLatin1(qVersion()));
        dialogs::about(this, tr("About Mothquill Creator"), text);
    });
}

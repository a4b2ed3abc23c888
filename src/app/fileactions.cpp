/*
 * Turns a right-click or double-click on a list item into a desktop or clipboard action, asking
 * pathOf for the file at the moment of the click; an empty path ends either handler without
 * effect.
 */
#include "fileactions.h"

#include "desktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QUrl>

namespace fileactions {

namespace {

void realPopup(QMenu &menu, const QPoint &globalPos)
{
    menu.exec(globalPos);
}

// A free function has no tr() of its own, so these texts are looked up in the MainWindow
// translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

PopupHook popup = realPopup;

void restoreDefault()
{
    popup = realPopup;
}

void attach(QListWidget *list, PathOf pathOf)
{
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QListWidget::customContextMenuRequested, list, [list, pathOf](const QPoint &pos) {
        const QListWidgetItem *item = list->itemAt(pos);
        const QString path = item ? pathOf(item) : QString();
        if (path.isEmpty())
            return;
        QMenu menu(list);
        // Each action holds its own copy of the path, so it does not depend on the item still
        // existing.
        menu.addAction(tr("Open in Image Editor"), list, [path] { desktop::openUrl(QUrl::fromLocalFile(path)); });
        // The file's folder; selecting the file itself is not portable.
        menu.addAction(tr("Show in Folder"), list,
                       [path] { desktop::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); });
        menu.addAction(tr("Copy Path"), list,
                       [path] { QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(path)); });
        // The menu lives on this stack frame, so a hook must finish with it before returning. The
        // position is in viewport coordinates, hence the mapping through the viewport.
        popup(menu, list->viewport()->mapToGlobal(pos));
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [pathOf](const QListWidgetItem *item) {
        const QString path = pathOf(item);
        if (!path.isEmpty())
            desktop::openUrl(QUrl::fromLocalFile(path));
    });
}

} // namespace fileactions

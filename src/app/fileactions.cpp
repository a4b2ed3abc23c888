/*
 * Lets a list widget open, reveal or copy the files its items stand for, while the caller supplies
 * the mapping from item to path. Context menu, double-click and Enter each ask for the path when
 * they are triggered, so a list refilled later still resolves to its current files, and an empty
 * path ends the action quietly. Failures come back as text and go to the main window's Info pane.
 */
#include "fileactions.h"

#include "desktop.h"
#include "mainwindow.h"
#include "windowsettings.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QShortcut>
#include <QUrl>

namespace fileactions {

namespace {

// exec returns only once the menu has closed, which lets attach keep the menu on its stack.
void realPopup(QMenu &menu, const QPoint &globalPos)
{
    menu.exec(globalPos);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// An empty text means success; with no main window a failure is dropped.
void report(const QString &failure)
{
    if (!failure.isEmpty() && ::window)
        ::window->infoBox->appendPlainText(failure);
}

} // namespace

void openInEditor(const QString &path)
{
    report(desktop::openInEditor(path, windowsettings::editorCommand()));
}

PopupHook popup = realPopup;

void restoreDefault()
{
    popup = realPopup;
}

void attach(QListWidget *list, PathOf pathOf, MoreEntries more)
{
    // Without this policy the list does not emit the signal connected below.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QListWidget::customContextMenuRequested, list, [list, pathOf, more](const QPoint &pos) {
        const QListWidgetItem *item = list->itemAt(pos);
        const QString path = item ? pathOf(item) : QString();
        if (path.isEmpty())
            return;
        QMenu menu(list);
        menu.addAction(tr("Open in Image Editor"), list, [path] { openInEditor(path); });
        // The file's folder; selecting the file itself is not portable.
        menu.addAction(tr("Show in Folder"), list, [path] { report(desktop::open(QFileInfo(path).absolutePath())); });
        menu.addAction(tr("Copy Path"), list,
                       [path] { QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(path)); });
        if (more)
            more(menu, path);
        popup(menu, list->viewport()->mapToGlobal(pos));
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [pathOf](const QListWidgetItem *item) {
        const QString path = pathOf(item);
        if (!path.isEmpty())
            openInEditor(path);
    });
    // Enter on the selected file, as a double-click.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *enter = new QShortcut(QKeySequence(key), list);
        // Limits the key to the list having the focus, so Enter in other widgets keeps its
        // meaning.
        enter->setContext(Qt::WidgetShortcut);
        QObject::connect(enter, &QShortcut::activated, list, [list, pathOf] {
            const QListWidgetItem *item = list->currentItem();
            const QString path = item ? pathOf(item) : QString();
            if (!path.isEmpty())
                openInEditor(path);
        });
    }
}

} // namespace fileactions

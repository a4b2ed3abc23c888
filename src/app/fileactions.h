#pragma once
// What a list of sprite files offers on each file: a context menu with
// "Open in Image Editor", "Show in Folder" and "Copy Path", and opening the
// file in the image editor on double-click or Enter. An open that fails says
// why in the Info pane.

#include <QMenu>
#include <QPoint>
#include <QString>

#include <functional>

class QListWidget;
class QListWidgetItem;

namespace fileactions {

// Opens the file in the image editor the user set (the desktop's default
// program when none), a failure written to the Info pane.
void openInEditor(const QString &path);

// The file an item stands for, as a full path; "" for none.
using PathOf = std::function<QString(const QListWidgetItem *item)>;
// What a list adds to a file's menu after those entries.
using MoreEntries = std::function<void(QMenu &menu, const QString &path)>;
void attach(QListWidget *list, PathOf pathOf, MoreEntries more = {});

// Shows the menu at a global position; a hook so tests can pick an entry.
using PopupHook = std::function<void(QMenu &menu, const QPoint &globalPos)>;
extern PopupHook popup;
void restoreDefault();

} // namespace fileactions

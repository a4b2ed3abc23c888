#pragma once
// Watching files an editor saves: an editor's save is several events (a
// write, a rename, a folder change), so they are answered once, after they
// have settled, and never while work off the window's thread still owns the
// files (it looks again once that work is done).

#include <functional>

class QFileSystemWatcher;
class QObject;
class QTimer;

namespace settledwatch {

struct Watch {
    QFileSystemWatcher *watcher = nullptr; // add the paths to watch here
    QTimer *delay = nullptr;               // started by every change
};

// Both are children of owner; settled runs on its thread.
Watch make(QObject *owner, const std::function<void()> &settled);

} // namespace settledwatch

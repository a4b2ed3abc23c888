/*
 * Keeps a table from what the system reports to the folder as the caller spelled it, and calls the
 * caller's function with that spelling. On Linux a socket notifier wakes readEvents from the event
 * loop, which drains the inotify queue and looks up each watch descriptor. Elsewhere Qt's watcher
 * signals the change and the table is keyed by cleaned path. In both, add fills the table, clear
 * empties it and count gives its size.
 */
#include "folderwatch.h"

#include <QDir>
#include <QHash>
#include <QObject>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>
#else
#include <QFileSystemWatcher>
#endif

namespace mq {

#ifdef Q_OS_LINUX

struct FolderWatch::Impl {
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QHash<int, QString> folders; // by watch descriptor
    std::function<void(const QString &)> changed;

    void readEvents()
    {
        // Room for 64 events with the longest names; inotify refuses a read whose buffer cannot
        // hold the next event.
        alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        QStringList seen;
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            // The descriptor is non-blocking, so an empty queue ends the loop with an error
            // instead of stalling the event loop.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
                // Events still queued for a watch that clear has removed find no entry and are
                // dropped.
                const auto it = folders.constFind(event->wd);
                if (it != folders.cend() && !seen.contains(*it))
                    seen << *it;
                // The kernel has ended this watch, for instance because the folder was deleted, so
                // its descriptor means nothing any more.
                if (event->mask & IN_IGNORED)
                    folders.remove(event->wd);
                // Events vary in length: the name follows the header, and len includes its
                // padding.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        // Called after the reads: changed may add or clear watches.
        for (const QString &folder : std::as_const(seen))
            changed(folder);
    }
};

FolderWatch::FolderWatch(std::function<void(const QString &)> changed) : d(std::make_unique<Impl>())
{
    d->changed = std::move(changed);
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd >= 0) {
        d->notifier = new QSocketNotifier(d->fd, QSocketNotifier::Read);
        Impl *impl = d.get();
        QObject::connect(d->notifier, &QSocketNotifier::activated, d->notifier, [impl] { impl->readEvents(); });
    }
}

FolderWatch::~FolderWatch()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    delete d->notifier;
    if (d->fd >= 0)
        close(d->fd);
}

QStringList FolderWatch::add(const QStringList &folders)
{
    QStringList refused;
    for (const QString &folder : folders) {
        // A folder added twice gets the same descriptor back, so it counts once, under the later
        // spelling. Without an inotify descriptor every folder is refused.
        const int wd = d->fd < 0 ? -1
                                 : inotify_add_watch(d->fd, QFile::encodeName(folder).constData(),
                                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR);
        if (wd < 0)
            refused << folder;
        else
            d->folders.insert(wd, folder);
    }
    return refused;
}

void FolderWatch::clear()
{
    for (auto it = d->folders.cbegin(); it != d->folders.cend(); ++it)
        inotify_rm_watch(d->fd, it.key());
    d->folders.clear();
}

int FolderWatch::count() const
{
    return int(d->folders.size());
}

#else

struct FolderWatch::Impl {
    QFileSystemWatcher *watcher = nullptr;
    // The watcher reports folders in its own spelling; the caller gets its own.
    QHash<QString, QString> asAdded;
};

FolderWatch::FolderWatch(std::function<void(const QString &)> changed) : d(std::make_unique<Impl>())
{
    d->watcher = new QFileSystemWatcher;
    Impl *impl = d.get();
    QObject::connect(d->watcher, &QFileSystemWatcher::directoryChanged, d->watcher,
                     [impl, changed = std::move(changed)](const QString &path) {
                         changed(impl->asAdded.value(QDir::cleanPath(path), path));
                     });
}

FolderWatch::~FolderWatch()
{
    delete d->watcher;
}

QStringList FolderWatch::add(const QStringList &folders)
{
    QStringList refused;
    for (const QString &folder : folders) {
        if (d->watcher->addPath(folder))
            d->asAdded.insert(QDir::cleanPath(folder), folder);
        else
            refused << folder;
    }
    return refused;
}

void FolderWatch::clear()
{
    // Qt warns when asked to remove an empty list.
    if (!d->watcher->directories().isEmpty())
        d->watcher->removePaths(d->watcher->directories());
    d->asAdded.clear();
}

int FolderWatch::count() const
{
    return int(d->asAdded.size());
}

#endif

} // namespace mq

/*
 * Turns a burst of file and folder change signals into one call of settled, by restarting a 250 ms
 * single-shot timer on each signal.
 */
#include "settledwatch.h"

#include "offthread.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace settledwatch {

Watch make(QObject *owner, const std::function<void()> &settled)
{
    Watch w;
    w.watcher = new QFileSystemWatcher(owner);
    w.delay = new QTimer(owner);
    w.delay->setSingleShot(true);
    w.delay->setInterval(250);
    QObject::connect(w.watcher, &QFileSystemWatcher::directoryChanged, w.delay, qOverload<>(&QTimer::start));
    QObject::connect(w.watcher, &QFileSystemWatcher::fileChanged, w.delay, qOverload<>(&QTimer::start));
    QTimer *delay = w.delay;
    // While other work runs, the timer is armed again, so the call is put off, not lost.
    QObject::connect(delay, &QTimer::timeout, owner, [delay, settled] {
        if (offthread::busy())
            delay->start();
        else
            settled();
    });
    return w;
}

} // namespace settledwatch

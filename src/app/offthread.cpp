#include "offthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace offthread {

std::function<void()> workerStarted;

namespace {
int g_running = 0; // runs waiting on the GUI thread, nested ones included
} // namespace

bool busy()
{
    return g_running > 0;
}

void run(const std::function<void()> &work, QEventLoop::ProcessEventsFlags flags)
{
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    ++g_running;
    const auto done = qScopeGuard([] { --g_running; });
    std::thread worker([&] {
        try {
            if (workerStarted)
                workerStarted();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        // Wakes the waiting thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    // Not a QEventLoop::exec(): quitting the application ends every event
    // loop at once, and the work must still be waited for, and served.
    // The worker's wake-up may never arrive (seen on Windows after a failed
    // pack: the wait lasted until some unrelated timer fired); the tick
    // bounds the wait.
    QTimer tick;
    tick.start(100);
    while (!finished)
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    worker.join();
    // What the work posted last runs before its caller goes on.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    if (failure)
        std::rethrow_exception(failure);
}

void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void call(const std::function<void()> &fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

} // namespace offthread

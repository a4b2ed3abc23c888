/*
 * Turns the first interrupt into a flag that can be polled from other threads and a callback that
 * runs later from an event loop; a second interrupt ends the process. The handler reaches its
 * target through file-level state, since the system passes it nothing of ours. So the constructor
 * fills that state before it installs the handler, and the destructor removes the handler before
 * it clears the state. The flag stays set after the callback has run, until another watch is
 * constructed.
 */
#include "interrupt.h"

#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace mq {

namespace {

std::atomic<bool> s_requested{false};

} // namespace

bool InterruptWatch::requested()
{
    return s_requested.load();
}

#ifdef Q_OS_WIN

namespace {

QObject *s_target = nullptr;
std::function<void()> *s_interrupted = nullptr;

BOOL WINAPI consoleHandler(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: break;
    default: return FALSE;
    }
    if (s_requested.exchange(true))
        return FALSE; // the second: the system's own handler ends the process
    // This runs on a thread of the console's; the answer belongs to the
    // thread that installed the watch.
    QMetaObject::invokeMethod(
        s_target, [] { (*s_interrupted)(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

struct InterruptWatch::Impl {
    QObject target;
    std::function<void()> interrupted;
};

InterruptWatch::InterruptWatch(std::function<void()> interrupted) : d(std::make_unique<Impl>())
{
    d->interrupted = std::move(interrupted);
    s_requested = false;
    s_target = &d->target;
    s_interrupted = &d->interrupted;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    s_target = nullptr;
    s_interrupted = nullptr;
}

#else

namespace {

int s_wakeFd = -1;

extern "C" void onInterrupt(int signal)
{
    if (s_requested.exchange(true)) {
        // The signal is blocked while its own handler runs, so the raised one is delivered, with
        // the default action, once this returns.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    // write may change errno, which the interrupted code may be just about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(s_wakeFd, &byte, 1);
    errno = saved;
}

} // namespace

struct InterruptWatch::Impl {
    int fds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
};

InterruptWatch::InterruptWatch(std::function<void()> interrupted) : d(std::make_unique<Impl>())
{
    s_requested = false;
    if (pipe(d->fds) == 0) {
        for (const int fd : d->fds) {
            // Non-blocking, so that the drain loop below ends once the pipe is empty and the
            // handler's write cannot hang on a full one.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        s_wakeFd = d->fds[1];
        d->notifier = new QSocketNotifier(d->fds[0], QSocketNotifier::Read);
        const int readFd = d->fds[0];
        QObject::connect(d->notifier, &QSocketNotifier::activated, d->notifier,
                         [readFd, interrupted = std::move(interrupted)] {
                             char buf[16];
                             // A byte left unread would make the notifier fire again.
                             while (read(readFd, buf, sizeof buf) > 0) {
                             }
                             interrupted();
                         });
    }
    // Without a pipe the flag alone still stops a pack under way.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &d->oldInt);
    sigaction(SIGTERM, &action, &d->oldTerm);
}

InterruptWatch::~InterruptWatch()
{
    sigaction(SIGINT, &d->oldInt, nullptr);
    sigaction(SIGTERM, &d->oldTerm, nullptr);
    s_wakeFd = -1;
    // The notifier must go before the descriptor it watches is closed.
    delete d->notifier;
    for (const int fd : d->fds)
        if (fd >= 0)
            close(fd);
}

#endif

} // namespace mq

#pragma once
// File work runs on a worker thread while the window keeps answering: the
// GUI thread waits in a local event loop that paints and runs timers but
// holds user input back until the work is done. To the caller the work is
// still one synchronous call.

#include <QEventLoop>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace offthread {

// Runs work on a worker thread and returns once it has ended. Meanwhile the
// calling thread processes its events with flags: by default everything but
// user input, which is delivered afterwards. A work whose progress dialog
// has a Cancel button passes QEventLoop::AllEvents and relies on the dialog
// being modal. An exception thrown by work is rethrown here.
void run(const std::function<void()> &work, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents);

// run() for a work with a result.
template <typename Work>
auto result(Work &&work, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
{
    std::optional<std::invoke_result_t<Work &>> out;
    run([&] { out.emplace(work()); }, flags);
    return std::move(*out);
}

// True while run() waits on the GUI thread. The sprite model belongs to the
// work then: timers that read it wait, and actions started by them run once
// the work has ended.
bool busy();

// From the work: runs fn on the GUI thread, after everything posted before
// it and before run() returns. post() goes on at once; call() waits until fn
// has run.
void post(std::function<void()> fn);
void call(const std::function<void()> &fn);

// Test seam: runs on the worker before each work.
extern std::function<void()> workerStarted;

} // namespace offthread

#pragma once
// Ctrl+C for a command that runs until told to stop. The handler itself
// only sets a flag and wakes the event loop (a byte down a pipe on POSIX;
// on Windows the console's handler thread posts to it), so the program stops
// at a point of its own choosing: after the atlas being written, never
// halfway through a file. Ctrl+C, SIGTERM, and on Windows Ctrl+Break and the
// console's close button count. A second Ctrl+C while the first is still
// being answered ends the process at once, as Ctrl+C usually does; atomic
// writes leave no torn file even then.

#include <functional>
#include <memory>

namespace mq {

class InterruptWatch {
public:
    // Installs the handlers; interrupted runs on this thread, from its event
    // loop, once per interrupt. One at a time.
    explicit InterruptWatch(std::function<void()> interrupted);
    // Puts the handlers that were there back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    // True once an interrupt came; safe on any thread, e.g. from a pack's
    // cancel check while the event loop is not running.
    static bool requested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace mq

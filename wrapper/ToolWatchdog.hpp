#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/types.h>

namespace Network_tools {

// The watchdog: a child of this process that kills the process groups of the native tools
// still listed once this process has gone, however it went (SIGKILL, a crash, an exit that left
// its tools running). Each change comes as one int on a stream socket: a group listed (the
// group's number) or unlisted (its negative). This process holds the only other end
// (close-on-exec, so no tool inherits it): end of input means that it has gone.
//
// It costs no program start and no copy of this process's memory: it is cloned into this
// process's address space (as a thread would be, but as a process of its own, which a SIGKILL
// of this process does not take along) and runs on a stack of its own. Sharing the memory of a
// process that may run several threads, it touches nothing but its stack and makes system calls
// directly: no C library call, which could take a lock or write the errno of the thread that
// started it (a thread that may have ended since). Hence no stack guard and no sanitizer checks
// either, which read per-thread data; ToolWatchdog.cpp holds that code and nothing else that
// runs in the watchdog. It lives in a process group of its own, so that a signal to this
// process's group (a SIGKILL of the whole group included) does not take it along; it ignores
// the terminal's signals, which only this process is to act on, runs none of this process's
// handlers, and holds no descriptor but its end of the socket: a caller that waits for the end
// of a stream it gave this process sees it when this process ends.
//
// No change may be lost while it lives: a lost unlisting would have it kill, at the end, a
// group whose number may by then belong to a process that is not ours. A change waits for room
// on the socket, briefly (not at all once the process is ending, see hurry); a watchdog that
// takes none within that time (stopped, or starved on a loaded machine) is retired: killed before
// it can act on its list, this process running on without one, as when it cannot start. Closing
// the socket instead would have it kill every group it holds.
class tool_watchdog {
public:
    // How long a change waits for room before the watchdog is retired.
    static constexpr std::chrono::milliseconds default_patience{1000};

    constexpr tool_watchdog() = default;
    tool_watchdog(const tool_watchdog&) = delete;
    tool_watchdog& operator=(const tool_watchdog&) = delete;

    // Starts the watchdog once per process; a process that cannot start it (or on a machine
    // type without its direct system calls) runs without one.
    void start();

    // Tells one change ('+' listed, '-' unlisted). Async-signal-safe, never raises SIGPIPE, and
    // waits at most the patience (then retires the watchdog), and not at all once hurried.
    void tell(char change, pid_t group) noexcept;

    // The process is ending, its tools stopped by the caller: from now on a change that finds no
    // room retires the watchdog at once instead of waiting, and so do the changes waiting now
    // (their waits end). Async-signal-safe: the stop of a signal handler must not wait for a
    // watchdog that has fallen behind, nor for the threads whose changes wait for it.
    void hurry() noexcept;

    // Test seams: the watchdog's process id (0 when none runs), this process's end of its
    // channel (-1 when none), how many changes wait for room on it now, and a patience other
    // than the default.
    pid_t pid() const noexcept { return pid_.load(std::memory_order_acquire); }
    int channel() const noexcept { return fd_.load(std::memory_order_acquire); }
    int waiting() const noexcept { return waiting_.load(); }
    void set_patience(std::chrono::milliseconds patience) noexcept { patience_ms_.store(patience.count()); }

private:
    void retire() noexcept;

    std::once_flag started_;
    std::atomic<int> fd_{-1};
    std::atomic<pid_t> pid_{0};
    std::atomic<long long> patience_ms_{default_patience.count()};
    std::atomic<int> waiting_{0};
    std::atomic<bool> hurried_{false};
};

// The watchdog of this process.
extern tool_watchdog watchdog;

}  // namespace Network_tools

#pragma once

// What every room of the probing tool that touches the system stands on: the clocks, the
// failure that ends a run, an owned descriptor and the wait for its events. It knows nothing
// of probes, packets or sockets of a kind.

#include <chrono>
#include <cstddef>
#include <stdexcept>

#include <poll.h>

namespace hvprobe {

using Clock = std::chrono::steady_clock;

// Milliseconds of the real-time clock: the clock of the kernel's receive time stamps.
double realtime_ms();

// A failure that ends the run: the message goes to standard error, the status is 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Waits with poll, at most `ms` milliseconds, for the events `fds` ask for; returns how many
// of them have events, 0 when none came in time or a signal ended the wait. A wait that fails
// otherwise is made again at once, a few times, each for the whole `ms`. A run that cannot
// wait for its answers cannot take them: a failure that every try meets (a policy refuses the
// call) ends it with a ToolError naming the call.
int wait_for(pollfd* fds, std::size_t count, int ms);

}  // namespace hvprobe

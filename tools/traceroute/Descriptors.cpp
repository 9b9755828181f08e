#include "traceroute/Descriptors.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "traceroute/Calls.hpp"
#include "traceroute/Texts.hpp"

namespace hvprobe {

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

double realtime_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int wait_for(pollfd* fds, std::size_t count, int ms) {
    // A wait that fails (the kernel short of memory for it, for a moment) is made again at once,
    // for the whole time: a failure comes back without waiting, and a wait that passes waits as
    // it would have, so that waits failing now and then never turn into a busy loop. Only a
    // failure that every try meets is a refusal.
    const int ready = tried_again(
        tries_of_a_call, [&] { return ::poll(fds, static_cast<nfds_t>(count), ms); },
        [](int error) { return !interrupted(error); });
    if (ready >= 0) {
        return ready;
    }
    if (errno != EINTR) {
        throw ToolError(std::string(texts::poll_prefix) + std::strerror(errno));
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
    }
    return 0;
}

}  // namespace hvprobe

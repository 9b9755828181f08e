#pragma once

// How the probing tool makes a system call that may fail for a moment: again at once, a few
// times in a row, so that only a failure every try meets is taken for one that stays.

#include <cerrno>
#include <sys/socket.h>

namespace hvprobe {

// Makes a call again while it fails (returns less than 0) with an error `again` takes for
// one that may pass, `tries` calls in all at the most: a failure that every try meets stays.
template <typename Call, typename Again>
auto tried_again(int tries, Call call, Again again) {
    auto result = call();
    while (result < 0 && again(errno) && --tries > 0) {
        result = call();
    }
    return result;
}

// The calls a failure must meet in a row before it is taken for one that stays: a signal
// does not interrupt a call that often, nor does the kernel run short of memory for it.
inline constexpr int tries_of_a_call = 4;

inline bool interrupted(int error) { return error == EINTR; }

// A call that fails so may pass when made again at once: a signal came, or the kernel was short
// of memory or buffers for it.
inline bool for_a_moment(int error) { return interrupted(error) || error == ENOBUFS || error == ENOMEM; }

// Sets an int option; whether the kernel took it.
inline bool set_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace hvprobe

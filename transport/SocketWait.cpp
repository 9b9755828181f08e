/*
 * Wraps poll() and getsockopt(SO_ERROR) for a single descriptor and measures elapsed time on the
 * steady clock; Deadline combines these so each wait gets only the milliseconds still left.
 */
#include "transport/SocketWait.hpp"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

namespace Transport::SocketWait {

int PollFor(int descriptor, short events, long milliseconds) {
    pollfd entry{descriptor, events, 0};
    return ::poll(&entry, 1, static_cast<int>(milliseconds));
}

bool ReadPendingError(int descriptor, int& error) {
    // Zeroed first so a failed query leaves no stale value in error.
    error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
}

long ElapsedMilliseconds(std::chrono::steady_clock::time_point start) {
    auto const elapsed = std::chrono::steady_clock::now() - start;
    // Integer division truncates, so 2.9 ms elapsed counts as 2.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);
}

int Deadline::Wait(int descriptor, short events) const {
    // A negative time would make poll() wait without end.
    return PollFor(descriptor, events, std::max(Left(), 0L));
}

}  // namespace Transport::SocketWait

#pragma once

#include <chrono>

namespace Transport::SocketWait {

// poll() on one descriptor for the given events, up to `milliseconds`; the raw result.
int PollFor(int descriptor, short events, long milliseconds);

// The socket's pending error (SO_ERROR) into `error`; false when the query itself failed
// (errno tells why).
bool ReadPendingError(int descriptor, int& error);

// Whole milliseconds since `start` on the monotonic clock, truncated.
long ElapsedMilliseconds(std::chrono::steady_clock::time_point start);

}  // namespace Transport::SocketWait

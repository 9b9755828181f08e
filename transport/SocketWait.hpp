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

// The time one operation may take, counted on the monotonic clock from its start. Every wait
// of the operation gets what is left of it at the moment it begins, the first wait too: work
// done before a wait (data read without waiting, a TLS step) is not given again, so the
// operation ends at its deadline however its time was spent.
class Deadline {
public:
    Deadline(long budget, std::chrono::steady_clock::time_point start) : budget_(budget), start_(start) {}

    // The whole time, in milliseconds.
    long Budget() const { return budget_; }
    // The whole milliseconds left; 0 or less once the time is used up.
    long Left() const { return budget_ - ElapsedMilliseconds(start_); }
    // poll() on one descriptor for the events, up to what is left; once nothing is left it
    // only looks whether the descriptor is ready. The raw result.
    int Wait(int descriptor, short events) const;

private:
    long budget_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace Transport::SocketWait

#pragma once

#include <signal.h>

namespace Transport {

// Keeps SIGPIPE from ending the process while the TLS library writes to a socket whose peer
// has reset the connection: the signal is blocked for the calling thread during the call,
// and one raised meanwhile is taken off the thread's pending set before it is unblocked, so
// the failed write is reported as an error instead. The process's signal dispositions stay
// untouched.
class SigpipeGuard {
public:
    SigpipeGuard() noexcept;
    ~SigpipeGuard();
    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;

private:
    sigset_t previousMask_;
    bool wasPending_ = false;
};

}  // namespace Transport

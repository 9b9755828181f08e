/*
 * Blocks SIGPIPE for the calling thread on construction, saving the old mask, and on destruction
 * consumes one SIGPIPE raised meanwhile before restoring that mask.
 */
#include "transport/SigpipeGuard.hpp"

#include <pthread.h>

namespace Transport {

namespace {

sigset_t PipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool IsPipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() noexcept {
    // A SIGPIPE that was already waiting is not ours to swallow.
    wasPending_ = IsPipePending();
    sigset_t const pipe = PipeOnly();
    pthread_sigmask(SIG_BLOCK, &pipe, &previousMask_);
}

SigpipeGuard::~SigpipeGuard() {
    if (!wasPending_ && IsPipePending()) {
        sigset_t const pipe = PipeOnly();
        timespec const noWait{0, 0};
        // A zero timeout takes the pending signal without blocking, so it is gone before the mask
        // is restored.
        sigtimedwait(&pipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

}  // namespace Transport

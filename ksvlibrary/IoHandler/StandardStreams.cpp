#include "ksvlibrary/IoHandler/StandardStreams.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace KsvLibrary::IoHandler {

namespace {

bool IsOpen(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF;
}

// The lowest free descriptor is handed out first, so while the lower standard descriptors
// are open a new pipe's read end lands on the closed one that follows them.
void ReserveLowestFree() {
    int ends[2];
    if (::pipe(ends) != 0) {
        return;
    }
    ::close(ends[1]);
}

// Standard error takes writes and drops them; the lowest free descriptor is 2 here.
void FillStandardError() {
    if (::open("/dev/null", O_WRONLY) < 0) {
        ReserveLowestFree();
    }
}

}  // namespace

void GuardStandardStreams() noexcept {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (IsOpen(descriptor)) {
            continue;
        }
        if (descriptor == STDERR_FILENO) {
            FillStandardError();
        } else {
            ReserveLowestFree();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace KsvLibrary::IoHandler

#include "ksvlibrary/IoHandler/StandardStreams.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a child that started with some standard descriptors closed finds after the guard; one
// bit for each thing that went wrong, 0 when all is well.
int CheckInChild(std::vector<int> const& closed) {
    for (int descriptor : closed) {
        ::close(descriptor);
    }
    KsvLibrary::IoHandler::GuardStandardStreams();
    int faults = 0;
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket <= STDERR_FILENO) {
        faults |= 1;  // a socket took a standard descriptor
    }
    for (int descriptor : closed) {
        if (descriptor == STDIN_FILENO) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) != 0) {
                faults |= 2;  // standard input should end without data
            }
        } else if (descriptor == STDERR_FILENO) {
            if (::write(descriptor, "x", 1) != 1) {
                faults |= 16;  // standard error should take a log line and drop it
            }
        } else if (::write(descriptor, "x", 1) != -1 || errno != EBADF) {
            faults |= 4;  // the document's write should fail as on a closed descriptor
        }
    }
    int ends[2];
    if (::pipe(ends) == 0) {
        ::close(ends[0]);
        if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) {
            faults |= 8;  // a pipe without reader should report EPIPE, not raise SIGPIPE
        }
    }
    return faults;
}

TEST(KsvStandardStreams, ClosedDescriptorsAreReservedAndBrokenPipesReported) {
    for (std::vector<int> const& closed : {std::vector<int>{}, {STDOUT_FILENO}, {STDERR_FILENO},
                                          {STDOUT_FILENO, STDERR_FILENO},
                                          {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(CheckInChild(closed));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "with " << closed.size() << " descriptors closed";
    }
}

}  // namespace

#include "ChildProcess.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ksvtest {

namespace {

void WriteAll(int fd, std::string const& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;  // the child has gone (EPIPE); what it read is what counts
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string TestProgram(std::string const& name) {
    return std::string(HV_TEST_BIN_DIR) + "/" + name;
}

ChildResult RunChild(ChildOptions const& options) {
    std::signal(SIGPIPE, SIG_IGN);
    int out[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (options.feeds && ::pipe2(in, O_CLOEXEC) != 0)) {
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int input = options.feeds ? in[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(out[1], 1);
        std::vector<char*> argv;
        for (auto const& arg : options.argv) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (options.feeds) {
        ::close(in[0]);
    }

    auto const deadline = std::chrono::steady_clock::now() + options.limit;
    if (options.feeds) {
        for (auto const& feed : *options.feeds) {
            std::this_thread::sleep_for(feed.delay);
            WriteAll(in[1], feed.text);
        }
        if (options.closeStdinAfterFeeds) {
            ::close(in[1]);
            in[1] = -1;
        }
    }

    ChildResult result;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (in[1] >= 0) {
        ::close(in[1]);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace ksvtest

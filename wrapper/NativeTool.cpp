#include "wrapper/NativeTool.hpp"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Network_tools {

pipe_registry pipes;

bool pipe_registry::add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : pids_) {
        if (slot.load(std::memory_order_relaxed) == 0) {
            slot.store(pid, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void pipe_registry::remove(pid_t pid) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : pids_) {
        if (slot.load(std::memory_order_relaxed) == pid) {
            slot.store(0, std::memory_order_release);
            return;
        }
    }
}

std::size_t pipe_registry::size() const noexcept {
    std::size_t count = 0;
    for (const auto& slot : pids_) {
        if (slot.load(std::memory_order_acquire) != 0) {
            ++count;
        }
    }
    return count;
}

void pipe_registry::stop_all() noexcept {
    int saved_errno = errno;
    for (auto& slot : pids_) {
        pid_t pid = slot.exchange(0, std::memory_order_acq_rel);
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait is short.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    errno = saved_errno;
}

child_pipe::child_pipe(pid_t pid, int fd, pipe_registry* registry) : pid_(pid), fd_(fd), registry_(registry) {}

child_pipe::~child_pipe() {
    if (!waited_) {
        // Abandoned before its end: stop the command rather than wait for it.
        ::kill(-pid_, SIGKILL);
        close_and_wait();
    }
}

void child_pipe::unlist() noexcept {
    if (registry_ != nullptr) {
        registry_->remove(pid_);
        registry_ = nullptr;
    }
}

std::string child_pipe::read_all() {
    std::string text;
    read_all_until(std::chrono::steady_clock::time_point::max(), text);
    return text;
}

bool child_pipe::read_all_until(std::chrono::steady_clock::time_point deadline, std::string& text) {
    char buffer[1024];
    const bool unbounded = deadline == std::chrono::steady_clock::time_point::max();
    while (fd_ >= 0) {
        int wait_ms = -1;
        if (!unbounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return false;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 60000));
        }
        pollfd ready{fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int child_pipe::close_and_wait() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int status = -1;
    if (!waited_) {
        waited_ = true;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r != pid_) {
            status = -1;
        }
        unlist();
    }
    return status;
}

namespace {

// Blocks the signals whose handlers stop the listed children while a child is started
// and listed, so that no child can escape the list.
class signal_block {
public:
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGABRT);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signal_block() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;

private:
    sigset_t old_;
};

struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

}  // namespace

pipe_handle launch_bash_command(const std::string& command, pipe_registry& registry) {
    int ends[2];
    // Close-on-exec on both ends: a tool started at the same time by another thread
    // must not inherit this pipe, or the reader would never see its end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    spawn_setup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, ends[1], STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGABRT);
    sigaddset(&defaults, SIGSEGV);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    pipe_handle handle;
    {
        signal_block block;
        int rc = ::posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, const_cast<char* const*>(argv),
                               environ);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            return nullptr;
        }
        if (!registry.add(pid)) {
            handle = std::make_unique<child_pipe>(pid, ends[0], nullptr);
            return nullptr;  // the handle's destructor stops the unlisted command
        }
        handle = std::make_unique<child_pipe>(pid, ends[0], &registry);
    }
    return handle;
}

std::string parse_bash_command_output(pipe_handle handle, int& status) {
    if (!handle) {
        return std::string();
    }
    std::string text = handle->read_all();
    int wait_status = handle->close_and_wait();
    status = (wait_status >> 8) & 0xff;
    return text;
}

std::string parse_bash_command_output_until(pipe_handle handle, int& status,
                                            std::chrono::steady_clock::time_point deadline, bool& stopped) {
    stopped = false;
    if (!handle) {
        return std::string();
    }
    std::string text;
    if (!handle->read_all_until(deadline, text)) {
        stopped = true;
        handle.reset();  // kills the process group and reaps the command
        return text;
    }
    int wait_status = handle->close_and_wait();
    status = (wait_status >> 8) & 0xff;
    return text;
}

}  // namespace Network_tools

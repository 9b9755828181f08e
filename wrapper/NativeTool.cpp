#include "wrapper/NativeTool.hpp"
#include "wrapper/ToolWatchdog.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

extern char** environ;

namespace Network_tools {

pipe_registry pipes;

tool_output_overflow::tool_output_overflow(std::size_t limit)
    : exception("Native tool output over the limit of " + std::to_string(limit) + " bytes", 0, "") {}

tool_output_overflow::~tool_output_overflow() = default;

namespace {

// The signals that a native tool gets at their default action, whatever this process
// inherited or set: all of them (SIGKILL and SIGSTOP cannot be changed and are left out).
const sigset_t& every_signal() {
    static const sigset_t set = [] {
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        return all;
    }();
    return set;
}

// What every process started here gets: a process group of its own, no signal blocked and
// every signal at its default action, so that nothing this process ignores, blocks or handles
// reaches it. Every call of the set-up is checked: a set-up that is not whole (a file action
// that found no memory) starts nothing, or a tool would write where its output must not go.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;  // the first call that failed, 0 when the set-up is whole
    bool actions_made = false;
    bool attributes_made = false;
    spawn_setup() {
        actions_made = take(posix_spawn_file_actions_init(&actions));
        attributes_made = take(posix_spawnattr_init(&attributes));
        if (!actions_made || !attributes_made) {
            return;
        }
        sigset_t none;
        sigemptyset(&none);
        take(posix_spawnattr_setpgroup(&attributes, 0));
        take(posix_spawnattr_setsigmask(&attributes, &none));
        take(posix_spawnattr_setsigdefault(&attributes, &every_signal()));
        take(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    // A tool: its standard output (and error, with `merge_error`) is `write_end`.
    spawn_setup(int write_end, bool merge_error) : spawn_setup() {
        if (error != 0) {
            return;
        }
        take(posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO));
        if (merge_error) {
            take(posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO));
        }
    }
    ~spawn_setup() {
        if (actions_made) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributes_made) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    // Starts `path`; the process id, or 0 with the reason in errno.
    pid_t spawn(const char* path, char* const argv[], char* const environment[]) const {
        if (error != 0) {
            errno = error;
            return 0;
        }
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, path, &actions, &attributes, argv, environment);
        if (failed != 0) {
            errno = failed;
            return 0;
        }
        return pid;
    }

private:
    // Keeps the first failure of the set-up's calls; true when `result` is none.
    bool take(int result) {
        if (result != 0 && error == 0) {
            error = result;
        }
        return result == 0;
    }
};

// Blocks the signals whose handlers stop the listed children: while a child is started and
// listed, so that no child can escape the list, and while the registry's lock is held, so that
// no handler's stop runs on a thread that holds it (the stop waits for every start, and a start
// may be waiting for that lock).
class signal_block {
public:
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        for (int number : {SIGTERM, SIGABRT, SIGINT, SIGHUP, SIGQUIT}) {
            sigaddset(&set, number);
        }
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signal_block() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;

private:
    sigset_t old_;
};

// The registry's lock, held only for the change of a slot: nothing waits under it, and no handler
// runs on its holder.
class registry_lock {
public:
    explicit registry_lock(std::mutex& mutex) : lock_(mutex) {}

private:
    signal_block block_;  // first in, last out: the lock is never held with the signals open
    std::lock_guard<std::mutex> lock_;
};

// A command that this thread has unlisted (its group ended), while its unlisting is being told to
// the watchdog. A handler's stop on this thread, which interrupted the telling for good, tells it.
thread_local std::atomic<pid_t> unlisting_here{0};

}  // namespace

bool pipe_registry::add(pid_t pid) {
    bool listed = false;
    {
        registry_lock lock(mutex_);
        for (auto& slot : pids_) {
            if (slot.load(std::memory_order_relaxed) == 0) {
                slot.store(pid, std::memory_order_release);
                listed = true;
                break;
            }
        }
    }
    // Told once the lock is released, as it may wait for room. A start is under way (the caller
    // is between enter_start and leave_start): stop_all waits for it before it takes the command,
    // so the watchdog learns of the listing before any unlisting of it.
    if (listed) {
        watchdog.tell('+', pid);
    }
    return listed;
}

bool pipe_registry::remove(pid_t pid, bool end_group) noexcept {
    bool taken = false;
    {
        registry_lock lock(mutex_);
        // Counted from before the slot is taken until the group is ended (neither waits): a
        // stop on another thread, which cannot see the command once its slot is empty, waits for
        // the count to fall to 0, so that the group is ended before the process. Once the stop
        // has begun the command is left to it (the count goes up before the flag is read, and
        // stop_all sets the flag before it reads the count: one of the two sees the other).
        unlisting_.fetch_add(1);
        if (!stopping_.load()) {
            for (auto& slot : pids_) {
                pid_t listed = pid;
                // Taken off by exchange, as stop_all takes it off without the lock: whichever of
                // the two takes it ends its group and reaps it.
                if (slot.compare_exchange_strong(listed, 0, std::memory_order_acq_rel)) {
                    if (end_group) {
                        ::kill(-pid, SIGKILL);
                    }
                    unlisting_here.store(pid);
                    taken = true;
                    break;
                }
            }
        }
        unlisting_.fetch_sub(1);
    }
    if (taken) {
        // Told before the command is reaped: until then no other process can get its number.
        watchdog.tell('-', pid);
        unlisting_here.store(0);
    }
    return taken;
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

namespace {
// Whether this thread is between enter_start and leave_start: a handler that runs on it then
// (a crash there) must not wait for its own start.
thread_local bool starting_here = false;
}  // namespace

bool pipe_registry::enter_start() noexcept {
    // The counter goes up before the flag is read, and stop_all sets the flag before it reads
    // the counter: one of the two sees the other.
    starting_.fetch_add(1);
    if (stopping_.load()) {
        starting_.fetch_sub(1);
        return false;
    }
    starting_here = true;
    return true;
}

void pipe_registry::leave_start() noexcept {
    starting_here = false;
    starting_.fetch_sub(1);
}

void pipe_registry::stop_all() noexcept {
    int saved_errno = errno;
    stopping_.store(true);
    // Every caller ends the process: no change waits for a watchdog that has fallen behind.
    watchdog.hurry();
    // An unlisting that this thread was telling when the handler interrupted it: the command
    // has not been reaped (the interrupted code reaps it once the telling is done), so the
    // watchdog is told (again, maybe: a second unlisting of a number it no longer lists
    // changes nothing).
    if (const pid_t unlisting = unlisting_here.exchange(0); unlisting != 0) {
        watchdog.tell('-', unlisting);
    }
    const int own = starting_here ? 1 : 0;
    // A start takes milliseconds; the bound only keeps a stuck start from holding the end.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t give_up = now.tv_sec + 10;
    // Nor does an unlisting on another thread, which may have taken a command off the list
    // but not yet ended its group (the count is never this thread's: it goes up and down with
    // the handled signals blocked).
    while ((starting_.load() > own || unlisting_.load() > 0) && now.tv_sec < give_up) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
    for (auto& slot : pids_) {
        pid_t pid = slot.exchange(0, std::memory_order_acq_rel);
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            // Unlisted before it is reaped: until then no other process can get its number.
            watchdog.tell('-', pid);
            // SIGKILL cannot be caught, so this wait is short.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    errno = saved_errno;
}

child_pipe::child_pipe(pid_t pid, int fd, pipe_registry* registry, bool direct, bool merged_error)
    : pid_(pid), fd_(fd), registry_(registry), direct_(direct), merged_error_(merged_error) {}

child_pipe::~child_pipe() {
    // Abandoned before its end: stop the command rather than wait for it. A shell in
    // between would have been killed with it and reported nothing.
    stop();
}

void child_pipe::stop() noexcept {
    if (!waited_) {
        ::kill(-pid_, SIGKILL);
        wait_for_end(false);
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
    // Past the deadline, what the command has already written is still taken: only a
    // command that is still writing is given up. One that has ended left at most what the
    // pipe holds, so more than that means it is still running.
    bool late = false;
    std::size_t late_budget = 0;
    while (fd_ >= 0) {
        int wait_ms = -1;
        if (!unbounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 && !late) {
                late = true;
                const int capacity = ::fcntl(fd_, F_GETPIPE_SZ);
                late_budget = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
            }
            wait_ms = late ? 0 : static_cast<int>(std::min<long long>(left, 60000));
        }
        pollfd ready{fd_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled == 0 && late) {
            return false;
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
        received_ += static_cast<std::size_t>(n);
        if (received_ > tool_output_limit) {
            stop();
            throw tool_output_overflow(tool_output_limit);
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (late) {
            if (static_cast<std::size_t>(n) > late_budget) {
                return false;
            }
            late_budget -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

bool child_pipe::ends_by(std::chrono::steady_clock::time_point deadline) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (waited_) {
        return true;
    }
    // Ended (a zombie, not reaped), or nothing left to wait for: either way no wait is due.
    auto ended = [this] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
            if (errno != EINTR) {
                return true;
            }
        }
        return info.si_pid != 0;
    };
    if (ended()) {
        return true;  // past the deadline too: a command that has ended is never stopped
    }
    // A descriptor that becomes readable when the command ends; without one (an old kernel,
    // no descriptor left) the wait looks again every few milliseconds.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    bool done = false;
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            done = ended();
            break;
        }
        pollfd ready{watch, POLLIN, 0};
        (void)::poll(&ready, watch >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left, watch >= 0 ? 60000 : 5)));
        done = ended();
    }
    if (watch >= 0) {
        ::close(watch);
    }
    return done;
}

int child_pipe::close_and_wait() { return wait_for_end(true); }

int child_pipe::wait_for_end(bool as_the_shell) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int status = -1;
    if (!waited_) {
        waited_ = true;
        // Once the command has ended, but before it is reaped: until then no other process can
        // get its number, which is also its group's. Whatever it left running in its group (a
        // child that let go of the output and runs on) is killed first, then the command is
        // unlisted (a SIGKILL of this process in between leaves the group to the watchdog,
        // which still lists it), then reaped.
        siginfo_t ended{};
        int waited;
        while ((waited = ::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT)) < 0 &&
               errno == EINTR) {
        }
        bool ours = waited == 0;
        if (registry_ != nullptr) {
            // Not listed any more: stop_all has taken it, and ends and reaps it itself.
            ours = registry_->remove(pid_, ours) && ours;
            registry_ = nullptr;
        } else if (ours) {
            ::kill(-pid_, SIGKILL);
        }
        pid_t r = -1;
        while (ours && (r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r != pid_) {
            status = -1;
        }
        if (direct_ && as_the_shell && r == pid_ && WIFSIGNALED(status)) {
            // Without a shell in between, say what the shell says of a command that a
            // signal ended, and end with the status it then ends with. The shell says it
            // while the command's redirection still holds: into the pipe after " 2>&1".
            const int number = WTERMSIG(status);
            if (number != SIGINT && number != SIGPIPE) {
                std::string line = ::strsignal(number);
                if (WCOREDUMP(status)) {
                    line += " (core dumped)";
                }
                line += '\n';
                if (merged_error_) {
                    trailer_ = line;
                } else {
                    (void)!::write(STDERR_FILENO, line.data(), line.size());
                }
            }
            status = (128 + number) << 8;
        }
    }
    return status;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("+-./:,@%_=", c) != nullptr);
}

bool is_variable_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool names_this_directory(std::string_view path) {
    struct stat named {}, here {};
    return !path.empty() && path[0] == '/' && ::stat(std::string(path).c_str(), &named) == 0 &&
           ::stat(".", &here) == 0 && named.st_dev == here.st_dev && named.st_ino == here.st_ino;
}

// /bin/sh hands its environment to the command it runs with a few changes: it drops
// entries that are not NAME=VALUE with a valid name (and all but the last of a repeated
// name), resets IFS and OPTIND, sets PPID to its parent's process id and PWD to the
// working directory when PWD does not name it. Gives that environment when it differs
// from this process's own in PWD at most, nothing otherwise.
std::optional<std::vector<char*>> environment_through_the_shell(std::string& pwd_entry) {
    std::unordered_set<std::string_view> names;
    std::vector<char*> entries;
    bool pwd_kept = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = text.substr(0, equals);
        const std::string_view value = text.substr(equals + 1);
        if (!is_variable_name(name) || !names.insert(name).second) {
            return std::nullopt;
        }
        if ((name == "IFS" && value != " \t\n") || (name == "OPTIND" && value != "1") ||
            (name == "PPID" && value != std::to_string(::getpid()))) {
            return std::nullopt;
        }
        if (name == "PWD" && !names_this_directory(value)) {
            continue;
        }
        pwd_kept = pwd_kept || name == "PWD";
        entries.push_back(*entry);
    }
    if (!pwd_kept) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) == nullptr) {
            return std::nullopt;
        }
        pwd_entry = std::string("PWD=") + here;
        entries.push_back(pwd_entry.data());
    }
    entries.push_back(nullptr);
    return entries;
}

// Starts the split command itself; 0 when it cannot be, the shell then gets to try (and
// to say why it cannot, as it always has). -1, with the reason in errno, when the start's
// set-up failed: the shell's would not fare better, and nothing is started.
pid_t spawn_directly(const simple_command& command, int write_end) {
    std::string pwd_entry;
    auto environment = environment_through_the_shell(pwd_entry);
    if (!environment) {
        return 0;
    }
    const spawn_setup setup(write_end, command.merge_error);
    if (setup.error != 0) {
        errno = setup.error;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(command.words.size() + 1);
    for (const auto& word : command.words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    return setup.spawn(argv[0], argv.data(), environment->data());
}

// 0, with the reason in errno, when the shell cannot be started.
pid_t spawn_through_shell(const std::string& command, int write_end) {
    const spawn_setup setup(write_end, false);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    return setup.spawn("/bin/sh", const_cast<char* const*>(argv), environ);
}

}  // namespace

std::optional<simple_command> split_simple_command(const std::string& command) {
    if (command.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    simple_command result;
    std::string_view line(command);
    constexpr std::string_view merge = "2>&1";
    if (line.size() > merge.size() && line.ends_with(merge) && is_blank(line[line.size() - merge.size() - 1])) {
        line.remove_suffix(merge.size());
        result.merge_error = true;
    }
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (is_blank(c)) {
            if (in_word) {
                result.words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
        } else if (c == '\'') {
            const auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(line.substr(i + 1, end - i - 1));
            in_word = true;
            i = end;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
            word += '\'';
            in_word = true;
            ++i;
        } else if (is_plain(c)) {
            word += c;
            in_word = true;
        } else {
            return std::nullopt;
        }
    }
    if (in_word) {
        result.words.push_back(std::move(word));
    }
    // A first word with '=' may be an assignment, one without '/' a built-in or a name
    // looked up on PATH: the shell's business.
    if (result.words.empty() || result.words.front().find('/') == std::string::npos ||
        result.words.front().find('=') != std::string::npos) {
        return std::nullopt;
    }
    return result;
}

pipe_handle launch_bash_command(const std::string& command, pipe_registry& registry) {
    int ends[2];
    // Close-on-exec on both ends: a tool started at the same time by another thread
    // must not inherit this pipe, or the reader would never see its end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const auto simple = split_simple_command(command);
    pipe_handle handle;
    {
        signal_block block;
        if (!registry.enter_start()) {
            ::close(ends[0]);
            ::close(ends[1]);
            return nullptr;
        }
        struct leave_start {
            pipe_registry& registry;
            ~leave_start() { registry.leave_start(); }
        } leave{registry};
        watchdog.start();
        pid_t pid = simple ? spawn_directly(*simple, ends[1]) : 0;
        const bool direct = pid > 0;
        if (pid == 0) {
            pid = spawn_through_shell(command, ends[1]);
        }
        if (pid <= 0) {
            // The reason, for the caller, past the closes.
            const int error = errno;
            ::close(ends[1]);
            ::close(ends[0]);
            errno = error;
            return nullptr;
        }
        ::close(ends[1]);
        if (!registry.add(pid)) {
            handle = std::make_unique<child_pipe>(pid, ends[0], nullptr);
            return nullptr;  // the handle's destructor stops the unlisted command
        }
        handle = std::make_unique<child_pipe>(pid, ends[0], &registry, direct, direct && simple->merge_error);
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
    return text + handle->trailer();
}

std::string parse_bash_command_output_until(pipe_handle handle, int& status,
                                            std::chrono::steady_clock::time_point deadline, bool& stopped) {
    stopped = false;
    if (!handle) {
        return std::string();
    }
    std::string text;
    // Also a command that closed its output but goes on running is stopped at the deadline.
    if (!handle->read_all_until(deadline, text) || !handle->ends_by(deadline)) {
        stopped = true;
        handle.reset();  // kills the process group and reaps the command
        return text;
    }
    int wait_status = handle->close_and_wait();
    status = (wait_status >> 8) & 0xff;
    return text + handle->trailer();
}

}  // namespace Network_tools

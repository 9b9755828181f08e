// HV_dig: the system's dig behind the two changes our dig wrapper needs from it.
//  - This dig refuses a fractional "+timeout=" value ("+timeout=1.500"): such a value is
//    rounded up to whole seconds, at least 1.
//  - When a query gets no answer in time, this dig reports ";; communications error to
//    ADDR#PORT: timed out" and ends with ";; no servers could be reached". The wrapper knows a
//    time-out by the words "connection timed out", so the line
//    ";; connection timed out; no servers could be reached" is added before that closing line
//    when a time-out came before it. An answer that came after a time-out is left as it is.
// Everything else (arguments, standard output and error, exit status) passes through unchanged.
// "-v" prints dig's version line ("DiG VERSION") on standard error, as dig does.
// dig names itself in its complaints by the name it was started under; it is started as "dig",
// so that they read "dig: ..." as they do when dig is run by name.
//
// The namewalk engine runs this once per query of a walk, so it stays a small program: one
// spawn, one pipe, no shell.
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* dig_path = "/usr/bin/dig";
constexpr std::string_view timed_out_line = ";; connection timed out; no servers could be reached\n";
constexpr std::string_view no_servers_line = ";; no servers could be reached";
constexpr std::string_view comm_error_prefix = ";; communications error to ";
constexpr std::string_view timed_out_suffix = ": timed out";

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "+timeout=S.F" with S of 1 to 9 digits and F of digits becomes whole seconds, rounded up, at
// least 1; anything else goes to dig as given.
std::string round_timeout(const std::string& arg) {
    constexpr std::string_view option = "+timeout=";
    if (arg.compare(0, option.size(), option) != 0) return arg;
    std::string_view value(arg);
    value.remove_prefix(option.size());
    auto dot = value.find('.');
    if (dot == std::string_view::npos) return arg;
    std::string_view whole = value.substr(0, dot);
    std::string_view fraction = value.substr(dot + 1);
    if (whole.size() > 9 || !all_digits(whole) || !all_digits(fraction)) return arg;
    long seconds = std::stol(std::string(whole));
    if (fraction.find_first_not_of('0') != std::string_view::npos) ++seconds;
    if (seconds < 1) seconds = 1;
    return std::string(option) + std::to_string(seconds);
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies dig's standard output line by line, adding the time-out line where it is due.
class Filter {
public:
    // Writes what is complete of `chunk` through; keeps a partial last line for later.
    bool feed(const char* data, size_t size) {
        pending_.append(data, size);
        size_t start = 0;
        std::string out;
        for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending_.data() + start, end - start);
            inspect(line, out);
            out.append(line).push_back('\n');
        }
        pending_.erase(0, start);
        return write_all(STDOUT_FILENO, out.data(), out.size());
    }
    // A last line without its newline is passed on as it is; a closing line without a newline
    // is not a closing line dig prints, so it gets no time-out line either.
    bool finish() { return write_all(STDOUT_FILENO, pending_.data(), pending_.size()); }

private:
    void inspect(std::string_view line, std::string& out) {
        if (line.starts_with(comm_error_prefix) && line.ends_with(timed_out_suffix)) {
            timed_out_ = true;
        } else if (line == no_servers_line && timed_out_) {
            out.append(timed_out_line);
        }
    }
    std::string pending_;
    bool timed_out_ = false;
};

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args{"dig"};
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        args.emplace_back("-v");
    } else {
        for (int i = 1; i < argc; ++i) args.push_back(round_timeout(argv[i]));
    }
    std::vector<char*> child_argv;
    for (auto& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);

    // The version line goes to standard error, where dig prints it: nothing to filter.
    if (args.size() == 2 && args[1] == "-v") {
        ::execv(dig_path, child_argv.data());
        std::fprintf(stderr, "HV_dig: cannot run %s: %s\n", dig_path, std::strerror(errno));
        return 127;
    }

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "HV_dig: pipe: %s\n", std::strerror(errno));
        return 127;
    }
    // A set-up that is not whole starts nothing: dig started without its output on the pipe
    // would write on the adapter's own standard output, past the filter.
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    pid_t pid = 0;
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (rc == 0) {
            rc = posix_spawn(&pid, dig_path, &actions, nullptr, child_argv.data(), environ);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "HV_dig: cannot run %s: %s\n", dig_path, std::strerror(rc));
        return 127;
    }
    // A reader that went away must not end the adapter before dig's status is known.
    std::signal(SIGPIPE, SIG_IGN);

    Filter filter;
    bool writing = true;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (writing) writing = filter.feed(buffer, static_cast<size_t>(n));
    }
    if (writing) filter.finish();
    ::close(out[0]);

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return 255;
    }
    return status_of(wait_status);
}

/*
 * Starts test programs as real child processes, either directly or through the hv-isolate script,
 * and collects their output, exit status and elapsed time. For a sandbox run, the script gets the
 * sandbox's resolver file, hosts file, network namespace and tool installs as options. run_process
 * is the one path for both kinds of run. It forks, wires three pipes and feeds standard input,
 * then polls the two output pipes until they close or the deadline passes, sending a signal once
 * its signs appear. Last it reaps the child and kills its process group. Fake tools are answer
 * files in the sandbox's TempDir that the fake-tool script is pointed at; calls, events and groups
 * are read back from files there, and leftover processes are found by scanning /proc.
 */
#include "blackbox/Sandbox.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef HV_SOURCE_DIR
#error "HV_SOURCE_DIR must be defined"
#endif
#ifndef HV_FIXTURES_DIR
#error "HV_FIXTURES_DIR must be defined"
#endif

namespace hvtest {

namespace fs = std::filesystem;

namespace {

// The stream state is checked after the write, so a failed open and a failed write both throw.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Single-quotes text for a bash line, turning each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shell_word(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The process ids of every live process (zombies and dead ones left out) for which `keep`,
// given the id and the process group, holds.
std::vector<int> live_processes(const std::function<bool(int pid, long group)>& keep) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; an empty name is excluded explicitly because
        // find_first_not_of on it also returns npos.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = read_file(entry.path().string() + "/stat");
        // The command name in parentheses may itself hold ')' or spaces, so the last ')' marks its
        // end.
        auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;  // gone meanwhile
        }
        // Skips ") " so the stream starts at the state letter; the parent id is read only to reach
        // the group field.
        std::istringstream fields(stat.substr(close_paren + 2));
        std::string state;
        long ppid = 0, group = 0;
        fields >> state >> ppid >> group;
        const int pid = std::atoi(name.c_str());
        // Zombies (Z) and dead processes (X) are dropped, so an unreaped process does not count as
        // still running.
        if (state != "Z" && state != "X" && keep(pid, group)) {
            found.push_back(pid);
        }
    }
    return found;
}

// The mount namespace of a process ("mnt:[N]"), "" once it has gone.
std::string mount_namespace(const std::string& pid) {
    std::error_code error;
    // The error-code overload means a process that exits between listing and this call yields ""
    // instead of throwing.
    const fs::path target = fs::read_symlink("/proc/" + pid + "/ns/mnt", error);
    return error ? std::string() : target.string();
}

std::string isolate_script() { return std::string(HV_SOURCE_DIR) + "/tests/blackbox/hv-isolate"; }
std::string fake_tool_script() { return std::string(HV_SOURCE_DIR) + "/tests/blackbox/fake-tool"; }

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these ends out of the exec'd program and out of children forked meanwhile by
    // other threads; dup2 onto 0, 1 and 2 clears the flag on the copies, so only the standard
    // streams survive exec.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is made here: tests start programs from several threads, and
    // the child of fork may not allocate (another thread may have held the allocator's lock at
    // the fork), so it makes only calls that are safe there.
    std::vector<char*> args;
    // The pointers refer into the caller's strings, which stay alive until after the child has
    // exec'd.
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Standard input is a pipe only when something may be written or it must stay open; otherwise
    // the child reads /dev/null and sees end of file at once.
    const bool feeds_stdin = options.stdin_text || !options.stdin_feeds.empty() || options.keep_stdin_open;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Parent and child both call setpgid, so the group exists whichever runs first; the group
        // lets kill(-pid) reach everything the program starts.
        setpgid(0, 0);
        if (feeds_stdin) {
            dup2(in_pipe[0], 0);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Restores the default, since an ignored SIGPIPE set by the parent would be inherited
        // across exec.
        signal(SIGPIPE, SIG_DFL);
        execvp(args[0], args.data());
        // 127 is the shell's status for a command that could not be run.
        _exit(127);
    }
    setpgid(pid, pid);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Ignored so that a write to a program that already exited fails with EPIPE, handled in
    // write_stdin, instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    bool input_open = true;
    // Retries short writes and EINTR; after any failed write input_open stays false, and every
    // later write and feed is skipped.
    auto write_stdin = [&](const std::string& text) {
        std::size_t done = 0;
        while (input_open && done < text.size()) {
            ssize_t n = write(in_pipe[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                input_open = false;  // the program has gone: what it read is what counts
            } else {
                done += static_cast<std::size_t>(n);
            }
        }
    };
    if (options.stdin_text) {
        write_stdin(*options.stdin_text);
    }
    for (const auto& feed : options.stdin_feeds) {
        if (!input_open) {
            break;
        }
        std::this_thread::sleep_for(feed.delay);
        write_stdin(feed.text);
    }
    // Closing gives the program end of file; keep_stdin_open leaves it waiting on input that never
    // comes.
    if (!options.keep_stdin_open) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }

    // The deadline counts from before the fork, so feed delays use up the run's limit too.
    auto deadline = started + options.timeout;
    bool signal_due = options.signal_when.has_value();
    // Every sign the test asked for has been given.
    auto ready_for_signal = [&] {
        // An empty out_text or err_text is found in any string, so only the signs actually given
        // constrain the check.
        const SignalWhen& when = *options.signal_when;
        return result.out.find(when.out_text) != std::string::npos &&
               result.err.find(when.err_text) != std::string::npos &&
               (when.file.empty() || access(when.file.c_str(), F_OK) == 0);
    };
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (signal_due && ready_for_signal()) {
            // Sent to the program's own process, not its group, and only once.
            kill(pid, options.signal_when->signal);
            signal_due = false;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            // A negative id signals the whole process group.
            kill(-pid, SIGKILL);
            break;
        }
        // +1 so a remainder rounded down to 0 ms does not make poll return at once and spin; 0.4
        // ms left gives a 1 ms wait.
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        if (signal_due && !options.signal_when->file.empty()) {
            ms = std::min(ms, 5);  // a file gives no event to wait for: look again soon
        }
        int rc = poll(fds, 2, ms);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which returns 0 or an error; poll skips the
            // negative descriptors left by a close.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // Reached on end of file or on a read error other than EINTR; the stream
                    // counts as finished.
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    if (in_pipe[1] >= 0) {
        close(in_pipe[1]);
    }
    int status = 0;
    // Bounded: a program that closed its streams but does not end is killed at the limit.
    while (true) {
        // WNOHANG every 2 ms keeps the reaping bound to the same deadline as the reads.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            // A failed wait is recorded as -1 and reported as status -1 below.
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // Whatever the program left behind in its group goes too.
    kill(-pid, SIGKILL);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A status that is neither an exit nor a signal leaves RunResult's default of -1.
    if (status == -1) {
        result.status = -1;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // SIGKILL (9) gives 137, as a shell reports it.
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace

// A missing or unreadable file gives an empty string rather than throwing; callers such as
// call_group and left_behind read empty as not yet written.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixture(const std::string& path) { return read_file(std::string(HV_FIXTURES_DIR) + "/" + path); }

// The condition is checked before any sleep: one already true returns at once, and a zero limit
// gives exactly one check.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

// Matches the group field in /proc, so members count whatever their parent; true only if a live
// member remains after grace.
bool group_alive(int pgid, std::chrono::milliseconds grace) {
    if (pgid <= 0) {
        throw std::invalid_argument("group_alive: no process group " + std::to_string(pgid) +
                                    " (a group that was never recorded?)");
    }
    auto gone = [pgid] { return live_processes([pgid](int, long group) { return group == pgid; }).empty(); };
    return !wait_until(gone, grace);
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    // CI=true or CI=1 count; CI=, CI=false and CI=0 do not.
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

bool Sandbox::available() {
    if (geteuid() != 0) {
        return false;
    }
    // The unshare probe runs once per process and its verdict is kept; without root no probe runs.
    static int verdict = -1;
    if (verdict < 0) {
        RunResult r = run_plain({"unshare", "--mount", "--net", "true"});
        verdict = r.status == 0 ? 1 : 0;
    }
    return verdict == 1;
}

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700.
    char pattern[] = "/tmp/hv-sandbox.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error-code overload, so the destructor never throws.
    fs::remove_all(path_, ignored);
}

// Every sandbox starts with a resolver file, so run always has a --resolv path; set_resolv_conf
// overwrites it.
Sandbox::Sandbox() { set_resolv_conf("nameserver 127.0.0.1\n"); }

std::string Sandbox::write_file(const std::string& name, const std::string& text) const {
    std::string path = dir_.file(name);
    // Creates any subdirectories that `name` contains.
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text);
    return path;
}

std::string Sandbox::write_no_reader_script() const {
    // Opening the FIFO read-write as fd 3 lets the write-only open on fd 4 proceed without
    // blocking. Closing fd 3 then leaves fd 4 a writer with no reader, and the FIFO is unlinked
    // before the command runs with fd 4 as its standard output.
    return write_file("no-reader.sh",
                      "f=\"$(dirname \"$0\")/fifo\"\nmkfifo \"$f\" || exit 99\nexec 3<>\"$f\" 4>\"$f\" 3>&-\nrm -f \"$f\"\n"
                      "exec \"$@\" >&4 4>&-\n");
}

int Sandbox::add_fake_tool(const std::string& install_path, const std::vector<FakeAnswer>& answers) {
    // Ids start at 1 and name the tool's directory tool<id>, which calls_file, call_group and
    // events read.
    int id = ++tools_;
    std::string tool_dir = dir_.file("tool" + std::to_string(id));
    fs::create_directories(tool_dir);
    // One file per field, each named with the answer's suffix, in the directory handed to the
    // fake-tool script.
    auto write_answer = [&](const std::string& suffix, const FakeAnswer& answer) {
        write_text(tool_dir + "/out" + suffix, answer.out);
        write_text(tool_dir + "/status" + suffix, std::to_string(answer.status));
        write_text(tool_dir + "/delay" + suffix,
                   answer.outlast_own_timeout ? std::string("past-Q") : std::to_string(answer.delay_seconds));
        // Written only when positive, so a missing file means no wait.
        if (answer.overlap > 0) {
            write_text(tool_dir + "/overlap" + suffix, std::to_string(answer.overlap));
        }
        // Written for every answer: the last answer's file must not serve an earlier call.
        write_text(tool_dir + "/close" + suffix, answer.close_output ? "1" : "0");
        write_text(tool_dir + "/child" + suffix, answer.leave_child ? "1" : "0");
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        write_answer("." + std::to_string(i + 1), answers[i]);
    }
    // The last answer serves every later call.
    write_answer("", answers.empty() ? FakeAnswer{} : answers.back());
    std::string launcher = tool_dir + "/launcher";
    // The tool directory goes first, before the call's own arguments; both paths are quoted so
    // spaces in them survive.
    write_text(launcher, "#!/bin/bash\nexec " + shell_word(fake_tool_script()) + " " + shell_word(tool_dir) +
                             " \"$@\"\n");
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Kept as path=source pairs and passed to hv-isolate as --install on each run.
    installs_.push_back(install_path + "=" + launcher);
    return id;
}

void Sandbox::add_real_tool(const std::string& install_path, const std::string& source) {
    installs_.push_back(install_path + "=" + source);
}

void Sandbox::set_resolv_conf(const std::string& text) { resolv_ = write_file("resolv.conf", text); }

void Sandbox::set_hosts(const std::string& text) { hosts_ = write_file("hosts", text); }

RunResult Sandbox::run(const RunOptions& options) const {
    // --record names the file hv-isolate writes once the run's /opt is mounted; left_behind reads
    // it.
    std::vector<std::string> argv = {isolate_script(), "--resolv", resolv_, "--record", run_record()};
    if (!hosts_.empty()) {
        argv.insert(argv.end(), {"--hosts", hosts_});
    }
    if (!netns_.empty()) {
        argv.insert(argv.end(), {"--netns", netns_});
    }
    for (const auto& install : installs_) {
        argv.insert(argv.end(), {"--install", install});
    }
    // "--" ends the sandbox's options, so the program's own arguments are never taken for them.
    argv.push_back("--");
    argv.insert(argv.end(), options.argv.begin(), options.argv.end());
    // The child is hv-isolate, not the program, so the time limit, the signal and the group kill
    // all start from it.
    return run_process(argv, options);
}

RunResult Sandbox::run(const std::vector<std::string>& argv, std::optional<std::string> stdin_text) const {
    RunOptions options;
    options.argv = argv;
    options.stdin_text = std::move(stdin_text);
    return run(options);
}

std::string Sandbox::calls_file(int tool) const { return dir_.file("tool" + std::to_string(tool) + "/calls"); }

std::string Sandbox::call_started_file(int tool, int call) const {
    return dir_.file("tool" + std::to_string(tool) + "/started." + std::to_string(call));
}

int Sandbox::call_group(int tool, int call) const {
    const std::string text = read_file(dir_.file("tool" + std::to_string(tool) + "/group." + std::to_string(call)));
    // No file or an empty one gives 0, which group_alive refuses.
    return text.empty() ? 0 : std::atoi(text.c_str());
}

std::vector<std::string> Sandbox::events(int tool) const {
    std::vector<std::string> lines;
    const std::string text = read_file(dir_.file("tool" + std::to_string(tool) + "/events"));
    std::size_t start = 0;
    // Only newline-terminated lines are returned; a last line still being written is left out.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string Sandbox::run_record() const { return dir_.file("run-record"); }

std::vector<int> Sandbox::left_behind(std::chrono::milliseconds grace) const {
    if (read_file(run_record()).empty()) {
        throw std::logic_error("left_behind: no run of the sandbox in " + dir() + " got as far as its own /opt");
    }
    // The source field of the run's /opt in a line of /proc/PID/mountinfo.
    const std::string mark = " hv-run:" + run_record() + " ";
    // The test process's own namespace, for comparison against each candidate.
    const std::string ours = mount_namespace("self");
    auto of_a_run = [&](int pid) {
        // Only a process in another mount namespace than this one can be a run's.
        const std::string space = mount_namespace(std::to_string(pid));
        return !space.empty() && space != ours &&
               read_file("/proc/" + std::to_string(pid) + "/mountinfo").find(mark) != std::string::npos;
    };
    std::vector<int> alive;
    // alive keeps the last scan: empty if all went within grace, otherwise what is still running.
    wait_until(
        [&] {
            alive = live_processes([&](int pid, long) { return of_a_run(pid); });
            return alive.empty();
        },
        grace);
    for (int pid : alive) {
        // Through a descriptor of the process, looked at once more after it was taken: a number
        // set free meanwhile and given to another process is never signalled.
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (handle >= 0) {
            if (of_a_run(pid)) {
                syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
            }
            close(handle);
        }
    }
    // Returns every process seen alive after grace, including any that exited before its kill.
    return alive;
}

std::vector<Argv> Sandbox::calls(int tool) const {
    // The file is a sequence of NUL-terminated words, and a word that is a lone newline ends a
    // call. So "-x\0a b\0\0\n\0" gives one call {"-x", "a b", ""}, with the empty argument kept.
    std::string text = read_file(calls_file(tool));
    std::vector<Argv> calls;
    Argv current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\0', pos);
        // A trailing word without its NUL is dropped, as are words not yet closed by a newline
        // word.
        if (end == std::string::npos) {
            break;
        }
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word == "\n") {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(word);
        }
    }
    return calls;
}

RunResult run_plain(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    RunOptions options;
    options.argv = argv;
    options.timeout = timeout;
    return run_process(argv, options);
}

// Uses options.argv as the command line.
RunResult run_plain(const RunOptions& options) { return run_process(options.argv, options); }

}  // namespace hvtest

// Lists and unlists process groups while the native-tool watchdog is stopped, more changes than
// its channel holds, then reports what became of each group once the listing process had gone.
//   watchdog_probe continued   the watchdog is continued once a change waits for room
//   watchdog_probe retired     it is never continued, and a change may wait only 1 ms
// Three groups of this program's own stand in for tools: 1 is listed throughout and unlisted at
// the end, 2 listed and unlisted over and over, 3 listed last. Prints what the listing process
// saw, then "N killed" (the watchdog killed group N) or "N kept" for each group.
#include "HeldWatchdog.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/ToolWatchdog.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Network_tools::pipes;
using Network_tools::watchdog;
using namespace std::chrono_literals;

using hvprobe::limit;
using hvprobe::state_of;
using hvprobe::wait_for;

// The listing process: the watchdog's process id, then what it saw.
std::string list_and_unlist(bool continued, const pid_t groups[3]) {
    watchdog.set_patience(continued ? std::chrono::milliseconds(limit) * 2 : 1ms);
    watchdog.start();
    const pid_t guard = watchdog.pid();
    if (guard <= 0) {
        return "0\nno watchdog\n";
    }
    const std::string first = std::to_string(guard) + "\n";
    if (const std::string failure = hvprobe::stop_watchdog(); !failure.empty()) {
        return first + failure;
    }
    std::atomic<bool> telling{true};
    std::thread continuer;
    if (continued) {
        // Continued once this thread waits for room (it sleeps while changes are left to tell),
        // or once all is told (a teller that does not wait).
        const pid_t self = ::getpid();
        continuer = std::thread([&, self] {
            wait_for([&] { return !telling.load() || state_of(self, self) == 'S'; });
            ::kill(guard, SIGCONT);
        });
    }
    pipes.add(groups[0]);
    for (int i = 0; i < 2000; ++i) {  // 4000 changes: many times what the channel holds
        pipes.add(groups[1]);
        pipes.remove(groups[1]);
    }
    pipes.remove(groups[0]);
    pipes.add(groups[2]);
    telling = false;
    if (continuer.joinable()) {
        continuer.join();
    }
    if (continued) {
        return first + (watchdog.pid() == guard ? "watchdog kept\n" : "watchdog gone\n");
    }
    std::string seen = first;
    seen += watchdog.pid() == 0 && ::waitpid(guard, nullptr, WNOHANG) < 0 && errno == ECHILD
                           ? "watchdog retired and reaped\n"
                           : "watchdog not retired\n";
    // Runs on without one: a tool still starts and is read.
    int status = -1;
    seen += Network_tools::parse_bash_command_output(
        Network_tools::launch_bash_command("/bin/echo a tool ran", pipes), status);
    if (watchdog.pid() == guard) {
        ::kill(guard, SIGKILL);  // one left stopped (not retired) must not outlive the test
    }
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    const bool continued = argc > 1 && std::strcmp(argv[1], "continued") == 0;
    // The watchdog outlives the listing process: it comes to this one, which waits for it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t groups[3];
    for (pid_t& group : groups) {
        group = ::fork();
        if (group == 0) {
            ::setpgid(0, 0);
            for (;;) {
                ::pause();
            }
        }
        ::setpgid(group, group);
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return 2;
    }
    const pid_t lister = ::fork();
    if (lister == 0) {
        ::close(report[0]);
        const std::string seen = list_and_unlist(continued, groups);
        (void)!::write(report[1], seen.data(), seen.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(lister, nullptr, 0);
    // The first line is the watchdog's process id: once the lister has gone it is this
    // process's child (unless the lister reaped it), and acts then; waited for, bounded.
    const auto newline = seen.find('\n');
    const pid_t guard = newline == std::string::npos ? 0 : std::atoi(seen.substr(0, newline).c_str());
    seen.erase(0, newline == std::string::npos ? seen.size() : newline + 1);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (guard > 0 && ::waitpid(guard, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            seen += "the watchdog still runs\n";
            ::kill(guard, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // A group the watchdog killed died of SIGKILL, which no later signal changes.
    for (int i = 0; i < 3; ++i) {
        ::kill(groups[i], SIGTERM);
        int status = 0;
        ::waitpid(groups[i], &status, 0);
        seen += std::to_string(i + 1) + (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? " killed\n" : " kept\n");
    }
    std::printf("%s", seen.c_str());
    return 0;
}

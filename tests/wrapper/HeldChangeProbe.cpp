// One thread ends a native tool while the watchdog is held back (stopped, its channel full), so
// that the unlisting it tells waits for room; meanwhile a second thread starts another tool. Then
// a SIGTERM comes, to one thread:
//   held_change_probe holder DIR   the thread whose change waits takes it
//   held_change_probe other DIR    another thread takes it
// Prints "WATCHDOG FIRST SECOND\n" (the process ids of the watchdog and of both tools, each the
// number of its group) once the second tool runs; the signal's handler then ends the program.
// The second tool writes its process id into DIR/second. Prints "no watchdog\n" where none runs.
#include "HeldWatchdog.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Signals.hpp"
#include "wrapper/ToolWatchdog.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

using Network_tools::pipes;
using Network_tools::watchdog;

void block_handled_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&handled, number);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const bool holder = std::strcmp(argv[1], "holder") == 0;
    const std::string second_file = std::string(argv[2]) + "/second";
    Network_tools::register_handlers();
    auto first = Network_tools::launch_bash_command("/bin/sleep 300", pipes);
    if (!first) {
        return 2;
    }
    const pid_t first_pid = first->pid();
    const pid_t guard = watchdog.pid();
    if (guard <= 0) {
        std::printf("no watchdog\n");
        return 0;
    }
    // A change that waits for room waits long: only a program that waits for none ends promptly.
    watchdog.set_patience(hvprobe::limit * 2);
    if (const std::string failure = hvprobe::stop_watchdog(); !failure.empty()) {
        std::printf("%s", failure.c_str());
        return 3;
    }
    // Fills what is left of the channel with records that name no group, which the watchdog skips.
    const int nothing = 0;
    for (int i = 0; i < 1000000 && ::send(watchdog.channel(), &nothing, sizeof nothing, MSG_DONTWAIT | MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(sizeof nothing);
         ++i) {
    }
    std::thread ending([&] {
        if (!holder) {
            block_handled_signals();
        }
        first.reset();  // stops the tool; its unlisting waits for room
        hvprobe::wait_for_the_end();
    });
    if (holder) {
        block_handled_signals();  // the ending thread alone takes the signal
    }
    if (!hvprobe::wait_for([] { return watchdog.waiting() == 1; })) {
        std::printf("the first tool's unlisting never waited\n");
        std::fflush(stdout);
        ::_exit(3);
    }
    std::thread starting([&] {
        block_handled_signals();
        auto second = Network_tools::launch_bash_command("echo $$ >'" + second_file + "'; exec /bin/sleep 300", pipes);
        hvprobe::wait_for_the_end();
    });
    pid_t second_pid = 0;
    hvprobe::wait_for([&] {
        std::ifstream file(second_file);
        std::string text;
        return std::getline(file, text) && !file.eof() && (second_pid = std::atoi(text.c_str())) > 0;
    });
    std::printf("%d %d %d\n", static_cast<int>(guard), static_cast<int>(first_pid), static_cast<int>(second_pid));
    std::fflush(stdout);
    hvprobe::wait_for_the_end();
}

// A native tool ends on one thread and leaves a child of its own running in its group; the
// watchdog is gone (killed, as one that failed to start). The thread stands still right after
// the tool's unlisting, at the first change of its signal mask, and sends the main thread a
// SIGTERM, whose handler ends the program. The group's child must not outlive the program.
// Prints the tool's process id (its group's number) once it runs.
#include "HeldWatchdog.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Signals.hpp"
#include "wrapper/ToolWatchdog.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> armed{false};
pthread_t main_thread;

}  // namespace

// Every change of a signal mask in this program goes through here. The one that follows the
// tool's unlisting on the ending thread stops that thread for good: the signal's handler must end
// the tool's group without it.
extern "C" int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    using call = int (*)(int, const sigset_t*, sigset_t*);
    static const call real = reinterpret_cast<call>(::dlsym(RTLD_NEXT, "pthread_sigmask"));
    const int result = real(how, set, old);
    if (armed.load() && Network_tools::pipes.size() == 0 && armed.exchange(false)) {
        ::pthread_kill(main_thread, SIGTERM);
        hvprobe::wait_for_the_end();
    }
    return result;
}

int main() {
    Network_tools::register_handlers();
    main_thread = ::pthread_self();
    std::thread ending([] {
        auto tool = Network_tools::launch_bash_command("/bin/sleep 300 >/dev/null 2>&1 & echo started",
                                                       Network_tools::pipes);
        const pid_t guard = Network_tools::watchdog.pid();
        if (!tool || guard <= 0) {
            std::printf("%s\n", tool ? "no watchdog" : "no tool");
            std::fflush(stdout);
            ::_exit(2);
        }
        std::printf("%d\n", static_cast<int>(tool->pid()));
        std::fflush(stdout);
        ::kill(guard, SIGKILL);
        armed.store(true);
        int status = 0;
        (void)Network_tools::parse_bash_command_output(std::move(tool), status);
        std::printf("the tool ended without the signal\n");
        std::fflush(stdout);
        ::_exit(3);
    });
    ending.detach();
    hvprobe::wait_for_the_end();
}

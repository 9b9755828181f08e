#pragma once

// For the probes of the native-tool registry and its watchdog: the bound of their waits, the end
// that only a signal brings, and a watchdog held back: it is stopped, and its channel made as
// small as the kernel allows, so that a handful of changes fill it and the next one waits for room.

#include "wrapper/ToolWatchdog.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace hvprobe {

using namespace std::chrono_literals;

constexpr auto limit = 60s;  // every wait of a probe is bounded by it

// Only a signal ends a probe; a thread that gets here waits for it, bounded, and says so when
// none came.
[[noreturn]] inline void wait_for_the_end() {
    std::this_thread::sleep_for(limit);
    std::printf("no signal ended the program\n");
    std::fflush(stdout);
    ::_exit(3);
}

// The state letter of one task of a process ('T' stopped, 'S' asleep), '?' when it is gone.
inline char state_of(pid_t pid, pid_t task) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto paren = stat.rfind(") ");
    return paren == std::string::npos ? '?' : stat[paren + 2];
}

template <typename Condition>
bool wait_for(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Stops the running watchdog with the smallest channel: the empty text, or what went wrong.
inline std::string stop_watchdog() {
    const pid_t guard = Network_tools::watchdog.pid();
    // The kernel raises a send buffer of 1 to its minimum: a few changes fill the channel,
    // whatever the machine's default size.
    const int smallest = 1;
    if (::setsockopt(Network_tools::watchdog.channel(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) != 0) {
        return "the channel could not be made small\n";
    }
    ::kill(guard, SIGSTOP);
    if (!wait_for([&] { return state_of(guard, guard) == 'T'; })) {
        return "the watchdog never stopped\n";
    }
    return "";
}

}  // namespace hvprobe

#include "wrapper/Signals.hpp"

#include "wrapper/NativeTool.hpp"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Network_tools {

namespace {

void write_all(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void sig_handler(int signal_number) {
    // Only async-signal-safe calls from here on: the interrupted thread may hold any lock.
    pipes.stop_all();
    const char* word = "Unknown\n";
    switch (signal_number) {
        case SIGSEGV:
            word = "Segmentation fault\n";
            break;
        case SIGTERM:
            word = "Terminated\n";
            break;
        case SIGABRT:
            word = "Aborted\n";
            break;
        default:
            break;
    }
    write_all(word);
    ::_exit(1);
}

void register_handlers() {
    struct {
        int number;
        const char* name;
    } const wanted[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& signal : wanted) {
        struct sigaction action {};
        action.sa_handler = sig_handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal.number, &action, nullptr) != 0) {
            throw std::runtime_error(std::string("Cannot set action to ") + signal.name +
                                     " (errno=" + std::to_string(errno) + ")");
        }
    }
}

}  // namespace Network_tools

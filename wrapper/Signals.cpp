/*
 * Handles fatal and interrupting signals by first stopping the native commands held in pipes and
 * then ending the process. sig_handler reports the signal on standard error with raw writes and
 * exits with status 1. stop_and_reraise restores the default action and raises the signal again,
 * so the process ends by that signal. register_handlers installs both handlers and unblocks the
 * handled signals, and while one interrupt handler runs it blocks the others.
 */
#include "wrapper/Signals.hpp"

#include "wrapper/NativeTool.hpp"

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Network_tools {

namespace {

// Retries after EINTR and after short writes, and gives up silently on any other error or on a
// write of zero bytes, since a handler has nowhere to report the failure.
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
    // Any signal other than the three named below falls back to this word.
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

void stop_and_reraise(int signal_number) {
    pipes.stop_all();
    // Restoring the default action before raising is what makes the process end by this signal
    // instead of entering this handler again.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // Pending while the handler runs; delivered, at its default action, once unblocked.
    ::raise(signal_number);
    // The signal is blocked while its own handler runs, so unblocking it here delivers the pending
    // one.
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
    ::_exit(128 + signal_number);  // only when the default action did not end the process
}

void register_handlers() {
    // A SIGCHLD left ignored by the parent makes children reaped automatically, and their status
    // could not then be waited for.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGCHLD, &default_action, nullptr);

    struct Wanted {
        int number;
        const char* name;
        void (*handler)(int);
        bool unless_ignored;
    } const wanted[] = {{SIGSEGV, "SIGSEGV", sig_handler, false},      {SIGABRT, "SIGABRT", sig_handler, false},
                        {SIGTERM, "SIGTERM", sig_handler, false},      {SIGINT, "SIGINT", stop_and_reraise, true},
                        {SIGHUP, "SIGHUP", stop_and_reraise, true},    {SIGQUIT, "SIGQUIT", stop_and_reraise, true}};
    // The handled signals and SIGCHLD are collected so that all of them are unblocked once, after
    // every action is set, in case a blocked mask was inherited.
    sigset_t relied_on;
    sigemptyset(&relied_on);
    sigaddset(&relied_on, SIGCHLD);
    for (const auto& signal : wanted) {
        sigaddset(&relied_on, signal.number);
    }
    for (const auto& signal : wanted) {
        struct sigaction action {};
        // For the interrupt signals the current action is read first, and an inherited SIG_IGN is
        // kept.
        if (signal.unless_ignored && ::sigaction(signal.number, nullptr, &action) == 0 &&
            action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = signal.handler;
        sigemptyset(&action.sa_mask);
        if (signal.unless_ignored) {
            // One stop at a time: none of these interrupts another's stop of the tools.
            action.sa_mask = relied_on;
            sigdelset(&action.sa_mask, SIGCHLD);
        }
        // SA_RESTART makes slow system calls resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal.number, &action, nullptr) != 0) {
            throw std::runtime_error(std::string("Cannot set action to ") + signal.name +
                                     " (errno=" + std::to_string(errno) + ")");
        }
    }
    ::sigprocmask(SIG_UNBLOCK, &relied_on, nullptr);
}

}  // namespace Network_tools

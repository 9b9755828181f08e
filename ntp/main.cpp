// tickwright: one NTP client exchange, reported as a JSON result document.

#include "ntp/NtpKsvFactoryProvider.hpp"

#include "ksvlibrary/IoHandler/StandardStreams.hpp"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr std::array<int, 7> HandledSignals = {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGQUIT};

// The lines are composed before any signal can arrive: inside the handler only write(2)
// and _Exit are safe.
struct SignalLine {
    int signal = 0;
    char text[160] = {};
    std::size_t length = 0;
};
std::array<SignalLine, HandledSignals.size()> signalLines;

}  // namespace

[[noreturn]] void SignalHandler(int sig) {
    for (SignalLine const& line : signalLines) {
        if (line.signal == sig) {
            ssize_t const written = write(STDERR_FILENO, line.text, line.length);
            (void)written;
            break;
        }
    }
    _Exit(1);
}

void RegisterSignalHandlers() {
    for (std::size_t i = 0; i < HandledSignals.size(); ++i) {
        int const sig = HandledSignals[i];
        char const* description = strsignal(sig);
        std::string const text = "[NTP KSV] Received signal (" + std::to_string(sig) +
                                 "): " + (description ? description : "") + ". Exiting...\n";
        SignalLine& line = signalLines[i];
        line.signal = sig;
        line.length = std::min(text.size(), sizeof line.text);
        std::memcpy(line.text, text.data(), line.length);
    }
    for (int const sig : HandledSignals) {
        std::signal(sig, SignalHandler);
    }
}

int main(int argc, char** argv) {
    KsvLibrary::IoHandler::GuardStandardStreams();
    RegisterSignalHandlers();
    try {
        NTP::NtpKsvFactoryProvider provider;
        std::unique_ptr<NTP::INtpTestSession> session;
        {
            auto const factory = provider.GetNtpTestSessionFactory();
            factory->Create(session);
        }
        // The session reports 0 or 1; the process ends with 0 whenever the session returns,
        // unless the document could not be written: the session has logged that failure and
        // the stream keeps it, and a caller that checks the status must not take such a run
        // for a success.
        session->ExecuteTest(argc, argv);
        session.reset();
        if (std::cout.fail()) {
            return 1;
        }
    } catch (std::exception const& error) {
        std::cerr << "[NTP KSV] Unhandled exception: " << error.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "[NTP KSV] Unknown exception." << std::endl;
        return 1;
    }
    return 0;
}

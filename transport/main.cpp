// portwright: one TCP, UDP or TLS exchange, timed phase by phase, as a result document.

#include "transport/TransportKsvFactoryProvider.hpp"

#include "ksvlibrary/IoHandler/StandardStreams.hpp"

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The handler's lines are made before any signal can arrive, so that the handler itself
// only writes bytes and ends the process: both are safe inside a signal handler.
struct SignalLine {
    int signal;
    char text[160];
    std::size_t length;
};

SignalLine signalLines[] = {{SIGTERM, {}, 0}, {SIGABRT, {}, 0}, {SIGQUIT, {}, 0}};

void PrepareSignalLine(SignalLine& line) {
    std::string const text = "[Transport KSV] Received signal: [" + std::to_string(line.signal) + "] - " +
                             strsignal(line.signal) + ". Exiting...\n";
    line.length = std::min(text.size(), sizeof line.text);
    std::memcpy(line.text, text.data(), line.length);
}

void SignalHandler(int signal) {
    // The document is written and flushed in one piece, so standard output holds nothing
    // unwritten that a flush here would have to push out.
    for (auto const& line : signalLines) {
        if (line.signal == signal) {
            ssize_t const written = ::write(STDERR_FILENO, line.text, line.length);
            (void)written;
        }
    }
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    KsvLibrary::IoHandler::GuardStandardStreams();
    for (auto& line : signalLines) {
        PrepareSignalLine(line);
        std::signal(line.signal, SignalHandler);
    }
    try {
        Transport::TransportKsvFactoryProvider root;
        std::unique_ptr<Transport::ITransportTestSession> session;
        {
            auto factory = root.GetTransportTestSessionFactory();
            factory->Create(session);
        }
        session->ExecuteTest(argc, argv);
        session.reset();
        // The session has logged a document that could not be written (the stream keeps the
        // failure); a caller that checks the status must not take such a run for a success.
        return std::cout.fail() ? 1 : 0;
    } catch (std::exception const& error) {
        std::cerr << "[Transport KSV] Unhandled exception: " << error.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "[Transport KSV] Unknown exception." << std::endl;
        return 1;
    }
}

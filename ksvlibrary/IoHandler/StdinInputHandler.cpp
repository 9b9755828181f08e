#include "ksvlibrary/IoHandler/StdinInputHandler.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace KsvLibrary::IoHandler {

namespace {

constexpr int StdinDescriptor = 0;

// Waits up to `milliseconds` for standard input and returns the events the wait reported.
short WaitForInput(int milliseconds) {
    pollfd entry{StdinDescriptor, POLLIN, 0};
    int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0) {
        throw XInputOutputError(std::string("Error while waiting for data from stdin. error: ") + std::strerror(errno));
    }
    if (ready == 0) {
        throw XInputOutputError("Timed out while waiting for input from stdin.");
    }
    return entry.revents;
}

}  // namespace

std::string StdinInputHandler::ReadInput(std::chrono::milliseconds timeout) {
    if (timeout.count() < 1 || timeout.count() > INT_MAX) {
        throw XInputOutputError("Invalid timeout value provided: " + std::to_string(timeout.count()));
    }
    auto const deadline = std::chrono::steady_clock::now() + timeout;

    // Only hang-up or an error on the descriptor (a writer that closed without writing, a
    // closed descriptor 0) is no input at all.
    if ((WaitForInput(static_cast<int>(timeout.count())) & POLLIN) == 0) {
        throw XInputOutputError("Error occurred while reading input from stdin.");
    }

    // Standard input is read once per process, so bytes read past the newline are dropped.
    std::string line;
    bool anyData = false;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(StdinDescriptor, buffer, sizeof buffer);
        if (got > 0) {
            anyData = true;
            std::string_view chunk(buffer, static_cast<std::size_t>(got));
            std::size_t newline = chunk.find('\n');
            std::size_t take = newline == std::string_view::npos ? chunk.size() : newline;
            if (line.size() + take > MaxLineBytes) {
                throw XInputOutputError("Input from stdin exceeds the maximum line length of " +
                                        std::to_string(MaxLineBytes) + " bytes.");
            }
            line.append(chunk.substr(0, take));
            if (newline != std::string_view::npos) {
                return line;
            }
        } else if (got == 0) {
            // A last line without newline is a line; an input that ends before any byte is not.
            if (!anyData) {
                throw XInputOutputError("Error while reading input from stdin. read: " + line);
            }
            return line;
        } else if (errno != EINTR && errno != EAGAIN) {
            throw XInputOutputError("Error while reading input from stdin. read: " + line);
        }

        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            throw XInputOutputError("Timed out while waiting for input from stdin.");
        }
        // After the first bytes a hang-up is the end of the input, which the next read reports.
        if ((WaitForInput(static_cast<int>(remaining.count())) & (POLLIN | POLLHUP)) == 0) {
            throw XInputOutputError("Error occurred while reading input from stdin.");
        }
    }
}

}  // namespace KsvLibrary::IoHandler

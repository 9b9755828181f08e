#pragma once

#include "ksvlibrary/IoHandler/IStreamInputHandler.hpp"

#include <cstddef>

namespace KsvLibrary::IoHandler {

// Reads the first line of the process's standard input. The time-out bounds the whole
// read, not only the wait for the first byte, and the line has a length limit, so a peer
// that trickles bytes or never sends a newline cannot hold the program or exhaust memory.
class StdinInputHandler : public IStreamInputHandler {
public:
    // The longest line accepted, newline excluded.
    static constexpr std::size_t MaxLineBytes = 16 * 1024 * 1024;

    std::string ReadInput(std::chrono::milliseconds timeout) override;
};

}  // namespace KsvLibrary::IoHandler

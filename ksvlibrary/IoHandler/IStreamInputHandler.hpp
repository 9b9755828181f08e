#pragma once

#include <chrono>
#include <string>

namespace KsvLibrary::IoHandler {

// Where the one input line comes from.
class IStreamInputHandler {
public:
    virtual ~IStreamInputHandler() = default;
    virtual std::string ReadInput(std::chrono::milliseconds timeout) = 0;
};

}  // namespace KsvLibrary::IoHandler

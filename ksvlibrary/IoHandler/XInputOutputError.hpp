#pragma once

#include <stdexcept>

namespace KsvLibrary::IoHandler {

// A standard stream could not be read or written.
class XInputOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KsvLibrary::IoHandler

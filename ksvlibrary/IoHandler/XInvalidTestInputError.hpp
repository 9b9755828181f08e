#pragma once

#include <stdexcept>

namespace KsvLibrary::IoHandler {

// The user's input (command line or stdin JSON) is wrong.
class XInvalidTestInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KsvLibrary::IoHandler

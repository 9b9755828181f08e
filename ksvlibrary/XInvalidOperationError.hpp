#pragma once

#include <stdexcept>
#include <string>

namespace KsvLibrary {

// An operation was asked of an object whose state does not allow it (a closed socket,
// an invalid duration read).
class XInvalidOperationError : public std::runtime_error {
public:
    explicit XInvalidOperationError(std::string const& message);
};

}  // namespace KsvLibrary

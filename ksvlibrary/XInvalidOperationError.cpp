/*
 * Prefixes every message with "Invalid operation: " in the exception text.
 */
#include "ksvlibrary/XInvalidOperationError.hpp"

namespace KsvLibrary {

XInvalidOperationError::XInvalidOperationError(std::string const& message)
    : std::runtime_error("Invalid operation: " + message) {}

}  // namespace KsvLibrary

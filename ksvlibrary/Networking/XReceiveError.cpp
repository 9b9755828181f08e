/*
 * Builds the receive-failure text after a fixed prefix and keeps errorNumber as a system-category
 * code.
 */
#include "ksvlibrary/Networking/XReceiveError.hpp"

namespace KsvLibrary::Networking {

XReceiveError::XReceiveError(std::string const& reason, int errorNumber)
    : XNetworkError("Receive operation failed. " + reason, std::error_code(errorNumber, std::system_category())) {}

}  // namespace KsvLibrary::Networking

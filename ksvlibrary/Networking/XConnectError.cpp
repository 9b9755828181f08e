/*
 * Builds the connect-failure text from host and reason, and turns errorNumber into a
 * system-category error code.
 */
#include "ksvlibrary/Networking/XConnectError.hpp"

namespace KsvLibrary::Networking {

XConnectError::XConnectError(std::string const& host, std::string const& reason, int errorNumber)
    : XNetworkError("Connection to " + host + " failed. Reason: " + reason, std::error_code(errorNumber, std::system_category())) {}

}  // namespace KsvLibrary::Networking

/*
 * Builds the send-failure text after a fixed prefix and keeps errorNumber as a system-category
 * code.
 */
#include "ksvlibrary/Networking/XSendError.hpp"

namespace KsvLibrary::Networking {

XSendError::XSendError(std::string const& reason, int errorNumber)
    : XNetworkError("Send operation failed. " + reason, std::error_code(errorNumber, std::system_category())) {}

}  // namespace KsvLibrary::Networking

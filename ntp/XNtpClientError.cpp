/*
 * Prefixes each reason with a fixed tag to form the exception message.
 */
#include "ntp/XNtpClientError.hpp"

namespace NTP {

XNtpClientError::XNtpClientError(std::string const& reason) : std::runtime_error("NtpClientError. Reason: " + reason) {}

}  // namespace NTP

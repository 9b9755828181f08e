/*
 * Passes a fixed send prefix, the duration and the reason to the inherited DescribeExpiry.
 */
#include "ksvlibrary/Networking/XSendTimeout.hpp"

namespace KsvLibrary::Networking {

XSendTimeout::XSendTimeout(std::chrono::milliseconds duration, std::string const& reason)
    : XTestTimeout(DescribeExpiry("Send operation timed out after ", duration, reason)) {}

}  // namespace KsvLibrary::Networking

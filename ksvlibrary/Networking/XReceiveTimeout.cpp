/*
 * Passes a fixed receive prefix, the duration and the reason to the inherited DescribeExpiry.
 */
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"

namespace KsvLibrary::Networking {

XReceiveTimeout::XReceiveTimeout(std::chrono::milliseconds duration, std::string const& reason)
    : XTestTimeout(DescribeExpiry("Receive operation timed out after ", duration, reason)) {}

}  // namespace KsvLibrary::Networking

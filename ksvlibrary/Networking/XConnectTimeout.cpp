/*
 * Passes a fixed connect prefix, the duration and the reason to the inherited DescribeExpiry to
 * build the message.
 */
#include "ksvlibrary/Networking/XConnectTimeout.hpp"

namespace KsvLibrary::Networking {

XConnectTimeout::XConnectTimeout(std::chrono::milliseconds duration, std::string const& reason)
    : XTestTimeout(DescribeExpiry("Connection establishment timed out after ", duration, reason)) {}

}  // namespace KsvLibrary::Networking

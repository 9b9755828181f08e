/*
 * Builds the timeout text with the library's DescribeExpiry from a fixed lead-in, the duration and
 * the reason.
 */
#include "transport/XSslHandshakeTimeout.hpp"

namespace Transport {

XSslHandshakeTimeout::XSslHandshakeTimeout(std::chrono::milliseconds duration, std::string const& reason)
    : XTestTimeout(DescribeExpiry("SSL Handshake timed out after ", duration, reason)) {}

}  // namespace Transport

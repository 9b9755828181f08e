/*
 * Prefixes the reason with "SSL Handshake Error: " to form the exception text.
 */
#include "transport/XSslHandshakeError.hpp"

namespace Transport {

XSslHandshakeError::XSslHandshakeError(std::string const& reason) : std::runtime_error("SSL Handshake Error: " + reason) {}

}  // namespace Transport

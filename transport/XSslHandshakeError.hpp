#pragma once

#include <stdexcept>
#include <string>

namespace Transport {

// The TLS handshake failed: certificate, protocol, or the socket under it.
class XSslHandshakeError : public std::runtime_error {
public:
    explicit XSslHandshakeError(std::string const& reason);
};

}  // namespace Transport

#pragma once

#include "ksvlibrary/XTestTimeout.hpp"

#include <chrono>
#include <string>

namespace Transport {

// The TLS handshake used up its budget.
class XSslHandshakeTimeout : public KsvLibrary::XTestTimeout {
public:
    XSslHandshakeTimeout(std::chrono::milliseconds duration, std::string const& reason);
};

}  // namespace Transport

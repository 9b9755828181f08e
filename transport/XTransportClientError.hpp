#pragma once

#include <stdexcept>
#include <string>

namespace Transport {

// A measurement failed; the monitor client has already recorded its error key and details.
class XTransportClientError : public std::runtime_error {
public:
    explicit XTransportClientError(std::string const& reason);
};

}  // namespace Transport

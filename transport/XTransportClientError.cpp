/*
 * The exception text is "TransportClientError. Reason: " followed by the given reason.
 */
#include "transport/XTransportClientError.hpp"

namespace Transport {

XTransportClientError::XTransportClientError(std::string const& reason)
    : std::runtime_error("TransportClientError. Reason: " + reason) {}

}  // namespace Transport

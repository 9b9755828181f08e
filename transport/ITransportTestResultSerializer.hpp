/*
 * Turns a transport test result into a string; Serialize is not const, so an implementation may
 * change its own state.
 */
#pragma once

#include "transport/TransportTestResult.hpp"

#include <string>

namespace Transport {

class ITransportTestResultSerializer {
public:
    virtual ~ITransportTestResultSerializer() = default;
    virtual std::string Serialize(TransportTestResult const& result) = 0;
};

}  // namespace Transport

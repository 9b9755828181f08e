/*
 * Builds a monitor client from a session policy and hands it back through the unique_ptr out
 * parameter instead of a return value.
 */
#pragma once

#include "transport/ITransportMonitorClient.hpp"
#include "transport/TransportTestSessionPolicy.hpp"

#include <memory>

namespace Transport {

class ITransportMonitorClientFactory {
public:
    virtual ~ITransportMonitorClientFactory() = default;
    virtual void Create(TransportTestSessionPolicy const& policy, std::unique_ptr<ITransportMonitorClient>& out) const = 0;
};

}  // namespace Transport

/*
 * Hands out the three factories a transport test needs: the session policy factory, the session
 * factory and the monitor client factory, each behind a shared pointer.
 */
#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"
#include "transport/ITransportTestSessionFactory.hpp"
#include "transport/ITransportTestSessionPolicyFactory.hpp"

#include <memory>

namespace Transport {

class ITransportKsvFactoryProvider {
public:
    virtual ~ITransportKsvFactoryProvider() = default;
    virtual std::shared_ptr<ITransportTestSessionPolicyFactory> GetTransportTestSessionPolicyFactory() const = 0;
    virtual std::shared_ptr<ITransportTestSessionFactory> GetTransportTestSessionFactory() const = 0;
    virtual std::shared_ptr<ITransportMonitorClientFactory> GetTransportMonitorClientFactory() const = 0;
};

}  // namespace Transport

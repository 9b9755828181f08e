#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"
#include "transport/ITransportTestSessionFactory.hpp"
#include "transport/ITransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

#include <memory>

namespace Transport {

// The one place that wires a session to standard output.
class TransportTestSessionFactory : public ITransportTestSessionFactory {
public:
    TransportTestSessionFactory(std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory,
                                std::shared_ptr<ITransportMonitorClientFactory> transportClientFactory,
                                std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory,
                                std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    void Create(std::unique_ptr<ITransportTestSession>& out) const override;

private:
    std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<ITransportMonitorClientFactory> transportClientFactory_;
    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace Transport

#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

namespace Transport {

// Makes the client of a test with the transport its test type asks for.
class TransportMonitorClientFactory : public ITransportMonitorClientFactory {
public:
    explicit TransportMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    void Create(TransportTestSessionPolicy const& policy, std::unique_ptr<ITransportMonitorClient>& out) const override;

private:
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace Transport

#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <string>

namespace Transport {

// Makes the client of a test with the transport its test type asks for.
class TransportMonitorClientFactory : public ITransportMonitorClientFactory {
public:
    explicit TransportMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    void Create(TransportTestSessionPolicy const& policy, std::unique_ptr<ITransportMonitorClient>& out) const override;

private:
    // The CA file the TLS transport loads; empty for the system's default store alone.
    std::string CaFileToLoad(TransportTestSessionPolicy const& policy) const;

    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace Transport

/*
 * Declares the composition root that owns the library providers, the logger and the program's
 * factories behind shared pointers.
 */
#pragma once

#include "transport/ITransportKsvFactoryProvider.hpp"

#include "ksvlibrary/IoHandler/IIoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Networking/INetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/ISerializationLibraryFactoryProvider.hpp"

namespace Transport {

// The program's composition root: the library's providers, the one logger (standard
// error) and the program's three factories, all made once and shared for the whole run.
class TransportKsvFactoryProvider : public ITransportKsvFactoryProvider {
public:
    // Does all the building; the object is complete once the constructor returns.
    TransportKsvFactoryProvider();

    std::shared_ptr<ITransportTestSessionPolicyFactory> GetTransportTestSessionPolicyFactory() const override;
    std::shared_ptr<ITransportTestSessionFactory> GetTransportTestSessionFactory() const override;
    std::shared_ptr<ITransportMonitorClientFactory> GetTransportMonitorClientFactory() const override;

private:
    // Called once, by the constructor, after the providers and logger_ exist.
    void InitializeTransportKsvFactories();

    std::shared_ptr<KsvLibrary::Serialization::ISerializationLibraryFactoryProvider> serializationProvider_;
    std::shared_ptr<KsvLibrary::IoHandler::IIoHandlerLibraryFactoryProvider> ioHandlerProvider_;
    std::shared_ptr<KsvLibrary::Networking::INetworkingLibraryFactoryProvider> networkingProvider_;
    // One logger, handed to both the monitor-client factory and the session factory.
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<ITransportMonitorClientFactory> monitorClientFactory_;
    // Depends on policyFactory_ and monitorClientFactory_, so it is created after them.
    std::shared_ptr<ITransportTestSessionFactory> sessionFactory_;
};

}  // namespace Transport

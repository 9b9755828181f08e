/*
 * Declares the concrete composition root. The constructor builds every object, and the getters
 * only return the stored shared pointers. Members are released together when the provider is
 * destroyed.
 */
#pragma once

#include "ntp/INtpKsvFactoryProvider.hpp"

#include "ksvlibrary/IoHandler/IIoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Networking/INetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/ISerializationLibraryFactoryProvider.hpp"

namespace NTP {

// Creates the library's providers, the one logger of the process and the program's three
// factories, and keeps them until the process ends.
class NtpKsvFactoryProvider : public INtpKsvFactoryProvider {
public:
    NtpKsvFactoryProvider();

    std::shared_ptr<INtpTestSessionPolicyFactory> GetNtpTestSessionPolicyFactory() const override;
    std::shared_ptr<INtpTestSessionFactory> GetNtpTestSessionFactory() const override;
    std::shared_ptr<INtpMonitorClientFactory> GetNtpMonitorClientFactory() const override;

private:
    // Requires ioHandlerProvider_, networkingProvider_, serializationProvider_ and logger_ to be
    // set before it runs.
    void InitializeNtpKsvFactories();

    // Kept beyond construction because the I/O handler provider is built on it and the session
    // factory's JSON factory comes from it.
    std::shared_ptr<KsvLibrary::Serialization::ISerializationLibraryFactoryProvider> serializationProvider_;
    std::shared_ptr<KsvLibrary::IoHandler::IIoHandlerLibraryFactoryProvider> ioHandlerProvider_;
    std::shared_ptr<KsvLibrary::Networking::INetworkingLibraryFactoryProvider> networkingProvider_;
    // Shared by the monitor client factory and the session factory, and created before either.
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<INtpMonitorClientFactory> monitorClientFactory_;
    std::shared_ptr<INtpTestSessionFactory> testSessionFactory_;
};

}  // namespace NTP

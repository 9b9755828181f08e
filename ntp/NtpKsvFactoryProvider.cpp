/*
 * Builds the library providers, the process logger and the three NTP factories once, in the
 * constructor, and afterwards only hands out shared handles to the stored factories. The order is
 * fixed by what each object takes. The serialization provider comes first because the I/O handler
 * provider is built on it. The logger comes from a temporary logger provider built on the I/O
 * handler provider. The factories come last because the session factory takes the policy factory,
 * the monitor client factory, the JSON factory and the logger.
 */
#include "ntp/NtpKsvFactoryProvider.hpp"

#include "ntp/NtpMonitorClientFactory.hpp"
#include "ntp/NtpTestSessionFactory.hpp"
#include "ntp/NtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/LoggerLibraryFactoryProvider.hpp"
#include "ksvlibrary/Networking/NetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"

namespace NTP {

NtpKsvFactoryProvider::NtpKsvFactoryProvider() {
    serializationProvider_ = std::make_shared<KsvLibrary::Serialization::SerializationLibraryFactoryProvider>();
    networkingProvider_ = std::make_shared<KsvLibrary::Networking::NetworkingLibraryFactoryProvider>();
    ioHandlerProvider_ = std::make_shared<KsvLibrary::IoHandler::IoHandlerLibraryFactoryProvider>(serializationProvider_);
    {
        // Needed only to make the logger, which outlives it.
        KsvLibrary::KsvLogger::LoggerLibraryFactoryProvider loggerProvider(ioHandlerProvider_);
        loggerProvider.GetLoggerFactory()->Create(logger_);
        // Runs only after logger_ is set, since the monitor client and session factories both take
        // it.
        InitializeNtpKsvFactories();
    }
}

void NtpKsvFactoryProvider::InitializeNtpKsvFactories() {
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandBuilder> commandBuilder;
    ioHandlerProvider_->GetKsvCommandBuilderFactory()->Create(commandBuilder);
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandOptionBuilder> optionBuilder;
    ioHandlerProvider_->GetKsvCommandOptionBuilderFactory()->Create(optionBuilder);
    auto urlComponentsFactory = networkingProvider_->GetUrlComponentsFactory();

    policyFactory_ = std::make_shared<NtpTestSessionPolicyFactory>(*optionBuilder, *commandBuilder,
                                                                   std::move(urlComponentsFactory));
    monitorClientFactory_ = std::make_shared<NtpMonitorClientFactory>(logger_);
    // The session factory gets the same policy and monitor client factory instances that the
    // getters return, so callers and sessions share them.
    testSessionFactory_ = std::make_shared<NtpTestSessionFactory>(
        policyFactory_, monitorClientFactory_, serializationProvider_->GetJsonWrapperFactory(), logger_);
}

// Each getter returns the stored pointer, so every call yields the same instance.
std::shared_ptr<INtpTestSessionPolicyFactory> NtpKsvFactoryProvider::GetNtpTestSessionPolicyFactory() const {
    return policyFactory_;
}

std::shared_ptr<INtpTestSessionFactory> NtpKsvFactoryProvider::GetNtpTestSessionFactory() const {
    return testSessionFactory_;
}

std::shared_ptr<INtpMonitorClientFactory> NtpKsvFactoryProvider::GetNtpMonitorClientFactory() const {
    return monitorClientFactory_;
}

}  // namespace NTP

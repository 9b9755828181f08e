/*
 * Builds the library providers and the program's factories in dependency order when the object is
 * constructed; the getters then only hand out shared copies of the same factories.
 */
#include "transport/TransportKsvFactoryProvider.hpp"

#include "transport/TransportMonitorClientFactory.hpp"
#include "transport/TransportTestSessionFactory.hpp"
#include "transport/TransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/LoggerLibraryFactoryProvider.hpp"
#include "ksvlibrary/Networking/NetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"

namespace Transport {

TransportKsvFactoryProvider::TransportKsvFactoryProvider() {
    // Made before the IO handler provider, which is given it, and before the session factory,
    // which takes its JSON wrapper factory.
    serializationProvider_ = std::make_shared<KsvLibrary::Serialization::SerializationLibraryFactoryProvider>();
    networkingProvider_ = std::make_shared<KsvLibrary::Networking::NetworkingLibraryFactoryProvider>();
    ioHandlerProvider_ = std::make_shared<KsvLibrary::IoHandler::IoHandlerLibraryFactoryProvider>(serializationProvider_);
    {
        // The logger provider is only a local step: it lives just long enough to create logger_
        // from the IO handler provider, and only logger_ is kept.
        KsvLibrary::KsvLogger::LoggerLibraryFactoryProvider loggerProvider(ioHandlerProvider_);
        loggerProvider.GetLoggerFactory()->Create(logger_);
    }
    // Must run last: the factories below need logger_ and all three library providers already set.
    InitializeTransportKsvFactories();
}

void TransportKsvFactoryProvider::InitializeTransportKsvFactories() {
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandBuilder> commandBuilder;
    // Create fills the empty pointer passed in. The builders are then handed to the policy factory
    // by reference, not as shared pointers.
    ioHandlerProvider_->GetKsvCommandBuilderFactory()->Create(commandBuilder);
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandOptionBuilder> optionBuilder;
    ioHandlerProvider_->GetKsvCommandOptionBuilderFactory()->Create(optionBuilder);
    policyFactory_ = std::make_shared<TransportTestSessionPolicyFactory>(*optionBuilder, *commandBuilder,
                                                                         networkingProvider_->GetUrlComponentsFactory());
    monitorClientFactory_ = std::make_shared<TransportMonitorClientFactory>(logger_);
    // Built after the policy and monitor-client factories, because it takes both of them.
    sessionFactory_ = std::make_shared<TransportTestSessionFactory>(
        policyFactory_, monitorClientFactory_, serializationProvider_->GetJsonWrapperFactory(), logger_);
}

std::shared_ptr<ITransportTestSessionPolicyFactory> TransportKsvFactoryProvider::GetTransportTestSessionPolicyFactory() const {
    // Every call returns the same factory built in the constructor, not a new one.
    return policyFactory_;
}

std::shared_ptr<ITransportTestSessionFactory> TransportKsvFactoryProvider::GetTransportTestSessionFactory() const {
    return sessionFactory_;
}

std::shared_ptr<ITransportMonitorClientFactory> TransportKsvFactoryProvider::GetTransportMonitorClientFactory() const {
    return monitorClientFactory_;
}

}  // namespace Transport

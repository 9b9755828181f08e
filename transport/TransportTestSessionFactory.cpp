/*
 * Builds a session that prints to standard output. Each session gets its own serializer but shares
 * the policy factory, client factory, JSON factory and logger held here. The constructor refuses a
 * null for any of the four, so `Create` never hands a null dependency to a session.
 */
#include "transport/TransportTestSessionFactory.hpp"

#include "transport/TransportTestResultSerializer.hpp"
#include "transport/TransportTestSession.hpp"

#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <iostream>

namespace Transport {

TransportTestSessionFactory::TransportTestSessionFactory(
    std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory,
    std::shared_ptr<ITransportMonitorClientFactory> transportClientFactory,
    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory,
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : policyFactory_(std::move(policyFactory)),
      transportClientFactory_(std::move(transportClientFactory)),
      jsonFactory_(std::move(jsonFactory)),
      logger_(std::move(logger)) {
    using KsvLibrary::XBrokenInvariantsError;
    // Checked in member order: when several are null, only the first is reported.
    if (!policyFactory_) {
        throw XBrokenInvariantsError("TransportTestSessionFactory: policyFactory cannot be null.");
    }
    if (!transportClientFactory_) {
        throw XBrokenInvariantsError("TransportTestSessionFactory: transportClientFactory cannot be null.");
    }
    if (!jsonFactory_) {
        throw XBrokenInvariantsError("TransportTestSessionFactory: jsonFactory cannot be null.");
    }
    if (!logger_) {
        throw XBrokenInvariantsError("TransportTestSessionFactory: logger cannot be null.");
    }
}

void TransportTestSessionFactory::Create(std::unique_ptr<ITransportTestSession>& out) const {
    // `std::cout` is a static stream, so the pointer stays valid for as long as any session lives.
    auto outputHandler = std::make_unique<KsvLibrary::IoHandler::OstreamOutputHandler>(&std::cout);
    // A new serializer per session, built on the shared JSON factory.
    auto serializer = std::make_unique<TransportTestResultSerializer>(jsonFactory_);
    // The session takes the client factory before the policy factory, the reverse of this class's
    // member order, so swapping them here would not match its parameters.
    out = std::make_unique<TransportTestSession>(std::move(serializer), transportClientFactory_, policyFactory_,
                                                 std::move(outputHandler), logger_);
}

}  // namespace Transport

/*
 * Builds NTP test sessions. The constructor requires all four shared dependencies to be present.
 * Each Create call then gives a new session its own serializer and standard-output handler, wired
 * to those shared dependencies.
 */
#include "ntp/NtpTestSessionFactory.hpp"

#include "ntp/NtpTestResultSerializer.hpp"
#include "ntp/NtpTestSession.hpp"

#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <iostream>

namespace NTP {

NtpTestSessionFactory::NtpTestSessionFactory(std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory,
                                             std::shared_ptr<INtpMonitorClientFactory> clientFactory,
                                             std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory,
                                             std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : policyFactory_(std::move(policyFactory)),
      clientFactory_(std::move(clientFactory)),
      jsonFactory_(std::move(jsonFactory)),
      logger_(std::move(logger)) {
    // The checks run in parameter order, so when several dependencies are null the first one is
    // the one reported. Because of them, Create never passes a null dependency to a session.
    if (!policyFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSessionFactory: policyFactory cannot be null.");
    }
    if (!clientFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSessionFactory: NtpClientFactory cannot be null.");
    }
    if (!jsonFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSessionFactory: jsonFactory cannot be null.");
    }
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSessionFactory: logger cannot be null.");
    }
}

// Any session already held in out is replaced. The client factory, policy factory and logger are
// shared by every session this factory creates.
void NtpTestSessionFactory::Create(std::unique_ptr<INtpTestSession>& out) const {
    auto outputHandler = std::make_unique<KsvLibrary::IoHandler::OstreamOutputHandler>(&std::cout);
    auto serializer = std::make_unique<NtpTestResultSerializer>(jsonFactory_);
    out = std::make_unique<NtpTestSession>(std::move(serializer), clientFactory_, policyFactory_,
                                           std::move(outputHandler), logger_);
}

}  // namespace NTP

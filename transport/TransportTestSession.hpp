/*
 * Declares the transport session as a CRTP specialisation of the generic `TestSession` template,
 * passing its own type, the interfaces it works with and its error type. The base supplies the
 * constructors and the two public entry points through using-declarations. This class adds only
 * its name texts and three overrides: the input log line, document building with a fallback, and
 * the exchange step.
 */
#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"
#include "transport/ITransportTestResultSerializer.hpp"
#include "transport/ITransportTestSession.hpp"
#include "transport/ITransportTestSessionPolicyFactory.hpp"
#include "transport/XTransportClientError.hpp"

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/KsvSession/TestSession.hpp"

#include <memory>

namespace Transport {

// One test from the process arguments to the printed document. Measurement failures still
// print their document; invalid input, broken invariants and invalid operations print none.
class TransportTestSession
    : public KsvLibrary::KsvSession::TestSession<TransportTestSession, ITransportTestSession,
                                                 ITransportTestSessionPolicyFactory,
                                                 ITransportMonitorClientFactory, ITransportTestResultSerializer,
                                                 XTransportClientError> {
public:
    static constexpr KsvLibrary::KsvSession::TestSessionNames Names{"TransportTestSession", "client", "TRANSPORT:"};

    using TestSession::TestSession;

    using TestSession::ReadInputAndPerformTest;
    using TestSession::SerializeAndPostTestResults;

private:
    // Sets the logger's sensitive words before writing, so that the masked debug line can hide
    // credentials in the request.
    void LogTestInput(TransportTestSessionPolicy const& policy) override;
    // Takes the result by non-const reference: on a codec or memory failure it drops the received
    // data from the result and builds the document again.
    std::string Document(TransportTestResult& result) override;
    // Sends and receives only when the request data is non-empty; otherwise nothing is sent.
    void Exchange(TransportTestSessionPolicy const& policy, ITransportMonitorClient& client,
                  KsvLibrary::KsvDomain::Milliseconds remaining) override;
};

}  // namespace Transport

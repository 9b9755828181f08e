#pragma once

#include "ntp/INtpMonitorClientFactory.hpp"
#include "ntp/INtpTestResultSerializer.hpp"
#include "ntp/INtpTestSession.hpp"
#include "ntp/INtpTestSessionPolicyFactory.hpp"
#include "ntp/XNtpClientError.hpp"

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/KsvSession/TestSession.hpp"

#include <memory>

namespace NTP {

// One NTP test from the input to the document: every failure of a run ends here as a log
// line and a return value.
class NtpTestSession
    : public KsvLibrary::KsvSession::TestSession<NtpTestSession, INtpTestSession, INtpTestSessionPolicyFactory,
                                                 INtpMonitorClientFactory, INtpTestResultSerializer, XNtpClientError> {
public:
    static constexpr KsvLibrary::KsvSession::TestSessionNames Names{"NtpTestSession", "clientFactory", "Ntp:"};

    using TestSession::TestSession;

private:
    void StartRun() override;
    void Exchange(NtpTestSessionPolicy const& policy, INtpMonitorClient& client,
                  KsvLibrary::KsvDomain::Milliseconds remaining) override;
    void ExchangeSkipped() override;
    void CompleteResult(NtpTestResult& result) override;

    // The name lookup used the whole budget: the document must say the exchange never ran.
    bool exchangeSkipped_ = false;
};

}  // namespace NTP

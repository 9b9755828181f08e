#pragma once

#include "ntp/INtpMonitorClientFactory.hpp"
#include "ntp/INtpTestResultSerializer.hpp"
#include "ntp/INtpTestSession.hpp"
#include "ntp/INtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace NTP {

// One NTP test from the input to the document: every failure of a run ends here as a log
// line and a return value.
class NtpTestSession : public INtpTestSession {
public:
    NtpTestSession(std::unique_ptr<INtpTestResultSerializer> resultSerializer,
                   std::shared_ptr<INtpMonitorClientFactory> clientFactory,
                   std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory,
                   std::unique_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler,
                   std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    int ExecuteTest(int argc, char const* const* argv) override;

private:
    int ReadInputAndPerformTest(int argc, char const* const* argv, std::unique_ptr<NtpTestSessionPolicy>& policy,
                                std::unique_ptr<INtpMonitorClient>& client);
    int SerializeAndPostTestResults(NtpTestResult const& result);

    std::unique_ptr<INtpTestResultSerializer> resultSerializer_;
    std::shared_ptr<INtpMonitorClientFactory> clientFactory_;
    std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    // The name lookup used the whole budget: the document must say the exchange never ran.
    bool exchangeSkipped_ = false;
};

}  // namespace NTP

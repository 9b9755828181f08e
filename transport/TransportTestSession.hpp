#pragma once

#include "transport/ITransportMonitorClientFactory.hpp"
#include "transport/ITransportTestResultSerializer.hpp"
#include "transport/ITransportTestSession.hpp"
#include "transport/ITransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace Transport {

// One test from the process arguments to the printed document. Measurement failures still
// print their document; invalid input, broken invariants and invalid operations print none.
class TransportTestSession : public ITransportTestSession {
public:
    TransportTestSession(std::unique_ptr<ITransportTestResultSerializer> resultSerializer,
                         std::shared_ptr<ITransportMonitorClientFactory> client,
                         std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory,
                         std::unique_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler,
                         std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    int ExecuteTest(int argc, char const* const* argv) override;

    int ReadInputAndPerformTest(int argc, char const* const* argv, std::unique_ptr<TransportTestSessionPolicy>& policy,
                                std::unique_ptr<ITransportMonitorClient>& client);
    int SerializeAndPostTestResults(TransportTestResult const& result);

private:
    void LogTestInput(TransportTestSessionPolicy const& policy);

    std::unique_ptr<ITransportTestResultSerializer> resultSerializer_;
    std::shared_ptr<ITransportMonitorClientFactory> client_;
    std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace Transport

#include "transport/TransportTestSession.hpp"

#include "transport/XTransportClientError.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

namespace Transport {

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;

// Words that mark request data as credentials: a debug line holding one is masked.
std::unordered_set<std::string> const SensitiveWords = {"password", "authorization", "token", "secret", "cookie"};

// The request as one line of text, every byte outside printable ASCII shown as '.'.
std::string PrintableText(std::vector<unsigned char> const& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    return text;
}

}  // namespace

TransportTestSession::TransportTestSession(std::unique_ptr<ITransportTestResultSerializer> resultSerializer,
                                           std::shared_ptr<ITransportMonitorClientFactory> client,
                                           std::shared_ptr<ITransportTestSessionPolicyFactory> policyFactory,
                                           std::unique_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler,
                                           std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : resultSerializer_(std::move(resultSerializer)),
      client_(std::move(client)),
      policyFactory_(std::move(policyFactory)),
      outputHandler_(std::move(outputHandler)),
      logger_(std::move(logger)) {
    using KsvLibrary::XBrokenInvariantsError;
    if (!resultSerializer_) {
        throw XBrokenInvariantsError("TransportTestSession: resultSerializer cannot be null.");
    }
    if (!client_) {
        throw XBrokenInvariantsError("TransportTestSession: client cannot be null.");
    }
    if (!policyFactory_) {
        throw XBrokenInvariantsError("TransportTestSession: policyFactory cannot be null.");
    }
    if (!outputHandler_) {
        throw XBrokenInvariantsError("TransportTestSession: outputHandler cannot be null.");
    }
    if (!logger_) {
        throw XBrokenInvariantsError("TransportTestSession: logger cannot be null.");
    }
}

int TransportTestSession::ExecuteTest(int argc, char const* const* argv) {
    std::unique_ptr<TransportTestSessionPolicy> policy;
    std::unique_ptr<ITransportMonitorClient> client;
    int status = ReadInputAndPerformTest(argc, argv, policy, client);
    if (status == 0 && policy && client) {
        TransportTestResult printed = client->GetResults();
        printed.testId = policy->GetTestId();
        status = SerializeAndPostTestResults(printed);
    }
    client.reset();
    policy.reset();
    return status;
}

int TransportTestSession::ReadInputAndPerformTest(int argc, char const* const* argv,
                                                  std::unique_ptr<TransportTestSessionPolicy>& policy,
                                                  std::unique_ptr<ITransportMonitorClient>& client) {
    try {
        client.reset();
        policy.reset();
        std::string const help = policyFactory_->CreateOrReturnHelpMessage(argc, argv, policy);
        if (!help.empty()) {
            logger_->WriteLog(LogLevelEnum::Info, help);
            return 0;
        }
        if (!policy) {
            logger_->WriteLog(LogLevelEnum::Error, "TransportTestSession: Test policy is null. Cannot execute test.");
            return 1;
        }
        logger_->SetLoggerId("TRANSPORT:" + policy->GetTestId());
        logger_->SetLogLevelCutoff(policy->IsDebugModeEnabled() ? LogLevelEnum::Debug : LogLevelEnum::Info);
        LogTestInput(*policy);
        client_->Create(*policy, client);
        if (!client) {
            logger_->WriteLog(LogLevelEnum::Error, "TransportTestSession: Test client is null. Cannot execute test.");
            return 1;
        }
        Milliseconds const budget(static_cast<long>(policy->GetTestTimeout().count() * 1000));
        Milliseconds const used = client->Connect(policy->GetHost(), policy->GetPort(),
                                                  policy->GetPreferredAddressType(), budget);
        if (used.GetValue() < budget.GetValue() && !policy->GetRequestPostData().empty()) {
            client->SendReceiveData(policy->GetRequestPostData(),
                                    static_cast<unsigned long>(policy->GetDownloadBytesLimit()),
                                    Milliseconds(budget.GetValue() - used.GetValue()));
        }
        return 0;
    } catch (KsvLibrary::IoHandler::XInvalidTestInputError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("TransportTestSession: Invalid test input: {}", error.what()));
        return 1;
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("TransportTestSession: Broken invariants: {}", error.what()));
        return 1;
    } catch (KsvLibrary::XInvalidOperationError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("TransportTestSession: Invalid operation: {}", error.what()));
        return 1;
    } catch (XTransportClientError const& error) {
        logger_->WriteLog(LogLevelEnum::Info, StringFormat("{}", error.what()));
        return 0;
    }
}

void TransportTestSession::LogTestInput(TransportTestSessionPolicy const& policy) {
    // The request may carry credentials (an authorization header, a cookie). It is shown as
    // text on the same line as the policy, whose bytes it repeats, so that the logger's
    // masking hides the whole line when the request names one of the sensitive words.
    logger_->SetSanitizationHints(SensitiveWords);
    std::string line = StringFormat("Test Input: {}", policy);
    if (!policy.GetRequestPostData().empty()) {
        line += " Request Text: " + PrintableText(policy.GetRequestPostData());
    }
    logger_->WriteSanitizedLog(LogLevelEnum::Debug, line);
}

int TransportTestSession::SerializeAndPostTestResults(TransportTestResult const& result) {
    try {
        outputHandler_->WriteOutput(resultSerializer_->Serialize(result));
        return 0;
    } catch (KsvLibrary::Serialization::XJsonError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, error.what());
    } catch (KsvLibrary::IoHandler::XInputOutputError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, error.what());
    }
    return 1;
}

}  // namespace Transport

#include "ntp/NtpTestSession.hpp"

#include "ntp/XNtpClientError.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <limits>

namespace NTP {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;

namespace {

constexpr char ExchangeSkippedDetails[] = "No time left for the NTP exchange after the name lookup";

// The test time-out in milliseconds; a product beyond the 64-bit range saturates, so the
// duration's own check refuses it like any other value that is too large.
long TimeoutMilliseconds(std::chrono::seconds timeout) {
    long product = 0;
    if (__builtin_mul_overflow(static_cast<long>(timeout.count()), 1000L, &product)) {
        return std::numeric_limits<long>::max();
    }
    return product;
}

}  // namespace

NtpTestSession::NtpTestSession(std::unique_ptr<INtpTestResultSerializer> resultSerializer,
                               std::shared_ptr<INtpMonitorClientFactory> clientFactory,
                               std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory,
                               std::unique_ptr<KsvLibrary::IoHandler::IStreamOutputHandler> outputHandler,
                               std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : resultSerializer_(std::move(resultSerializer)),
      clientFactory_(std::move(clientFactory)),
      policyFactory_(std::move(policyFactory)),
      outputHandler_(std::move(outputHandler)),
      logger_(std::move(logger)) {
    if (!resultSerializer_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSession: resultSerializer cannot be null.");
    }
    if (!clientFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSession: clientFactory cannot be null.");
    }
    if (!policyFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSession: policyFactory cannot be null.");
    }
    if (!outputHandler_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSession: outputHandler cannot be null.");
    }
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestSession: logger cannot be null.");
    }
}

int NtpTestSession::ExecuteTest(int argc, char const* const* argv) {
    std::unique_ptr<NtpTestSessionPolicy> policy;
    std::unique_ptr<INtpMonitorClient> client;
    int status = ReadInputAndPerformTest(argc, argv, policy, client);
    if (status == 0 && policy && client) {
        NtpTestResult result = client->GetResults();
        result.testId = policy->GetTestId();
        if (exchangeSkipped_ && result.errorCode.empty()) {
            result.errorCode = KsvLibrary::KsvDomain::DataKeys::CommonTestErrors::TooMuchTimeError;
            result.errorDetails = ExchangeSkippedDetails;
        }
        status = SerializeAndPostTestResults(result);
    }
    client.reset();
    policy.reset();
    return status;
}

int NtpTestSession::ReadInputAndPerformTest(int argc, char const* const* argv,
                                            std::unique_ptr<NtpTestSessionPolicy>& policy,
                                            std::unique_ptr<INtpMonitorClient>& client) {
    policy.reset();
    client.reset();
    exchangeSkipped_ = false;
    try {
        std::string const help = policyFactory_->CreateOrReturnHelpMessage(argc, argv, policy);
        if (!help.empty()) {
            logger_->WriteLog(LogLevelEnum::Info, help);
            return 0;
        }
        if (!policy) {
            logger_->WriteLog(LogLevelEnum::Error, "NtpTestSession: Test policy is null. Cannot execute test.");
            return 1;
        }
        logger_->SetLoggerId("Ntp:" + policy->GetTestId());
        logger_->SetLogLevelCutoff(policy->IsDebugModeEnabled() ? LogLevelEnum::Debug : LogLevelEnum::Info);
        logger_->WriteLog(LogLevelEnum::Debug, StringFormat("Test Input: {}", *policy));

        clientFactory_->Create(*policy, client);
        if (!client) {
            logger_->WriteLog(LogLevelEnum::Error, "NtpTestSession: Test client is null. Cannot execute test.");
            return 1;
        }

        Milliseconds const timeout(TimeoutMilliseconds(policy->GetTestTimeout()));
        Milliseconds const used =
            client->Connect(policy->GetHost(), policy->GetPort(), policy->GetPreferredAddressType(), timeout);
        if (used.GetValue() < timeout.GetValue()) {
            client->SendReceive(policy->GetHost(), policy->GetPort(), Milliseconds(timeout.GetValue() - used.GetValue()));
        } else {
            exchangeSkipped_ = true;
            logger_->WriteLog(LogLevelEnum::Info, StringFormat("NtpTestSession: {}.", ExchangeSkippedDetails));
        }
        return 0;
    } catch (KsvLibrary::IoHandler::XInvalidTestInputError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("NtpTestSession: Invalid test input: {}", error.what()));
        return 1;
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("NtpTestSession: Broken invariants: {}", error.what()));
        return 1;
    } catch (KsvLibrary::XInvalidOperationError const& error) {
        logger_->WriteLog(LogLevelEnum::Error, StringFormat("NtpTestSession: Invalid operation: {}", error.what()));
        return 1;
    } catch (XNtpClientError const& error) {
        logger_->WriteLog(LogLevelEnum::Info, StringFormat("{}", error.what()));
        return 0;
    }
}

int NtpTestSession::SerializeAndPostTestResults(NtpTestResult const& result) {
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

}  // namespace NTP

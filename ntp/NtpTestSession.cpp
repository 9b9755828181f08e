/*
 * Supplies the NTP-specific steps of the generic test session. The exchange is one SendReceive
 * with the time that remains. When the exchange is skipped for lack of time, the result gets a
 * timeout error key and details, unless an earlier error was already recorded.
 */
#include "ntp/NtpTestSession.hpp"

#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"

namespace NTP {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;

namespace {

constexpr char ExchangeSkippedDetails[] = "No time left for the NTP exchange after the name lookup";

}  // namespace

void NtpTestSession::StartRun() {
    // Reset at the start of each run, so a skip in one run does not mark the next.
    exchangeSkipped_ = false;
}

void NtpTestSession::Exchange(NtpTestSessionPolicy const& policy, INtpMonitorClient& client, Milliseconds remaining) {
    client.SendReceive(policy.GetHost(), policy.GetPort(), remaining);
}

void NtpTestSession::ExchangeSkipped() {
    exchangeSkipped_ = true;
    Logger().WriteLog(LogLevelEnum::Info, StringFormat("NtpTestSession: {}.", ExchangeSkippedDetails));
}

void NtpTestSession::CompleteResult(NtpTestResult& result) {
    if (exchangeSkipped_ && result.errorCode.empty()) {
        result.errorCode = KsvLibrary::KsvDomain::DataKeys::CommonTestErrors::TooMuchTimeError;
        result.errorDetails = ExchangeSkippedDetails;
    }
}

}  // namespace NTP

/*
 * Implements the monitor client in two calls. Connect resolves the host within a time budget and
 * records the host, port, address, family and lookup time in result_. SendReceive then queries the
 * recorded address through the NTP provider and adds the exchange time and the NTP values.
 * SendReceive reads hostAddress, resolvedFamily_ and dnsDuration, so Connect must run first. Each
 * measured failure writes an error key and details into result_ before XNtpClientError is thrown,
 * so GetResults still reports what was seen.
 */
#include "ntp/NtpMonitorClient.hpp"

#include "ntp/XNtpClientError.hpp"

#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/BoundedResolution.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <string>

namespace NTP {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;
using KsvLibrary::Networking::AddressFamilyEnum;
namespace CommonTestErrors = KsvLibrary::KsvDomain::DataKeys::CommonTestErrors;

namespace {

// Whole milliseconds since `start`, truncated; the constructor refuses what a duration
// cannot hold.
Milliseconds Since(std::chrono::steady_clock::time_point start) {
    return Milliseconds(static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
}

// The error key and human-readable text recorded for one failed exchange status.
struct StatusError {
    char const* code;
    char const* details;
};

// InvalidResponse, and any status without its own case, gets the invalid-response key; Success
// never arrives here because SendReceive returns before calling this.
StatusError ErrorOf(NtpResponseStatusEnum status) {
    switch (status) {
        case NtpResponseStatusEnum::Timeout:
            return {CommonTestErrors::TooMuchTimeError, "NTP server response timed out"};
        case NtpResponseStatusEnum::NetworkFailure:
            return {"hv-ntp.results.error.other-socket-failure", "Network failure during NTP query"};
        case NtpResponseStatusEnum::KissOfDeath:
            return {"hv-ntp.results.error.kiss-of-death-code-error", "Kiss of Death error"};
        case NtpResponseStatusEnum::InvalidOperatingMode:
            return {"hv-ntp.results.error.invalid-operating-mode", "Operating mode error"};
        default:
            return {"hv-ntp.results.error.invalid-response", "Invalid or malformed NTP response"};
    }
}

}  // namespace

NtpMonitorClient::NtpMonitorClient(std::unique_ptr<KsvLibrary::Networking::IDnsResolutionStrategy> dnsStrategy,
                                   std::shared_ptr<KsvLibrary::Networking::ILinuxNetworkingWrapper> linuxNetworkingWrapper,
                                   std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger,
                                   std::unique_ptr<INtpProvider> ntpProvider)
    : dnsStrategy_(std::move(dnsStrategy)),
      linuxNetworkingWrapper_(std::move(linuxNetworkingWrapper)),
      logger_(std::move(logger)),
      ntpProvider_(std::move(ntpProvider)) {
    // Every collaborator is checked once here, so the methods dereference them without further
    // checks.
    if (!dnsStrategy_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpMonitorClient: dnsStrategy cannot be null.");
    }
    if (!linuxNetworkingWrapper_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpMonitorClient: linuxNetworkingWrapper cannot be null.");
    }
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpMonitorClient: logger cannot be null.");
    }
    if (!ntpProvider_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpMonitorClient: Ntp provider cannot be null.");
    }
}

Milliseconds NtpMonitorClient::Connect(std::string const& host, unsigned short port, AddressFamilyEnum family,
                                       Milliseconds const& timeout) {
    // A zero port or an empty host is a caller error, thrown as XInvalidOperationError before
    // result_ is touched, unlike the measured failures below.
    if (port == 0) {
        throw KsvLibrary::XInvalidOperationError("Port cannot be zero.");
    }
    if (host.empty()) {
        throw KsvLibrary::XInvalidOperationError("Host name cannot be empty in NtpMonitorClient::Connect().");
    }
    logger_->WriteLog(LogLevelEnum::Info,
                      StringFormat("Connecting to host: {}, port: {}, ipType: {}, timeout: {} ms", host, port,
                                   static_cast<int>(family), timeout.GetValue()));
    result_.hostName = host;
    result_.port = port;
    // Kept as a member so every failure branch can record the time spent since this point.
    lookupStart_ = std::chrono::steady_clock::now();
    try {
        auto addresses = KsvLibrary::Networking::ResolveWithin(dnsStrategy_, host, std::to_string(port), family,
                                                               KsvLibrary::Networking::SocketType::Datagram,
                                                               std::chrono::milliseconds(timeout.GetValue()));
        if (!addresses) {
            // Abandoned unanswered at the end of the budget: no address.
            result_.dnsDuration = Since(lookupStart_);
            result_.errorCode = CommonTestErrors::TooMuchTimeError;
            throw XNtpClientError("Name resolution timed out for host: " + host);
        }
        logger_->WriteLog(LogLevelEnum::Debug,
                          "Name lookup phase completed. For IP as a hostname, there's no actual resolution.");
        Milliseconds const lookup = Since(lookupStart_);
        addrinfo const* node = addresses->GetCurrentNode();
        std::string address = linuxNetworkingWrapper_->AddressAsString(node);
        // The address is recorded even when the budget check below fails, so the result still
        // shows where the name pointed.
        result_.dnsDuration = lookup;
        result_.hostAddress = std::move(address);
        // The same lookup value serves both the record and this check, so reaching the budget
        // exactly counts as a timeout: with a 500 ms timeout, a 500 ms lookup fails.
        if (lookup.GetValue() >= timeout.GetValue()) {
            result_.errorCode = CommonTestErrors::TooMuchTimeError;
            throw XNtpClientError("Name resolution timed out for host: " + host);
        }
        // Set only after a lookup within budget; otherwise SendReceive passes the IPv4 default.
        resolvedFamily_ = static_cast<AddressFamilyEnum>(node->ai_family);
    } catch (KsvLibrary::Networking::XNameResolutionError const& error) {
        // A resolution failure is recorded with the elapsed time and the resolver's message, then
        // rethrown as XNtpClientError.
        result_.dnsDuration = Since(lookupStart_);
        result_.errorCode = CommonTestErrors::DnsResolutionError;
        result_.errorDetails = error.what();
        throw XNtpClientError(std::string("DNS resolution failed: ") + error.what());
    }
    // The clock is read again here, so the returned time can exceed the recorded dnsDuration by
    // the steps taken since.
    return Since(lookupStart_);
}

void NtpMonitorClient::SendReceive(std::string const& host, unsigned short port, Milliseconds const& timeout) {
    auto const exchangeStart = std::chrono::steady_clock::now();
    // Falls back to the host as given when Connect recorded no address.
    std::string const& destination = result_.hostAddress.empty() ? host : result_.hostAddress;
    logger_->WriteLog(LogLevelEnum::Info,
                      StringFormat("Sending NTP request. originalHost='{}', destination='{}', port={}, resolvedFamily={}",
                                   host, destination, port, static_cast<int>(resolvedFamily_)));
    // The provider reports network outcomes as a status, so failures are mapped to error keys
    // below rather than caught.
    NtpResponse const response = ntpProvider_->Query(destination, port, std::chrono::milliseconds(timeout.GetValue()),
                                                     resolvedFamily_);
    Milliseconds const exchange = Since(exchangeStart);
    // GetValue refuses a lookup that never completed; the constructor a sum out of range.
    result_.totalDuration = Milliseconds(result_.dnsDuration.GetValue() + exchange.GetValue());

    // The four NTP values are copied only on Success; otherwise they keep their earlier values,
    // zeros for a fresh client.
    if (response.status == NtpResponseStatusEnum::Success) {
        result_.localClockOffsetMs = response.localClockOffsetMs;
        result_.rootDelayMs = response.rootDelayMs;
        result_.rootDispersionMs = response.rootDispersionMs;
        result_.roundTripDelayMs = response.roundTripDelayMs;
        return;
    }
    StatusError const error = ErrorOf(response.status);
    result_.errorCode = error.code;
    result_.errorDetails = error.details;
    // Only a timeout adds the host to the exception text; the recorded errorDetails hold the plain
    // text in every case.
    if (response.status == NtpResponseStatusEnum::Timeout) {
        throw XNtpClientError(std::string(error.details) + " for host: " + host);
    }
    throw XNtpClientError(error.details);
}

NtpTestResult const& NtpMonitorClient::GetResults() const {
    logger_->WriteLog(LogLevelEnum::Debug, "Getting test results.");
    return result_;
}

}  // namespace NTP

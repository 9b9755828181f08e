/*
 * Validates and stores one NTP test's settings and prints them for logs. The constructor takes the
 * host and an optional port from a parsed URL. The timeout setters reject negative values and turn
 * 0 into a no-limit maximum. The stream operator writes every setting on one line.
 */
#include "ntp/NtpTestSessionPolicy.hpp"

#include "ksvlibrary/KsvDomain/Seconds.hpp"
#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace NTP {

using KsvLibrary::Networking::NetworkingHelpers::AddressFamilyName;

NtpTestSessionPolicy::NtpTestSessionPolicy(KsvLibrary::Networking::UrlComponents const& url) : host_(url.GetHost()) {
    // A policy without a host is refused at construction, so every policy that exists has a host
    // to query.
    if (host_.empty()) {
        throw KsvLibrary::XBrokenInvariantsError("Host cannot be empty in NtpTestSessionPolicy.");
    }
    // A URL that gives no port keeps the default 123; when it gives one, its numeric value
    // replaces the default.
    if (!url.GetPortAsString().empty()) {
        port_ = url.GetPortAsNumber();
    }
}

void NtpTestSessionPolicy::SetTestTimeout(std::chrono::seconds timeout) {
    if (timeout.count() < 0) {
        throw KsvLibrary::XBrokenInvariantsError("Test timeout cannot be negative.");
    }
    // Example: 0 stores KsvDomain::Seconds::Max(), 45 stores 45 seconds, and -1 throws before
    // anything is stored.
    testTimeout_ = timeout.count() == 0 ? std::chrono::seconds(KsvLibrary::KsvDomain::Seconds::Max()) : timeout;
}

void NtpTestSessionPolicy::SetSendReceiveTimeout(std::chrono::seconds timeout) {
    if (timeout.count() < 0) {
        throw KsvLibrary::XBrokenInvariantsError("Send/Receive timeout cannot be negative.");
    }
    // Unlike the test timeout, 0 here becomes std::chrono::seconds::max().
    sendReceiveTimeout_ = timeout.count() == 0 ? std::chrono::seconds::max() : timeout;
}

std::ostream& operator<<(std::ostream& stream, NtpTestSessionPolicy const& policy) {
    // Debug mode prints as 1 or 0 unless the stream has boolalpha set. A no-limit timeout prints
    // as its large stored count, not as 0.
    return stream << "NtpTestSessionPolicy: {" << "Host: " << policy.GetHost() << ", Port: " << policy.GetPort()
                  << ", Preferred Address Type: " << AddressFamilyName(policy.GetPreferredAddressType())
                  << ", Test ID: " << policy.GetTestId() << ", Test Timeout: " << policy.GetTestTimeout().count()
                  << " seconds" << ", Send/Receive Timeout: " << policy.GetSendReceiveTimeout().count() << " seconds"
                  << ", Debug Mode Enabled: " << policy.IsDebugModeEnabled()
                  << ", Data Directory Path: " << policy.GetDataDirectory() << "}";
}

}  // namespace NTP

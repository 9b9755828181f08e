/*
 * Builds a test policy from parsed URL parts and prints it for the debug log. The constructor
 * refuses an empty host, port text or scheme, then maps one of three exact schemes to the test
 * type. Both timeout setters go through one check that refuses negatives and turns 0 into
 * `NoTimeout`. The printer writes every setting on one line, ending with the request bytes as
 * decimal numbers.
 */
#include "transport/TransportTestSessionPolicy.hpp"

#include "transport/TransportKsvConstants.hpp"

#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace Transport {

using KsvLibrary::Networking::NetworkingHelpers::AddressFamilyName;

namespace {

// Negative values throw with the caller's text. 0 stores `NoTimeout`. Any positive count is kept
// as given, so 5 s stays 5 s.
std::chrono::seconds CheckedTimeout(std::chrono::seconds timeout, char const* negativeText) {
    if (timeout.count() < 0) {
        throw KsvLibrary::XBrokenInvariantsError(negativeText);
    }
    if (timeout.count() == 0) {
        return std::chrono::seconds(TransportKsvConstants::NoTimeout);
    }
    return timeout;
}

// Has no default case, so a value outside the three enumerators falls through to the empty text.
char const* TestTypeText(TransportTestType type) {
    switch (type) {
    case TransportTestType::Tcp:
        return "TCP";
    case TransportTestType::Udp:
        return "UDP";
    case TransportTestType::SecureTcp:
        return "Secure TCP";
    }
    return "";
}

}  // namespace

TransportTestSessionPolicy::TransportTestSessionPolicy(KsvLibrary::Networking::UrlComponents const& components)
    : host_(components.GetHost()), port_(components.GetPortAsNumber()) {
    if (host_.empty()) {
        throw KsvLibrary::XBrokenInvariantsError("Host cannot be empty in TransportTestSessionPolicy.");
    }
    // The port is checked through its text form, so an empty port text is refused whatever number
    // `GetPortAsNumber` gave for it.
    if (components.GetPortAsString().empty()) {
        throw KsvLibrary::XBrokenInvariantsError("Port cannot be empty in TransportTestSessionPolicy.");
    }
    std::string const& scheme = components.GetScheme();
    if (scheme.empty()) {
        throw KsvLibrary::XBrokenInvariantsError("Scheme cannot be empty in TransportTestSessionPolicy.");
    }
    // Matching is exact and case-sensitive: "HV-TRANSPORT-TCP" falls through to the error.
    if (scheme == "hv-transport-udp") {
        testType_ = TransportTestType::Udp;
    } else if (scheme == "hv-transport-tcp") {
        testType_ = TransportTestType::Tcp;
    } else if (scheme == "hv-transport-tcps") {
        testType_ = TransportTestType::SecureTcp;
    } else {
        // The scheme follows the colon with no space between them.
        throw KsvLibrary::XBrokenInvariantsError("Unsupported scheme provided in TransportTestSessionPolicy:" + scheme);
    }
}

void TransportTestSessionPolicy::SetTestTimeout(std::chrono::seconds timeout) {
    // `CheckedTimeout` throws before the assignment, so a refused value leaves the earlier timeout
    // in place.
    testTimeout_ = CheckedTimeout(timeout, "Test timeout cannot be negative.");
}

void TransportTestSessionPolicy::SetSendReceiveTimeout(std::chrono::seconds timeout) {
    // Same rule as the test timeout, with its own error text.
    sendReceiveTimeout_ = CheckedTimeout(timeout, "Send/Receive timeout cannot be negative.");
}

std::ostream& operator<<(std::ostream& stream, TransportTestSessionPolicy const& policy) {
    // Flags print as 1 or 0 unless the caller's stream has boolalpha set.
    stream << "TransportTestSessionPolicy: {"
           << "Host: " << policy.GetHost() << ", Port: " << policy.GetPort()
           << ", Test Type: " << TestTypeText(policy.GetTestType())
           << ", Preferred Address Type: " << AddressFamilyName(policy.GetPreferredAddressType())
           << ", Test ID: " << policy.GetTestId() << ", Test Timeout: " << policy.GetTestTimeout().count() << " seconds"
           << ", Send/Receive Timeout: " << policy.GetSendReceiveTimeout().count() << " seconds"
           << ", Download Bytes Limit: " << policy.GetDownloadBytesLimit()
           << ", Ignore SSL Errors: " << policy.IsIgnoreSslErrors() << ", CA File Path: " << policy.GetCaFilePath()
           << ", CA Directory Path: " << policy.GetCaDirectoryPath()
           << ", Debug Mode Enabled: " << policy.IsDebugModeEnabled()
           << ", Data Directory Path: " << policy.GetDataDirectory() << ", Wait For EOF: " << policy.IsWaitForEof()
           << ", Request Data: Size=" << policy.GetRequestPostData().size() << ", Data: [";
    // Each byte is written as an unsigned number followed by ", ": "GET" prints as "Data: [71, 69,
    // 84, ]".
    for (unsigned char byte : policy.GetRequestPostData()) {
        stream << static_cast<unsigned>(byte) << ", ";
    }
    return stream << "]}";
}

}  // namespace Transport

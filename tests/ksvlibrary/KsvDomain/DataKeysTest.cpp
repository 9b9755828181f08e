/*
 * Pins every data-key constant from the four DataKeys headers to its exact string, so a changed
 * value fails the first test. The second test requires each value to be non-empty, unique across
 * all headers, and made only of printable ASCII without spaces. Adding or removing a key means
 * updating both the AllKeys table and the count of 41 checked against it.
 */
#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"
#include "ksvlibrary/KsvDomain/CommonTestFlags.hpp"
#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/KsvDomain/CommonTestResults.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

namespace Keys = KsvLibrary::KsvDomain::DataKeys;

// constant holds the library's value as a std::string, so EXPECT_EQ and the set compare contents
// rather than pointers.
struct Key {
    std::string constant;
    std::string expected;
};

// The prefixes are not uniform: some keys start "test.common", others "common.test", and one flag
// uses "common.test.flag". Each expected value is therefore written out in full rather than built
// from parts.
Key const AllKeys[] = {
    {Keys::CommonTestErrors::DnsResolutionError, "common.results.error.dns-resolution-failure"},
    {Keys::CommonTestErrors::UnknownConnectFailureError, "common.results.error.unknown-connect-failure"},
    {Keys::CommonTestErrors::ConnectTimeoutError, "common.results.error.connect-timeout"},
    {Keys::CommonTestErrors::TooMuchTimeError, "common.results.error.other.too-much-time"},
    {Keys::CommonTestErrors::OtherSocketFailure, "common.results.error.other-socket-failure"},
    {Keys::CommonTestErrors::RecvFailure, "common.results.error.recv-failure"},
    {Keys::CommonTestErrors::RecvTimeout, "common.results.error.recv-timeout"},
    {Keys::CommonTestErrors::SecureAuthenticationFailure, "common.results.error.secure-authentication-failure"},
    {Keys::CommonTestErrors::TlsHandshakeTimeout, "common.results.error.other.tls-handshake-timeout"},
    {Keys::CommonTestErrors::SendFailure, "common.results.error.send-failure"},
    {Keys::CommonTestErrors::SendTimeout, "common.results.error.send-timeout"},
    {Keys::CommonTestErrors::MaxDownloadLimitExceeded, "common.results.error.max-download-limit-exceeded"},
    {Keys::CommonTestFlags::UseIpv6, "test.common.use-ipv6"},
    {Keys::CommonTestFlags::IgnoreFileSizeLimits, "common.test.flag.ignore-file-size-limits"},
    {Keys::CommonTestFlags::DebugOnError, "test.common.debug-on-error"},
    {Keys::CommonTestFlags::IgnoreSslErrors, "test.common.ignore-ssl-errors"},
    {Keys::CommonTestOptions::ActualRuntime, "test.common.actual-runtime"},
    {Keys::CommonTestOptions::Url, "test.common.url"},
    {Keys::CommonTestOptions::TestId, "common.test.test-id"},
    {Keys::CommonTestOptions::MaxStepTime, "common.test.max-step-time"},
    {Keys::CommonTestOptions::AuthUsername, "common.test.auth-username"},
    {Keys::CommonTestOptions::AuthPassword, "common.test.auth-password"},
    {Keys::CommonTestOptions::SendDataBytes, "common.test.send-data-bytes"},
    {Keys::CommonTestOptions::MaxDownloadBytes, "common.test.max-downloads-bytes"},
    {Keys::CommonTestOptions::NetworkCheckCertRevocation, "common.test.network-check-cert-revocation"},
    {Keys::CommonTestOptions::ProxyFtp, "test.proxy.ftp"},
    {Keys::CommonTestOptions::ProxyUsername, "test.proxy.username"},
    {Keys::CommonTestOptions::ProxyPassword, "test.proxy.password"},
    {Keys::CommonTestOptions::ProxyBypassList, "test.proxy.bypass-list"},
    {Keys::CommonTestResults::HostName, "common.results.host.name"},
    {Keys::CommonTestResults::HostAddress, "common.results.host.address"},
    {Keys::CommonTestResults::HostAddressPort, "common.results.host.address.port"},
    {Keys::CommonTestResults::DnsDurationMs, "common.results.metrics.dns.ms"},
    {Keys::CommonTestResults::ConnectDurationMs, "common.results.metrics.connect.ms"},
    {Keys::CommonTestResults::ErrorCode, "common.results.error-code"},
    {Keys::CommonTestResults::ErrorDetails, "common.results.error-details"},
    {Keys::CommonTestResults::SslDurationMs, "common.results.metrics.ssl.ms"},
    {Keys::CommonTestResults::SendDurationMs, "common.results.metrics.send.ms"},
    {Keys::CommonTestResults::WaitDurationMs, "common.results.metrics.wait.ms"},
    {Keys::CommonTestResults::DurationMs, "common.results.metrics.duration.ms"},
    {Keys::CommonTestResults::ReceiveDurationMs, "common.results.metrics.receive.ms"},
};

TEST(KsvDataKeys, EveryKeyHasItsValue) {
    // The count check fails first when a row is added or dropped without updating 41, before any
    // value comparison.
    ASSERT_EQ(std::size(AllKeys), 41u);
    for (auto const& key : AllKeys) {
        EXPECT_EQ(key.constant, key.expected);
    }
}

TEST(KsvDataKeys, KeysAreDistinctPrintableNames) {
    std::set<std::string> seen;
    for (auto const& key : AllKeys) {
        // insert returns false in .second when the value is already present, so any two constants
        // sharing a string are reported, naming the repeated value.
        EXPECT_TRUE(seen.insert(key.constant).second) << "duplicate " << key.constant;
        EXPECT_FALSE(key.constant.empty());
        // Reading bytes as unsigned char keeps values of 0x80 and above from turning negative. The
        // range 0x21 to 0x7e excludes space, control characters and DEL.
        for (unsigned char c : key.constant) {
            EXPECT_TRUE(c > 0x20 && c < 0x7f) << key.constant;
        }
    }
}

}  // namespace

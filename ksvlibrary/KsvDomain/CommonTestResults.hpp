/*
 * Names the twelve members a result document can carry: the host, the metrics, and the error code
 * with its details.
 */
#pragma once

// Member names of the result document.
namespace KsvLibrary::KsvDomain::DataKeys::CommonTestResults {

inline constexpr char HostName[] = "common.results.host.name";
inline constexpr char HostAddress[] = "common.results.host.address";
// This text is HostAddress's text plus ".port". Each text is one whole member name, so the two are
// separate members side by side, not one nested in the other.
inline constexpr char HostAddressPort[] = "common.results.host.address.port";
inline constexpr char DnsDurationMs[] = "common.results.metrics.dns.ms";
inline constexpr char ConnectDurationMs[] = "common.results.metrics.connect.ms";
// Its value is one of the CommonTestErrors texts.
inline constexpr char ErrorCode[] = "common.results.error-code";
inline constexpr char ErrorDetails[] = "common.results.error-details";
inline constexpr char SslDurationMs[] = "common.results.metrics.ssl.ms";
inline constexpr char SendDurationMs[] = "common.results.metrics.send.ms";
inline constexpr char WaitDurationMs[] = "common.results.metrics.wait.ms";
inline constexpr char DurationMs[] = "common.results.metrics.duration.ms";
inline constexpr char ReceiveDurationMs[] = "common.results.metrics.receive.ms";

}  // namespace KsvLibrary::KsvDomain::DataKeys::CommonTestResults

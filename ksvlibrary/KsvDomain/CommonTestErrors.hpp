/*
 * Lists the twelve error-code texts a failed measurement can report. Because they are inline
 * constexpr arrays, each has one definition shared by every translation unit that includes this
 * header.
 */
#pragma once

// Error codes of a failed measurement: the values of "common.results.error-code".
// Compile-time constants, so that nothing depends on the order of static initialisation.
namespace KsvLibrary::KsvDomain::DataKeys::CommonTestErrors {

inline constexpr char DnsResolutionError[] = "common.results.error.dns-resolution-failure";
inline constexpr char UnknownConnectFailureError[] = "common.results.error.unknown-connect-failure";
inline constexpr char ConnectTimeoutError[] = "common.results.error.connect-timeout";
// This code and TlsHandshakeTimeout carry an extra "other." segment after "error."; the whole text
// is the code and must be matched as written.
inline constexpr char TooMuchTimeError[] = "common.results.error.other.too-much-time";
inline constexpr char OtherSocketFailure[] = "common.results.error.other-socket-failure";
inline constexpr char RecvFailure[] = "common.results.error.recv-failure";
inline constexpr char RecvTimeout[] = "common.results.error.recv-timeout";
inline constexpr char SecureAuthenticationFailure[] = "common.results.error.secure-authentication-failure";
inline constexpr char TlsHandshakeTimeout[] = "common.results.error.other.tls-handshake-timeout";
inline constexpr char SendFailure[] = "common.results.error.send-failure";
inline constexpr char SendTimeout[] = "common.results.error.send-timeout";
inline constexpr char MaxDownloadLimitExceeded[] = "common.results.error.max-download-limit-exceeded";

}  // namespace KsvLibrary::KsvDomain::DataKeys::CommonTestErrors

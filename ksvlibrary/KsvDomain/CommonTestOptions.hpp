#pragma once

// Keys of valued options in the "Capabilities" object. Each key is one member name: the
// dots are part of it.
namespace KsvLibrary::KsvDomain::DataKeys::CommonTestOptions {

inline constexpr char ActualRuntime[] = "test.common.actual-runtime";
inline constexpr char Url[] = "test.common.url";
inline constexpr char TestId[] = "common.test.test-id";
inline constexpr char MaxStepTime[] = "common.test.max-step-time";
inline constexpr char AuthUsername[] = "common.test.auth-username";
inline constexpr char AuthPassword[] = "common.test.auth-password";
inline constexpr char SendDataBytes[] = "common.test.send-data-bytes";
inline constexpr char MaxDownloadBytes[] = "common.test.max-downloads-bytes";
inline constexpr char NetworkCheckCertRevocation[] = "common.test.network-check-cert-revocation";
inline constexpr char ProxyFtp[] = "test.proxy.ftp";
inline constexpr char ProxyUsername[] = "test.proxy.username";
inline constexpr char ProxyPassword[] = "test.proxy.password";
inline constexpr char ProxyBypassList[] = "test.proxy.bypass-list";

}  // namespace KsvLibrary::KsvDomain::DataKeys::CommonTestOptions

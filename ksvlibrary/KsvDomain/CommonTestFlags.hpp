#pragma once

// Keys of yes/no options in the "Capabilities" object.
namespace KsvLibrary::KsvDomain::DataKeys::CommonTestFlags {

inline constexpr char UseIpv6[] = "test.common.use-ipv6";
inline constexpr char IgnoreFileSizeLimits[] = "common.test.flag.ignore-file-size-limits";
inline constexpr char DebugOnError[] = "test.common.debug-on-error";
inline constexpr char IgnoreSslErrors[] = "test.common.ignore-ssl-errors";

}  // namespace KsvLibrary::KsvDomain::DataKeys::CommonTestFlags

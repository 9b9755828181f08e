#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/UrlComponents.hpp"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace NTP {

// The settings of one NTP test, filled once by the policy factory and only read afterwards.
class NtpTestSessionPolicy {
public:
    static constexpr unsigned short DefaultPort = 123;

    // Host and port come from the URL; scheme, path and the rest are not looked at.
    explicit NtpTestSessionPolicy(KsvLibrary::Networking::UrlComponents const& url);

    std::string const& GetHost() const { return host_; }
    unsigned short GetPort() const { return port_; }
    KsvLibrary::Networking::AddressFamilyEnum GetPreferredAddressType() const { return preferredAddressType_; }
    std::string const& GetTestId() const { return testId_; }
    std::chrono::seconds GetTestTimeout() const { return testTimeout_; }
    std::chrono::seconds GetSendReceiveTimeout() const { return sendReceiveTimeout_; }
    bool IsDebugModeEnabled() const { return debugMode_; }
    std::string const& GetDataDirectory() const { return dataDirectory_; }

    void SetPreferredAddressType(KsvLibrary::Networking::AddressFamilyEnum family) { preferredAddressType_ = family; }
    void SetTestId(std::string const& testId) { testId_ = testId; }
    void SetDebugMode(bool enabled) { debugMode_ = enabled; }
    void SetDataDirectory(std::string const& directory) { dataDirectory_ = directory; }
    // 0 means no limit and is held as the largest valid number of seconds.
    void SetTestTimeout(std::chrono::seconds timeout);
    // Carried and printed only: the exchange is bounded by the test time-out.
    void SetSendReceiveTimeout(std::chrono::seconds timeout);

private:
    std::string testId_;
    std::string host_;
    unsigned short port_ = DefaultPort;
    KsvLibrary::Networking::AddressFamilyEnum preferredAddressType_ = KsvLibrary::Networking::AddressFamilyEnum::IPv4;
    std::chrono::seconds testTimeout_{30};
    std::chrono::seconds sendReceiveTimeout_{3};
    std::string dataDirectory_;
    bool debugMode_ = false;
};

std::ostream& operator<<(std::ostream& stream, NtpTestSessionPolicy const& policy);

}  // namespace NTP

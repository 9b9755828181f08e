#pragma once

#include "ntp/NtpTestResult.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"

#include <string>

namespace NTP {

class INtpMonitorClient {
public:
    virtual ~INtpMonitorClient() = default;
    // The name-lookup phase; returns the time it used.
    virtual KsvLibrary::KsvDomain::Milliseconds Connect(std::string const& host, unsigned short port,
                                                        KsvLibrary::Networking::AddressFamilyEnum family,
                                                        KsvLibrary::KsvDomain::Milliseconds const& timeout) = 0;
    // The NTP exchange with the address found by Connect.
    virtual void SendReceive(std::string const& host, unsigned short port,
                             KsvLibrary::KsvDomain::Milliseconds const& timeout) = 0;
    virtual NtpTestResult const& GetResults() const = 0;
};

}  // namespace NTP

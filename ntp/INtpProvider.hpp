#pragma once

#include "ntp/NtpResponse.hpp"

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"

#include <chrono>
#include <string>

namespace NTP {

// One NTP client exchange with a numeric address; every network outcome is a status.
class INtpProvider {
public:
    virtual ~INtpProvider() = default;
    virtual NtpResponse Query(std::string const& host, unsigned short port, std::chrono::milliseconds timeout,
                              KsvLibrary::Networking::AddressFamilyEnum family) = 0;
};

}  // namespace NTP

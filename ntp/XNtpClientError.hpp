#pragma once

#include <stdexcept>
#include <string>

namespace NTP {

// A measured failure of the NTP test; the monitor client has recorded it before throwing.
class XNtpClientError : public std::runtime_error {
public:
    explicit XNtpClientError(std::string const& reason);
};

}  // namespace NTP

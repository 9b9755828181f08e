#pragma once

#include "ksvlibrary/Networking/XNetworkError.hpp"

#include <string>

namespace KsvLibrary::Networking {

// The connect phase failed. The throwers pass the errno of the failed system call; 0 means
// the failure had no system error number.
class XConnectError : public XNetworkError {
public:
    explicit XConnectError(std::string const& host, std::string const& reason, int errorNumber = 0);
};

}  // namespace KsvLibrary::Networking

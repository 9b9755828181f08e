#pragma once

#include "ksvlibrary/Networking/XNetworkError.hpp"

#include <string>

namespace KsvLibrary::Networking {

// The receive phase failed. The throwers pass the errno of the failed system call; 0 means
// the failure had no system error number.
class XReceiveError : public XNetworkError {
public:
    explicit XReceiveError(std::string const& reason, int errorNumber = 0);
};

}  // namespace KsvLibrary::Networking

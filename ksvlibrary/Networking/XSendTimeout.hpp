#pragma once

#include "ksvlibrary/XTestTimeout.hpp"

#include <chrono>
#include <string>

namespace KsvLibrary::Networking {

// The send phase used up its budget.
class XSendTimeout : public KsvLibrary::XTestTimeout {
public:
    XSendTimeout(std::chrono::milliseconds duration, std::string const& reason);
};

}  // namespace KsvLibrary::Networking

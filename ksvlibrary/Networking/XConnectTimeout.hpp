#pragma once

#include "ksvlibrary/XTestTimeout.hpp"

#include <chrono>
#include <string>

namespace KsvLibrary::Networking {

// The connect phase used up its budget.
class XConnectTimeout : public KsvLibrary::XTestTimeout {
public:
    XConnectTimeout(std::chrono::milliseconds duration, std::string const& reason);
};

}  // namespace KsvLibrary::Networking

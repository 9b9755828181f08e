#pragma once

#include "ksvlibrary/XTestTimeout.hpp"

#include <chrono>
#include <string>

namespace KsvLibrary::Networking {

// The receive phase used up its budget.
class XReceiveTimeout : public KsvLibrary::XTestTimeout {
public:
    XReceiveTimeout(std::chrono::milliseconds duration, std::string const& reason);
};

}  // namespace KsvLibrary::Networking

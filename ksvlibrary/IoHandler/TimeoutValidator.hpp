#pragma once

#include <string>

namespace KsvLibrary::IoHandler {

// Accepts a non-negative number of seconds; text without a number is an input error.
class TimeoutValidator {
public:
    bool operator()(std::string const& value) const;
};

}  // namespace KsvLibrary::IoHandler

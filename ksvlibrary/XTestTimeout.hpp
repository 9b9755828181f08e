#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace KsvLibrary {

// Base of every time-out of a test phase; the duration lives only in the text.
class XTestTimeout : public std::runtime_error {
public:
    explicit XTestTimeout(std::string const& text);

protected:
    // The text of a phase time-out: operation words, the count, " ms. " and the reason.
    static std::string DescribeExpiry(std::string_view operation, std::chrono::milliseconds duration,
                                      std::string const& reason);
};

}  // namespace KsvLibrary

#pragma once

#include <string>
#include <system_error>

namespace KsvLibrary::Networking {

// A failed network operation. The error code is kept for callers; the text shows it only
// when it is not 0, so that an error made without a system error number reads cleanly.
class XNetworkError : public std::system_error {
public:
    XNetworkError(std::string const& message, std::error_code const& code);

    char const* what() const noexcept override;

private:
    std::string text_;
};

}  // namespace KsvLibrary::Networking

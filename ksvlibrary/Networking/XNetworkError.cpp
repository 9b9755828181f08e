/*
 * Stores the message and, for a nonzero code, appends the code's number, category name and
 * description; what() returns this text in place of the system_error one.
 */
#include "ksvlibrary/Networking/XNetworkError.hpp"

namespace KsvLibrary::Networking {

XNetworkError::XNetworkError(std::string const& message, std::error_code const& code)
    : std::system_error(code, message), text_(message) {
    if (code.value() != 0) {
        text_ += " [error:" + std::to_string(code.value()) + " - " + code.category().name() + ":" +
                 code.category().message(code.value()) + "].";
    }
}

char const* XNetworkError::what() const noexcept {
    return text_.c_str();
}

}  // namespace KsvLibrary::Networking

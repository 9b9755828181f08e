#pragma once

#include <functional>
#include <string>

namespace ksvtest {

// The what() text of the `Error` that `action` throws, or "(no error)". Other exceptions
// pass, so a wrong class fails the test loudly.
template <typename Error>
std::string ErrorOf(std::function<void()> const& action) {
    try {
        action();
    } catch (Error const& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace ksvtest

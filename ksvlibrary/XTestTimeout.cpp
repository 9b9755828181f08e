/*
 * Composes time-out exception texts, either from a reason or from the parts of an expiry.
 */
#include "ksvlibrary/XTestTimeout.hpp"

namespace KsvLibrary {

XTestTimeout::XTestTimeout(std::string const& text) : std::runtime_error("A timeout occurred. Reason: " + text) {}

std::string XTestTimeout::DescribeExpiry(std::string_view operation, std::chrono::milliseconds duration,
                                         std::string const& reason) {
    std::string text(operation);
    // No separator is added, so the operation words carry their own trailing space: "Waited " and
    // 250 give "Waited 250 ms. ".
    text += std::to_string(duration.count());
    text += " ms. ";
    text += reason;
    return text;
}

}  // namespace KsvLibrary

/*
 * Checks a timeout value: its leading whole number must be at least 0. So "30" passes, "1.5"
 * passes as 1, "-1" is refused and "abc" throws.
 */
#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"

#include "ksvlibrary/IoHandler/NumberText.hpp"

namespace KsvLibrary::IoHandler {

bool TimeoutValidator::operator()(std::string const& value) const {
    return NumberText::IsNonNegative(value, ". Invalid timeout: " + value + ". Timeout must be a non-negative number (>=0).",
                                     ". Timeout out of integer range: " + value +
                                         ". Timeout must be a non-negative number (>=0).");
}

}  // namespace KsvLibrary::IoHandler

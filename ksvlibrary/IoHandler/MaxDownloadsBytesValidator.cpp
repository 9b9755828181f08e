/*
 * Checks a maximum-download-bytes value. The marker text is accepted without being read. Any other
 * text must start with a 64-bit integer, and that integer must not be negative.
 */
#include "ksvlibrary/IoHandler/MaxDownloadsBytesValidator.hpp"

#include "ksvlibrary/IoHandler/NumberText.hpp"

namespace KsvLibrary::IoHandler {

bool MaxDownloadsBytesValidator::operator()(std::string const& value) const {
    if (value == "<Bytes.Invalid>") {
        return true;
    }
    // "-1" gives false, while "abc" throws with the "Must be a valid integer" tail.
    return NumberText::IsNonNegative(value, ". Invalid maximum download bytes: " + value + ". Must be a valid integer.",
                                     ". Invalid maximum download bytes: " + value +
                                         ". Must be within the range of a 64-bit integer.");
}

}  // namespace KsvLibrary::IoHandler

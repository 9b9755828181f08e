/*
 * Checks and prints one-character option flags: validity is a set of plain ASCII range tests, and
 * printing copies a set into a string sorted by character code.
 */
#include "ksvlibrary/IoHandler/OptionFlags.hpp"

#include <algorithm>

namespace KsvLibrary::IoHandler::OptionFlags {

bool IsValidShortFlag(char flag) {
    return (flag >= 'a' && flag <= 'z') || (flag >= 'A' && flag <= 'Z') || (flag >= '0' && flag <= '9');
}

std::string Sorted(std::unordered_set<char> const& flags) {
    std::string text(flags.begin(), flags.end());
    // {'z', 'A', '3'} gives "3Az": digits sort before upper case, and upper case before lower
    // case.
    std::sort(text.begin(), text.end());
    return text;
}

}  // namespace KsvLibrary::IoHandler::OptionFlags

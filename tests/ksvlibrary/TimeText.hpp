#pragma once

#include <string_view>

namespace ksvtest {

// True for a log time text: "YYYY-MM-DD HH:MM:SS.mmm", digits where the pattern has "d".
inline bool IsLogTimestamp(std::string_view text) {
    constexpr std::string_view pattern = "dddd-dd-dd dd:dd:dd.ddd";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        bool const digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace ksvtest

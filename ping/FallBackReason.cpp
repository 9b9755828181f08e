/*
 * Converts fall-back reasons to and from text through one table, where the entry at index value -
 * 1 belongs to each reason value.
 */
#include "ping/FallBackReason.hpp"

#include "ping/Texts.hpp"

namespace Network_tools {

std::string fall_back_reason_to_string(fall_back_reason_t reason) {
    auto value = static_cast<std::size_t>(reason);
    // Value 0 (none) and any value not below the table's size both take the last entry.
    if (value >= 1 && value < Ping::texts::fall_back_reasons.size()) {
        return std::string(Ping::texts::fall_back_reasons[value - 1].second);
    }
    return std::string(Ping::texts::fall_back_reasons.back().second);
}

fall_back_reason_t find_fall_back_reason(const std::string& output) {
    std::uint16_t value = 1;
    for (const auto& [tool_text, word] : Ping::texts::fall_back_reasons) {
        // The first entry found anywhere in the output wins, so earlier, more specific texts take
        // precedence over later ones.
        if (output.find(tool_text) != std::string::npos) {
            return static_cast<fall_back_reason_t>(value);
        }
        ++value;
    }
    return fall_back_reason_t::none;
}

}  // namespace Network_tools

#include "traceroute/Errors.hpp"

#include "traceroute/TraceTexts.hpp"

namespace Network_tools::Traceroute {

std::string err_to_string(err_t code) {
    for (const auto& [value, word] : texts::error_words) {
        if (value == static_cast<std::uint16_t>(code)) {
            // The one whole key in the table is the ping's, recognised by its own dots.
            if (word.find('.') != std::string_view::npos) {
                return std::string(word);
            }
            return std::string(texts::error_key_prefix) + std::string(word);
        }
    }
    return std::string(texts::error_key_prefix) + std::string(texts::error_word_unknown);
}

}  // namespace Network_tools::Traceroute

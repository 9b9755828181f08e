/*
 * Maps a ping error code to its result key by a linear scan of the key table, falling back to the
 * unknown key.
 */
#include "ping/Errors.hpp"

#include "ping/Texts.hpp"

namespace Network_tools::Ping {

std::string err_to_string(err_t code) {
    for (const auto& [value, key] : texts::error_keys) {
        if (value == static_cast<std::int32_t>(code)) {
            return std::string(key);
        }
    }
    return std::string(texts::error_key_unknown);
}

}  // namespace Network_tools::Ping

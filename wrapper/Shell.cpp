/*
 * Turns text into words for /bin/sh command lines: address literals and host names that
 * is_host_name accepts pass unchanged, and everything else is single-quoted.
 */
#include "wrapper/Shell.hpp"

#include "wrapper/Address.hpp"

namespace Network_tools {

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, writes an escaped quote and reopens it, so a'b becomes 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string shell_word(const std::string& text) {
    if (IP::is_address(text) || is_host_name(text)) {
        return text;
    }
    return shell_quote(text);
}

bool is_host_name(const std::string& text) {
    std::string name = text;
    // Only one final dot is dropped, so "a.." keeps a dot and then fails at the end because its
    // last label is empty.
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) {
            return false;
        }
    }
    return label > 0;
}

}  // namespace Network_tools

/*
 * Shared checks and helpers for the dig and delv wrappers. Each check returns its input, sometimes
 * lower-cased, or throws Parameters::exception; apply_option turns those exceptions and the
 * standard argument errors into a fatal call with an option error code. The name helpers fold only
 * ASCII letters, so lower_case and same_name always agree with each other. The address helpers
 * read literals through inet_pton and IP::is_address, and no function keeps state between calls.
 */
#include "dns/Common.hpp"

#include "wrapper/Address.hpp"
#include "wrapper/Exception.hpp"
#include "wrapper/Shell.hpp"
#include "wrapper/Wrapper.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <stdexcept>

namespace Network_tools {
namespace DNS {

// The maximum is tested before the minimum. The label is joined to the number with no separator:
// label "Timeout " with value 40 and maximum 30 gives "Timeout 40 over the limit of 30".
int checked_range(const std::string& label, int value, int minimum, int maximum) {
    if (value > maximum) {
        throw Parameters::exception(label + std::to_string(value) + " over the limit of " + std::to_string(maximum));
    }
    if (value < minimum) {
        throw Parameters::exception(label + std::to_string(value) + " under the limit of " + std::to_string(minimum));
    }
    return value;
}

protocol_t checked_protocol(protocol_t value) {
    if (value != protocol_t::unset && value != protocol_t::tcp && value != protocol_t::udp) {
        throw Parameters::exception("Protocol type " + std::to_string(static_cast<int>(value)) +
                                    " is not supported in this wrapper");
    }
    return value;
}

std::string shell_word(const std::string& text) { return text.empty() ? std::string() : shell_quote(text); }

std::string name_word(const std::string& name) {
    // A name such as "-x" becomes the quoted word of "\-x". An empty name skips this branch and
    // yields no word at all.
    if (!name.empty() && (name[0] == '-' || name[0] == '+' || name[0] == '@')) {
        return shell_quote("\\" + name);
    }
    return shell_word(name);
}

std::string checked_query_type(const std::string& text) {
    // An empty type passes the loop untouched and comes back as "".
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) {
            throw Parameters::exception("Invalid query type: " + text);
        }
    }
    return lower_case(text);
}

IP::Subnet checked_subnet(const std::string& text) {
    try {
        return IP::Subnet(text);
    } catch (const exception&) {
        throw Parameters::exception("Invalid subnet: " + text);
    }
}

namespace {

// Only 'A' to 'Z' change, and every other byte, including non-ASCII ones, passes through as it is.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lower_case(std::string text) {
    for (char& c : text) {
        c = folded(c);
    }
    return text;
}

bool same_name(const std::string& a, const std::string& b) {
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

std::string version_cmd_line(const std::string& executable) { return executable + " -v 2>&1 | awk '{print $2}'"; }

std::string tool_version(const Wrapper& wrapper, const std::string& executable) {
    return wrapper.native_tool_version(executable, version_cmd_line(executable));
}

void fatal_error(const std::string& message, const std::string& key, int code) {
    Wrapper::throw_fatal_error(message + " (" + key + ")", code);
}

std::string reverse_name(const std::string& address) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        return std::to_string(bytes[3]) + "." + std::to_string(bytes[2]) + "." + std::to_string(bytes[1]) + "." +
               std::to_string(bytes[0]) + ".in-addr.arpa";
    }
    if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
        return std::string();
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    // The bytes are walked from last to first, the low nibble before the high one. A last byte of
    // 0x21 starts the name with "1.2.".
    for (int i = 15; i >= 0; --i) {
        name += hex[bytes[i] & 0x0f];
        name += '.';
        name += hex[bytes[i] >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

bool names_a_server(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        const std::string address = entry.substr(0, entry.find('%'));
        const bool scoped = address.size() != entry.size();
        if (IP::is_address(address, scoped ? IP::type_v::v6 : IP::type_v::either)) {
            return true;
        }
    }
    return false;
}

void apply_option(const std::string& name, const std::function<void()>& action,
                  const std::function<void(int, const std::string&)>& fatal, int refused_code) {
    try {
        action();
    } catch (const std::length_error&) {
        fatal(missing_argument_value, "Option " + name + " requires an argument");
    } catch (const std::invalid_argument&) {
        fatal(wrong_argument_value, "Option " + name + " value is invalid");
    } catch (const Parameters::exception& e) {
        // When refused values count as wrong, the generic message replaces the exception's own
        // text.
        if (refused_code == wrong_argument_value) {
            fatal(wrong_argument_value, "Option " + name + " value is invalid");
        }
        fatal(refused_code, e.what());
    }
}

std::string host_argument(const std::vector<std::string>& arguments,
                          const std::function<void(int, const std::string&)>& fatal) {
    // The duplicate check comes before the empty check, and it runs on the raw arguments before
    // any cut.
    if (arguments.size() > 1) {
        fatal(duplicate_host, "Duplicate host");
    }
    if (arguments.empty()) {
        return std::string();
    }
    // When there is no '/', find returns npos and substr keeps the whole text. "Example.COM/24"
    // gives "example.com".
    return lower_case(arguments[0].substr(0, arguments[0].find('/')));
}

}  // namespace DNS
}  // namespace Network_tools

/*
 * Implements the setters of the namewalk parameters and the two conversions into dig-wrapper
 * parameters. Each setter with limits either stores the value, narrowed to its field's width, or
 * throws the base Parameters exception with a message naming the setting and the refused value;
 * the throw comes before the assignment, so the field keeps its old value.
 * get_root_servers_GTLD_dig_wrapper_parameters ignores nearly all user options. to_dig_wrapper
 * copies them at the moment it is called, so every setter must run before it.
 */
#include "namewalk/Parameters.hpp"

#include "dns/Common.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Network_tools::Namewalk {

namespace {

using refusal = Network_tools::Parameters::exception;

std::string text(int value) { return std::to_string(value); }

// Limits with messages of their own shape: `below` and `above` get the refused value.
template <typename Below, typename Above>
int within(int value, int minimum, int maximum, Below below, Above above) {
    // The upper limit is checked first. For example, set_CNAME_traversal_limit(11) throws "CNAME
    // traversal limit 11 over the max allowed value of 10", and 0 throws the matching "under the
    // min allowed value of 1".
    if (value > maximum) {
        throw refusal(above(text(value)));
    }
    if (value < minimum) {
        throw refusal(below(text(value)));
    }
    return value;
}

// A lower limit alone, with the message "<label><value> under the min limit of <tail>".
int at_least_one(int value, const std::string& label, const std::string& tail) {
    // The value 0 in set_ping_probes_count gives "Ping probes count of 0 under the min limit of
    // 1."; the tail carries the limit, its unit and the closing full stop.
    if (value < 1) {
        throw refusal(label + text(value) + " under the min limit of " + tail);
    }
    return value;
}

}  // namespace

// set_cache_path calls through access_function, so assigning another function with the same
// signature changes how cache paths are examined; the POSIX access is the default.
Parameters::Parameters(const std::string& tool_dir_) : access_function(::access) {
    tool_path = default_tool_path;
    tool_dir = tool_dir_;
    timeout = default_timeout;
    JSON_output = false;
    run_mode = 1;
}

Parameters::~Parameters() = default;

std::string Parameters::get_cmd_line() const { return std::string(); }

// Hands the setting's own bounds to the base class setter, which applies them.
void Parameters::set_timeout(int value) { Network_tools::Parameters::set_timeout(value, 0, 65535); }

void Parameters::set_tries(int value) {
    // The bounds 1 to 5 fit in 8 bits, so any value inside them survives the cast.
    tries = static_cast<std::uint8_t>(DNS::checked_range("Tries of ", value, 1, 5));
}

void Parameters::set_retry_timeout(int value) {
    // The bounds 1000 to 5000 milliseconds fit in the 16-bit field.
    retry_timeout = static_cast<std::uint16_t>(DNS::checked_range("Retry timeout of ", value, 1000, 5000));
}

void Parameters::set_bias_percentage(int value) {
    bias_percentage = static_cast<std::uint8_t>(DNS::checked_range("bias percentage ", value, 50, 100));
}

void Parameters::set_CNAME_traversal_limit(int value) {
    // Uses within rather than checked_range because these messages say "allowed value", a wording
    // of their own.
    CNAME_traversal_limit = static_cast<std::uint8_t>(within(
        value, 1, 10,
        [](const std::string& v) { return "CNAME traversal limit " + v + " under the min allowed value of 1"; },
        [](const std::string& v) { return "CNAME traversal limit " + v + " over the max allowed value of 10"; }));
}

void Parameters::set_max_cached_entries(int value) {
    // The field is an int, so the value is stored with no narrowing.
    max_cached_entries = within(
        value, 1000, 10000000, [](const std::string& v) { return "max cached entries " + v + " below minimum 1000"; },
        [](const std::string& v) { return "max cached entries " + v + " over maximum of 10000000"; });
}

void Parameters::set_root_server_cache_TTL(int value) {
    root_server_cache_TTL = within(
        value, 3600, 604800, [](const std::string& v) { return "root server cache TTLs " + v + " below minimum 3600"; },
        [](const std::string& v) { return "root server cache TTL " + v + " over maximum of 604800"; });
}

void Parameters::set_ping_probes_count(int value) {
    ping_probes_count = at_least_one(value, "Ping probes count of ", "1.");
}

void Parameters::set_ping_probe_timeout(int value) {
    ping_probe_timeout = at_least_one(value, "Ping probe timeout of ", "1 second.");
}

void Parameters::set_ping_probe_ttl(int value) { ping_probe_ttl = at_least_one(value, "Ping probe TTL of ", "1."); }

void Parameters::set_max_concurrent_pings(int value) {
    // The upper limit is checked here and the lower one by at_least_one. For example, 70000 throws
    // "... over the max limit of 65535." and 0 throws "... under the min limit of 1.".
    if (value > 65535) {
        throw refusal("Max concurrent pings of " + text(value) + " over the max limit of 65535.");
    }
    max_concurrent_pings = at_least_one(value, "Max concurrent pings of ", "1.");
}

void Parameters::set_tld_server_minimum_failure_count(int value) {
    tld_server_minimum_failure_count = at_least_one(value, "TLD server minimum failure count of ", "1.");
}

void Parameters::set_protocol(protocol_t value) { protocol = DNS::checked_protocol(value); }

// The host is lowered byte by byte with no other check, so empty text gives an empty host. The
// cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
void Parameters::set_host(const std::string& text_) {
    std::string lowered = text_;
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    host = std::move(lowered);
}

void Parameters::set_query_type(const std::string& text_) { query_type = DNS::checked_query_type(text_); }

void Parameters::set_EDNS_client_subnet(const std::string& text_) {
    EDNS_client_subnet = DNS::checked_subnet(text_);
}

void Parameters::set_cache_path(const std::string& path) {
    // Both read and write access are required, because the cache is both loaded from and written
    // to this path.
    if (access_function(path.c_str(), R_OK | W_OK) == 0) {
        cache_path = path;
        return;
    }
    // errno is saved at once, because building the messages below may change it.
    const int error = errno;
    if (error == ENOENT) {
        // The answer cache creates the file when it first opens it.
        cache_path = path;
        return;
    }
    // Any other failure, such as a path component that is not a directory, is reported with the
    // text from strerror.
    if (error == EACCES) {
        throw refusal("cache path: " + path + " is not accessible in read/write mode. check permissions");
    }
    throw refusal("could not verify accessibility of path: " + path + ". error: " + std::strerror(error));
}

void Parameters::set_tld_host_ignore_list(const std::vector<std::string>& hosts) {
    // Duplicate names collapse into one entry and the given order is lost.
    tld_host_ignore_list = std::unordered_set<std::string>(hosts.begin(), hosts.end());
}

void Parameters::set_test_type(std::uint8_t type) {
    test_type = type;
    // Every type other than traversal_test gets the namewalk tag; for example, 7 is stored as
    // given and logs as "NWK RUN".
    log_tag_prefix = type == traversal_test ? traversal_log_tag : namewalk_log_tag;
}

// Builds a fixed NS query over UDP: one try, 1500 ms, recursion on, EDNS, DNSSEC and JSON off.
// Only use_IPv6 comes from the user.
Dig::Parameters Parameters::get_root_servers_GTLD_dig_wrapper_parameters() const {
    Dig::Parameters dig(tool_dir);
    dig.JSON_output = false;
    dig.query_type = "ns";
    dig.protocol = protocol_t::udp;
    dig.use_IPv6 = use_IPv6;
    dig.tries = 1;
    dig.retry_timeout = 1500;
    dig.use_DNSSEC = false;
    dig.use_recursion = true;
    dig.use_EDNS = false;
    dig.force_OS_behavior = false;
    return dig;
}

Dig::Parameters Parameters::to_dig_wrapper() const {
    Dig::Parameters dig(tool_dir);
    dig.JSON_output = JSON_output;
    // Only the NSID bit is read here; hostname_bind_flag does not affect this query set.
    dig.query_kind = (query_flags & NSID_flag) != 0 ? Dig::query_kind_t::nsid : Dig::query_kind_t::normal;
    dig.query_type = DNS::lower_case(query_type);
    dig.protocol = DNS::checked_protocol(protocol);
    dig.use_IPv6 = use_IPv6;
    const std::string subnet = EDNS_client_subnet.to_string();
    dig.set_EDNS_client_subnet(subnet);
    // When next_server_on_failure is set, the tries value is not passed on to dig.
    if (next_server_on_failure) {
        dig.tries = 1;  // every server is tried once instead
    } else {
        dig.set_tries(tries);
    }
    dig.set_retry_timeout(retry_timeout);
    // DNSSEC is off at every level, whatever the user chose.
    dig.use_DNSSEC = false;
    dig.use_recursion = recursion;
    dig.use_EDNS = EDNS;
    return dig;
}

}  // namespace Network_tools::Namewalk

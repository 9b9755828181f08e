// The engine's standard-input document: capabilities, settings and the settings that
// override capabilities.
#include "namewalk/Texts.hpp"
#include "namewalk/walk/Wrapper.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace Network_tools::Namewalk {

namespace {

// Decides whether a failure is thrown as a recoverable exception or ends the process.
enum class source_t { capability, setting };

// One member of "Capabilities" or "Settings". A capability's failure is thrown (the input
// path forgives it when a related setting follows); a setting's ends the process at once.
class Input_value {
public:
    // The key is copied, but value_ refers to member.value, so the JSON document must outlive this
    // object.
    Input_value(Wrapper& wrapper, const json::Value::Member& member, source_t source)
        : wrapper_(wrapper),
          key_(member.name.GetString(), member.name.GetStringLength()),
          value_(member.value),
          source_(source) {}

    const std::string& key() const { return key_; }
    bool get_bool() const { return GetBool(value_); }
    int get_int() const { return GetInt(value_); }
    std::string get_string() const { return GetString(value_); }

    // A capability fails through the wrapper's throw_exception. A setting, or a capability whose
    // throw_exception call returned, fails through throw_fatal_error.
    [[noreturn]] void fail(err_t code, const std::string& message) const {
        if (source_ == source_t::capability) {
            wrapper_.throw_exception(code, message);
        }
        Wrapper::throw_fatal_error(code, message);
    }

    // Runs the action: a value of the wrong type fails with 1007, a value a setter refuses
    // with `refused_code` and the setter's message.
    void apply(const std::function<void()>& action, err_t refused_code = err_t::out_of_bounds_argument) const {
        try {
            action();
        } catch (const std::invalid_argument& expected) {
            // The message names the type the getter expected, taken from the invalid_argument
            // text, and the JSON type actually given, looked up by value_.GetType().
            const std::string label(source_ == source_t::capability ? texts::capability_prefix : texts::setting_prefix);
            fail(err_t::wrong_argument_value, label + key_ + std::string(texts::is_supposed_to_be) + expected.what() +
                                                  std::string(texts::and_not) + type_names[value_.GetType()]);
        } catch (const Network_tools::Parameters::exception& e) {
            fail(refused_code, e.what());
        }
    }

private:
    Wrapper& wrapper_;
    std::string key_;
    const json::Value& value_;
    source_t source_;
};

// Sets or clears one bit and leaves the others unchanged. For example, flags 0b101 with flag 0b100
// and on false gives 0b001. The cast is needed because ~flag is computed as int.
void set_flag(std::uint8_t& flags, std::uint8_t flag, bool on) {
    flags = static_cast<std::uint8_t>(on ? (flags | flag) : (flags & ~flag));
}

// A second destination is refused before anything changes. Otherwise the URL is recorded and
// parsed, its host becomes the target, and its scheme selects the test type; any other scheme
// fails.
void apply_url(Wrapper& wrapper, const Input_value& in) {
    Parameters& p = wrapper.parameters;
    const std::string text = in.get_string();
    if (!p.host.empty()) {
        in.fail(err_t::duplicate_host,
                std::string(texts::duplicate_destinations) + p.host + "] and [" + text + "]");
    }
    wrapper.url = text;
    std::string scheme, host;
    int port = 0;
    try {
        wrapper.retrieve_details_from_url(text, scheme, host, port);
    } catch (const Network_tools::exception& e) {
        in.fail(err_t::wrong_argument_value,
                std::string(texts::capability_prefix) + in.key() + std::string(texts::not_a_formatted_url) + e.what());
    }
    // The host is stored before the scheme is checked, so a bad scheme fails after the host has
    // already changed.
    p.set_host(host);
    if (scheme == texts::scheme_namewalk) {
        p.set_test_type(Parameters::namewalk_test);
    } else if (scheme == texts::scheme_traversal) {
        p.set_test_type(Parameters::traversal_test);
    } else {
        in.fail(err_t::wrong_argument_value,
                std::string(texts::invalid_scheme) + scheme + std::string(texts::in_url) + text + "]");
    }
    // A URL without a TCP choice queries over UDP.
    if (p.protocol != protocol_t::tcp) {
        p.set_protocol(protocol_t::udp);
    }
}

// Marks the timeout as user-set only once the setter accepts it.
void set_timeout(Parameters& p, int seconds) {
    p.set_timeout(seconds);
    p.timeout_set_by_user = true;
}

}  // namespace

// Matches the key against each known capability in turn. Keys on the ignored list are logged at
// debug level, and any other unknown key is logged as a warning and skipped without failing.
void Wrapper::handle_option(json::Value::Member& member) {
    const Input_value in(*this, member, source_t::capability);
    const std::string& key = in.key();
    Parameters& p = parameters;
    if (key == texts::cap_bias_towards_best) {
        in.apply([&] { p.bias_toward_the_best = in.get_bool(); });
    } else if (key == texts::cap_cache_tld) {
        in.apply([&] { p.use_cached_authoritative_tld = in.get_bool(); });
    } else if (key == texts::cap_debug_on_error) {
        // True sets the probe count to 3 directly; false leaves it as it was.
        in.apply([&] {
            if (in.get_bool()) {
                p.ping_probes_count = 3;
            }
        });
    } else if (key == texts::cap_disable_recursion) {
        in.apply([&] { p.recursion = !in.get_bool(); });
    } else if (key == texts::cap_outage_detection) {
        in.apply([&] { p.network_outage_detection = in.get_bool(); });
    } else if (key == texts::cap_hostname_bind) {
        in.apply([&] { set_flag(p.query_flags, Parameters::hostname_bind_flag, in.get_bool()); });
    } else if (key == texts::cap_nsid) {
        in.apply([&] { set_flag(p.query_flags, Parameters::NSID_flag, in.get_bool()); });
    } else if (key == texts::cap_query_type) {
        // A refused query type or subnet fails with wrong_argument_value instead of the default
        // out_of_bounds_argument.
        in.apply([&] { p.set_query_type(in.get_string()); }, err_t::wrong_argument_value);
    } else if (key == texts::cap_subnet) {
        in.apply([&] { p.set_EDNS_client_subnet(in.get_string()); }, err_t::wrong_argument_value);
    } else if (key == texts::cap_dns_via_tcp) {
        in.apply([&] {
            if (in.get_bool()) {
                p.protocol = protocol_t::tcp;
            } else {
                p.set_protocol(protocol_t::udp);
            }
        });
    } else if (key == texts::cap_test_id) {
        in.apply([&] { logger->test_id = in.get_string(); });
    } else if (key == texts::cap_tld_host_ignore_list) {
        in.apply([&] { p.set_tld_host_ignore_list(parse_tld_host_ignore_list(in.get_string())); });
    } else if (key == texts::cap_tld_server_minimum_failure_count) {
        in.apply([&] { p.set_tld_server_minimum_failure_count(in.get_int()); });
    } else if (key == texts::cap_max_step_time) {
        in.apply([&] { set_timeout(p, in.get_int()); });
    } else if (key == texts::cap_next_server) {
        in.apply([&] { p.next_server_on_failure = in.get_bool(); });
    } else if (key == texts::cap_url) {
        in.apply([&] { apply_url(*this, in); });
    } else if (key == texts::cap_use_IPv6) {
        in.apply([&] { p.use_IPv6 = in.get_bool(); });
    } else if (std::find(std::begin(texts::caps_ignored), std::end(texts::caps_ignored), key) !=
               std::end(texts::caps_ignored)) {
        logger->write(level_t::debug, std::string(texts::tag_capabilities), std::string(texts::ignoring_option) + key);
    } else {
        logger->write(level_t::warning, std::string(texts::tag_warning),
                      std::string(texts::unrecognized_option_log) + key);
    }
}

// Every failure here ends the process, because the source is setting, and an unknown key is only
// logged as a warning.
void Wrapper::handle_setting(json::Value::Member& member) {
    const Input_value in(*this, member, source_t::setting);
    const std::string& key = in.key();
    Parameters& p = parameters;
    if (key == texts::set_bias_percentage) {
        in.apply([&] { p.set_bias_percentage(in.get_int()); });
    } else if (key == texts::set_data_directory) {
        // Joins the directory and the cache file name with "/", so a directory "d" gives "d/"
        // followed by Parameters::cache_file_name.
        in.apply([&] { p.set_cache_path(in.get_string() + "/" + Parameters::cache_file_name); });
    } else if (key == texts::set_CNAME_traversal_limit) {
        in.apply([&] { p.set_CNAME_traversal_limit(in.get_int()); });
    } else if (key == texts::set_debug_mode) {
        // True lowers the threshold to 1 and false sets it to 2; both override whatever was set
        // before.
        in.apply([&] { logger->threshold = in.get_bool() ? 1 : 2; });
    } else if (key == texts::set_disable_EDNS) {
        in.apply([&] { p.EDNS = !in.get_bool(); });
    } else if (key == texts::set_disable_recursion) {
        in.apply([&] { p.recursion = !in.get_bool(); });
    } else if (key == texts::set_max_cached_entries) {
        in.apply([&] { p.set_max_cached_entries(in.get_int()); });
    } else if (key == texts::set_nsid) {
        in.apply([&] { set_flag(p.query_flags, Parameters::NSID_flag, in.get_bool()); });
    } else if (key == texts::set_retry_timeout) {
        in.apply([&] { p.set_retry_timeout(in.get_int()); });
    } else if (key == texts::set_root_server_cache_TTL) {
        in.apply([&] { p.set_root_server_cache_TTL(in.get_int()); });
    } else if (key == texts::set_EDNS_subnet) {
        in.apply([&] { p.set_EDNS_client_subnet(in.get_string()); }, err_t::wrong_argument_value);
    } else if (key == texts::set_timeout) {
        in.apply([&] { set_timeout(p, in.get_int()); });
    } else if (key == texts::set_tries) {
        in.apply([&] { p.set_tries(in.get_int()); });
    } else if (key == texts::set_ping_probes_count) {
        in.apply([&] { p.set_ping_probes_count(in.get_int()); });
    } else if (key == texts::set_ping_probe_timeout) {
        in.apply([&] { p.set_ping_probe_timeout(in.get_int()); });
    } else if (key == texts::set_ping_ttl) {
        in.apply([&] { p.set_ping_probe_ttl(in.get_int()); });
    } else if (key == texts::set_ping_loose_match) {
        in.apply([&] { p.ping_loose_match = in.get_bool(); });
    } else if (key == texts::set_max_concurrent_pings) {
        in.apply([&] { p.set_max_concurrent_pings(in.get_int()); });
    } else {
        logger->write(level_t::warning, std::string(texts::tag_settings),
                      std::string(texts::unrecognized_setting_log) + key);
    }
}

// Searches the four setting-to-capability pairs and returns an empty string for any other setting.
// For example, the timeout setting gives the max step time capability.
std::string Wrapper::get_capability_related_to_setting(const std::string& setting) const {
    const std::pair<std::string_view, std::string_view> related[] = {
        {texts::set_disable_recursion, texts::cap_disable_recursion},
        {texts::set_nsid, texts::cap_nsid},
        {texts::set_EDNS_subnet, texts::cap_subnet},
        {texts::set_timeout, texts::cap_max_step_time},
    };
    for (const auto& [name, capability] : related) {
        if (setting == name) {
            return std::string(capability);
        }
    }
    return std::string();
}

}  // namespace Network_tools::Namewalk

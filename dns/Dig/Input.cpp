// The dig wrapper's JSON input (capabilities and settings), the echo of the request into
// the result document and the replacement of the parameters between queries.
#include "dns/Dig/Wrapper.hpp"

#include "dns/Common.hpp"
#include "dns/Dig/Keys.hpp"
#include "wrapper/Address.hpp"

#include <functional>
#include <stdexcept>

namespace Network_tools {
namespace Dig {

namespace {

// Records whether a member came from handle_option or handle_setting, which decides how fail()
// ends.
enum class source_t { capability, setting };

// Copies the name by its stored length, so the key keeps its full text even if it holds a NUL
// byte.
std::string key_of(const json::Value::Member& member) {
    return std::string(member.name.GetString(), member.name.GetStringLength());
}

// ASCII only: bytes outside a to z pass through unchanged. Used for the question type in the echo,
// where "aaaa" becomes "AAAA".
std::string upper_case(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A server text names the server by itself, or with a port behind a ':' (an IPv6 address
// with a port in brackets).
bool names_port(const std::string& text) { return !IP::is_address(text) && text.find(':') != std::string::npos; }

// Capability errors are thrown (the input path forgives them when a related setting comes);
// setting errors end the process at once.
class Input_value {
public:
    Input_value(Wrapper& wrapper, const json::Value::Member& member, source_t source)
        : wrapper_(wrapper), key_(key_of(member)), value_(member.value), source_(source) {}

    const std::string& key() const { return key_; }
    bool get_bool() const { return GetBool(value_); }
    int get_int() const { return GetInt(value_); }
    std::string get_string() const { return GetString(value_); }

    // A capability error goes to the wrapper's throw_exception; a setting error goes straight to
    // throw_fatal_error, which is declared [[noreturn]].
    [[noreturn]] void fail(err_t code, const std::string& message) const {
        if (source_ == source_t::capability) {
            wrapper_.throw_exception(code, message);
        }
        Wrapper::throw_fatal_error(code, message);
    }

    // Gives texts such as "Capability hv-dns.test.server" or "Setting Server", which open the
    // messages of apply and split_url.
    std::string label() const { return (source_ == source_t::capability ? "Capability " : "Setting ") + key_; }

    // Runs the action, turning a value of the wrong type into 1007 and a value that a
    // setter refuses into `refused_code`.
    void apply(const std::function<void()>& action, err_t refused_code = err_t::out_of_bounds_argument) const {
        // A std::invalid_argument from the action means the value had the wrong JSON type; its
        // what() names the type that was expected.
        try {
            action();
        } catch (const std::invalid_argument& expected) {
            fail(err_t::wrong_argument_value, label() + " is supposed to be " + expected.what() + " and not " +
                                                  type_names[value_.GetType()]);
        } catch (const Parameters::exception& e) {
            // A Parameters::exception means a setter refused the value: 1009 by default, 1007 for
            // the query type and the subnet.
            fail(refused_code, e.what());
        }
    }

    // Splits "://" + text; a text that does not split is a wrong value.
    void split_url(const std::string& text, std::string& mode, std::string& host, int& port) const {
        try {
            // The wrapper's URL splitter fills mode, host and port; its Network_tools::exception
            // becomes 1007 with the splitter's message appended.
            wrapper_.retrieve_details_from_url(text, mode, host, port);
        } catch (const Network_tools::exception& e) {
            fail(err_t::wrong_argument_value, label() + " is not a properly formatted url: " + e.what());
        }
    }

    void apply_server(std::string& server, void (Parameters::*set_port)(int)) const {
        apply([&] {
            const std::string text = get_string();
            // An address is taken whole even with colons ("2001:db8::1"); a non-address with a ':'
            // ("ns1.example:5353") is split as a URL with an empty scheme.
            if (!names_port(text)) {
                server = text;
                return;
            }
            std::string mode, host;
            int port = 0;
            split_url("://" + text, mode, host, port);
            // The port goes through the member-pointer setter, so the same code serves Server
            // (set_server_port) and DnssecServerOverride (set_DNSSEC_server_port).
            server = host;
            (wrapper_.parameters.*set_port)(port);
        });
    }

    void apply_subnet() const {
        // A refused subnet is reported as a wrong value (1007) rather than as out of bounds.
        apply([&] { wrapper_.parameters.set_EDNS_client_subnet(get_string()); }, err_t::wrong_argument_value);
    }

    void apply_nsid() const {
        apply([&] {
            // true selects the nsid query kind; false resets the kind only if it is nsid, so any
            // other kind already chosen is kept.
            if (get_bool()) {
                wrapper_.parameters.query_kind = query_kind_t::nsid;
            } else if (wrapper_.parameters.query_kind == query_kind_t::nsid) {
                wrapper_.parameters.query_kind = query_kind_t::normal;
            }
        });
    }

private:
    Wrapper& wrapper_;
    std::string key_;
    const json::Value& value_;
    source_t source_;
};

}  // namespace

// Each known capability sets one field through apply, so a wrong type or a refused value throws
// through the capability path; unknown keys only log a warning.
void Wrapper::handle_option(json::Value::Member& member) {
    const Input_value in(*this, member, source_t::capability);
    const std::string& key = in.key();
    Parameters& p = parameters;
    if (key == "hv-dns.test.disable-recursion") {
        in.apply([&] { p.use_recursion = !in.get_bool(); });
    } else if (key == "hv-dns.test.enable-dnssec") {
        in.apply([&] { p.use_DNSSEC = in.get_bool(); });
    } else if (key == "hv-dns.test.enable-hostname-bind-mode") {
        in.apply([&] { hostname_bind_mode = in.get_bool(); });
    } else if (key == "hv-dns.test.nsid") {
        in.apply_nsid();
    } else if (key == "hv-dns.test.query-type") {
        in.apply([&] { p.set_query_type(in.get_string()); }, err_t::wrong_argument_value);
    } else if (key == "hv-dns.test.query-retry-count") {
        in.apply([&] { p.set_tries(in.get_int()); });
    } else if (key == "hv-dns.test.query-retry-timeout") {
        in.apply([&] { p.set_retry_timeout(in.get_int()); });
    } else if (key == "hv-dns.test.server") {
        in.apply_server(p.server, &Parameters::set_server_port);
    } else if (key == "hv-dns.test.subnet") {
        in.apply_subnet();
    } else if (key == "common.test.test-id") {
        in.apply([&] { logger->test_id = in.get_string(); });
    } else if (key == "common.test.max-step-time") {
        in.apply([&] { p.set_timeout(in.get_int(), 5, 300); });
    } else if (key == "hv-dns.test.dns-via-tcp") {
        in.apply([&] { p.set_protocol(in.get_bool() ? protocol_t::tcp : protocol_t::udp); });
    } else if (key == "test.common.url") {
        in.apply([&] {
            const std::string text = in.get_string();
            // A name that is already set makes a second url a duplicate host (1001), so the url
            // must be the first source of the name.
            if (!p.name.empty()) {
                in.fail(err_t::duplicate_host, "Duplicate destination hosts: [" + p.name + "] and [" + text + "]");
            }
            // The raw url is kept for the echo in add_min_options, which prefers it over the bare
            // name.
            url = text;
            std::string mode, host;
            int port = 0;
            in.split_url(text, mode, host, port);
            // The name is stored lower-cased, before the mode check, so a wrong mode still fails
            // after the name has been set.
            p.name = DNS::lower_case(host);
            if (mode != "hv-dns-direct") {
                in.fail(err_t::wrong_argument_value, "Invalid mode [" + mode + "] in url [" + text + "]");
            }
            // A TCP choice from an earlier dns-via-tcp member survives; any other protocol, unset
            // included, becomes UDP. A later dns-via-tcp still overrides this.
            if (p.protocol != protocol_t::tcp) {
                p.set_protocol(protocol_t::udp);
            }
        });
    } else if (key == "test.common.use-ipv6") {
        in.apply([&] { p.use_IPv6 = in.get_bool(); });
    } else if (key == "test.common.actual-runtime" || key == "common.test.flag.ignore-file-size-limits" ||
               key == "common.test.max-downloads-bytes" || key == "common.test.send-data-bytes") {
        // known to every test, meaningless for a DNS query
    } else {
        logger->write(level_t::warning, "WARNING", "Unrecognized option: " + key);
    }
}

// Same mapping as for capabilities, but every error here goes to throw_fatal_error through fail().
void Wrapper::handle_setting(json::Value::Member& member) {
    const Input_value in(*this, member, source_t::setting);
    const std::string& key = in.key();
    Parameters& p = parameters;
    if (key == "DebugModeOn") {
        // true sets threshold 1 and false sets 2.
        in.apply([&] { logger->threshold = in.get_bool() ? 1 : 2; });
    } else if (key == "DisableEdns") {
        in.apply([&] { p.use_EDNS = !in.get_bool(); });
    } else if (key == "DisableRecursion") {
        in.apply([&] { p.use_recursion = !in.get_bool(); });
    } else if (key == "DnssecServerOverride") {
        in.apply_server(p.DNSSEC_server, &Parameters::set_DNSSEC_server_port);
    } else if (key == "Dnssec") {
        in.apply([&] { p.use_DNSSEC = in.get_bool(); });
    } else if (key == "Nsid") {
        in.apply_nsid();
    } else if (key == "RetryCount" || key == "Tries") {
        in.apply([&] { p.set_tries(in.get_int()); });
    } else if (key == "RetryTimeout") {
        in.apply([&] { p.set_retry_timeout(in.get_int()); });
    } else if (key == "Server") {
        in.apply_server(p.server, &Parameters::set_server_port);
    } else if (key == "Timeout") {
        in.apply([&] { p.set_timeout(in.get_int(), 5, 300); });
    } else if (key == "EdnsSubnet") {
        in.apply_subnet();
    } else if (key == "UseOsIpVersion") {
        // The flag holds the inverse: UseOsIpVersion true clears force_OS_behavior.
        in.apply([&] { p.force_OS_behavior = !in.get_bool(); });
    } else {
        logger->write(level_t::warning, "WARNING", "Unrecognized setting: " + key);
    }
}

// Finds the capability that matches a setting by a linear scan of eight pairs; a setting with no
// counterpart, such as DisableEdns, gives the empty string.
std::string Wrapper::get_capability_related_to_setting(const std::string& setting) const {
    static const std::pair<const char*, const char*> related[] = {
        {"DisableRecursion", "hv-dns.test.disable-recursion"},
        {"Dnssec", "hv-dns.test.enable-dnssec"},
        {"Nsid", "hv-dns.test.nsid"},
        {"RetryCount", "hv-dns.test.query-retry-count"},
        {"RetryTimeout", "hv-dns.test.query-retry-timeout"},
        {"Server", "hv-dns.test.server"},
        {"Timeout", "common.test.max-step-time"},
        {"EdnsSubnet", "hv-dns.test.subnet"},
    };
    for (const auto& [name, capability] : related) {
        if (setting == name) {
            return capability;
        }
    }
    return std::string();
}

// Echoes the request into the result: the raw url if one came, otherwise the bare name, then the
// server, port, protocol and question.
void Wrapper::add_min_options() {
    const Parameters& p = parameters;
    if (!url.empty()) {
        test_result.add_other_data(keys::url, url, 0, -1);
    } else if (!p.name.empty()) {
        test_result.add_other_data(keys::url, p.name, 0, -1);
    }
    if (!p.server.empty()) {
        test_result.add_other_data(keys::server_name, p.server, 0, 0);
        if (IP::is_address(p.server)) {
            test_result.add_other_data(keys::server_address, p.server, 0, 0);
        }
    }
    // Port 0 is shown as 53. int{...} widens the uint16_t so that both branches of the conditional
    // are int.
    test_result.add_other_data(keys::server_port, p.server_port != 0 ? int{p.server_port} : 53, 0, 0);
    // Anything but TCP, unset included, is shown as UDP.
    test_result.add_other_data(keys::protocol, p.protocol == protocol_t::tcp ? "TCP" : "UDP", 0, 0);
    test_result.add_other_data(keys::question_class, "IN", 0, 0);
    test_result.add_other_data(keys::question_type, upper_case(p.query_type), 0, 0);
    test_result.add_other_data(keys::question_name, p.name, 0, 0);
}

// Overwrites the whole parameter set, so nothing set by earlier input survives unless the
// replacement carries it.
void Wrapper::set_parameters(const Parameters& replacement) { parameters = replacement; }

}  // namespace Dig
}  // namespace Network_tools

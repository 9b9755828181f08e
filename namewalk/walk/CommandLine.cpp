// The engine's command line, its help text and its version text.
#include "dns/Common.hpp"
#include "namewalk/Texts.hpp"
#include "namewalk/walk/Wrapper.hpp"
#include "wrapper/OptionScanner.hpp"

#include <cctype>
#include <functional>
#include <stdexcept>

namespace Network_tools::Namewalk {

namespace {

// Strips leading and trailing whitespace; the casts to unsigned char keep std::isspace defined for
// bytes above 127. For example, "  a.net  " gives "a.net", and a text made only of blanks gives an
// empty string because the second loop stops where the first one ended.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// How a refused value of an option is reported: its code and its message from the setter's.
struct Refusal {
    err_t code;
    // Builds the reported text from the option's name and the reason carried by the setter's
    // exception.
    std::function<std::string(const std::string& option, const std::string& reason)> message;
};

// The default refusal: it ends with out_of_bounds_argument and passes the setter's reason through
// unchanged.
const Refusal out_of_bounds{err_t::out_of_bounds_argument,
                            [](const std::string&, const std::string& reason) { return reason; }};

// Prefixes the setter's reason with the label, the option name and the invalid-value text. The
// label is captured as a view, so the text it points to must outlive the returned Refusal.
Refusal wrong_value(std::string_view label) {
    return {err_t::wrong_argument_value, [label](const std::string& option, const std::string& reason) {
                return std::string(label) + option + std::string(texts::value_is_invalid_reason) + reason;
            }};
}

// Has the same code as wrong_value but reports only the setter's reason; the query type option
// uses it.
const Refusal wrong_type{err_t::wrong_argument_value,
                         [](const std::string&, const std::string& reason) { return reason; }};

// Runs `action`, which reads the value of option `name` and applies it; ends the process on
// a missing value (1004), a value that is no integer (1009) or a refused value.
void apply_option(const std::string& name, const std::function<void()>& action, const Refusal& refusal = out_of_bounds) {
    // Any exception other than the three caught here reaches the caller unchanged. Each caught one
    // ends the process through throw_fatal_error.
    try {
        action();
    } catch (const std::length_error&) {
        Wrapper::throw_fatal_error(err_t::missing_argument_value,
                                   std::string(texts::option_prefix) + name + std::string(texts::requires_argument));
    } catch (const std::invalid_argument&) {
        Wrapper::throw_fatal_error(err_t::out_of_bounds_argument,
                                   std::string(texts::option_prefix) + name + std::string(texts::argument_is_invalid));
    } catch (const Network_tools::Parameters::exception& e) {
        Wrapper::throw_fatal_error(refusal.code, refusal.message(name, e.what()));
    }
}

}  // namespace

// Splits on commas, trims each piece and drops empty ones. For example, " a.net, ,b.org " gives
// {"a.net", "b.org"}, and a blank text gives an empty list.
std::vector<std::string> parse_tld_host_ignore_list(const std::string& text) {
    std::vector<std::string> hosts;
    for (const std::string& piece : split(text, ',')) {
        std::string host = trimmed(piece);
        if (!host.empty()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

// Applies each option to the parameters as soon as it is scanned, then reads the remaining words
// as the host. The logger threshold starts at 5 and only -d lowers it, to 1. Help and version stop
// the scan by throwing help_or_version, and every error ends the process through
// throw_fatal_error.
void Wrapper::handle_input(int argc, char** argv) {
    logger->threshold = 5;
    static const option long_options[] = {
        {"6", no_argument, nullptr, '6'},
        {"bias-toward-the-best", no_argument, nullptr, 'b'},
        {"use-cached-authoritative-tld", no_argument, nullptr, 'c'},
        {"cache-path", required_argument, nullptr, 'C'},
        {"debug", no_argument, nullptr, 'd'},
        {"next-server-on-failure", no_argument, nullptr, 'f'},
        {"traversal-mode", no_argument, nullptr, 'g'},
        {"help", no_argument, nullptr, 'h'},
        {"hostname-bind", no_argument, nullptr, 'H'},
        {"tld-host-ignore-list", required_argument, nullptr, 'I'},
        {"json", no_argument, nullptr, 'j'},
        {"ping-ttl", required_argument, nullptr, 'l'},
        {"ping-loose-match", no_argument, nullptr, 'L'},
        {"tld-server-minimum-failure-count", required_argument, nullptr, 'm'},
        {"noedns", no_argument, nullptr, 'N'},
        {"enable-network-outage-detection", no_argument, nullptr, 'O'},
        {"ping-probes-count", required_argument, nullptr, 'p'},
        {"ping-probe-timeout", required_argument, nullptr, 'P'},
        {"timeout", required_argument, nullptr, 'Q'},
        {"tries", required_argument, nullptr, 'r'},
        {"norecurse", no_argument, nullptr, 'R'},
        {"subnet", required_argument, nullptr, 's'},
        {"nsid", no_argument, nullptr, 'S'},
        {"query-type", required_argument, nullptr, 't'},
        {"tcp", no_argument, nullptr, 'T'},
        {"udp", no_argument, nullptr, 'U'},
        {"version", no_argument, nullptr, 'V'},
        {"retry-timeout", required_argument, nullptr, 'w'},
        {"max-concurrent-pings", required_argument, nullptr, 'x'},
        {"test-id", required_argument, nullptr, 'X'},
        {nullptr, 0, nullptr, 0},
    };
    // The leading ':' in the option string follows the getopt convention: an option missing its
    // argument comes back as ':' rather than '?', so case ':' can report it.
    Option_scanner scanner(argc, argv, ":6bcC:dfghHI:jl:Lm:NOp:P:Q:r:Rs:St:TUVw:x:X:", long_options);
    Parameters& p = parameters;
    int c;
    while ((c = scanner.next()) != -1) {
        const std::string name = scanner.name();
        const char* value = scanner.value();
        // Both lambdas read the current option's value only when a setter's action calls them,
        // which happens inside apply_option, so their exceptions are mapped there.
        const auto text = [&] { return retrieve_string_option(name, value); };
        const auto number = [&] { return retrieve_int_option(name, value); };
        switch (c) {
            case '6': p.use_IPv6 = true; break;
            case 'b': p.bias_toward_the_best = true; break;
            case 'c': p.use_cached_authoritative_tld = true; break;
            case 'C': apply_option(name, [&] { p.set_cache_path(text()); }, wrong_value(texts::cache_path_option)); break;
            case 'd': logger->threshold = 1; break;
            case 'f': p.next_server_on_failure = true; break;
            case 'g': p.set_test_type(Parameters::traversal_test); break;
            // Throws at once, so options after -h and the host are never read.
            case 'h': throw help_or_version(help_message());
            case 'H': p.query_flags |= Parameters::hostname_bind_flag; break;
            case 'I': apply_option(name, [&] { p.set_tld_host_ignore_list(parse_tld_host_ignore_list(text())); }); break;
            case 'j': p.JSON_output = true; break;
            case 'l': apply_option(name, [&] { p.set_ping_probe_ttl(number()); }); break;
            case 'L': p.ping_loose_match = true; break;
            case 'm': apply_option(name, [&] { p.set_tld_server_minimum_failure_count(number()); }); break;
            case 'N': p.EDNS = false; break;
            case 'O': p.network_outage_detection = true; break;
            case 'p': apply_option(name, [&] { p.set_ping_probes_count(number()); }); break;
            case 'P': apply_option(name, [&] { p.set_ping_probe_timeout(number()); }); break;
            // The user flag is set only after set_timeout accepts the value, because a throw from
            // the setter skips the next statement.
            case 'Q':
                apply_option(name, [&] {
                    p.set_timeout(number());
                    p.timeout_set_by_user = true;
                });
                break;
            case 'r': apply_option(name, [&] { p.set_tries(number()); }); break;
            case 'R': p.recursion = false; break;
            case 's': apply_option(name, [&] { p.set_EDNS_client_subnet(text()); }, wrong_value(texts::subnet_option)); break;
            case 'S': p.query_flags |= Parameters::NSID_flag; break;
            case 't': apply_option(name, [&] { p.set_query_type(text()); }, wrong_type); break;
            case 'T': p.protocol = protocol_t::tcp; break;
            case 'U': p.set_protocol(protocol_t::udp); break;
            case 'V': {
                // The version text builds a ping from the probe settings given so far.
                std::string version;
                apply_option(name, [&] { version = version_message(); });
                // The text is thrown as soon as it is built, so the scan ends here just as it does
                // for -h.
                throw help_or_version(version);
            }
            case 'w': apply_option(name, [&] { p.set_retry_timeout(number()); }); break;
            case 'x': apply_option(name, [&] { p.set_max_concurrent_pings(number()); }); break;
            case 'X': apply_option(name, [&] { logger->test_id = text(); }); break;
            // Reports the last word scanned, which is the option whose argument is missing.
            case ':':
                throw_fatal_error(err_t::missing_argument_value, std::string(texts::option_prefix) +
                                                                     scanner.last_word() +
                                                                     std::string(texts::requires_argument));
            // Any other returned character is an unknown option, reported with the element the
            // scanner stopped at.
            default:
                throw_fatal_error(err_t::unrecognized_argument,
                                  std::string(texts::unrecognized_option) + scanner.element());
        }
    }
    // The error callback turns host_argument's numeric code into an err_t and ends the process. An
    // empty host is refused separately below.
    p.host = DNS::host_argument(scanner.remaining(), [](int code, const std::string& message) {
        throw_fatal_error(static_cast<err_t>(code), message);
    });
    if (p.host.empty()) {
        throw_fatal_error(err_t::missing_host, std::string(texts::missing_host));
    }
}

std::string Wrapper::help_message() const { return std::string(texts::help); }

// Joins the dig wrapper's version text with the ping wrapper's. The first occurrence of the tool
// word is replaced by the program word, and the ping text is appended without its first line:
// "line1\nline2" adds "line2", and a ping text with no newline adds nothing.
std::string Wrapper::version_message() const {
    // Probe settings the ping refuses fail here, before any tool runs.
    const Ping::Parameters ping_set = ping_parameters("");
    // The engine's own dig wrapper exists only while it runs; before, one serves this call.
    std::unique_ptr<Dig::Wrapper> own_dig;
    // The running engine's wrapper is only borrowed. When there is none, own_dig keeps a temporary
    // one alive until the function returns.
    const Dig::Wrapper* dig = dig_wrapper.get();
    if (dig == nullptr) {
        own_dig = std::make_unique<Dig::Wrapper>(*logger, parameters.to_dig_wrapper());
        dig = own_dig.get();
    }
    std::string text = dig->version_message();
    const std::size_t word = text.find(texts::version_tool_word);
    if (word != std::string::npos) {
        text.replace(word, texts::version_tool_word.size(), texts::version_program_word);
    }

    const Ping::WrapperFactory default_factory;
    // Uses an injected factory when one is set and otherwise the local default. The default lives
    // until return, so the reference stays valid.
    const Ping::WrapperFactory& factory = ping_wrapper_factory ? *ping_wrapper_factory : default_factory;
    std::unique_ptr<Ping::Wrapper> ping;
    factory.create(*logger, ping_set, ping);
    const std::string ping_text = ping->version_message();
    const std::size_t newline = ping_text.find('\n');
    if (newline != std::string::npos) {
        text += ping_text.substr(newline + 1);
    }
    return text;
}

}  // namespace Network_tools::Namewalk

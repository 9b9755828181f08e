// The engine object: construction from either input, its exits, the request echoed into the
// result document, the input check and the ping parameter sets of the engine's pings.
#include "namewalk/walk/Wrapper.hpp"

#include "namewalk/Texts.hpp"

#include <climits>
#include <cstdint>
#include <random>

namespace Network_tools::Namewalk {

const std::string& ToYesOrNoString(bool value) {
    static const std::string yes = "yes";
    static const std::string no = "no";
    return value ? yes : no;
}

namespace {

std::uint32_t system_random_seed() {
    std::random_device device("default");
    return device();
}

}  // namespace

Wrapper::Wrapper(int argc, char** argv, Logger& logger_, const std::string& tool_dir)
    : Network_tools::Wrapper(logger_), results(logger_), parameters(tool_dir), random_seed(system_random_seed) {
    if (argv == nullptr || argc <= 0) {
        throw_fatal_error(err_t::missing_query_type, std::string(texts::missing_query_type));
    }
    try {
        handle_input(argc, argv);
    } catch (const help_or_version& request) {
        add_min_options();
        throw help_or_version(request.what());
    }
    add_min_options();
}

Wrapper::Wrapper(Logger& logger_, const std::string& tool_dir, std::streambuf* input)
    : Network_tools::Wrapper(logger_), results(logger_), parameters(tool_dir), random_seed(system_random_seed) {
    // A request in JSON always gets its answer in JSON.
    parameters.JSON_output = true;
    handle_stdin(input);
}

Wrapper::~Wrapper() {
    dig_wrapper.reset();
    cache.reset();
    ping_wrapper_factory.reset();
}

void Wrapper::throw_fatal_error(err_t code, const std::string& message) {
    Network_tools::Wrapper::throw_fatal_error(message + " (" + err_to_string(code) + ")");
}

void Wrapper::throw_exception(err_t given, const std::string& message) {
    const err_t code = recorded_error(static_cast<int>(given));
    Network_tools::Wrapper::throw_exception(static_cast<int>(code), err_to_string(code), message,
                                            parameters.JSON_output, 0, -1);
}

std::string Wrapper::output_to_JSON(const std::string&) { return std::string(); }

void Wrapper::add_min_options() {
    if (!url.empty()) {
        test_result.add_other_data(std::string(texts::key_url), url, 0, -1);
    } else if (!parameters.host.empty()) {
        test_result.add_other_data(std::string(texts::key_url), parameters.host, 0, -1);
    }
    if (parameters.EDNS_client_subnet.family != 0) {
        test_result.add_other_data(std::string(texts::key_EDNS_client_subnet),
                                   parameters.EDNS_client_subnet.to_string(), 0, -1);
    }
}

void Wrapper::input_sanity_check() {
    if (parameters.host.empty()) {
        throw_fatal_error(err_t::missing_host, std::string(texts::missing_Host));
    }
    if (parameters.query_type.empty()) {
        throw_fatal_error(err_t::missing_query_type, std::string(texts::missing_query_type));
    }
}

Ping::Parameters Wrapper::ping_parameters(const std::string& host) const {
    Ping::Parameters ping(parameters.tool_dir);
    ping.protocol = protocol_t::icmp;
    // The family follows the address pinged: with IPv6 allowed, the walk still meets (and asks)
    // IPv4 servers, and a ping of one with the IPv6 switch fails before it sends anything.
    ping.IPv6 = IP::is_address(host, IP::type_v::v6) || (parameters.use_IPv6 && !IP::is_address(host, IP::type_v::v4));
    ping.set_TTL(parameters.ping_probe_ttl);
    ping.set_probes(parameters.ping_probes_count);
    ping.set_probe_timeout(parameters.ping_probe_timeout);
    ping.loose_match = parameters.ping_loose_match;
    ping.JSON_output = parameters.JSON_output;
    ping.host = host;
    return ping;
}

void Wrapper::set_ping_timeout(Ping::Parameters& ping) const {
    // Both factors may be as large as an int: their product needs 64 bits.
    std::int64_t product = std::int64_t{parameters.ping_probes_count} * parameters.ping_probe_timeout;
    if (product <= 0) {
        product = 1;
    }
    if (product > INT_MAX) {
        throw Network_tools::Parameters::exception("Timeout of " + std::to_string(product) + " over the limit of 300");
    }
    ping.set_timeout(static_cast<int>(product), 1, 300);
}


}  // namespace Network_tools::Namewalk

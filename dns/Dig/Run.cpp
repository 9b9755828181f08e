// The dig wrapper's input check and run: the tries over the name servers, the DNSSEC
// trust-chain run through the delv wrapper and the "hostname.bind" run.
#include "dns/Common.hpp"
#include "dns/Delv/Wrapper.hpp"
#include "dns/Dig/Keys.hpp"
#include "dns/Dig/TextScan.hpp"
#include "dns/Dig/Wrapper.hpp"
#include "wrapper/Address.hpp"

#include <chrono>

namespace Network_tools {
namespace Dig {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool is_literal(const std::string& text) {
    return IP::is_address(text, IP::type_v::v4) || IP::is_address(text, IP::type_v::v6);
}

// What a failed try's output tells, in the order of the checks. "Permission denied", which
// comes first, and the time-outs, which come after, are handled by the scan itself.
struct Failure {
    const char* text;     // found in the output
    const char* details;  // "common.results.error-details"
    err_t code;
    const char* message;  // followed by the server, or by the queried name
    bool names_query;
};

constexpr Failure failures[] = {
    {"network unreachable", "Network unreachable", err_t::nameserver_unreachable, "Cannot reach name server: ", false},
    {"address family not supported", "Address family not supported", err_t::nameserver_unreachable,
     "Cannot reach name server: ", false},
    {"connection refused", "Connection refused", err_t::nameserver_unreachable, "Cannot reach name server: ", false},
    {"connection reset", "Connection reset", err_t::nameserver_unreachable,
     "Cannot reach name server because of connection reset: ", false},
    // No route to the server's host, and a server that closed TCP without an answer (after
    // a truncated one over UDP): no answer could be had from that server.
    {"host unreachable", "Host unreachable", err_t::nameserver_unreachable, "Cannot reach name server: ", false},
    {"end of file", "Connection closed", err_t::nameserver_unreachable,
     "Cannot reach name server because of connection closed: ", false},
    {"label too long", "Host name too long", err_t::invalid_host, "Host name too long: ", true},
    {"is not a legal", "Host name is not legal", err_t::invalid_host, "Host name is not legal: ", true},
};

bool timed_out(const std::string& own_lines) {
    return contains(own_lines, "connection timed out") || contains(own_lines, "failed: timed out");
}

bool all_digits(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// A resource record as the tool prints it: owner, TTL, class, type and data. Its words come
// from the zone, whatever they say.
bool is_record(const std::string& line) {
    Tokens tokens(line);
    const std::string owner = tokens.next();
    if (owner.empty() || owner[0] == ';') {
        return false;
    }
    return all_digits(tokens.next());
}

// The lines the tool writes itself: its ";;" comments and status lines and its complaints
// (as those of the shell that starts it). Lines of records and of the question, and the
// pseudo-section lines (";" and a blank), which carry the server's NSID and EDE texts, are
// left out: what a server or a zone sends decides nothing about how the query went.
std::string own_lines(const std::string& output) {
    std::string kept;
    for (const std::string& line : lines_of(output)) {
        const bool comment = line.compare(0, 2, ";;") == 0;
        if (comment || (line.compare(0, 1, ";") != 0 && !is_record(line))) {
            kept += line;
            kept += '\n';
        }
    }
    return kept;
}

using steady_clock = std::chrono::steady_clock;

int elapsed_ms(steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since).count());
}

}  // namespace

void Wrapper::input_sanity_check() {
    // The time-out covers the whole measurement from here on, the server's name included.
    deadline_ = steady_clock::now() + std::chrono::seconds(parameters.timeout);
    deadline_armed_ = true;
    Parameters& p = parameters;
    if (hostname_bind_mode && p.name.empty() && p.query_type.empty()) {
        // Only the server's name is asked: the query itself becomes the hostname.bind query.
        hostname_bind_mode = false;
        p.query_kind = query_kind_t::hostname_bind;
        return;
    }
    if (p.query_type.empty()) {
        throw_fatal_error(err_t::missing_query_type, "Missing query type");
    }
    converting_framework_errors([&] {
        if (!p.server.empty() && !is_literal(p.server)) {
            const Server_lookup lookup = look_up_server(p.server);
            if (lookup.out_of_time) {
                // Not an unknown name: the run ran out of time before the resolver answered.
                logger->write(level_t::warning, "WARNING", "Name server " + p.server + " not resolved before the time-out");
                throw_exception(err_t::timeout, "Timedout");
            }
            if (lookup.address.family == 0) {
                throw_with_details(err_t::nameserver_resolution_failure, "Cannot resolve name server",
                                   "Cannot resolve name server: " + p.server);
            }
            const std::string text = lookup.address.to_string();
            logger->write(level_t::notice, "INPUT CHANGE",
                          "Server " + p.server + " resolved as " + text + " in " + std::to_string(lookup.ms) + "ms");
            test_result.add_other_data(keys::server_address, text, 0, 0);
            test_result.add_other_data(keys::server_duration, lookup.ms, 0, 0);
            p.server = text;
        }
    });
    // The DNSSEC server's name waits for the trust chain (run_DNSSEC): a query that traces none
    // never spends time on it.
    if (p.query_type == "ptr" && IP::is_address(p.name)) {
        p.query_kind = query_kind_t::reverse;
        logger->write(level_t::notice, "INPUT CHANGE",
                      "Digging with reverse lookup because type is ptr and host is an IP address");
    }
}

std::string Wrapper::run() {
    DNSSEC_ran = false;
    DNSSEC_failure.clear();
    hostname_bind_ran = false;
    // A run on its own (the Namewalk engine's, a sub-run) starts its time-out here.
    if (!deadline_armed_) {
        deadline_ = steady_clock::now() + std::chrono::seconds(parameters.timeout);
    }
    deadline_armed_ = false;
    start_time = system_now();
    const std::string executable = parameters.get_native_tool_executable();
    logger->write(level_t::notice, "NATIVE INPUT",
                  native_input_text(parameters.get_cmd_line(), parameters.JSON_output));
    const std::string problem = native_tool_problem(executable);
    if (!problem.empty()) {
        throw_fatal_error(err_t::missing_native_tools, problem);
    }

    Server_rotation rotation;
    if (parameters.server.empty()) {
        rotation.servers = load_nameservers(parameters.use_IPv6);
    }
    // The budget counts the waits of the tries that timed out; the deadline, what the whole
    // run takes: a try still running at the deadline is stopped there.
    const int budget_ms = int{parameters.timeout} * 1000;
    start_time = system_now();

    std::string output;
    std::string own;
    bool stopped = false;
    for (int attempt = 0; attempt < int{parameters.tries}; ++attempt) {
        if (retry_time_ms + int{parameters.retry_timeout} >= budget_ms || steady_clock::now() >= deadline_) {
            throw_exception(err_t::timeout, "Timedout");
        }
        if (!rotation.servers.empty()) {
            rotation.last = (rotation.last + 1) % static_cast<int>(rotation.servers.size());
            parameters.server = rotation.servers[static_cast<std::size_t>(rotation.last)];
            test_result.add_other_data(keys::server_name, parameters.server, 0, 0);
            test_result.add_other_data(keys::server_address, parameters.server, 0, 0);
        }
        const std::string command = parameters.get_cmd_line();
        if (attempt > 0) {
            logger->write(level_t::notice, "NATIVE INPUT", native_input_text(command, parameters.JSON_output));
        }
        int status = 0;
        bool started = false;
        int start_error = 0;
        const auto try_start = steady_clock::now();
        // An output past the readers' bound (a transfer without end) is one this wrapper
        // cannot use: its internal error, with the document.
        output = converting_framework_errors(
            [&] { return run_native_command(command, status, started, start_error, deadline_, stopped); });
        logger->write(level_t::info, "NATIVE OUTPUT", output);
        if (stopped) {
            logger->write(level_t::warning, "WARNING", "Native tool stopped at the time-out of the test");
            retry_time_ms += elapsed_ms(try_start);
            break;
        }
        if (!started) {
            // Nothing ran, so nothing was returned: the reason is the error, at every log level.
            throw_internal_error("Native tool " + executable + " cannot be started. Error: " + errno_text(start_error));
        }
        own = own_lines(output);
        if (status == 0) {
            if (output.empty()) {
                throw_internal_error("Original tool returned nothing");
            }
            break;
        }
        scan_failure(own, status);
        retry_time_ms += parameters.retry_timeout;
    }

    std::string DNSSEC_text;
    std::string hostname_bind_text;
    // A CHAOS query (hostname.bind) has no trust chain to trace.
    if (!stopped && parameters.use_DNSSEC && parameters.query_kind != query_kind_t::hostname_bind &&
        contains(own, "status: NOERROR")) {
        run_DNSSEC(rotation, DNSSEC_text);
    }
    if (hostname_bind_mode) {
        run_hostname_bind(hostname_bind_text);
    }
    if (stopped || timed_out(own)) {
        test_result.add_other_data(keys::duration, retry_time_ms, 0, 0);
        test_result.add_other_data(keys::duration, retry_time_ms, 0, -1);
        throw_exception(err_t::timeout, "Measurement timed out");
    }

    std::string document = output_to_JSON(output);
    if (parameters.JSON_output) {
        return document;
    }
    if (!hostname_bind_text.empty()) {
        output += "Hostname.bind results:\n" + hostname_bind_text;
    }
    if (!DNSSEC_text.empty()) {
        output += "Delv results:\n" + DNSSEC_text;
    }
    return output;
}

void Wrapper::scan_failure(const std::string& output, int status) {
    // `output`: the tool's own lines of the try.
    if (contains(output, "Permission denied")) {
        throw_fatal_error(err_t::missing_privileges,
                          "Missing privileges. Please check permissions of " + parameters.get_native_tool_executable());
    }
    for (const Failure& failure : failures) {
        if (contains(output, failure.text)) {
            throw_with_details(failure.code, failure.details,
                               failure.message + (failure.names_query ? parameters.name : server_or_default()));
        }
    }
    if (timed_out(output)) {
        return;
    }
    std::string message = "Original tool returned " + std::to_string(status);
    const auto own = output.find("dig: ");
    if (own != std::string::npos) {
        const auto from = own + 5;
        message += ": " + output.substr(from, output.find('\n', from) - from);
    }
    throw_internal_error(message);
}

Wrapper::Server_lookup Wrapper::look_up_server(const std::string& name) {
    const Parameters& p = parameters;
    const resolution_strategy_t strategy = p.force_OS_behavior ? resolution_strategy_t::any
                                           : p.use_IPv6        ? resolution_strategy_t::ipv6_then_ipv4
                                                               : resolution_strategy_t::ipv4;
    Server_lookup lookup;
    const time_point_t before = system_now();
    {
        const lookup_deadline_scope bounded(deadline_);
        lookup.address = resolve_host(name, strategy);
    }
    if (lookup.address.family == 0) {
        lookup.out_of_time = steady_clock::now() >= deadline_;
    } else {
        lookup.ms = compute_duration(before, system_now());
    }
    return lookup;
}

void Wrapper::run_DNSSEC(Server_rotation& rotation, std::string& text) {
    Parameters& p = parameters;
    DNSSEC_ran = true;
    const time_point_t before = system_now();
    // A chain that could not be traced lasted from here to its failure.
    const auto time_failure = [&] {
        converting_framework_errors([&] { dnssec_duration_ms = compute_duration(before, system_now()); });
    };
    if (!p.DNSSEC_server.empty() && !is_literal(p.DNSSEC_server)) {
        // Looked up only now that the chain is traced, with what is left of the run's time.
        const Server_lookup lookup = converting_framework_errors([&] { return look_up_server(p.DNSSEC_server); });
        if (lookup.address.family == 0) {
            // Whether unknown or not answered in time, the chain cannot be traced where it was
            // asked: that is the chain's error, and the answer stands.
            DNSSEC_failure = "Cannot resolve DNSSEC Server: " + p.DNSSEC_server;
            logger->write(level_t::warning, "WARNING", DNSSEC_failure);
            p.DNSSEC_server.clear();
            p.DNSSEC_server_port = 0;
            time_failure();
            return;
        }
        logger->write(level_t::notice, "INPUT CHANGE",
                      "DNSSEC Server " + p.DNSSEC_server + " resolved as " + lookup.address.to_string() + " in " +
                          std::to_string(lookup.ms) + "ms");
        p.DNSSEC_server = lookup.address.to_string();
    }
    if (p.DNSSEC_server.empty()) {
        const int count = static_cast<int>(rotation.servers.size());
        if (count != 0) {
            // After an answer from the first of the machine's servers delv asks the machine's
            // resolver itself; after a later one, that server.
            if (rotation.last >= 1 && rotation.last < count) {
                p.DNSSEC_server = rotation.servers[static_cast<std::size_t>(rotation.last)];
            }
        } else if (!DNS::names_a_server(machine_nameservers())) {
            // delv, given no server, asks the machine's resolver whatever its family: the
            // public resolver only stands in when the machine names none at all.
            p.DNSSEC_server = p.use_IPv6 ? public_DNSSEC_resolver.IPv6 : public_DNSSEC_resolver.IPv4;
            logger->write(level_t::notice, "INPUT CHANGE", "DNSSEC Server set to " + p.DNSSEC_server);
        }
    }
    const Delv::Parameters delv_parameters = p.to_delv();
    if (!delv_wrapper) {
        delv_wrapper = std::make_unique<Delv::Wrapper>(*logger, delv_parameters);
    } else {
        // A wrapper kept from an earlier query traces this one, from a clean document.
        delv_wrapper->parameters = delv_parameters;
        delv_wrapper->test_result.initialize_JSON_object();
    }
    share_services(*delv_wrapper);
    delv_wrapper->deadline = deadline_;
    const time_point_t delv_start = system_now();
    // The trust chain is an extra: whatever keeps delv from tracing it (a missing tool, a
    // type it cannot trace, a failure) is recorded as the chain's error and the answer stands.
    try {
        const exits_contained contained;
        text = delv_wrapper->run();
        dnssec_duration_ms = compute_duration(delv_start, system_now());
    } catch (const contained_exit& e) {
        DNSSEC_failure = e.what();
    } catch (const Network_tools::exception& e) {
        DNSSEC_failure = e.what();
    }
    if (!DNSSEC_failure.empty()) {
        logger->write(level_t::warning, "WARNING", "DNSSEC trust chain not traced: " + DNSSEC_failure);
        time_failure();
    }
}

void Wrapper::run_hostname_bind(std::string& text) {
    Parameters copy = parameters;
    copy.query_kind = query_kind_t::hostname_bind;
    copy.query_type = DNS::lower_case("");
    // A CHAOS TXT query has no trust chain to trace.
    copy.use_DNSSEC = false;
    if (!hostname_bind_wrapper) {
        hostname_bind_wrapper = std::make_unique<Wrapper>(*logger, copy);
    } else {
        // A wrapper kept from an earlier query asks this query's server, from a clean start.
        hostname_bind_wrapper->set_parameters(copy);
        hostname_bind_wrapper->test_result.initialize_JSON_object();
        hostname_bind_wrapper->retry_time_ms = 0;
        hostname_bind_wrapper->record_count = 0;
    }
    hostname_bind_wrapper->add_min_options();
    share_services(*hostname_bind_wrapper);
    // The same time-out as the query it completes.
    hostname_bind_wrapper->deadline_ = deadline_;
    hostname_bind_wrapper->deadline_armed_ = true;
    hostname_bind_ran = true;
    try {
        const exits_contained contained;
        text = hostname_bind_wrapper->run();
    } catch (const Network_tools::exception&) {
        // Its error stays in its own document, where the parser reads it.
    } catch (const contained_exit& e) {
        // An extra that could not be had: its error is recorded where the parser reads it.
        logger->write(level_t::warning, "WARNING", "hostname.bind query failed: " + std::string(e.what()));
        const err_t code = e.error_code() != 0 ? static_cast<err_t>(e.error_code()) : err_t::internal_error;
        hostname_bind_wrapper->test_result.add_other_data(keys::error_code, err_to_string(code), 0, -1);
    }
}

void Wrapper::share_services(Network_tools::Wrapper& sub_wrapper) const {
    sub_wrapper.resolve_host = resolve_host;
    sub_wrapper.launch_command = launch_command;
    sub_wrapper.read_command_output = read_command_output;
    sub_wrapper.machine_nameservers = machine_nameservers;
}

void Wrapper::throw_with_details(err_t code, const std::string& details, const std::string& message) {
    test_result.add_other_data(keys::error_details, details, 0, -1);
    throw_exception(code, message);
}

std::string Wrapper::server_or_default() const {
    return parameters.server.empty() ? std::string("default") : parameters.server;
}

}  // namespace Dig
}  // namespace Network_tools

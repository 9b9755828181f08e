#pragma once

#include "dns/Dig/Errors.hpp"
#include "dns/Dig/Parameters.hpp"
#include "wrapper/Wrapper.hpp"

#include <chrono>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace Network_tools {

namespace Delv {
class Wrapper;
}

namespace Dig {

// One DNS query through HV_dig, with the optional DNSSEC trust chain (through a delv
// wrapper) and the optional "hostname.bind" query (through a second dig wrapper).
// The Namewalk engine reuses one instance for many queries through set_parameters.
class Wrapper : public Network_tools::Wrapper {
public:
    Parameters parameters;
    bool hostname_bind_mode = false;
    int retry_time_ms = 0;  // accumulated over the tries, added to the reported duration
    std::string url;        // "test.common.url", "" when none
    int dnssec_duration_ms = 0;
    std::unique_ptr<Delv::Wrapper> delv_wrapper;           // created by the first DNSSEC run
    std::unique_ptr<Wrapper> hostname_bind_wrapper;        // created by the first hostname.bind run
    unsigned int record_count = 0;  // metric index of the next record the output parser writes

    // From the command line (the dig program).
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one JSON line on the stream (the dig program started without arguments).
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // From a prepared parameter set, with no input handling (the hostname.bind sub-run and
    // the Namewalk engine).
    Wrapper(Logger& logger, const Parameters& parameters);
    ~Wrapper() override;

    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    void handle_option(json::Value::Member& member) override;
    void handle_setting(json::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;
    virtual void set_parameters(const Parameters& replacement);

    void handle_input(int argc, char** argv);

    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error in the result's "OtherData" (and the time-out status in the step's)
    // and throws it to the caller, with the document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);

    // The public validating resolver that the DNSSEC run asks when neither the query nor the
    // machine names a name server. Logged whenever it is used.
    struct Resolver_addresses {
        const char* IPv4;
        const char* IPv6;
    };
    static constexpr Resolver_addresses public_DNSSEC_resolver{"9.9.9.9", "2620:fe::fe"};

private:
    // The name servers that the tries of one run go through.
    struct Server_rotation {
        std::vector<std::string> servers;  // empty: every try asks `server` as it stands
        int last = -1;                     // index of the server of the last try
    };

    // What the current run's sub-runs left for the parser. Sub-wrappers live on from one run
    // to the next; what an earlier run left in them must not pass for this run's.
    bool DNSSEC_ran = false;
    bool hostname_bind_ran = false;
    // Why this run's trust chain could not be traced ("" when it was).
    std::string DNSSEC_failure;

    // When the whole run, its sub-runs included, must be over. The input check sets it for
    // the run that follows; a run without one starts its own time-out.
    std::chrono::steady_clock::time_point deadline_{};
    bool deadline_armed_ = false;

    // A server's name looked up by this query's address-family strategy. The lookup ends with
    // the run: a resolver that never answers costs the run no more than its time-out.
    struct Server_lookup {
        IP::Address address;  // family 0: not resolved
        int ms = 0;           // how long the lookup took (when resolved)
        bool out_of_time = false;  // not resolved because the run's time-out came
    };
    Server_lookup look_up_server(const std::string& name);

    // Scans the output of a try that failed (status not 0); returns when the try timed out,
    // ends the run otherwise.
    void scan_failure(const std::string& output, int status);
    void run_DNSSEC(Server_rotation& rotation, std::string& text);
    void run_hostname_bind(std::string& text);
    // Takes the trace, the trust chain, the duration and the error of this run's delv document.
    void merge_DNSSEC(int query_duration);
    // Records a trust chain that could not be traced, with its duration.
    void record_DNSSEC_failure(int query_duration);
    // Records the trust chain's error code, and its details unless empty, in the result's and
    // the step's "OtherData".
    void record_chain_error(const std::string& key, const std::string& details);
    // Hands the name resolution, the launcher and the name-server source of this wrapper to a
    // sub-wrapper, so that both run their tools the same way.
    void share_services(Network_tools::Wrapper& sub_wrapper) const;
    // Records `details` in the result's "OtherData" and throws the error.
    [[noreturn]] void throw_with_details(err_t code, const std::string& details, const std::string& message);
    // The current server, or "default" when the tool chooses it.
    std::string server_or_default() const;
    // The framework's own failures (durations, document limits) carry code 0, which belongs to
    // help and version texts: they leave as this wrapper's internal error.
    template <typename Body>
    auto converting_framework_errors(Body&& body) -> decltype(body());

    // Applies a server text ("host", "address", "host:port", "[address]:port") of a
    // capability or setting `key` to a server field and its port.
    void apply_server_text(const std::string& key, const std::string& text, bool is_setting, std::string& server,
                           void (Parameters::*set_port)(int));
    void apply_url(const std::string& key, const std::string& text);
    void apply_nsid(bool wanted);
};

template <typename Body>
auto Wrapper::converting_framework_errors(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Network_tools::exception& e) {
        if (e.error_code() != 0) {
            throw;
        }
        throw_exception(err_t::internal_error, e.what());
    }
}

}  // namespace Dig
}  // namespace Network_tools

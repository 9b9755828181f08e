#pragma once

// The namewalk engine: resolves one host level by level through its one dig wrapper,
// optionally pings the servers it met, keeps what it learnt in the answer cache and
// reports the levels that matter as steps of its result document.

#include "dns/Dig/Wrapper.hpp"
#include "namewalk/cache/Cache.hpp"
#include "namewalk/Errors.hpp"
#include "namewalk/Parameters.hpp"
#include "namewalk/ParsedResponse.hpp"
#include "namewalk/results/Results.hpp"
#include "namewalk/ServerInfo.hpp"
#include "ping/WrapperFactory.hpp"
#include "wrapper/Wrapper.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace Network_tools::Namewalk {

// "yes" or "no", for log and raw-text lines.
const std::string& ToYesOrNoString(bool value);

// The pieces of a comma-separated host list, trimmed, empty pieces dropped, order and
// duplicates kept.
std::vector<std::string> parse_tld_host_ignore_list(const std::string& text);

struct ReplyScope;

class Wrapper : public Network_tools::Wrapper {
public:
    Results results;
    Parameters parameters;
    std::string url;  // the test URL as given, "" when none
    // Created by run (the dig wrapper), by the ping diagnostics (the factory) when first needed.
    std::unique_ptr<Dig::Wrapper> dig_wrapper;
    std::unique_ptr<Ping::WrapperFactory> ping_wrapper_factory;
    std::unique_ptr<Cache> cache;  // created by run
    std::stringstream raw_text;  // the text output when JSON output is off
    int iteration_count = 0;     // walk iterations of this run, aliases included
    int current_level = 0;       // 1 root servers, 2 top-level domain, 3 and more reported
    bool using_root_tld_parameters = false;

    // From the command line; help and version leave as help_or_version, argument errors end
    // the process.
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one line of JSON read from `input`; JSON output is always on.
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // The dig wrapper goes first, then the cache (which writes its file back), then the factory.
    ~Wrapper() override;

    // The engine builds its document itself.
    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    void handle_option(json::Value::Member& member) override;
    void handle_setting(json::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;

    void handle_input(int argc, char** argv);

    const std::string& get_log_tag_prefix() const { return parameters.log_tag_prefix; }

    // A ping of `host` with this test's probe settings (TTL, count, probe time-out through the
    // ping limits, loose match, JSON output); the overall time-out is left to set_ping_timeout.
    Ping::Parameters ping_parameters(const std::string& host) const;
    // The ping's overall time-out: probes times probe time-out (at least 1), at most 300 s.
    void set_ping_timeout(Ping::Parameters& ping) const;

    // ---- The walk ----
    // Seeds the server selection's generator; the system's random device unless a test sets it.
    std::function<std::uint32_t()> random_seed;

    // Milliseconds since the start time; error 1017 once a reported level runs past the
    // test's time-out (on the hidden levels only a warning).
    int check_timeout();
    // Ends the run with error 1017, `elapsed` milliseconds after the start time (on a hidden
    // level after a warning).
    [[noreturn]] void report_timeout(int elapsed);
    // Milliseconds of the test's time-out still left at `now` (negative once it is past).
    long long time_left_ms(const time_point_t& now) const;
    // Shortens the query's time-out and retry wait to what is left of the test's time.
    void set_direct_timeout(Dig::Parameters& p);
    // Feeds the answer cache with a parsed reply: hidden levels' and level 3's name servers, and
    // the answering server's query time.
    void update_cache(const std::string& target, const ServerInfo& queried_server, ParsedResponse& response,
                      const Parameters& p, TestResult& dig_result, const std::string& raw_text_of_query, int level,
                      int duration);
    // The cache's key of the answer for `name` at `level`: what changes the answer is part of it.
    std::string cache_key(const std::string& name, int level) const;

    bool need_raw_output() const;
    std::string raw_output_title() const;
    void add_nameserver_to_raw_output(const std::vector<ServerInfo>& servers);
    void add_nameserver_to_raw_output(const std::vector<ServerInfo>& servers, std::size_t index);

    ParsedResponse query_nameservers(std::vector<ServerInfo> servers, Dig::Parameters& p, const std::string& target,
                                     bool cached);
    ParsedResponse query_single_nameserver_with_retry_on_failure(std::vector<ServerInfo> servers,
                                                                 Dig::Parameters& p, const std::string& target,
                                                                 bool cached);
    ParsedResponse query_all_nameservers(std::vector<ServerInfo> servers, Dig::Parameters& p,
                                         const std::string& target, bool cached);

    void fill_ip_addresses_for_parsed_nameservers(const json::Value& metrics, ParsedResponse& response,
                                                  const Parameters& p, Logger& log);
    void resolve_hostname_to_IP(ServerInfo& server);
    void parse_dig_wrapper_response(TestResult& document, const std::string& raw, int level, const Parameters& p,
                                    const Dig::Parameters& dig, const ServerInfo& server, const std::string& target,
                                    bool cached, ParsedResponse& response, bool success);

    void sort_name_server_to_query(std::vector<ServerInfo>& servers);

    // Alias traversal: true when a new host name resolution was started (target, labels,
    // servers and current level set for it).
    bool need_alias_resolution(std::string& target, std::vector<std::string>& labels,
                               std::vector<ServerInfo>& name_servers);
    // One ping of the diagnostics: the server metric it reports into (in the document of its
    // group, whose allocator takes the values) and the address to ping.
    struct PingWorkItem {
        json::Document* group_document = nullptr;
        json::Value::MemberIterator metric_data;
        std::string address;
    };
    // What one ping job left: written only by the worker that took the job, read after the joins.
    struct PendingPingResult {
        json::Value::MemberIterator metric_data;
        json::Document* group_document = nullptr;
        std::unique_ptr<Ping::Wrapper> ping_wrapper;
        std::string address;
        std::string error;      // empty when the ping ran
        std::string error_key;  // the ping's error key of a failed job
        std::int32_t duration_ms = 0;
    };
    // In the traversal test: counts the timed-out top-level-domain servers (an outage stops
    // here), then pings every server of the deepest level on at most max_concurrent_pings
    // threads and adds each result to its server's metric, in server order.
    void apply_ping_diagnostics_if_needed();
    // Starts one ping worker; a test may make it fail as a system out of threads does.
    static std::thread start_thread(std::function<void()> body);
    std::function<std::thread(std::function<void()>)> start_worker_thread = start_thread;
    // With the hostname-bind flag: asks p's server (the walk passes the last one queried) for its
    // "hostname.bind" identity and attaches the answer to the host name resolved last. A
    // failure is only a warning. p's query kind is the same on return.
    void query_hostname_BIND(Dig::Parameters& p);

    // Pieces of the run and of the queries.
    std::string reverse_lookup(Dig::Parameters& dig_parameters);
    std::string walk(Dig::Parameters& dig_parameters);
    // Records an error that ended the walk in the document (or the text); the errors that end
    // the run instead are thrown on.
    void record_walk_error(const Network_tools::exception& e);
    void forget_unreachable_cached_servers(const std::string& key, err_t code);
    // Records a level found in the answer cache; false (the entry dropped) when its step is refused.
    bool add_cached_level(const std::string& cached_json, ParsedResponse& response, const std::string& key);
    std::string end_phase(Dig::Parameters& dig_parameters);
    // The dig wrapper made ready for a query with `p`, within what is left of the test's time;
    // prepare_dig also echoes the question into the empty document.
    void prepare_dig(Dig::Parameters& p);
    void reset_dig(Dig::Parameters& p);
    std::string run_dig(level_t log_level);
    ParsedResponse parse_single_reply(const std::vector<ServerInfo>& servers, const Dig::Parameters& p,
                                      const std::string& target, bool cached, const std::string& raw);
    // Every server of a hidden level failed: the end of the process, unless the servers came
    // from the answer cache, in which case the walk asks afresh.
    [[noreturn]] void hidden_level_failed(const std::string& message);
    bool hidden_servers_from_cache = false;
    // Server and name of the last query sent at a reported level: the server whose values the
    // document shows last, and so the one the hostname.bind query asks. Empty until such a query.
    std::string last_reported_server;
    std::string last_reported_name;
    // The zone served by the servers the next query asks, as the walk learnt it; empty when it
    // cannot tell (the machine's resolvers, servers of a cached reported level, an alias).
    std::string asked_zone;
    ReplyScope reply_scope(const std::string& name) const;

    // "Fatal error: " + message + " (" + key + ")" on standard error, status 1, at once: the
    // answer cache is not written back.
    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error key at the result level and throws the exception that carries the
    // document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);
};

}  // namespace Network_tools::Namewalk

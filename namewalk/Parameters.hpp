#pragma once

#include "dns/Dig/Parameters.hpp"
#include "wrapper/Parameters.hpp"
#include "wrapper/Subnet.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Network_tools::Namewalk {

// Everything one namewalk test needs: the host, the query options of the reported levels,
// the walk's tuning, the answer cache, the test type and the ping diagnostics. The input
// handlers write the plain flags directly and every value with limits through its setter;
// each setter refuses a value outside its limits with Network_tools::Parameters::exception
// and leaves its field as it was.
class Parameters : public Network_tools::Parameters {
public:
    using access_function_t = int (*)(const char* path, int mode);

    // Bits of query_flags.
    static constexpr std::uint8_t hostname_bind_flag = 1;  // an extra "hostname.bind" query
    static constexpr std::uint8_t NSID_flag = 2;           // an NSID request with the reported queries

    // Test types.
    static constexpr std::uint8_t namewalk_test = 0;
    static constexpr std::uint8_t traversal_test = 1;

    static constexpr const char* default_tool_path = "/opt/Halvorn/Tools/bind/HV_dig";
    static constexpr std::uint16_t default_timeout = 15;  // seconds, the whole test
    static constexpr const char* namewalk_log_tag = "NWK RUN";
    static constexpr const char* traversal_log_tag = "DNS-T RUN";
    static constexpr const char* cache_file_name = "namewalk_cache.dat";

    access_function_t access_function;  // how set_cache_path examines a path
    std::uint8_t query_flags = 0;
    std::string host;                   // lower case
    std::string query_type = "a";       // lower case
    protocol_t protocol = protocol_t::unset;  // unset, TCP or UDP
    bool use_IPv6 = false;
    IP::Subnet EDNS_client_subnet;      // the empty subnet: none sent
    std::uint8_t tries = 3;
    std::uint16_t retry_timeout = 1500;  // milliseconds
    bool recursion = true;
    bool EDNS = true;
    bool next_server_on_failure = false;
    std::uint8_t CNAME_traversal_limit = 10;
    bool bias_toward_the_best = false;
    std::uint8_t bias_percentage = 80;
    bool use_cached_authoritative_tld = false;
    std::string cache_path;             // empty: answers are reused within the run only
    int max_cached_entries = 10000;
    int root_server_cache_TTL = 86400;  // seconds
    std::uint8_t test_type = namewalk_test;
    std::string log_tag_prefix = namewalk_log_tag;
    int ping_probes_count = 5;
    int ping_probe_timeout = 2;  // seconds
    int ping_probe_ttl = 128;
    bool ping_loose_match = false;
    bool timeout_set_by_user = false;
    int max_concurrent_pings = 5;
    std::unordered_set<std::string> tld_host_ignore_list;
    int tld_server_minimum_failure_count = 7;
    bool network_outage_detection = false;

    explicit Parameters(const std::string& tool_dir = "");
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    ~Parameters() override;

    // The walk runs no command of its own: every query goes through the dig wrapper.
    std::string get_cmd_line() const override;

    // 0 to 65535 seconds (the base keeps the time-out in 16 bits).
    void set_timeout(int value);
    void set_tries(int value);
    void set_retry_timeout(int value);
    void set_bias_percentage(int value);
    void set_CNAME_traversal_limit(int value);
    void set_max_cached_entries(int value);
    void set_root_server_cache_TTL(int value);
    void set_ping_probes_count(int value);
    void set_ping_probe_timeout(int value);
    void set_ping_probe_ttl(int value);
    // 1 to 65535: the ping pool takes the limit as a 16-bit count.
    void set_max_concurrent_pings(int value);
    void set_tld_server_minimum_failure_count(int value);
    void set_protocol(protocol_t value);
    void set_host(const std::string& text);
    // Only type mnemonics (letters and digits): the type becomes a word of the dig command.
    void set_query_type(const std::string& text);
    void set_EDNS_client_subnet(const std::string& text);
    // A path that can be read and written, or that does not exist yet (the cache creates it).
    void set_cache_path(const std::string& path);
    void set_tld_host_ignore_list(const std::vector<std::string>& hosts);
    // Switches between the namewalk test and the traversal test, with the log tag of each.
    void set_test_type(std::uint8_t type);

    // The fixed query set of the hidden levels (root servers and top-level-domain servers).
    Dig::Parameters get_root_servers_GTLD_dig_wrapper_parameters() const;
    // The query set of the reported levels, from this test's options; name and server empty.
    Dig::Parameters to_dig_wrapper() const;
};

}  // namespace Network_tools::Namewalk

// The engine's two input paths in process: the command line and the standard-input document.
#include "dns/Support.hpp"
#include "namewalk/walk/Wrapper.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using dnstest::Args;
using Network_tools::Logger;
using Network_tools::protocol_t;
using Network_tools::Namewalk::Parameters;
using Network_tools::Namewalk::Wrapper;

// Keeps the logger with the wrapper that was built with it. The logger is declared first, so it
// outlives the wrapper, and because callers hold the pair through a unique_ptr, the logger never
// moves after the wrapper receives it.
struct Built {
    Logger logger;
    std::unique_ptr<Wrapper> wrapper;
};

// Args turns the words into argc/argv with "namewalk" as the program name. All parsing happens
// inside the Wrapper constructor, so a help request, an exception or a fatal exit surfaces from
// make_unique here.
std::unique_ptr<Built> from_args(std::vector<std::string> words) {
    auto built = std::make_unique<Built>();
    Args args(std::move(words), "namewalk");
    built->wrapper = std::make_unique<Wrapper>(args.argc(), args.argv(), built->logger, "");
    return built;
}

// Splices the caller's text raw into a one-line document, so both arguments are comma-separated
// JSON members without braces. The buffer is local and goes away on return, so everything the
// tests check is what the constructor read from it.
std::unique_ptr<Built> from_json(const std::string& capabilities, const std::string& settings = "") {
    auto built = std::make_unique<Built>();
    std::stringbuf line("{\"Capabilities\":{" + capabilities + "},\"Settings\":{" + settings + "}}");
    built->wrapper = std::make_unique<Wrapper>(built->logger, "", &line);
    return built;
}

using check_t = std::function<void(const Parameters&, const Logger&)>;

// Each case builds a wrapper from its words and runs its own checks on the parsed Parameters and
// on the logger the wrapper was given.
TEST(NamewalkCommandLine, OptionsSetTheirFields) {
    struct Case {
        std::vector<std::string> words;
        check_t check;
    } const cases[] = {
        {{"Example.TEST/index"},
         [](const Parameters& p, const Logger& l) {
             // The host is lowercased and the "/index" path is dropped. The other checks pin the
             // command-line defaults: threshold 5, query type "a", text output, and a timeout not
             // set by the user.
             EXPECT_EQ(p.host, "example.test");
             EXPECT_EQ(l.threshold, 5);
             EXPECT_EQ(p.query_type, "a");
             EXPECT_FALSE(p.JSON_output);
             EXPECT_FALSE(p.timeout_set_by_user);
         }},
        {{"-6bcdfgHjLNORS", "x"},
         [](const Parameters& p, const Logger& l) {
             // Thirteen short options bundled into one word are taken one letter at a time. The
             // next case gives the same thirteen as long options, in the same order, and expects
             // the same fields.
             EXPECT_TRUE(p.use_IPv6 && p.bias_toward_the_best && p.use_cached_authoritative_tld &&
                         p.next_server_on_failure && p.JSON_output && p.ping_loose_match && !p.EDNS &&
                         p.network_outage_detection && !p.recursion);
             // -d (--debug) lowers the threshold to 1, and -g (--traversal-mode) selects test type
             // 1 with its own log tag prefix.
             EXPECT_EQ(l.threshold, 1);
             EXPECT_EQ(p.test_type, 1);
             EXPECT_EQ(p.log_tag_prefix, "DNS-T RUN");
             EXPECT_EQ(p.query_flags, Parameters::hostname_bind_flag | Parameters::NSID_flag);
         }},
        {{"--6", "--bias-toward-the-best", "--use-cached-authoritative-tld", "--debug", "--next-server-on-failure",
          "--traversal-mode", "--hostname-bind", "--json", "--ping-loose-match", "--noedns",
          "--enable-network-outage-detection", "--norecurse", "--nsid", "x"},
         [](const Parameters& p, const Logger& l) {
             EXPECT_TRUE(p.use_IPv6 && p.bias_toward_the_best && p.use_cached_authoritative_tld &&
                         p.next_server_on_failure && p.JSON_output && p.ping_loose_match && !p.EDNS &&
                         p.network_outage_detection && !p.recursion);
             EXPECT_EQ(l.threshold, 1);
             EXPECT_EQ(p.test_type, 1);
             // This case expects 3 where the bundled case expects hostname_bind_flag | NSID_flag,
             // so together the two flags equal 3.
             EXPECT_EQ(p.query_flags, 3);
         }},
        {{"-C", "/nonexistent-dir/c.dat", "-I", " a.test , ,b.test", "-l", "64", "-m", "3", "-p", "9", "-P", "4",
          "-Q", "40", "-r", "5", "-s", "192.0.2.9/24", "-t", "MX", "-w", "5000", "-x", "8", "-X", "id-1", "x"},
         [](const Parameters& p, const Logger& l) {
             // A path under a directory that does not exist passes the path check. The death test
             // below shows that a path through a non-directory fails it.
             EXPECT_EQ(p.cache_path, "/nonexistent-dir/c.dat");
             // The list is split on commas and trimmed, and empty items such as the " " between
             // the commas are dropped.
             EXPECT_EQ(p.tld_host_ignore_list, (std::unordered_set<std::string>{"a.test", "b.test"}));
             EXPECT_EQ(p.ping_probe_ttl, 64);
             EXPECT_EQ(p.tld_server_minimum_failure_count, 3);
             EXPECT_EQ(p.ping_probes_count, 9);
             EXPECT_EQ(p.ping_probe_timeout, 4);
             EXPECT_EQ(p.timeout, 40);
             EXPECT_TRUE(p.timeout_set_by_user);
             EXPECT_EQ(p.tries, 5);
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
             // Query types are lowercased, so "MX" is stored as "mx".
             EXPECT_EQ(p.query_type, "mx");
             EXPECT_EQ(p.retry_timeout, 5000);
             EXPECT_EQ(p.max_concurrent_pings, 8);
             EXPECT_EQ(l.test_id, "id-1");
         }},
        {{"x", "--cache-path=/nonexistent-dir/d.dat", "--tld-host-ignore-list", "c.test", "--ping-ttl=1",
          "--tld-server-minimum-failure-count=1", "--ping-probes-count", "1", "--ping-probe-timeout=1", "--timeout=0",
          "--tries", "1", "--subnet=2001:db8::/32", "--query-type=aaaa", "--retry-timeout=1000",
          "--max-concurrent-pings=65535", "--test-id=t"},
         [](const Parameters& p, const Logger& l) {
             // The host comes first here, which shows that options after the host word are still
             // parsed.
             EXPECT_EQ(p.host, "x");
             EXPECT_EQ(p.cache_path, "/nonexistent-dir/d.dat");
             EXPECT_EQ(p.tld_host_ignore_list, (std::unordered_set<std::string>{"c.test"}));
             EXPECT_EQ(p.ping_probe_ttl, 1);
             // --timeout=0 still counts as set by the user, so the flag records that the option
             // appeared, not that its value is nonzero.
             EXPECT_EQ(p.timeout, 0);
             EXPECT_TRUE(p.timeout_set_by_user);
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "2001:db8::/32");
             EXPECT_EQ(p.query_type, "aaaa");
             EXPECT_EQ(p.retry_timeout, 1000);
             // 65535 is accepted; the death test shows that 65536 is refused.
             EXPECT_EQ(p.max_concurrent_pings, 65535);
             EXPECT_EQ(l.test_id, "t");
         }},
        {{"-T", "-U", "x"}, [](const Parameters& p, const Logger&) { EXPECT_EQ(p.protocol, protocol_t::udp); }},
        {{"-U", "-T", "x"}, [](const Parameters& p, const Logger&) { EXPECT_EQ(p.protocol, protocol_t::tcp); }},
        {{"--udp", "--tcp", "x"}, [](const Parameters& p, const Logger&) { EXPECT_EQ(p.protocol, protocol_t::tcp); }},
    };
    // The trace names each case by its first word, so a failed check points back to its case.
    for (const auto& c : cases) {
        auto built = from_args(c.words);
        SCOPED_TRACE(c.words[0]);
        c.check(built->wrapper->parameters, built->logger);
    }
}

// The command line echoes the host lowercased and the subnet reduced to its network. The JSON path
// echoes the URL as it was given.
TEST(NamewalkCommandLine, HostAndSubnetAreEchoed) {
    auto built = from_args({"-s", "192.0.2.9/24", "WWW.Example.TEST"});
    EXPECT_EQ(built->wrapper->test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
              R"("OtherData":{"hv-dns.results.url":"www.example.test",)"
              R"("hv-dns.results.edns-client-subnet":"192.0.2.0/24"}}],"OtherData":{}})");
}

TEST(NamewalkCommandLine, HelpWinsOnlyWhenItComesFirst) {
    // Help wins only when it comes before any failing option. "-h -r 9" yields help even though 9
    // tries is over the limit, while the death test shows "-r 9 -h" failing on the tries. "x
    // --help" shows that a host word before it does not stop help.
    for (const auto& words : std::vector<std::vector<std::string>>{{"-h"}, {"-h", "-r", "9"}, {"x", "--help"}}) {
        try {
            from_args(words);
            // Reaching this point means the constructor returned normally instead of throwing the
            // help exception.
            ADD_FAILURE() << "no help for " << words[0];
        } catch (const Network_tools::help_or_version& e) {
            EXPECT_EQ(e.error_code(), 0);
            // "Usage:\nNamewalk " is exactly 16 characters: six for "Usage:", one for the newline,
            // eight for "Namewalk" and one for the space.
            EXPECT_EQ(std::string(e.what()).substr(0, 16), "Usage:\nNamewalk ");
        }
    }
}

TEST(NamewalkCommandLineDeathTest, ErrorsAreFatalWithTheirKeys) {
    // With the threadsafe style, gtest runs each EXPECT_EXIT statement in a child that re-executes
    // the test binary up to that statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } const cases[] = {
        {{"-r", "9", "example.test"}, "Tries of 9 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-r", "x", "example.test"}, "Option -r argument is invalid (hv-dns.results.error.out-of-bounds-argument)"},
        {{"--tries=x", "e.test"}, "Option --tries argument is invalid (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-r", "12x", "e.test"}, "Option -r argument is invalid (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-r", "99999999999", "e.test"},
         "Option -r argument is invalid (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-r"}, "Option -r requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"e.test", "--tries"}, "Option --tries requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-6r"}, "Option -6r requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-t", "-x", "example.test"}, "Option -t requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-C", "", "e.test"}, "Option -C requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-z", "example.test"}, "Unrecognized option -z (hv-dns.results.error.unrecognized-argument)"},
        {{"--zz=1", "example.test"}, "Unrecognized option --zz (hv-dns.results.error.unrecognized-argument)"},
        {{"-6z", "example.test"}, "Unrecognized option -6z (hv-dns.results.error.unrecognized-argument)"},
        {{"--json=yes", "e"}, "Unrecognized option --json (hv-dns.results.error.unrecognized-argument)"},
        {{"a.test", "b.test"}, "Duplicate host (hv-dns.results.error.duplicate-host)"},
        {{"-6"}, "Missing host (hv-dns.results.error.missing-host)"},
        {{"/index"}, "Missing host (hv-dns.results.error.missing-host)"},
        {{"-Q", "-1", "e"}, "Timeout of -1 under the limit of 0 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-Q", "65536", "e"},
         "Timeout of 65536 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-x", "65536", "e"},
         "Max concurrent pings of 65536 over the max limit of 65535. (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-w", "999", "e"}, "Retry timeout of 999 under the limit of 1000 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-p", "0", "e"}, "Ping probes count of 0 under the min limit of 1. (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-l", "0", "e"}, "Ping probe TTL of 0 under the min limit of 1. (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-P", "0", "e"},
         "Ping probe timeout of 0 under the min limit of 1 second. (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-m", "0", "e"},
         "TLD server minimum failure count of 0 under the min limit of 1. "
         "(hv-dns.results.error.out-of-bounds-argument)"},
        {{"-s", "bad", "e"},
         "EDNS client subnet option -s value is invalid. reason: Invalid subnet: bad "
         "(hv-dns.results.error.wrong-argument-value)"},
        {{"--subnet=192.0.2.0/33", "e"},
         "EDNS client subnet option --subnet value is invalid. reason: Invalid subnet: 192.0.2.0/33 "
         "(hv-dns.results.error.wrong-argument-value)"},
        {{"-C", "/proc/self/mem/x", "e"},
         "Cache path option -C value is invalid. reason: could not verify accessibility of path: /proc/self/mem/x. "
         "error: Not a directory (hv-dns.results.error.wrong-argument-value)"},
        {{"-t", "a;id", "e"}, "Invalid query type: a;id (hv-dns.results.error.wrong-argument-value)"},
        {{"-r", "9", "-h"}, "Tries of 9 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-l", "20", "-V"}, "TTL of 20 under the limit of 32 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-p", "1001", "-V"}, "Probes of 1001 over the limit of 1000 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-P", "66", "-V"},
         "Probe timeout of 66s over the limit of 65s (hv-dns.results.error.out-of-bounds-argument)"},
    };
    for (const auto& c : cases) {
        // Each case must exit with status 1, and stderr must end with "Fatal error: " followed by
        // the message and a newline. Earlier output is allowed before it. The "12x" and
        // "99999999999" cases show that a number must fill the whole word and fit its type, or it
        // is reported as invalid rather than out of bounds. "-t -x" shows that a following option
        // is not taken as a value, and "-C ''" shows that an empty value counts as missing. The
        // "-V" cases fail on different limits than the same options without it: "-l 20" fails
        // against 32, while "-l 1" passes in the options test.
        EXPECT_EXIT(from_args(c.words), testing::ExitedWithCode(1), dnstest::ends_with("Fatal error: " + c.message + "\n"))
            << c.words[0];
    }
    Logger logger;
    // With no arguments at all, the first failure reported is the missing query type, not the
    // missing host.
    EXPECT_EXIT(Wrapper(0, nullptr, logger, ""), testing::ExitedWithCode(1),
                dnstest::ends_with("Fatal error: Missing query type (hv-dns.results.error.missing-query-type)\n"));
}

TEST(NamewalkCommandLine, HostListPieces) {
    using Network_tools::Namewalk::parse_tld_host_ignore_list;
    // Splits on commas, trims spaces, tabs and newlines, and drops empty items. Order and
    // duplicates are kept, as in the "a" that appears twice; only the unordered_set in Parameters
    // removes repeats.
    EXPECT_EQ(parse_tld_host_ignore_list(" a.test , ,b.test"), (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(parse_tld_host_ignore_list("a,\tb\n,a,"), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(parse_tld_host_ignore_list(""), std::vector<std::string>{});
    EXPECT_EQ(parse_tld_host_ignore_list(" , "), std::vector<std::string>{});
}

// Each case builds a wrapper from a capabilities object and a settings object, then checks the
// parsed fields and the logger.
TEST(NamewalkJsonInput, CapabilitiesAndSettingsSetTheirFields) {
    struct Case {
        std::string capabilities, settings;
        check_t check;
    } const cases[] = {
        {R"("test.common.url":"hv-dns-nwk://Example.TEST")", "",
         [](const Parameters& p, const Logger& l) {
             // The host comes from the URL, lowercased. The hv-dns-nwk scheme selects test type 0
             // and the "NWK RUN" prefix. JSON input always means JSON output, and its default
             // threshold is 2, where the command line's is 5.
             EXPECT_EQ(p.host, "example.test");
             EXPECT_EQ(p.test_type, 0);
             EXPECT_EQ(p.log_tag_prefix, "NWK RUN");
             EXPECT_EQ(p.protocol, protocol_t::udp);
             EXPECT_TRUE(p.JSON_output);
             EXPECT_EQ(l.threshold, 2);
         }},
        {R"("test.common.url":"hv-dns-trace://example.test:99/x")", "",
         [](const Parameters& p, const Logger&) {
             // The hv-dns-trace scheme selects test type 1, and the port and path are dropped from
             // the host.
             EXPECT_EQ(p.host, "example.test");
             EXPECT_EQ(p.test_type, 1);
             EXPECT_EQ(p.log_tag_prefix, "DNS-T RUN");
         }},
        {R"("hv-dns.test.dns-via-tcp":true,"test.common.url":"hv-dns-nwk://x")", "",
         [](const Parameters& p, const Logger&) { EXPECT_EQ(p.protocol, protocol_t::tcp); }},
        {R"("test.common.url":"hv-dns-nwk://x","hv-dns.test.dns-via-tcp":false)", "",
         [](const Parameters& p, const Logger&) { EXPECT_EQ(p.protocol, protocol_t::udp); }},
        {R"("hv-dns.test.nwk-bias-towards-best":true,"hv-dns.test.nwk-cache-tld":true,)"
         R"("hv-dns.test.disable-recursion":true,"hv-dns.test.flag.enable-network-outage-detection":true,)"
         R"("hv-dns.test.enable-hostname-bind-mode":true,"hv-dns.test.nsid":true,"hv-dns.test.query-type":"TXT",)"
         R"("hv-dns.test.subnet":"192.0.2.1/24","common.test.test-id":"T-1",)"
         R"("hv-dns.test.tld-host-ignore-list":"a.test, b.test","hv-dns.test.tld-server-minimum-failure-count":2,)"
         R"("common.test.max-step-time":20,"hv-dns.test.nwk-try-next-server-upon-failure":true,)"
         R"("test.common.use-ipv6":true,"test.common.flag.debug-on-error":true,"test.common.actual-runtime":1,)"
         R"("some.other.key":1)",
         "",
         [](const Parameters& p, const Logger& l) {
             // Every capability in this case is applied, and the unknown "some.other.key" is
             // ignored.
             EXPECT_TRUE(p.bias_toward_the_best && p.use_cached_authoritative_tld && !p.recursion &&
                         p.network_outage_detection && p.next_server_on_failure && p.use_IPv6);
             EXPECT_EQ(p.query_flags, 3);
             EXPECT_EQ(p.query_type, "txt");
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
             EXPECT_EQ(l.test_id, "T-1");
             EXPECT_EQ(p.tld_host_ignore_list, (std::unordered_set<std::string>{"a.test", "b.test"}));
             EXPECT_EQ(p.tld_server_minimum_failure_count, 2);
             // common.test.max-step-time supplies the timeout and marks it as set by the user.
             EXPECT_EQ(p.timeout, 20);
             EXPECT_TRUE(p.timeout_set_by_user);
             // debug-on-error set to true gives 3 ping probes here, while false in the next case
             // gives 5.
             EXPECT_EQ(p.ping_probes_count, 3);
         }},
        {R"("hv-dns.test.nsid":true,"hv-dns.test.enable-hostname-bind-mode":true,"hv-dns.test.nsid":false,)"
         R"("test.common.flag.debug-on-error":false)",
         "",
         [](const Parameters& p, const Logger&) {
             // The repeated "hv-dns.test.nsid" key is applied in document order, so the later
             // false clears the NSID flag and leaves only the hostname.bind flag.
             EXPECT_EQ(p.query_flags, Parameters::hostname_bind_flag);
             EXPECT_EQ(p.ping_probes_count, 5);
         }},
        {"",
         R"("BiasPercentage":90,"DataDirectory":"/nonexistent-dir","CnameTraversalLimit":4,"DebugModeOn":true,)"
         R"("DisableEdns":true,"DisableRecursion":true,"MaxCachedEntries":5000,"Nsid":true,"RetryTimeout":2000,)"
         R"("RootServerCacheTtl":7200,"EdnsSubnet":"2001:db8::1/64","Timeout":0,"Tries":1,"PingProbesCount":7,)"
         R"("PingProbeTimeout":3,"PingTtl":200,"PingLooseMatch":true,"MaxConcurrentPings":2,"Unknown":{})",
         [](const Parameters& p, const Logger& l) {
             // A bias percentage of 90 does not by itself turn on bias_toward_the_best.
             EXPECT_EQ(p.bias_percentage, 90);
             EXPECT_FALSE(p.bias_toward_the_best);
             // The data directory becomes the cache path with "namewalk_cache.dat" appended.
             EXPECT_EQ(p.cache_path, "/nonexistent-dir/namewalk_cache.dat");
             EXPECT_EQ(p.CNAME_traversal_limit, 4);
             EXPECT_EQ(l.threshold, 1);
             EXPECT_FALSE(p.EDNS);
             EXPECT_FALSE(p.recursion);
             EXPECT_EQ(p.max_cached_entries, 5000);
             EXPECT_EQ(p.query_flags, Parameters::NSID_flag);
             EXPECT_EQ(p.retry_timeout, 2000);
             EXPECT_EQ(p.root_server_cache_TTL, 7200);
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "2001:db8::/64");
             EXPECT_EQ(p.timeout, 0);
             EXPECT_TRUE(p.timeout_set_by_user);
             EXPECT_EQ(p.tries, 1);
             EXPECT_EQ(p.ping_probes_count, 7);
             EXPECT_EQ(p.ping_probe_timeout, 3);
             EXPECT_EQ(p.ping_probe_ttl, 200);
             EXPECT_TRUE(p.ping_loose_match);
             // With only settings and no URL, construction still succeeds. A missing host is
             // reported later, by input_sanity_check, as the death test's last case shows.
             EXPECT_EQ(p.max_concurrent_pings, 2);
         }},
        // Settings come after every capability and win over them.
        {R"("hv-dns.test.disable-recursion":true,"hv-dns.test.nsid":true,"common.test.max-step-time":30,)"
         R"("test.common.flag.debug-on-error":true)",
         R"("DisableRecursion":false,"Nsid":false,"Timeout":40,"PingProbesCount":6,"DebugModeOn":false)",
         [](const Parameters& p, const Logger& l) {
             EXPECT_TRUE(p.recursion);
             EXPECT_EQ(p.query_flags, 0);
             EXPECT_EQ(p.timeout, 40);
             EXPECT_EQ(p.ping_probes_count, 6);
             EXPECT_EQ(l.threshold, 2);
         }},
        // A malformed capability is forgiven when the setting that overrides it comes.
        {R"("hv-dns.test.subnet":"bad")", R"("EdnsSubnet":"192.0.2.0/25")",
         [](const Parameters& p, const Logger&) { EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/25"); }},
        {R"("common.test.max-step-time":"x")", R"("Timeout":9)",
         [](const Parameters& p, const Logger&) { EXPECT_EQ(p.timeout, 9); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities + " | " + c.settings);
        auto built = from_json(c.capabilities, c.settings);
        c.check(built->wrapper->parameters, built->logger);
    }
}

TEST(NamewalkJsonInput, RequestIsEchoed) {
    auto built = from_json(R"("test.common.url":"hv-dns-nwk://WWW.Example.TEST/x")", R"("EdnsSubnet":"192.0.2.1/24")");
    // The JSON path echoes the URL exactly as given, case and path included, while the subnet is
    // still reduced to its network.
    EXPECT_EQ(built->wrapper->test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
              R"("OtherData":{"hv-dns.results.url":"hv-dns-nwk://WWW.Example.TEST/x",)"
              R"("hv-dns.results.edns-client-subnet":"192.0.2.0/24"}}],"OtherData":{}})");
}

// A capability's failure is thrown with its code and the document holding its key; the
// input path keeps it until a setting forgives it.
TEST(NamewalkJsonInput, CapabilityFailures) {
    struct Case {
        std::string members;  // the last member fails
        int code;
        std::string message;
    } const cases[] = {
        {R"("hv-dns.test.query-type":5)", 1007,
         "Capability hv-dns.test.query-type is supposed to be String and not Number "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.nsid":null)", 1007,
         "Capability hv-dns.test.nsid is supposed to be Bool and not Null (hv-dns.results.error.wrong-argument-value)"},
        {R"("common.test.max-step-time":2.5)", 1007,
         "Capability common.test.max-step-time is supposed to be Int and not Number "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("test.common.url":"hv-dns-nwk://a.test","test.common.url":"hv-dns-nwk://b.test")", 1001,
         "Duplicate destination hosts: [a.test] and [hv-dns-nwk://b.test] (hv-dns.results.error.duplicate-host)"},
        {R"("test.common.url":"a.test")", 1007,
         "Capability test.common.url is not a properly formatted url: Missing :// "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("test.common.url":"hv-ping://example.test")", 1007,
         "Invalid scheme [hv-ping] in url [hv-ping://example.test] (hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.subnet":"bad")", 1007, "Invalid subnet: bad (hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-type":"a b")", 1007,
         "Invalid query type: a b (hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.tld-server-minimum-failure-count":0)", 1009,
         "TLD server minimum failure count of 0 under the min limit of 1. "
         "(hv-dns.results.error.out-of-bounds-argument)"},
        {R"("common.test.max-step-time":70000)", 1009,
         "Timeout of 70000 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
    };
    for (const auto& c : cases) {
        Logger logger;
        // An empty document lets the wrapper be built without any failure, so the only failure
        // comes from the members handed to handle_option.
        std::stringbuf none(R"({"Capabilities":{},"Settings":{}})");
        // An engine with a host, so that only the member under test can fail.
        Wrapper w(logger, "", &none);
        // JSON output makes the exception carry a JSON error document for error_message. The
        // engine exception test below shows that error_message is empty in text mode.
        w.parameters.JSON_output = true;
        Network_tools::json::Document d;
        d.Parse(("{" + c.members + "}").c_str());
        try {
            // Members are applied in document order, so in a multi-member case the earlier members
            // must succeed before the last one throws.
            for (auto& member : d.GetObject()) {
                w.handle_option(member);
            }
            ADD_FAILURE() << c.members;
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.error_code(), c.code);
            // Takes the key between the last '(' and the closing ')'. Size minus that position
            // minus 2 leaves out both parentheses.
            const std::string key = c.message.substr(c.message.rfind('(') + 1, c.message.size() - c.message.rfind('(') - 2);
            // The key is recorded under common.results.error-code as the last member of its
            // object.
            EXPECT_NE(e.error_message().find("\"common.results.error-code\":\"" + key + "\"}"), std::string::npos)
                << e.error_message();
        }
    }
}

TEST(NamewalkJsonInputDeathTest, FatalErrorsWithTheirKeys) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string capabilities, settings, message;
    } const cases[] = {
        {R"("test.common.url":"hv-ping://example.test")", "",
         "Invalid scheme [hv-ping] in url [hv-ping://example.test] (hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.subnet":"bad")", R"("Timeout":5)",
         "Invalid subnet: bad (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("Tries":"3")",
         "Setting Tries is supposed to be Int and not String (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("Tries":6)", "Tries of 6 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("Timeout":2.5)",
         "Setting Timeout is supposed to be Int and not Number (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("DebugModeOn":"yes")",
         "Setting DebugModeOn is supposed to be Bool and not String (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("EdnsSubnet":"192.0.2.0/33")",
         "Invalid subnet: 192.0.2.0/33 (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("BiasPercentage":49)",
         "bias percentage 49 under the limit of 50 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("RootServerCacheTtl":3599)",
         "root server cache TTLs 3599 below minimum 3600 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("MaxCachedEntries":10000001)",
         "max cached entries 10000001 over maximum of 10000000 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("CnameTraversalLimit":11)",
         "CNAME traversal limit 11 over the max allowed value of 10 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("MaxConcurrentPings":0)",
         "Max concurrent pings of 0 under the min limit of 1. (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("DataDirectory":"/proc/self/mem")",
         "could not verify accessibility of path: /proc/self/mem/namewalk_cache.dat. error: Not a directory "
         "(hv-dns.results.error.out-of-bounds-argument)"},
        {"", "", "Missing Host (hv-dns.results.error.missing-host)"},
    };
    for (const auto& c : cases) {
        // A failure can come from construction or from input_sanity_check, and both must end the
        // process the same way. The subnet case shows that a setting which does not override the
        // capability, Timeout here, does not forgive it. The DataDirectory case checks the path
        // with the cache file name appended and reports it under the out-of-bounds key.
        EXPECT_EXIT(
            {
                auto built = from_json(c.capabilities, c.settings);
                built->wrapper->input_sanity_check();
            },
            testing::ExitedWithCode(1), dnstest::ends_with("Fatal error: " + c.message + "\n"))
            << c.capabilities << c.settings;
    }
    // A type emptied past the input check's back.
    EXPECT_EXIT(
        {
            auto built = from_json(R"("test.common.url":"hv-dns-nwk://x.test")");
            built->wrapper->parameters.query_type.clear();
            built->wrapper->input_sanity_check();
        },
        testing::ExitedWithCode(1),
        dnstest::ends_with("Fatal error: Missing query type (hv-dns.results.error.missing-query-type)\n"));
}

TEST(NamewalkEngine, ExceptionsRecordTheirKeyAtTheResultLevel) {
    auto built = from_args({"x.test"});
    Wrapper& w = *built->wrapper;
    for (bool JSON : {false, true}) {
        // One wrapper is reused across both modes, and need_JSON_output follows the setting at the
        // time of the throw.
        w.parameters.JSON_output = JSON;
        try {
            // The message gets its result key appended in parentheses, and err_t::too_many_levels
            // carries code 1016. Only JSON mode fills error_message with a result document holding
            // the host and that key.
            w.throw_exception(Network_tools::Namewalk::err_t::too_many_levels, "More levels than allowed");
        } catch (const Network_tools::exception& e) {
            EXPECT_STREQ(e.what(), "More levels than allowed (hv-dns.results.error.too-many-levels)");
            EXPECT_EQ(e.error_code(), 1016);
            EXPECT_EQ(e.need_JSON_output(), JSON);
            EXPECT_EQ(e.error_message(),
                      JSON ? R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
                             R"("OtherData":{"hv-dns.results.url":"x.test",)"
                             R"("common.results.error-code":"hv-dns.results.error.too-many-levels"}}],)"
                             R"("OtherData":{}})"
                           : "");
        }
    }
}

// The ping of a server: the test's probe settings through the ping limits, and a time-out of
// probes times probe time-out.
TEST(NamewalkEngine, PingParameters) {
    auto built = from_args({"-6", "-L", "-j", "-l", "64", "-p", "4", "-P", "3", "x.test"});
    const Wrapper& w = *built->wrapper;
    Network_tools::Ping::Parameters ping = w.ping_parameters("192.0.2.7");
    // The tool path is fixed and does not come from any option given here.
    EXPECT_EQ(ping.tool_path, "/opt/Halvorn/Tools/traceroute/HV_traceroute");
    EXPECT_EQ(ping.host, "192.0.2.7");
    EXPECT_EQ(ping.protocol, protocol_t::icmp);
    // The family is the pinged address's, -6 or not.
    EXPECT_FALSE(ping.IPv6);
    EXPECT_TRUE(w.ping_parameters("2001:db8::7").IPv6);
    // -l, -p and -P set the TTL, probe count and per-probe timeout; -L sets loose matching and -j
    // sets JSON output.
    EXPECT_EQ(ping.TTL, 64);
    EXPECT_EQ(ping.probes, 4u);
    EXPECT_EQ(ping.probe_timeout, 3);
    EXPECT_TRUE(ping.loose_match);
    EXPECT_TRUE(ping.JSON_output);
    w.set_ping_timeout(ping);
    // The timeout is probes times probe timeout: 4 × 3 = 12.
    EXPECT_EQ(ping.timeout, 12);

    struct Case {
        int probes, probe_timeout;
        std::string refusal;
    } const cases[] = {
        {150, 2, ""},
        {200, 2, "Timeout of 400 over the limit of 300"},
        // The product of two large counts is not allowed to wrap around into the limits.
        {65536, 65536, "Timeout of 4294967296 over the limit of 300"},
        {2147483647, 2147483647, "Timeout of 4611686014132420609 over the limit of 300"},
    };
    for (const auto& c : cases) {
        auto other = from_args({"x.test"});
        other->wrapper->parameters.ping_probes_count = c.probes;
        other->wrapper->parameters.ping_probe_timeout = c.probe_timeout;
        Network_tools::Ping::Parameters p;
        try {
            // The probe count and probe timeout are multiplied; the refusal messages below show
            // that the full product is compared against the limit.
            other->wrapper->set_ping_timeout(p);
            EXPECT_EQ(c.refusal, "");
            // Only the accepted case gets here, and its product of 300 fits in an int.
            EXPECT_EQ(p.timeout, c.probes * c.probe_timeout);
        } catch (const Network_tools::Parameters::exception& e) {
            EXPECT_EQ(e.what(), c.refusal);
            // A refused product leaves p.timeout at 70, so nothing is assigned before the check
            // throws.
            EXPECT_EQ(p.timeout, 70);
        }
    }
}

TEST(PingWrapperFactory, BuildsReadyWrappers) {
    Logger logger;
    const Network_tools::Ping::WrapperFactory factory;
    std::unique_ptr<Network_tools::Ping::Wrapper> wrapper;
    Network_tools::Ping::Parameters p;
    p.set_TTL(40);
    p.host = "192.0.2.7";
    // create fills the caller's unique_ptr with a wrapper built from p. That wrapper keeps the
    // logger's address and records the host name in its result.
    factory.create(logger, p, wrapper);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->parameters.TTL, 40);
    EXPECT_EQ(wrapper->parameters.get_cmd_line(), p.get_cmd_line());
    EXPECT_EQ(wrapper->logger, &logger);
    EXPECT_EQ(wrapper->test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],)"
              R"("OtherData":{"common.results.host.name":"192.0.2.7"},"PageResults":{}}],"OtherData":{}}],)"
              R"("OtherData":{}})");
    // The caller's set is copied, not referred to.
    p.host.clear();
    EXPECT_EQ(wrapper->parameters.host, "192.0.2.7");

    const Network_tools::Ping::Wrapper* first = wrapper.get();
    // The second create replaces the first wrapper with a new object. With p's host now empty, the
    // new wrapper's result records no host name.
    factory.create(logger, p, wrapper);
    EXPECT_NE(wrapper.get(), first);
    EXPECT_EQ(wrapper->test_result.to_string().find("common.results.host.name"), std::string::npos);
}

}  // namespace

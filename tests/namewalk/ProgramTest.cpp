// The namewalk program as a process, in its own namespaces, with fake native tools.
#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Sandbox;

const std::string namewalk = std::string(HV_BIN_DIR) + "/namewalk";

const std::string help_text =
    "Usage:\n"
    "Namewalk [ -6bcdfghHjLNOSTUV ] [ -C cache_path ] [ -I host1,host2,...,hostN ] [ -l ttl ] [ -m tld_count ] [ -p ping_probe_count ] [ -P ping_probe_timeout ] [ -Q timeout ] [ -r ntries ] [ -s subnet ] [ -t type ] [ -w timeout ] [ -x concurrent_pings ] [ -X test-ID ] host/addr\n"
    "Options:\n"
    "  -6                                   Enable usage of IPv6. Fallback to IPv4 if needed\n"
    "  -b  --bias-toward-the-best           The server that had the quicker resolution will be chosen 80% of the time\n"
    "  -c  --use-cached-authoritative-tld   Allow the algorithm to skip query to Top Level Domain if present in cache.\n"
    "  -C path --cache-path path            Path to a readable and writable file to use to use for caching purposes. If the file doesn't exist will be created\n"
    "                                       If the parameter is missing the program\n"
    "                                       will reuse only results of the current run.\n"
    "  -d  --debug                          Debug mode on\n"
    "  -f  --next-server-on-failure         If an authoritative does not respond try the next one\n"
    "                                       If set, --tries/-r will be used as a maximum number\n"
    "                                       of servers to query on failure.\n"
    "  -g  --traversal-mode                 Use DNS Traversal mode as the test type.\n"
    "  -h  --help                           Print this help and exit\n"
    "  -H  --hostname-bind                  Perform an additional query for hostname on BIND servers on address records\n"
    "  -I hosts --tld-host-ignore-list hosts\n"
    "                                       Comma-separated (host1,host2,...,hostN) TLD server hostname list to be ignored during outage detection.\n"
    "  -j  --json                           Provide output in JSON format\n"
    "  -l ttl  --ping-ttl ttl               Set the TTL to use for the ICMP probes. Default: 128\n"
    "  -L  --ping-loose-match               Accept ICMP replies with different IP ID and/or Sequence Number\n"
    "  -m count --tld-server-minimum-failure-count count\n"
    "                                       Set the minimum number of timed out TLD servers required for outage detection.\n"
    "                                       Default: 7\n"
    "  -N  --noedns                         Forbid dig to use EDNS\n"
    "  -O  --enable-network-outage-detection\n"
    "                                       Enable network outage detection and skip ping diagnostics when detected.\n"
    "  -p count  --ping-probes-count count  Set the number of ICMP probes to send per server. Default: 5\n"
    "  -P timeout  --ping-probe-timeout timeout\n"
    "                                       Set the number of seconds to wait for an ICMP probe reply.\n"
    "                                       Default: 2s\n"
    "  -Q timeout  --timeout timeout        Set a maximum timeout in seconds for DNS Namewalk completion. Default: 15\n"
    "  -r ntries  --tries ntries            Set the number of tries to apply on failures. Default: 3\n"
    "                                       If --next-server-on-failure/-f is set, the number of retry\n"
    "                                       per server would be 1 while a maximum of ntries different\n"
    "                                       servers could be queried.\n"
    "  -R  --norecurse                      Forbid dig to send recursive queries\n"
    "  -s subnet  --subnet subnet           Send an EDNS Client Subnet option with the\n"
    "                                       specified IP address or network prefix\n"
    "  -S  --nsid                           Include an EDNS name server ID request in the query\n"
    "  -t type  --query-type type           Specify the query type. Default: A\n"
    "  -T  --tcp                            Use TCP for digging\n"
    "  -U  --udp                            Use UDP for digging\n"
    "  -V  --version                        Print version info and exit\n"
    "  -w timeout  --retry-timeout timeout  Set the number of milliseconds to wait for response to\n"
    "                                       a single query (one query). Default: 1500ms\n"
    "  -x val --max-concurrent-pings=<val>  Set the maximum concurrent ping queries that can be started. Default: 5\n"
    "  -X  --test-id                        Set the test ID for logging purposes\n"
    "\n"
    "Arguments:\n"
    "+     host                             The host to resolve\n";

TEST(NamewalkProgram, HelpIsPrintedWithStatusZero) {
    REQUIRE_SANDBOX();
    Sandbox box;
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {namewalk, "-h"}, {namewalk, "-j", "--help", "-z"}, {namewalk, "-h", "-r", "9"}}) {
        auto r = box.run(argv);
        EXPECT_EQ(r.status, 0) << argv[1];
        EXPECT_EQ(r.out, help_text) << argv[1];
        EXPECT_EQ(r.err, "") << argv[1];
    }
    auto r = box.run({namewalk, "-r", "9", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Tries of 9 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)\n");
}

TEST(NamewalkProgram, VersionAsksTheThreeTools) {
    REQUIRE_SANDBOX();
    Sandbox box;
    const int dig = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig", {{"DiG 9.18.49-1-Debian\n", 0}});
    const int delv = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_delv", {{"delv 9.18.49-1-Debian\n", 0}});
    const int trace = box.add_fake_tool("/opt/Halvorn/Tools/traceroute/HV_traceroute",
                                        {{"HV_traceroute version 2.1.0 (test build)\n", 0}});
    auto r = box.run({namewalk, "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Namewalk wrapper 1.16.7.2 for Linux\n"
              "HV_dig version: 9.18.49-1-Debian\n"
              "HV_delv version: 9.18.49-1-Debian\n"
              "HV_traceroute version: 2.1.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.calls(dig), (std::vector<hvtest::Argv>{{"-v"}}));
    EXPECT_EQ(box.calls(delv), (std::vector<hvtest::Argv>{{"-v"}}));
    EXPECT_EQ(box.calls(trace), (std::vector<hvtest::Argv>{{"--version"}}));

    Sandbox empty;
    r = empty.run({namewalk, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Namewalk wrapper 1.16.7.2 for Linux\nHV_dig version: N/A\nHV_delv version: N/A\n"
              "HV_traceroute version: N/A\n");

    // The version builds a ping from the probe settings: one the ping refuses is an error.
    r = box.run({namewalk, "-l", "20", "-V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: TTL of 20 under the limit of 32 (hv-dns.results.error.out-of-bounds-argument)\n");
    EXPECT_EQ(box.calls(dig).size(), 1u);
}

// Input errors end the process with status 1, nothing on standard output and the message
// with its key as the last line of standard error; no tool runs.
TEST(NamewalkProgram, InputErrors) {
    REQUIRE_SANDBOX();
    Sandbox box;
    const int dig = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig", {{"", 0}});
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> input;
        std::string err;  // the whole of standard error, or its last line after "..."
    } const cases[] = {
        {{"-r", "x", "example.test"}, std::nullopt,
         "Fatal error: Option -r argument is invalid (hv-dns.results.error.out-of-bounds-argument)\n"},
        {{"-t", "a;id", "example.test"}, std::nullopt,
         "Fatal error: Invalid query type: a;id (hv-dns.results.error.wrong-argument-value)\n"},
        {{"-6"}, std::nullopt, "Fatal error: Missing host (hv-dns.results.error.missing-host)\n"},
        {{"a.test", "b.test"}, std::nullopt, "Fatal error: Duplicate host (hv-dns.results.error.duplicate-host)\n"},
        {{}, R"({"Capabilities":{},"Settings":{}})", "Fatal error: Missing Host (hv-dns.results.error.missing-host)\n"},
        {{}, R"({"Capabilities":{},"Settings":{"Tries":"3"}})",
         "Fatal error: Setting Tries is supposed to be Int and not String (hv-dns.results.error.wrong-argument-value)\n"},
        {{}, R"({"Capabilities":{"test.common.url":"hv-ping://example.test"},"Settings":{}})",
         "...Fatal error: Invalid scheme [hv-ping] in url [hv-ping://example.test] "
         "(hv-dns.results.error.wrong-argument-value)\n"},
        {{}, R"x({"Capabilities":{"hv-dns.test.query-type":"$(id)","test.common.url":"hv-dns-nwk://x.test"},)x"
             R"("Settings":{}})",
         "...Fatal error: Invalid query type: $(id) (hv-dns.results.error.wrong-argument-value)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{namewalk};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const auto r = box.run(argv, c.input);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.err.rfind("...", 0) == 0) {
            const std::string last = c.err.substr(3);
            ASSERT_GE(r.err.size(), last.size());
            EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
            EXPECT_EQ(r.err.find("Fatal error"), r.err.size() - last.size()) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_TRUE(box.calls(dig).empty());
}

}  // namespace

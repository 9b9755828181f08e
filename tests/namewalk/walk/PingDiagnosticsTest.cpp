// The traversal test's ping diagnostics, on prepared walk results (the probe program) against
// a fake HV_traceroute inside a sandbox: the pool's limit, where each result lands, outage
// detection, and pings that fail without taking the run with them.
#include "blackbox/Require.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string probe = std::string(HV_TEST_BIN_DIR) + "/namewalk_ping_probe";
const std::string tool_path = "/opt/Halvorn/Tools/traceroute/HV_traceroute";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the tool prints for a ping whose one answered probe took `rtt` ms.
std::string ping_output(const std::string& rtt) {
    return "ping to 192.0.2.1 (192.0.2.1), 128 hops max, 60 byte packets\n 1  192.0.2.1  " + rtt +
           " ms\nDestinationReached: true\nTimedout: false\nDuration: 100\n";
}

struct Probe_run {
    hvtest::RunResult result;
    std::vector<hvtest::Argv> calls;
    std::vector<std::string> events;
    rapidjson::Document document;

    // The MetricData of the server metric with this address, as compact values by key.
    std::map<std::string, std::string> server(const std::string& address) const {
        std::map<std::string, std::string> keys;
        if (!document.IsObject() || !document.HasMember("servers")) return keys;
        for (const auto& data : document["servers"].GetArray()) {
            const auto found = data.FindMember("hv-dns.results.server.address");
            if (found == data.MemberEnd() || found->value.GetString() != address) continue;
            for (const auto& member : data.GetObject()) {
                keys[member.name.GetString()] =
                    member.value.IsString() ? member.value.GetString() : std::to_string(member.value.GetDouble());
            }
        }
        return keys;
    }

    // The addresses the tool was asked to ping, in call order.
    std::vector<std::string> pinged() const {
        std::vector<std::string> addresses;
        for (const auto& call : calls) addresses.push_back(call.empty() ? "" : call.back());
        return addresses;
    }

    // The most calls of the tool that ran at the same time.
    int most_at_once() const {
        int running = 0;
        int most = 0;
        for (const auto& event : events) {
            running += event.rfind("start ", 0) == 0 ? 1 : -1;
            most = std::max(most, running);
        }
        return most;
    }
};

// The probe with `levels` counted levels, `servers` (NAME/ADDRESS/STATUS) at the last one and
// the namewalk arguments `args`; `answers` empty: no tool installed.
Probe_run run_probe(int levels, const std::vector<std::string>& servers, const std::vector<std::string>& args,
                    const std::vector<hvtest::FakeAnswer>& answers, const std::string& probe_option = "") {
    hvtest::Sandbox box;
    const int tool = answers.empty() ? 0 : box.add_fake_tool(tool_path, answers);
    std::vector<std::string> argv{probe, std::to_string(levels)};
    if (!probe_option.empty()) argv.push_back(probe_option);
    argv.insert(argv.end(), servers.begin(), servers.end());
    argv.push_back("--");
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("x.test");
    Probe_run run;
    run.result = box.run(argv);
    if (tool != 0) {
        try {
            run.calls = box.calls(tool);
            run.events = box.events(tool);
        } catch (...) {
            // Never called: no record files.
        }
    }
    run.document.Parse(run.result.out.c_str());
    return run;
}

// A run that ended as it should: its document printed, no exit of the process on the way.
void expect_whole_run(const Probe_run& run) {
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_TRUE(run.document.IsObject()) << run.result.out;
    EXPECT_FALSE(has(run.result.err, "Fatal error") || has(run.result.err, "Internal error")) << run.result.err;
    EXPECT_FALSE(has(run.result.err, "ThreadSanitizer")) << run.result.err;
}

std::vector<std::string> server_list(int count) {
    std::vector<std::string> servers;
    for (int i = 1; i <= count; ++i) {
        servers.push_back("ns" + std::to_string(i) + ".test./127.0.0." + std::to_string(i) + "/hv-dns.results.error.none");
    }
    return servers;
}

// The pool runs at most its limit of pings at once, and the calls are made to overlap as far
// as the limit allows (each call waits for that many to have started), so a pool that runs
// fewer at once fails too. Each server gets the result of its own ping, and the results are
// merged in server order whatever order the pings end in (the first call takes longest).
TEST(NamewalkPingDiagnostics, PoolLimitAndResultsInServerOrder) {
    REQUIRE_SANDBOX();
    struct Case {
        const char* what;
        int limit;
        int servers;
        const char* probe_option;
        int at_once;
    } const cases[] = {
        {"limit 1: one after the other", 1, 3, "", 1},
        {"limit 2 of 5 servers", 2, 5, "", 2},
        {"limit above the number of servers", 5, 3, "", 3},
        {"a thread that cannot start leaves its jobs to the others", 3, 5, "fail-threads-after=1", 2},
        {"no extra thread at all: the calling thread does every job", 3, 4, "fail-threads-after=0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<hvtest::FakeAnswer> answers;
        for (int n = 1; n <= c.servers; ++n) {
            answers.push_back({.out = ping_output(std::to_string(n) + ".250"),
                               .delay_seconds = n == 1 ? 0.3 : 0.0,
                               .overlap = c.at_once});
        }
        const auto run = run_probe(1, server_list(c.servers), {"-g", "-j", "-d", "-x", std::to_string(c.limit)}, answers,
                                   c.probe_option);
        expect_whole_run(run);
        EXPECT_EQ(run.most_at_once(), c.at_once);
        auto pinged = run.pinged();
        std::sort(pinged.begin(), pinged.end());
        std::vector<std::string> addresses;
        for (int i = 1; i <= c.servers; ++i) addresses.push_back("127.0.0." + std::to_string(i));
        EXPECT_EQ(pinged, addresses);
        // Call n answered n.250: the server pinged by call n holds it.
        for (std::size_t n = 1; n <= run.calls.size(); ++n) {
            const std::string address = run.calls[n - 1].back();
            EXPECT_EQ(run.server(address)["hv-dns.results.server.ping.round-trip-times"],
                      std::to_string(n) + ".250,null,null,null,null")
                << address;
        }
        std::size_t previous = 0;
        for (const auto& address : addresses) {
            const std::size_t at = run.result.err.find("Ping diagnostics for " + address + " took: ");
            ASSERT_NE(at, std::string::npos) << run.result.err;
            EXPECT_GT(at, previous) << address << " merged out of server order";
            previous = at;
        }
        EXPECT_TRUE(has(run.result.err, "Processed " + std::to_string(c.servers) + " servers.")) << run.result.err;
        // The pings' own lines stay out of the log when several may run at once.
        EXPECT_EQ(has(run.result.err, "[NATIVE INPUT]"), c.limit == 1) << run.result.err;
        EXPECT_EQ(has(run.result.err, "Cannot start a ping thread"), std::string(c.probe_option) != "")
            << run.result.err;
    }
}

// Outage detection counts the timed-out servers with a name when the walk stopped at its first
// counted level and detection is on; the ignore list and the minimum decide.
TEST(NamewalkPingDiagnostics, OutageDetection) {
    REQUIRE_SANDBOX();
    const std::string timeout = "hv-dns.results.error.timeout";
    const std::vector<std::string> servers{
        "a.nic.test./127.0.2.1/" + timeout, "b.nic.test./127.0.2.2/" + timeout,
        "c.nic.test./127.0.2.3/" + timeout, "d.nic.test./127.0.2.4/hv-dns.results.error.none",
        "/127.0.2.5/" + timeout,  // no name: neither counted nor pinged
        "e.nic.test.//" + timeout,  // no address: counted, not pinged
    };
    const std::vector<std::string> pinged_all{"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4"};
    struct Case {
        const char* what;
        int levels;
        std::vector<std::string> args;
        bool outage;
        std::vector<std::string> log;
        bool counted;  // any "TLD server" line
    } const cases[] = {
        {"four timed out, minimum four", 1, {"-O", "-m", "4"}, true,
         {"TLD server e.nic.test. has an outage error, counting it for outage count.",
          "Network outage detected before ping diagnostics. Total timed out TLD servers: 4."},
         true},
        {"one of them ignored", 1, {"-O", "-m", "4", "-I", "b.nic.test."}, false,
         {"TLD server b.nic.test. has an outage error but is in the ignore list, skipping it for outage count.",
          "Processed 4 servers."},
         true},
        {"two counted levels: no check", 2, {"-O", "-m", "1"}, false, {"Processed 4 servers."}, false},
        {"detection off", 1, {"-m", "1"}, false, {"Processed 4 servers."}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-g", "-j", "-d", "-x", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_probe(c.levels, servers, args, {{ping_output("1.000"), 0}});
        expect_whole_run(run);
        ASSERT_TRUE(run.document.IsObject());
        EXPECT_EQ(run.document["outage"].GetBool(), c.outage);
        EXPECT_EQ(run.pinged(), c.outage ? std::vector<std::string>{} : pinged_all);
        for (const auto& line : c.log) EXPECT_TRUE(has(run.result.err, line)) << line << "\n" << run.result.err;
        EXPECT_EQ(has(run.result.err, "TLD server "), c.counted) << run.result.err;
    }
}

// A ping that fails, however it fails, is recorded on its own server's metric as the ping's
// error key; the run goes on and prints its document.
TEST(NamewalkPingDiagnostics, FailedPingsAreRecordedPerServer) {
    REQUIRE_SANDBOX();
    const std::string unparsable = "something the tool never prints\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<hvtest::FakeAnswer> answers;  // empty: no tool at all
        std::vector<std::string> keys;            // per server; "" for a ping that worked
        std::string message;                      // of the failed pings
    } const cases[] = {
        {"missing tool", {}, {}, {"missing-native-tools", "missing-native-tools"},
         "Native tool " + tool_path + " problem. Error: 2 - No such file or directory"},
        {"tool without privileges", {}, {{"You do not have enough privileges\n", 1}},
         {"missing-privileges", "missing-privileges"}, "(hv-ping.results.error.missing-privileges)"},
        {"unexpected exit status", {}, {{unparsable, 3}}, {"internal-error", "internal-error"},
         "Native tool returned 3"},
        {"TTL under the ping limit", {"-l", "10"}, {{ping_output("1.000"), 0}},
         {"out-of-bounds-argument", "out-of-bounds-argument"}, "TTL of 10 under the limit of 32"},
        {"time-out over the ping limit", {"-p", "200", "-P", "2"}, {{ping_output("1.000"), 0}},
         {"out-of-bounds-argument", "out-of-bounds-argument"}, "Timeout of 400 over the limit of 300"},
        {"only the first server's ping fails", {}, {{unparsable, 3}, {ping_output("1.000"), 0}},
         {"internal-error", ""}, "Native tool returned 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-g", "-j", "-d", "-x", "1"};  // one at a time: calls in server order
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_probe(1, server_list(2), args, c.answers);
        expect_whole_run(run);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const std::string address = "127.0.0." + std::to_string(i + 1);
            auto metric = run.server(address);
            if (c.keys[i].empty()) {
                EXPECT_EQ(metric.count("hv-dns.results.server.ping.error-code"), 0u) << address;
                EXPECT_EQ(metric["hv-dns.results.server.ping.round-trip-times"], "1.000,null,null,null,null");
                continue;
            }
            EXPECT_EQ(metric["hv-dns.results.server.ping.error-code"], "hv-ping.results.error." + c.keys[i]) << address;
            EXPECT_EQ(metric.count("hv-dns.results.server.ping.round-trip-times"), 0u) << address;
            const std::size_t line = run.result.err.find("Ping diagnostics error for " + address + ": ");
            ASSERT_NE(line, std::string::npos) << run.result.err;
            EXPECT_TRUE(has(run.result.err.substr(line, run.result.err.find('\n', line) - line), c.message))
                << run.result.err;
        }
    }
}

// A ping's family is that of the address it pings, whatever the walk's own switch: with IPv6
// allowed the walk still meets (and asks) IPv4 servers.
TEST(NamewalkPingDiagnostics, FamilyOfTheAddressPinged) {
    REQUIRE_SANDBOX();
    const std::vector<std::string> servers{"ns1.test./127.0.0.1/hv-dns.results.error.none",
                                           "ns2.test./::1/hv-dns.results.error.none"};
    for (const bool use_IPv6 : {false, true}) {
        SCOPED_TRACE(use_IPv6 ? "-6" : "IPv4 only");
        std::vector<std::string> args{"-g", "-j", "-d", "-x", "1"};
        if (use_IPv6) args.push_back("-6");
        const auto run = run_probe(1, servers, args, {{ping_output("1.000"), 0}});
        expect_whole_run(run);
        ASSERT_EQ(run.pinged(), (std::vector<std::string>{"127.0.0.1", "::1"}));
        for (std::size_t i = 0; i < run.calls.size(); ++i) {
            const auto& call = run.calls[i];
            const bool v6 = i == 1;
            EXPECT_EQ(std::count(call.begin(), call.end(), "-6"), v6 ? 1 : 0) << call.back();
            EXPECT_EQ(std::count(call.begin(), call.end(), "-4"), v6 ? 0 : 1) << call.back();
            EXPECT_EQ(run.server(call.back()).count("hv-dns.results.server.ping.error-code"), 0u) << call.back();
            EXPECT_EQ(run.server(call.back())["hv-dns.results.server.ping.round-trip-times"], "1.000,null,null,null,null");
        }
    }
}

// Nothing to ping: the Namewalk test, a traversal without counted levels, servers without
// addresses.
TEST(NamewalkPingDiagnostics, NothingToPing) {
    REQUIRE_SANDBOX();
    struct Case {
        const char* what;
        int levels;
        std::vector<std::string> servers;
        std::vector<std::string> args;
        std::string log;  // "" for no line of the diagnostics at all
    } const cases[] = {
        {"Namewalk test", 1, server_list(2), {"-j", "-d"}, ""},
        {"no counted level", 0, {}, {"-g", "-j", "-d"}, "No levels collected, skipping ping diagnostics."},
        {"no address", 1, {"ns1.test.//hv-dns.results.error.none"}, {"-g", "-j", "-d"},
         "No servers found for ping diagnostics."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = run_probe(c.levels, c.servers, c.args, {{ping_output("1.000"), 0}});
        expect_whole_run(run);
        EXPECT_TRUE(run.calls.empty());
        if (c.log.empty()) {
            EXPECT_FALSE(has(run.result.err, "[PING DIAGNOSTICS]")) << run.result.err;
        } else {
            EXPECT_TRUE(has(run.result.err, "[PING DIAGNOSTICS]") && has(run.result.err, c.log)) << run.result.err;
        }
    }
}

}  // namespace

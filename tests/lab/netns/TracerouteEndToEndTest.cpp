// The traceroute program tracing for real: build/bin/traceroute runs the installed
// HV_traceroute in h1 of the network-namespace test bed. Every probing mode and family,
// the additional ping as the destination step, unreachable, prohibited and silent
// destinations, the path MTU over the bed's small link and to the loopback, the fall-back
// from in-session TCP on the peers' SACK problems, the AccECN verdict of every SYN-ACK flag
// combination (the tool's and the program's), loose-match discovery and text output.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>

#include "lab/netns/NetnsBed.hpp"
#include "lab/netns/TaskGroup.hpp"
#include "traceroute/TraceBox.hpp"

namespace {

using hvtest::NetnsBed;
using hvtest::RunResult;

// The parts of a document the tests read.
class Document {
public:
    explicit Document(const std::string& text) { d_.Parse(text.c_str()); }
    bool valid() const { return !d_.HasParseError() && d_.IsObject() && d_.HasMember("MonitorResults"); }
    std::string result(const std::string& key) const { return text(d_["MonitorResults"][0]["OtherData"], key); }
    bool has_result(const std::string& key) const { return d_["MonitorResults"][0]["OtherData"].HasMember(key.c_str()); }
    rapidjson::SizeType steps() const { return d_["MonitorResults"][0]["StepResults"].Size(); }
    const rapidjson::Value& step(rapidjson::SizeType s) const { return d_["MonitorResults"][0]["StepResults"][s]; }
    std::string step_data(rapidjson::SizeType s, const std::string& key) const { return text(step(s)["OtherData"], key); }
    // The value of `key` in every metric of a step, "" where it is missing.
    std::vector<std::string> metrics(rapidjson::SizeType s, const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& m : step(s)["Metrics"].GetArray()) {
            values.push_back(text(m["MetricData"], key));
        }
        return values;
    }
    bool destination_step() const {
        return steps() > 0 && step(steps() - 1)["OtherData"].HasMember("hv-traceroute.results.is-destination-ping");
    }
    // The hop addresses in order (the destination step left out).
    std::vector<std::string> hops() const {
        std::vector<std::string> addresses;
        for (rapidjson::SizeType s = 0; s < steps(); ++s) {
            if (!step(s)["OtherData"].HasMember("hv-traceroute.results.is-destination-ping")) {
                addresses.push_back(step_data(s, "common.results.host.address"));
            }
        }
        return addresses;
    }

private:
    static std::string text(const rapidjson::Value& data, const std::string& key) {
        if (!data.HasMember(key.c_str())) {
            return "";
        }
        const auto& v = data[key.c_str()];
        return v.IsString() ? v.GetString() : v.IsInt() ? std::to_string(v.GetInt()) : v.IsBool() ? (v.GetBool() ? "true" : "false") : "?";
    }
    rapidjson::Document d_;
};

// Runs the commands one after another in a single start of the sandbox, which costs several
// times what a run of the tool does: each result holds its command's standard output and
// status (-1 for those the run did not reach); standard error is the whole run's.
std::vector<RunResult> run_in_turn(const hvtest::Sandbox& sandbox, const std::vector<std::vector<std::string>>& commands) {
    const std::string marker = "\n@@status ";  // on a line of its own, also after output without a newline
    std::string script;
    for (const auto& argv : commands) {
        for (const auto& word : argv) {
            script += '\'';
            for (char c : word) {
                script += c == '\'' ? std::string("'\\''") : std::string(1, c);
            }
            script += "' ";
        }
        script += "</dev/null; printf '\\n@@status %d\\n' $?\n";
    }
    hvtest::RunOptions options;
    options.argv = {"/bin/sh", sandbox.write_file("in-turn.sh", script)};
    options.timeout = hvtest::hang_limit(std::chrono::seconds(20));
    const RunResult all = sandbox.run(options);
    std::vector<RunResult> results(commands.size());
    std::size_t at = 0;
    for (auto& r : results) {
        const std::size_t end = all.out.find(marker, at);
        const std::size_t line_end = end == std::string::npos ? end : all.out.find('\n', end + marker.size());
        r.err = all.err;
        if (line_end == std::string::npos) {
            break;
        }
        r.out = all.out.substr(at, end - at);
        r.status = std::stoi(all.out.substr(end + marker.size(), line_end - end - marker.size()));
        at = line_end + 1;
    }
    return results;
}

// The program ran, and its document gives the ECN key "hv-traceroute.results.transport-layer.ecn-code." + `key`.
void expect_ecn_key(const RunResult& program, const std::string& key) {
    ASSERT_EQ(program.status, 0) << program.err;
    Document d(program.out);
    ASSERT_TRUE(d.valid()) << program.out;
    EXPECT_EQ(d.result("hv-traceroute.results.transport-layer.ecn-summary-code"),
              "hv-traceroute.results.transport-layer.ecn-code." + key)
        << program.out;
}

class TracerouteInBed : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NETNS_BED();
        bed = std::make_unique<NetnsBed>();
        box.sandbox.use_netns(bed->ns("h1"));
        box.use_real_tool(HV_BIN_DIR "/HV_traceroute");
    }
    std::string v(const std::string& name) const { return bed->var(name); }
    RunResult trace(std::vector<std::string> arguments) const {
        // Few, quick additional pings: the run stays short.
        arguments.insert(arguments.begin(), {"-j", "-a", "3", "-s", "100", "-w", "1"});
        hvtest::RunOptions options;
        options.argv = arguments;
        options.argv.insert(options.argv.begin(), tracetest::program);
        options.timeout = std::chrono::seconds(120);
        return box.run(options);
    }
    // A box in h1 whose installed tool is the shell script `launcher`, which starts the built one.
    void install_launcher(tracetest::TraceBox& limited, const std::string& launcher) const {
        limited.sandbox.use_netns(bed->ns("h1"));
        limited.sandbox.add_real_tool(pingtest::tool_path, limited.sandbox.write_file("limited-tool", launcher));
    }
    // A box in h1 whose installed tool moves itself into `group` before it starts.
    void install_tool_in_group(tracetest::TraceBox& limited, const hvtest::TaskGroup& group) const {
        install_launcher(limited, group.launcher(HV_BIN_DIR "/HV_traceroute"));
    }
    // A trace of h2 in family "4" or "6".
    RunResult trace_h2(const std::string& family, std::vector<std::string> arguments) const {
        if (family == "6") {
            arguments.insert(arguments.begin(), "-6");
        }
        arguments.push_back(v("H2_V" + family));
        return trace(arguments);
    }

    std::unique_ptr<NetnsBed> bed;
    tracetest::TraceBox box;
};

TEST_F(TracerouteInBed, TracesInEveryModeAndFamily) {
    const struct {
        const char* option;
        bool tcp;  // the destination's SYN-ACK gives the MSS
    } modes[] = {{"-I", false}, {"-U", false}, {"-T", true}, {"-i", true}, {"-C", false}};
    for (const char* family : {"4", "6"}) {
        const std::string f = family;
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(mode.option) + " IPv" + f);
            auto r = trace_h2(f, {mode.option});
            ASSERT_EQ(r.status, 0) << r.err;
            Document d(r.out);
            ASSERT_TRUE(d.valid()) << r.out;
            EXPECT_EQ(d.result("common.results.error-code"), "") << r.out;
            EXPECT_EQ(d.result("common.results.host.name"), v("H2_V" + f));
            EXPECT_EQ(d.result("common.results.host.address"), v("H2_V" + f));
            EXPECT_EQ(d.hops(), (std::vector<std::string>{v("R1_V" + f), v("R2_V" + f), v("H2_V" + f)})) << r.out;
            EXPECT_TRUE(d.destination_step()) << r.out;
            EXPECT_EQ(d.has_result("hv-traceroute.results.path-mss"), mode.tcp) << r.out;
            EXPECT_FALSE(d.has_result("hv-traceroute.results.fall-back-reason")) << r.out;
        }
    }
}

TEST_F(TracerouteInBed, HopNamesWhereTheToolCanMakeNoThread) {
    // The installed tool moves itself into a group of one task before it starts: alone there,
    // it can make no thread. The program looks names up by default; its document has them.
    hvtest::TaskGroup group(1);
    HV_REQUIRE(group.made(), group.why_not());
    tracetest::TraceBox limited;
    install_tool_in_group(limited, group);
    limited.sandbox.set_hosts("127.0.0.1 localhost\n" + v("R2_V4") + " r2.bed.test\n" + v("R2_V6") + " r2.bed.test\n");
    std::vector<std::vector<std::string>> commands;
    for (const std::string f : {"4", "6"}) {
        for (const char* mode : {"-I", "-U", "-T"}) {
            commands.push_back({tracetest::program, "-j", "-a", "3", "-s", "100", "-w", "1", mode, v("H2_V" + f)});
            if (f == "6") {
                commands.back().insert(commands.back().end() - 1, "-6");
            }
        }
    }
    const auto results = run_in_turn(limited.sandbox, commands);
    EXPECT_GT(group.refusals(), 0) << "the tool made a thread";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string f = i < commands.size() / 2 ? "4" : "6";
        SCOPED_TRACE(commands[i][8] + " IPv" + f);
        EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
        Document d(results[i].out);
        EXPECT_TRUE(d.valid()) << results[i].out << results[i].err;
        if (results[i].status != 0 || !d.valid()) {
            continue;
        }
        EXPECT_EQ(d.result("common.results.error-code"), "") << results[i].out;
        EXPECT_EQ(d.hops(), (std::vector<std::string>{v("R1_V" + f), v("R2_V" + f), v("H2_V" + f)})) << results[i].out;
        ASSERT_GE(d.steps(), 2u) << results[i].out;
        EXPECT_EQ(d.step_data(1, "common.results.host.name"), "r2.bed.test") << results[i].out;
        EXPECT_TRUE(d.destination_step()) << results[i].out;
    }
}

TEST_F(TracerouteInBed, HopsWhereTheToolCanMakeNoThreadAndTheResolverIsSilent) {
    // Alone in a group of one task the tool looks the names up itself once the probing is
    // over; the resolver never answers. The probing takes well under a second of the run's
    // three: the document has the hops, their addresses standing for the names, as it has
    // them where a thread looks the names up.
    hvtest::TaskGroup group(1);
    HV_REQUIRE(group.made(), group.why_not());
    tracetest::TraceBox limited;
    install_tool_in_group(limited, group);
    limited.sandbox.set_resolv_conf("nameserver " + v("SILENT_V4") + "\n");
    hvtest::RunOptions options;
    options.argv = {tracetest::program, "-j", "-a", "1", "-Q", "3", "-s", "100", "-w", "1", "-I", v("H2_V4")};
    options.timeout = hvtest::hang_limit(std::chrono::seconds(20));
    const auto r = limited.sandbox.run(options);
    EXPECT_GT(group.refusals(), 0) << "the tool made a thread";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Document d(r.out);
    ASSERT_TRUE(d.valid()) << r.out << r.err;
    EXPECT_EQ(d.result("common.results.error-code"), "") << r.out;
    EXPECT_EQ(d.hops(), (std::vector<std::string>{v("R1_V4"), v("R2_V4"), v("H2_V4")})) << r.out;
    EXPECT_TRUE(d.destination_step()) << r.out;
}

TEST_F(TracerouteInBed, AToolThatCannotReadItsAnswersFailsTheTest) {
    // A policy refuses the installed tool the calls it waits for its answers and reads them
    // with: the tool's failure is the program's, never a path whose every probe was lost, and
    // an in-session test does not fall back to TCP for it.
    for (const char* refused : {"poll=EPERM", "recvmsg=EPERM"}) {
        tracetest::TraceBox limited;
        install_launcher(limited, std::string("#!/bin/sh\nexec '") + HV_TEST_BIN_DIR "/hv-refuse-calls' " + refused +
                                      " '" HV_BIN_DIR "/HV_traceroute' \"$@\"\n");
        for (const char* mode : {"-I", "-i"}) {
            SCOPED_TRACE(std::string(refused) + " " + mode);
            hvtest::RunOptions options;
            options.argv = {tracetest::program, "-j", "-a", "3", "-s", "100", "-w", "1", mode, v("H2_V4")};
            options.timeout = hvtest::hang_limit(std::chrono::seconds(20));
            const auto r = limited.sandbox.run(options);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Internal error: Native tool returned 1\n");
        }
    }
}

TEST_F(TracerouteInBed, UnreachableProhibitedAndSilentDestinations) {
    struct Case {
        std::vector<std::string> args;
        std::string error, details;
    } const cases[] = {
        {{"-I", "-P", v("UNREACHABLE_V4")}, "destination-unreachable", "Host unreachable"},
        {{"-I", "-P", v("PROHIBITED_V4")}, "destination-unreachable", "Communication administratively prohibited"},
        {{"-6", "-I", "-P", v("PROHIBITED_V6")}, "destination-unreachable", "Communication administratively prohibited"},
        {{"-I", "-P", "-H", "2", v("SILENT_V4")}, "too-many-hop-failures", ""},
        {{"-T", "-P", "-p", v("TCP_CLOSED"), v("H2_V4")}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = trace(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        Document d(r.out);
        ASSERT_TRUE(d.valid()) << r.out;
        EXPECT_EQ(d.result("common.results.error-code"), c.error.empty() ? "" : "hv-traceroute.results.error." + c.error)
            << r.out;
        EXPECT_EQ(d.result("common.results.error-details"), c.details) << r.out;
        EXPECT_FALSE(d.destination_step());
    }
}

TEST_F(TracerouteInBed, PathMtuOfTheSmallLink) {
    // Echo probes, and TCP probes to a closed port, whose resets acknowledge the data that
    // fills each SYN: the destination answers at the small link's MTU either way.
    const std::vector<std::string> rows[] = {{"-I"}, {"-T", "-p", v("TCP_CLOSED")}, {"-6", "-T", "-p", v("TCP_CLOSED")}};
    for (const auto& mode : rows) {
        std::string label;
        for (const auto& word : mode) {
            label += word + " ";
        }
        SCOPED_TRACE(label);
        std::vector<std::string> args = {"-u", "-P"};
        args.insert(args.end(), mode.begin(), mode.end());
        const std::string f = mode[0] == "-6" ? "6" : "4";
        args.push_back(v("H2_V" + f));
        auto r = trace(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Document d(r.out);
        ASSERT_TRUE(d.valid()) << r.out;
        EXPECT_EQ(d.result("hv-traceroute.results.path-mtu"), v("SMALL_MTU")) << r.out;
        EXPECT_EQ(d.result("hv-traceroute.results.path-mtu-reliability"), "true") << r.out;
        EXPECT_EQ(d.step_data(1, "hv-ping.results.mtu-bottleneck"), v("SMALL_MTU")) << r.out;
        EXPECT_EQ(d.hops(), (std::vector<std::string>{v("R1_V" + f), v("R2_V" + f), v("H2_V" + f)})) << r.out;
    }
}

TEST_F(TracerouteInBed, PathMtuToThisHostsOwnLoopback) {
    // The loopback carries more than an IPv4 packet can hold: the path MTU is the largest
    // IPv4 packet, measured.
    auto r = trace({"-u", "-P", "-I", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    Document d(r.out);
    ASSERT_TRUE(d.valid()) << r.out;
    EXPECT_EQ(d.result("hv-traceroute.results.path-mtu"), "65535") << r.out;
    EXPECT_EQ(d.result("hv-traceroute.results.path-mtu-reliability"), "true") << r.out;
    EXPECT_EQ(d.hops(), std::vector<std::string>{"127.0.0.1"}) << r.out;
}

TEST_F(TracerouteInBed, APathMtuTheToolCouldNotMeasureIsNotReliable) {
    // A policy refuses the look-ups of the link's and the route's MTU, or (once h1 has learnt
    // the small link's MTU) path-MTU discovery itself: the document carries the small link's
    // MTU, or a figure no greater than it that is not reliable.
    const std::string refuse_calls = HV_TEST_BIN_DIR "/hv-refuse-calls";
    const std::string small = v("SMALL_MTU");
    const struct {
        const char* family;
        const char* mode;
        std::string refused;
    } rows[] = {
        {"4", "-I", "ioctl=" + std::to_string(SIOCGIFMTU) + "=EPERM+getsockopt=0," + std::to_string(IP_MTU) + "=EPERM"},
        {"6", "-T",
         "setsockopt=" + std::to_string(IPPROTO_IPV6) + "," + std::to_string(IPV6_MTU_DISCOVER) + "=ENOPROTOOPT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " IPv" + row.family + " under " + row.refused);
        const std::string f = row.family, h2 = v("H2_V" + f);
        // A ping too large for the small link teaches h1 its MTU (the ping itself fails).
        bed->exec("h1", {"ping", "-" + f, "-c", "1", "-W", "2", "-M", "want", "-s", "1452", h2});
        hvtest::RunOptions options;
        options.argv = {refuse_calls, row.refused, tracetest::program, "-j", "-a", "3", "-s", "100", "-w", "1",
                        "-u", row.mode, "-P"};
        if (f == "6") {
            options.argv.push_back("-6");
        }
        options.argv.push_back(h2);
        options.timeout = std::chrono::seconds(120);
        const auto r = box.run(options);
        ASSERT_EQ(r.status, 0) << r.err;
        Document d(r.out);
        ASSERT_TRUE(d.valid()) << r.out;
        const std::string mtu = d.result("hv-traceroute.results.path-mtu");
        ASSERT_FALSE(mtu.empty()) << r.out;
        if (d.result("hv-traceroute.results.path-mtu-reliability") == "true") {
            EXPECT_EQ(mtu, small) << r.out;
        } else {
            EXPECT_LE(std::stoi(mtu), std::stoi(small)) << r.out;
        }
    }
}

TEST_F(TracerouteInBed, PathMtuLearntPastTheDestinationIsMarkedOnItsHop) {
    // r1 sends the probes that arrive with 4 or more hops to live over a route of MTU 68:
    // only probes past the destination (hop 3), in flight at the same time, learn it.
    ASSERT_EQ(bed->exec("r1", {"ip", "route", "add", "10.71.3.0/24", "via", v("R2_V4"), "dev", "eth1", "mtu", "lock",
                               "68", "table", "100"})
                  .status,
              0);
    ASSERT_EQ(bed->exec("r1", {"ip", "rule", "add", "fwmark", "1", "table", "100"}).status, 0);
    ASSERT_EQ(bed->nft("r1", {"add table ip steer", "add chain ip steer pre { type filter hook prerouting priority -150; }",
                              "add rule ip steer pre ip ttl >= 4 meta mark set 1"}),
              "");
    auto r = trace({"-u", "-I", "-P", "-H", "3", v("H2_V4")});
    ASSERT_EQ(r.status, 0) << r.err;
    Document d(r.out);
    ASSERT_TRUE(d.valid()) << r.out;
    EXPECT_EQ(d.hops(), (std::vector<std::string>{v("R1_V4"), v("R2_V4"), v("H2_V4")})) << r.out;
    EXPECT_EQ(d.result("hv-traceroute.results.path-mtu"), "68") << r.out;
    EXPECT_EQ(d.step_data(1, "hv-ping.results.mtu-bottleneck"), v("SMALL_MTU")) << r.out;
    EXPECT_EQ(d.step_data(2, "hv-ping.results.mtu-bottleneck"), "68") << r.out;
}

TEST_F(TracerouteInBed, LooseMatchingTakesNeitherThePingsAnswersNorCopies) {
    // r1 sends no time-exceeded: hop 1 stays silent. A loose trace must show what a strict
    // one shows, and its additional ping only the destination's answers: neither takes the
    // other's, nor, once r1 duplicates what it forwards, a copy of an answer already taken.
    ASSERT_EQ(bed->nft("r1", {"add table inet quiet", "add chain inet quiet output { type filter hook output priority 0; }",
                              "add rule inet quiet output icmp type time-exceeded drop",
                              "add rule inet quiet output icmpv6 type time-exceeded drop"}),
              "");
    for (bool duplicating : {false, true}) {
        if (duplicating) {
            ASSERT_TRUE(bed->duplicate_answers());
        }
        for (const char* family : {"4", "6"}) {
            const std::string f = family;
            for (const char* mode : {"-I", "-U", "-T", "-i", "-C"}) {
                SCOPED_TRACE(std::string(mode) + " IPv" + f + (duplicating ? " duplicating" : ""));
                auto r = trace_h2(f, {"-l", mode});
                ASSERT_EQ(r.status, 0) << r.err;
                Document d(r.out);
                ASSERT_TRUE(d.valid()) << r.out;
                EXPECT_EQ(d.result("common.results.error-code"), "") << r.out;
                EXPECT_EQ(d.hops(), (std::vector<std::string>{"", v("R2_V" + f), v("H2_V" + f)})) << r.out;
                ASSERT_TRUE(d.destination_step()) << r.out;
                const auto ping = d.steps() - 1;
                EXPECT_EQ(d.step_data(ping, "common.results.host.address"), v("H2_V" + f)) << r.out;
                EXPECT_EQ(d.step_data(ping, "common.results.error-code"), "") << r.out;
                EXPECT_EQ(d.metrics(ping, "common.results.host.address"), std::vector<std::string>(3)) << r.out;
                for (const auto& rtt : d.metrics(ping, "hv-ping.results.rtt")) {
                    EXPECT_NE(rtt, "null") << r.out;
                }
            }
        }
    }
}

TEST_F(TracerouteInBed, SackProblemsFallBackToTcp) {
    bed->start_peer("h2", "missing-sack",
                    {NetnsBed::peer_program(), "tcp-craft", "81", "missing-sack", v("PHANTOM_V4"), v("PHANTOM_V6")});
    auto r = trace({"-d", "-i", "-p", "81", v("PHANTOM_V4")});
    ASSERT_EQ(r.status, 0) << r.err;
    Document d(r.out);
    ASSERT_TRUE(d.valid()) << r.out;
    EXPECT_EQ(d.result("hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.missing-sack-option")
        << r.out;
    EXPECT_NE(r.err.find("Fall-back to TCP because"), std::string::npos) << r.err;
    EXPECT_TRUE(d.destination_step()) << r.out;

    // Not allowed to fall back: the SACK issue, and no hops.
    r = trace({"-i", "-f", "-P", "-p", "81", v("PHANTOM_V4")});
    ASSERT_EQ(r.status, 0) << r.err;
    Document issue(r.out);
    ASSERT_TRUE(issue.valid()) << r.out;
    EXPECT_EQ(issue.result("common.results.error-code"), "hv-traceroute.results.error.sack-issue") << r.out;
    EXPECT_EQ(issue.result("hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.missing-sack-option");
}

TEST_F(TracerouteInBed, AccEcnVerdictOfEverySynAckCombination) {
    // One crafted peer answers port 90 + k with a SYN-ACK whose AE CWR ECE bits are k,
    // whatever the SYN arrived with. For each combination, each codepoint our SYN is sent
    // with and each family: the tool's verdict and the key the traceroute program makes of it.
    const int base = 90;
    bed->start_peer("h2", "synack-flags", {NetnsBed::peer_program(), "tcp-craft", std::to_string(base), "synack-flags",
                                           v("PHANTOM_V4"), v("PHANTOM_V6")});
    struct Verdict {
        const char* text;  // after "ECN: "
        const char* key;   // after "hv-traceroute.results.transport-layer.ecn-code."
    };
    const Verdict neither{"destination/path support neither AccECN nor Classic ECN", "not-supported"};
    const Verdict classic{"destination supports Classic ECN", "supported"};
    const Verdict ok{"destination supports AccECN", "acc-ecn-supported"};
    const Verdict bleached{"destination supports AccECN and bleaching happened", "acc-ecn-bleaching-detected"};
    const Verdict altered{"destination supports AccECN and alteration happened", "not-supported"};
    const Verdict ce{"destination supports AccECN and congestion was experienced", "acc-ecn-congestion-detected"};
    const Verdict reserved{"destination replied with a SYN+ACK combination reserved for future use", "acc-ecn-supported"};
    const Verdict broken{"destination AccECN support is broken", "not-supported"};
    // The AccECN reading of the SYN-ACK: an AccECN server reflects the codepoint the SYN
    // arrived with (Not-ECT 010, ECT(1) 011, ECT(0) 100, CE 110), 101 is reserved and taken
    // for AccECN, 111 (the SYN's own flags sent back) is broken. The codepoint that arrived
    // is held against the one sent (RFC 9768, section 3.2.2.3): CE for an ECT SYN is
    // congestion, CE for a Not-ECT SYN an alteration (only an ECN-capable packet is marked),
    // and one ECT codepoint for the other no alteration at all.
    const struct {
        unsigned ae_cwr_ece;
        Verdict sent[5];  // our SYN sent Not-ECT, ECT(1), ECT(0), CE (--ecn=0 ... 3), and no --ecn (Not-ECT)
    } table[] = {
        {0b000, {neither, neither, neither, neither, neither}},
        {0b001, {classic, classic, classic, classic, classic}},
        {0b010, {ok, bleached, bleached, bleached, ok}},
        {0b011, {altered, ok, ok, altered, altered}},
        {0b100, {altered, ok, ok, altered, altered}},
        {0b101, {reserved, reserved, reserved, reserved, reserved}},
        {0b110, {altered, ce, ce, ok, altered}},
        {0b111, {broken, broken, broken, broken, broken}},
    };
    struct Case {
        std::string name;
        Verdict expected;
        std::string flags;  // the SYN-ACK's <TCP-flags:n> on the tool's last hop line
    };
    std::vector<Case> cases;
    std::vector<std::vector<std::string>> commands;  // two a case: the tool's, then the program's
    for (const std::string f : {"4", "6"}) {
        const std::string destination = v("PHANTOM_V" + f);
        for (const auto& row : table) {
            const unsigned k = row.ae_cwr_ece;
            const std::string port = std::to_string(base + static_cast<int>(k));
            // SYN 2 and ACK 16, AE 256, CWR 128, ECE 64.
            const int flags = 18 + (k & 4 ? 256 : 0) + (k & 2 ? 128 : 0) + (k & 1 ? 64 : 0);
            for (int ecn = 0; ecn < 5; ++ecn) {
                const bool asked = ecn < 4;
                cases.push_back({"AE CWR ECE " + std::to_string(k >> 2) + std::to_string(k >> 1 & 1) + std::to_string(k & 1) +
                                     (asked ? ", --ecn=" + std::to_string(ecn) : ", no --ecn") + ", IPv" + f,
                                 row.sent[ecn], "<TCP-flags:" + std::to_string(flags) + ">"});
                commands.push_back({HV_BIN_DIR "/HV_traceroute", "-T", "-" + f, "-n", "-p", port, "-q", "1", "-w", "1",
                                    "--acc-ecn", destination});
                commands.push_back({tracetest::program, "-j", "-T", "-A", "-R", "-P", "-p", port, "-q", "1", destination});
                if (asked) {
                    commands[commands.size() - 2].insert(commands[commands.size() - 2].end() - 1,
                                                         "--ecn=" + std::to_string(ecn));
                    commands.back().insert(commands.back().begin() + 4, {"-E", std::to_string(ecn)});
                }
                if (f == "6") {
                    commands.back().insert(commands.back().end() - 1, "-6");
                }
            }
        }
    }
    const auto results = run_in_turn(box.sandbox, commands);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const RunResult& tool = results[2 * i];
        ASSERT_EQ(tool.status, 0) << tool.err;
        EXPECT_NE(tool.out.find(c.flags), std::string::npos) << tool.out;
        EXPECT_NE(tool.out.find("\nECN: " + std::string(c.expected.text) + "\n"), std::string::npos) << tool.out;
        expect_ecn_key(results[2 * i + 1], c.expected.key);
    }
}

TEST_F(TracerouteInBed, EcnVerdictOfTheSetupSynAsAConnectingSystemReadsItsAnswers) {
    // The key the program makes of the tool's verdict on the ECN setup SYN, in plain TCP and
    // in-session runs, IPv4 and IPv6. Peers of our own: port 80 answers a SYN that asks for
    // ECN as an ECN server, then at once with SYN-ACKs that ask for none (the first
    // decides); port 81 answers the SYN's first copy only with segments that do not
    // acknowledge it (discarded), the copy sent again as an ECN server. Then r1 drops every
    // SYN that asks for ECN on the way to h2, whose session gets through: an in-session run
    // falls back to no ECN, and the destination it reached says nothing of ECN support.
    bed->start_peer("h2", "first", {NetnsBed::peer_program(), "tcp-craft", "80", "accecn-then-plain", v("PHANTOM_V4"),
                                    v("PHANTOM_V6")});
    bed->start_peer("h2", "wrong-ack", {NetnsBed::peer_program(), "tcp-craft", "81", "wrong-ack-first", v("PHANTOM_V4"),
                                        v("PHANTOM_V6")});
    struct Case {
        std::string name;
        std::string key;  // after "hv-traceroute.results.transport-layer.ecn-code."
    };
    struct Row {
        const char* options;
        const char* key;
    };
    const Row answered[] = {
        {"-T -E 2", "supported"},
        {"-i -E 2", "supported"},
        {"-i -A -E 2", "acc-ecn-supported"},
        {"-i -A", "acc-ecn-supported"},
    };
    const Row lost[] = {
        {"-T -E 2", "not-supported"},
        {"-i -E 2", "not-supported"},
        {"-i -A -E 2", "not-supported"},
        {"-i -A", "not-supported"},
    };
    auto command = [&](const std::string& options, const std::string& port, const std::string& f, const std::string& host) {
        std::vector<std::string> argv = {tracetest::program, "-j"};
        std::istringstream words(options + " -R -P -q 1 -w 1 -p " + port + (f == "6" ? " -6 " : " ") + host);
        for (std::string w; words >> w;) {
            argv.push_back(w);
        }
        return argv;
    };
    auto check = [&](const std::vector<Case>& cases, const std::vector<std::vector<std::string>>& commands) {
        const auto results = run_in_turn(box.sandbox, commands);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            expect_ecn_key(results[i], cases[i].key);
        }
    };
    std::vector<Case> cases;
    std::vector<std::vector<std::string>> commands;
    for (const std::string f : {"4", "6"}) {
        for (const std::string port : {"80", "81"}) {
            for (const auto& row : answered) {
                cases.push_back({std::string(row.options) + ", port " + port + ", IPv" + f, row.key});
                commands.push_back(command(row.options, port, f, v("PHANTOM_V" + f)));
            }
        }
    }
    check(cases, commands);
    ASSERT_EQ(bed->nft("r1", {"add table inet lose", "add chain inet lose lose { type filter hook forward priority -150; }",
                              "add rule inet lose lose tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn drop"}),
              "");
    cases.clear();
    commands.clear();
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : lost) {
            cases.push_back({std::string(row.options) + ", every ECN SYN lost, IPv" + f, row.key});
            commands.push_back(command(row.options, "80", f, v("H2_V" + f)));
        }
    }
    check(cases, commands);
}

TEST_F(TracerouteInBed, ASegmentThatIsNoSynAckBeforeItDecidesNothingInAnyOrder) {
    // Every AccECN SYN probe gets a bare ACK of it (no SYN) or a FIN-ACK, then 0, 3 or 20 ms
    // later its AccECN answer (ports 90 to 92 and 93 to 95). A connecting system drops the
    // first and reads the second: the tool's verdict and hop, and the program's key, are
    // those of the answer in every run, whichever segment the tool happens to read first.
    bed->start_peer("h2", "ack-first", {NetnsBed::peer_program(), "tcp-craft", "90", "ack-first", v("PHANTOM_V4"),
                                        v("PHANTOM_V6")});
    bed->start_peer("h2", "fin-first", {NetnsBed::peer_program(), "tcp-craft", "93", "fin-first", v("PHANTOM_V4"),
                                        v("PHANTOM_V6")});
    constexpr int runs = 10;
    for (const std::string f : {"4", "6"}) {
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> commands;  // two a run: the tool's, then the program's
        const std::string destination = v("PHANTOM_V" + f);
        for (int port = 90; port < 96; ++port) {
            const std::string p = std::to_string(port);
            for (int run = 0; run < runs; ++run) {
                names.push_back(std::string(port < 93 ? "bare ACK" : "FIN-ACK") + " then the answer " +
                                (port % 3 == 0 ? "0" : port % 3 == 1 ? "3" : "20") + " ms later, IPv" + f + ", run " +
                                std::to_string(run + 1));
                commands.push_back({HV_BIN_DIR "/HV_traceroute", "-T", "-" + f, "-n", "-p", p, "-q", "1", "-w", "1",
                                    "--acc-ecn", "--ecn=2", destination});
                commands.push_back({tracetest::program, "-j", "-T", "-A", "-E", "2", "-R", "-P", "-p", p, "-q", "1"});
                if (f == "6") {
                    commands.back().push_back("-6");
                }
                commands.back().push_back(destination);
            }
        }
        const auto results = run_in_turn(box.sandbox, commands);
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const RunResult& tool = results[2 * i];
            ASSERT_EQ(tool.status, 0) << tool.err;
            // The answer reflects ECT(0) as AE: SYN, ACK and AE.
            EXPECT_NE(tool.out.find("<TCP-flags:274>"), std::string::npos) << tool.out;
            EXPECT_NE(tool.out.find("\nECN: destination supports AccECN\n"), std::string::npos) << tool.out;
            expect_ecn_key(results[2 * i + 1], "acc-ecn-supported");
        }
    }
}

TEST_F(TracerouteInBed, EcnKeysOfALateAnswerAResetAndADamagedSegment) {
    // The key the program makes of the tool's verdict, IPv4 and IPv6, with peers of our own:
    // port 83 answers the setup SYN 1.5 s late (the wait is 3 s, the first copy goes after 1 s)
    // while h1's filter refuses the copies of it
    // (the answer to the one that left decides); port 84 answers with SYN, RST, ACK and ECN
    // flags (a reset); ports 85 to 88 add a SYN-ACK with a wrong checksum before or after the
    // answer (discarded: the answer decides; 85 and 86 answer with ECN, 87 and 88 without).
    bed->start_peer("h2", "late", {NetnsBed::peer_program(), "tcp-craft", "83", "late-setup", v("PHANTOM_V4"),
                                   v("PHANTOM_V6")});
    bed->start_peer("h2", "reset", {NetnsBed::peer_program(), "tcp-craft", "84", "reset-synack", v("PHANTOM_V4"),
                                    v("PHANTOM_V6")});
    bed->start_peer("h2", "damaged", {NetnsBed::peer_program(), "tcp-craft", "85", "bad-checksum", v("PHANTOM_V4"),
                                      v("PHANTOM_V6")});
    ASSERT_EQ(bed->nft("h1", {"add table inet refuse", "add chain inet refuse out { type filter hook output priority -150; }",
                              "add rule inet refuse out tcp dport 83 tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn "
                              "meter first { tcp sport limit rate over 1/hour burst 1 packets } drop"}),
              "");
    const struct {
        const char* options;
        const char* port;
        const char* key;  // after "hv-traceroute.results.transport-layer.ecn-code."
    } table[] = {
        {"-T -E 2", "83", "supported"},
        {"-i -E 2", "83", "supported"},
        {"-i -A -E 2", "83", "acc-ecn-supported"},
        {"-T -E 2", "84", "not-supported"},
        {"-T -A -E 2", "84", "not-supported"},
        {"-i -E 2", "84", "not-supported"},
        {"-i -A", "84", "not-supported"},
        {"-T -E 2", "85", "supported"},
        {"-T -A -E 2", "86", "acc-ecn-supported"},
        {"-i -E 2", "85", "supported"},
        {"-i -A", "86", "acc-ecn-supported"},
        {"-T -E 2", "88", "not-supported"},
        {"-T -A -E 2", "87", "not-supported"},
        {"-i -E 2", "88", "not-supported"},
        {"-i -A", "87", "not-supported"},
    };
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> commands;
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : table) {
            names.push_back(std::string(row.options) + ", port " + row.port + ", IPv" + f);
            std::vector<std::string> argv = {tracetest::program, "-j"};
            const std::string wait = std::string(row.port) == "83" ? "3" : "1";
            std::istringstream words(std::string(row.options) + " -R -P -q 1 -w " + wait + " -p " + row.port +
                                     (f == "6" ? " -6 " : " ") + v("PHANTOM_V" + f));
            for (std::string w; words >> w;) {
                argv.push_back(w);
            }
            commands.push_back(argv);
        }
    }
    const auto results = run_in_turn(box.sandbox, commands);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        expect_ecn_key(results[i], table[i % std::size(table)].key);
    }
}

TEST_F(TracerouteInBed, DiscoveryAndTextOutput) {
    // The bed's routers answer strict probes: no loose matching needed, one trace.
    auto r = box.run({"-z", "-I", v("H2_V4")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    r = box.run({"-I", "-P", "-R", v("H2_V6"), "-6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("traceroute to " + v("H2_V6") + " (" + v("H2_V6") + ")", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("DestinationReached: true"), std::string::npos) << r.out;
}

}  // namespace

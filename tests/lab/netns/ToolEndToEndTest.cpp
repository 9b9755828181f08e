// HV_traceroute measuring for real in the network-namespace test bed: every probing
// method and family, both modes, the codes, MTU and TOS findings, the failure texts, and
// a trace and a ping at the same time keeping their replies apart.

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "lab/netns/NetnsBed.hpp"
#include "lab/netns/TaskGroup.hpp"

namespace {

using hvtest::NetnsBed;
using hvtest::RunResult;

const std::string tool = HV_BIN_DIR "/HV_traceroute";
const std::string refuse_calls = HV_TEST_BIN_DIR "/hv-refuse-calls";

std::vector<std::string> split(const std::string& text, const std::string& extra = "") {
    std::istringstream in(text + " " + extra);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// The tool's text as its callers read it.
struct Output {
    std::vector<std::string> first;
    std::vector<std::vector<std::string>> hops;  // the words after the hop number
    std::map<std::string, std::string> summary;  // "MSS:" -> "1460", "ECN:" -> the verdict ...
    std::vector<std::string> other;

    // Addresses, times, marks and annotations of one hop line.
    std::vector<std::string> responders(std::size_t hop) const {
        std::vector<std::string> out;
        for (const auto& w : hops.at(hop)) {
            if (w.find_first_not_of("0123456789.:abcdef") == std::string::npos && w.find_first_of(".:") != std::string::npos &&
                std::count(w.begin(), w.end(), '.') != 1) {
                out.push_back(w);
            }
        }
        return out;
    }
    std::size_t count(std::size_t hop, const std::string& word) const {
        return static_cast<std::size_t>(std::count(hops.at(hop).begin(), hops.at(hop).end(), word));
    }
    std::size_t answered(std::size_t hop) const { return count(hop, "ms"); }
    bool has(std::size_t hop, const std::string& word) const { return count(hop, word) > 0; }
};

Output parse(const std::string& text) {
    Output o;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto words = split(line);
        if (words.empty()) {
            continue;
        }
        if (o.first.empty()) {
            o.first = words;
        } else if (words[0].find_first_not_of("0123456789") == std::string::npos) {
            o.hops.emplace_back(words.begin() + 1, words.end());
        } else if (words[0].back() == ':' || words[0] == "Path") {
            auto at = line.find(' ', line.find(words[0]) + words[0].size() - (words[0] == "Path" ? 0 : 1));
            std::string key = words[0] == "Path" ? "Path MTU:" : words[0];
            o.summary[key] = at == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', at + (words[0] == "Path" ? 5 : 0)));
        } else {
            o.other.push_back(line);
        }
    }
    return o;
}

// A trace of h2 with two probes a hop: both answered at hops 1 and 3, both lost at hop 2.
void expect_silent_second_hop(const RunResult& r) {
    ASSERT_EQ(r.status, 0) << r.err;
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    EXPECT_EQ(o.answered(0), 2u) << r.out;
    EXPECT_EQ(o.count(1, "*"), 2u) << r.out;
    EXPECT_EQ(o.answered(2), 2u) << r.out;
    EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
}

// A trace whose last hop is the destination `address`, all `probes` of its probes answered.
void expect_every_probe_answered_at_the_destination(const RunResult& r, std::size_t probes,
                                                   const std::string& address) {
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Output o = parse(r.out);
    ASSERT_FALSE(o.hops.empty()) << r.out;
    const std::size_t last = o.hops.size() - 1;
    EXPECT_EQ(o.answered(last), probes) << r.out;
    EXPECT_EQ(o.count(last, "*"), 0u) << r.out;
    EXPECT_EQ(o.responders(last), std::vector<std::string>{address}) << r.out;
    EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
}

// Whether this host lets a process make a userfaultfd (hv-lab-peer tcp-slow-greet needs one):
// a kernel without it, or a sandbox that refuses the call, has none to give.
bool userfaultfd_available() {
    const long fd = ::syscall(SYS_userfaultfd, O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(static_cast<int>(fd));
    return true;
}

// A run that measured as any other, whatever befell its calls: status 0, nothing on standard
// error, and `answers` answers at its last hop (none: the destination is not reached).
Output expect_measured(const RunResult& r, std::size_t answers) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    Output o = parse(r.out);
    EXPECT_EQ(o.summary["DestinationReached:"], answers > 0 ? "true" : "false") << r.out;
    if (o.hops.empty()) {
        ADD_FAILURE() << "no hop line: " << r.out;
    } else {
        EXPECT_EQ(o.answered(o.hops.size() - 1), answers) << r.out;
    }
    return o;
}

class ToolInBed : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NETNS_BED();
        bed = std::make_unique<NetnsBed>();
    }

    RunResult trace(const std::string& options, const std::string& host) const {
        std::vector<std::string> argv = {tool};
        for (auto& w : split(options, host)) {
            argv.push_back(w);
        }
        return bed->run("h1", argv);
    }
    // A trace under hv-refuse-calls `what`: a host whose policy refuses those calls.
    RunResult trace_refused(const std::string& what, const std::string& options, const std::string& host,
                            std::chrono::milliseconds limit = hvtest::default_run_limit) const {
        std::vector<std::string> argv = {refuse_calls, what, tool};
        for (auto& w : split(options, host)) {
            argv.push_back(w);
        }
        return bed->run("h1", argv, limit);
    }

    // A trace under the tracer, which makes `calls` fail as `fault` says (as its inject=), for
    // at most `limit`; the calls it saw go to `log`.
    RunResult trace_injected(const std::string& calls, const std::string& fault, const std::string& options,
                             const std::string& host, std::chrono::milliseconds limit,
                             const std::string& log = "/dev/null") const {
        std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls,
                                         "-e", "inject=" + calls + ":" + fault, tool};
        for (auto& w : split(options, host)) {
            argv.push_back(w);
        }
        return bed->run("h1", argv, limit);
    }

    std::string v(const std::string& name) const { return bed->var(name); }
    // r2 strips the SACK blocks of h2's segments from `port`: every in-session run of `command`
    // with each of `options`, in both families, must end "Missing SACK options", status 1, never
    // show the destination's probes lost and the destination not reached. `before_each` runs
    // ahead of each run, `after_each` after it.
    void expect_sack_fault_behind_a_stripping_router(const std::string& port, const std::string& command,
                                                      std::initializer_list<const char*> options,
                                                      const std::function<void()>& before_each = {},
                                                      const std::function<void()>& after_each = {}) const {
        ASSERT_EQ(bed->nft("r2", {"add table inet strip",
                                  "add chain inet strip pass { type filter hook forward priority 0; }",
                                  "add rule inet strip pass tcp sport " + port + " reset tcp option sack"}),
                  "");
        for (const char* option : options) {
            for (const std::string f : {"4", "6"}) {
                SCOPED_TRACE(std::string(option) + ", IPv" + f);
                if (before_each) {
                    before_each();
                }
                auto r = trace(command + " -n -p " + port + " " + option + " -" + f, v("H2_V" + f));
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE(r.err.find("Missing SACK options"), std::string::npos) << r.out << r.err;
                if (after_each) {
                    after_each();
                }
            }
        }
    }
    // A counter of the kernel's TcpExt group in a node's namespace ("TCPTimeouts"); -1 where it
    // cannot be read.
    long tcp_ext_counter(const std::string& node, const std::string& name) const {
        const RunResult r = bed->exec(node, {"cat", "/proc/net/netstat"});
        // The group comes as two lines: "TcpExt: NAME ..." then "TcpExt: VALUE ...".
        std::istringstream lines(r.out);
        std::string names, values;
        while (std::getline(lines, names) && std::getline(lines, values)) {
            const std::vector<std::string> n = split(names), x = split(values);
            if (n.empty() || n[0] != "TcpExt:" || n.size() != x.size()) {
                continue;
            }
            const auto at = std::find(n.begin(), n.end(), name);
            return at == n.end() ? -1 : std::stol(x[static_cast<std::size_t>(at - n.begin())]);
        }
        return -1;
    }
    // h1's own firewall refuses the first SYN of each source port to h2 (IPv6, or IPv4 where
    // `f` is "4") with `first` ("reject with " and this), and, unless `later` is empty, every SYN
    // after it with `later`: "drop", or another reject. The error for the first comes while
    // connect() still holds the socket: the kernel only notes it and sends the SYN again. Empty
    // when the rules are in place; else nft's error.
    std::string refuse_syns_to_h2(const std::string& first, const std::string& later = "",
                                  const std::string& f = "6") const {
        const std::string syn = "add rule inet first out " + std::string(f == "4" ? "ip" : "ip6") + " daddr " +
                                v("H2_V" + f) + " tcp flags & (syn | ack) == syn ";
        // The table goes whole, its set of ports seen with it (flushing a table keeps its sets):
        // a port of an earlier run that the kernel chose again would pass unrefused.
        std::vector<std::string> rules = {"add table inet first", "delete table inet first", "add table inet first",
                                          "add set inet first seen { type inet_service; flags dynamic,timeout; timeout 60s; }",
                                          "add chain inet first out { type filter hook output priority -10; }",
                                          syn + "tcp sport != @seen add @seen { tcp sport } reject with " + first};
        if (!later.empty()) {
            rules.push_back(syn + (later == "drop" ? later : "reject with " + later));
        }
        return bed->nft("h1", rules);
    }
    // A run of the tool in h1 (under hv-refuse-calls `refused`, where not empty), the time it
    // took itself, from its start to its end, in seconds (the sandbox's own setting up is not
    // counted), and the processor time it used, user and system, in seconds; -1 where not known.
    struct TimedRun {
        RunResult result;
        double seconds = -1;
        double processor_seconds = -1;
    };
    TimedRun timed_trace(const std::string& options, const std::string& host, const std::string& refused = "",
                         std::chrono::milliseconds limit = hvtest::default_run_limit) const {
        // `times` gives the shell's own processor time on a line, then that of the programs it
        // waited for, each as user and system time ("0m0.012s 0m0.034s").
        std::vector<std::string> argv = {"/bin/bash", "-c",
                                         "start=$EPOCHREALTIME; \"$@\"; status=$?; "
                                         "echo \"run-time $start $EPOCHREALTIME\" >&2; times >&2; exit $status",
                                         "bash"};
        if (!refused.empty()) {
            argv.insert(argv.end(), {refuse_calls, refused});
        }
        argv.push_back(tool);
        for (auto& w : split(options, host)) {
            argv.push_back(w);
        }
        TimedRun run{bed->run("h1", argv, limit)};
        RunResult& r = run.result;
        const auto at = r.err.rfind("run-time ");
        if (at == std::string::npos) {
            return run;
        }
        std::istringstream times(r.err.substr(at + 9));
        double start = 0, end = 0;
        std::string own_user, own_system, user, system;
        times >> start >> end >> own_user >> own_system >> user >> system;
        r.err.erase(at);
        run.seconds = end - start;
        const auto minutes_and_seconds = [](const std::string& text) {
            const auto m = text.find('m');
            return m == std::string::npos || text.back() != 's'
                       ? -1.0
                       : std::stod(text.substr(0, m)) * 60 + std::stod(text.substr(m + 1, text.size() - m - 2));
        };
        if (!system.empty()) {
            run.processor_seconds = minutes_and_seconds(user) + minutes_and_seconds(system);
        }
        return run;
    }
    // The ECN verdict of each option set in both families against a peer of our own making
    // (hv-lab-peer tcp-craft BEHAVIOUR on port 80 of the phantom addresses): what a
    // connecting system takes from the answers to the ECN setup SYN.
    struct SetupRow {
        const char* options;
        const char* verdict;
    };
    void expect_setup_verdicts(const std::string& behaviour, const std::vector<SetupRow>& rows,
                               const std::string& wait = "2") const {
        bed->start_peer("h2", behaviour,
                        {NetnsBed::peer_program(), "tcp-craft", "80", behaviour, v("PHANTOM_V4"), v("PHANTOM_V6")});
        for (const auto& row : rows) {
            for (const std::string f : {"4", "6"}) {
                SCOPED_TRACE(behaviour + ", " + row.options + " IPv" + f);
                auto r = trace(std::string(row.options) + " -" + f + " -n -q 1 -w " + wait, v("PHANTOM_V" + f));
                Output o = parse(r.out);
                EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out << r.err;
                EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out << r.err;
            }
        }
    }
    // The address NAME_V4 or NAME_V6 of the bed, in the family the options ask for.
    std::string in_family(const std::string& options, const std::string& name) const {
        return v(name + (options.find("-6") != std::string::npos ? "_V6" : "_V4"));
    }

    std::unique_ptr<NetnsBed> bed;
};

struct Mode {
    const char* option;
    const char* name;
};
const Mode modes[] = {{"-I", "icmp"}, {"", "udp"}, {"-T", "tcp"}, {"--tcpdata", "in-session tcp"}, {"--quic", "quic"}};

TEST_F(ToolInBed, TracesReachTheDestinationInEveryModeAndFamily) {
    for (const char* family : {"4", "6"}) {
        std::string f(family);
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " IPv" + f);
            // The command line the traceroute wrapper builds, names resolved.
            auto r = trace(std::string("-e ") + mode.option + " -" + f + " -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16",
                           v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            ASSERT_GE(o.first.size(), 4u);
            EXPECT_EQ(o.first[0], "traceroute");
            EXPECT_EQ(o.first[3], "(" + v("H2_V" + f) + "),");
            ASSERT_EQ(o.hops.size(), 3u) << r.out;
            const std::string expected[] = {v("R1_V" + f), v("R2_V" + f), v("H2_V" + f)};
            for (std::size_t hop = 0; hop < 3; ++hop) {
                EXPECT_EQ(o.answered(hop), 3u) << r.out;
                // No reverse names in the bed: the name is the address, then "(address)".
                EXPECT_EQ(o.hops[hop][0], expected[hop]);
                EXPECT_EQ(o.hops[hop][1], "(" + expected[hop] + ")");
            }
            EXPECT_EQ(o.summary["DestinationReached:"], "true");
            EXPECT_EQ(o.summary["Timedout:"], "false");
            EXPECT_TRUE(o.summary.count("Duration:"));
            std::string mode_name = mode.name;
            if (mode_name == "tcp") {
                EXPECT_TRUE(o.has(2, "<TCP-flags:18>")) << r.out;  // SYN+ACK
                EXPECT_TRUE(o.summary.count("MSS:"));
            } else if (mode_name == "in-session tcp") {
                EXPECT_TRUE(o.has(2, "<TCP-flags:16>")) << r.out;  // the duplicate ACK
            }
        }
    }
}

TEST_F(ToolInBed, PingsInEveryModeAndFamily) {
    for (const char* family : {"4", "6"}) {
        std::string f(family);
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " IPv" + f);
            std::string port = std::string(mode.name) == "udp" ? " -p 33434 -O fix_dest_port" : "";
            auto r = trace(std::string(mode.option) + " -" + f + " --ping=128 -q 5 -z 11 -w 2,0,0 -n -Q 70" + port + " -N 1",
                           v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            EXPECT_EQ(o.first[0], "ping");
            ASSERT_EQ(o.hops.size(), 1u) << r.out;
            EXPECT_EQ(o.answered(0), 5u) << r.out;
            EXPECT_EQ(o.responders(0), std::vector<std::string>{v("H2_V" + f)}) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true");
        }
    }
}

TEST_F(ToolInBed, InstalledToolRunsThroughTheShellAsTheWrappersRunIt) {
    // The wrappers find the tool under /opt and run it through the shell, standard error
    // merged; a sandbox of the bed shows them only the tools it installs.
    auto box = bed->sandbox("h1");
    const std::string installed = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
    box->add_real_tool(installed, tool);
    auto r = box->run({"/bin/sh", "-c",
                       installed + " -I -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 " + v("H2_V4") + " 2>&1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Output o = parse(r.out);
    EXPECT_EQ(o.first[0], "ping");
    ASSERT_EQ(o.hops.size(), 1u);
    EXPECT_EQ(o.answered(0), 5u);
    r = box->run({"/bin/sh", "-c", installed + " --tcpdata -4 --ping=128 -q 5 -n -p 9 " + v("H2_V4") + " 2>&1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot complete initial TCP handshake"), std::string::npos) << r.out;
}

TEST_F(ToolInBed, UnreachableAndProhibitedRoutesGiveTheirCodes) {
    struct Row {
        const char* options;
        const char* host;
        const char* mark;
    };
    const Row table[] = {
        {"-I -4", "UNREACHABLE_V4", "!H"}, {"-I -4", "PROHIBITED_V4", "!X"}, {"-4", "PROHIBITED_V4", "!X"},
        {"-I -6", "UNREACHABLE_V6", "!N"}, {"-T -6", "PROHIBITED_V6", "!X"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.options) + " " + row.host);
        auto r = trace(std::string(row.options) + " -n -q 3 -w 2", v(row.host));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        ASSERT_FALSE(o.hops.empty());
        EXPECT_EQ(o.count(o.hops.size() - 1, row.mark), 3u) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "false");
    }
}

TEST_F(ToolInBed, PathMtuDiscoveryFindsTheSmallLink) {
    for (const char* options : {"-I -4", "-I -6", "-4", "-T -4"}) {
        SCOPED_TRACE(options);
        auto r = trace(std::string(options) + " -n -q 2 -w 2 --mtu", in_family(options, "H2"));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.first[7], "1500");  // the first probes fill the local link
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_TRUE(o.has(1, "F=" + v("SMALL_MTU"))) << r.out;
        EXPECT_EQ(o.summary["Path MTU:"], v("SMALL_MTU")) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true");
    }
}

TEST_F(ToolInBed, InSessionProbesShortenedToASmallWindowMeasureNoLargerPathMtu) {
    // A listener with a receive buffer of 1 KB or less offers a window smaller than one probe
    // of the bed's 1500-byte links, and the probes are shortened to it. No figure above what
    // any probe crossed may be printed as measured: the figure is the small link's, or it says
    // that the destination answered no probe of its size.
    for (const auto& [port, bytes] : {std::pair{"8201", "256"}, {"8202", "512"}, {"8204", "1024"}}) {
        bed->start_peer("h2", std::string("tiny-") + bytes,
                        {NetnsBed::peer_program(), "tcp-listen", port, "--rcvbuf", bytes});
    }
    for (const std::string port : {"8201", "8202", "8204"}) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE("port " + port + " IPv" + f);
            auto r = trace("--tcpdata --mtu -" + f + " -n -q 3 -w 2 -p " + port, v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            const auto figure = split(o.summary["Path MTU:"]);
            ASSERT_FALSE(figure.empty()) << r.out;
            if (std::stoi(figure[0]) > std::stoi(v("SMALL_MTU"))) {
                EXPECT_NE(o.summary["Path MTU:"].find("(Potentially unreliable: the destination did not answer a probe of "
                                                      "this size)"),
                          std::string::npos)
                    << r.out;
            }
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        }
    }
}

TEST_F(ToolInBed, APathMtuTheRunCouldNotMeasureIsNeverPrintedAsMeasured) {
    // h1 has learnt the small link's MTU, so its kernel fragments larger packets where the
    // tool cannot ask for them whole (discovery refused, and IPv6 "don't fragment"), and a
    // policy may refuse the look-ups of the link's and the route's MTU. The probes cross
    // whole; the figure is the small link's, or marked "(Potentially ...)" and no greater
    // than it: never a figure the probes did not show.
    auto option = [](const char* call, int level, int name) {
        return std::string(call) + "=" + std::to_string(level) + "," + std::to_string(name);
    };
    const std::vector<std::string> discovery[] = {
        {option("setsockopt", IPPROTO_IP, IP_MTU_DISCOVER)},
        {option("setsockopt", IPPROTO_IPV6, IPV6_MTU_DISCOVER), option("setsockopt", IPPROTO_IPV6, IPV6_DONTFRAG)}};
    const std::vector<std::string> look_ups = {"ioctl=" + std::to_string(SIOCGIFMTU), option("getsockopt", IPPROTO_IP, IP_MTU),
                                               option("getsockopt", IPPROTO_IPV6, IPV6_MTU)};
    const std::string small = v("SMALL_MTU");
    for (const std::string f : {"4", "6"}) {
        const std::string h2 = v("H2_V" + f);
        // A ping too large for the small link teaches h1 its MTU (the ping itself fails).
        bed->exec("h1", {"ping", "-" + f, "-c", "1", "-W", "2", "-M", "want", "-s", "1452", h2});
        const auto route = bed->exec("h1", {"ip", "-" + f, "route", "get", h2});
        ASSERT_NE(route.out.find("mtu " + small), std::string::npos) << route.out << route.err;
        for (const auto* calls : {&discovery[f == "6"], &look_ups}) {
            for (const std::string error : {"ENOPROTOOPT", "EPERM"}) {
                std::string what;
                for (const auto& c : *calls) {
                    what += (what.empty() ? "" : "+") + c + "=" + error;
                }
                for (const auto& mode : {"-I", "", "-T", "--tcpdata"}) {
                    SCOPED_TRACE(std::string(mode) + " IPv" + f + " under " + what);
                    auto r = trace_refused(what, std::string(mode) + " -" + f + " -n -q 1 -w 2 --mtu", h2);
                    ASSERT_EQ(r.status, 0) << r.out << r.err;
                    Output o = parse(r.out);
                    ASSERT_EQ(o.hops.size(), 3u) << r.out;
                    EXPECT_EQ(o.answered(0), 1u) << r.out;  // not a fragment, whose answer quotes no probe
                    EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
                    const auto figure = split(o.summary["Path MTU:"]);
                    ASSERT_FALSE(figure.empty()) << r.out;
                    if (figure.size() > 1 && figure[1] == "(Potentially") {
                        EXPECT_LE(std::stoi(figure[0]), std::stoi(small)) << r.out;
                    } else {
                        EXPECT_EQ(figure, std::vector<std::string>{small}) << r.out;
                    }
                }
            }
        }
    }
}

TEST_F(ToolInBed, APathMtuIsMeasuredWhereDiscoveryIsRefusedBeforeTheHostLearntIt) {
    // A policy refuses path-MTU discovery (IPv6: with and without "don't fragment"), and h1
    // has not learnt the small link's MTU yet: the run's first large probe teaches it, while
    // the others of that size are still to leave or on their way. The run reaches h2 and
    // shows the small link's MTU, or a figure no greater than it marked "(Potentially ...)".
    auto option = [](const char* call, int level, int name) {
        return std::string(call) + "=" + std::to_string(level) + "," + std::to_string(name) + "=EPERM";
    };
    const struct {
        const char* family;
        std::string refused;
    } policies[] = {
        {"4", option("setsockopt", IPPROTO_IP, IP_MTU_DISCOVER)},
        {"6", option("setsockopt", IPPROTO_IPV6, IPV6_MTU_DISCOVER)},
        {"6", option("setsockopt", IPPROTO_IPV6, IPV6_MTU_DISCOVER) + "+" +
                  option("setsockopt", IPPROTO_IPV6, IPV6_DONTFRAG)},
    };
    const std::string small = v("SMALL_MTU");
    for (const auto& policy : policies) {
        const std::string f = policy.family, h2 = v("H2_V" + f);
        for (const auto& mode : {"-I", "", "-T", "--tcpdata"}) {
            SCOPED_TRACE(std::string(mode) + " IPv" + f + " under " + policy.refused);
            ASSERT_EQ(bed->exec("h1", {"ip", "-" + f, "route", "flush", "cache"}).status, 0);
            const auto route = bed->exec("h1", {"ip", "-" + f, "route", "get", h2});
            ASSERT_EQ(route.out.find("mtu " + small), std::string::npos) << route.out << route.err;
            auto r = trace_refused(policy.refused, std::string(mode) + " -" + f + " -n -q 1 -w 2 --mtu", h2);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            EXPECT_EQ(o.hops.size(), 3u) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
            const auto figure = split(o.summary["Path MTU:"]);
            EXPECT_FALSE(figure.empty()) << r.out;
            if (r.status != 0 || figure.empty()) {
                continue;
            }
            if (figure.size() > 1 && figure[1] == "(Potentially") {
                EXPECT_LE(std::stoi(figure[0]), std::stoi(small)) << r.out;
            } else {
                EXPECT_EQ(figure, std::vector<std::string>{small}) << r.out;
            }
        }
    }
}

TEST_F(ToolInBed, AQuicRunWhereDiscoveryIsRefusedShowsNoPathMtuBelowItsProbes) {
    // A QUIC probe is an Initial padded to 1200 bytes whatever size the run starts at (the
    // responder ignores a smaller one): over IPv4 each leaves 1228 bytes long with "don't
    // fragment", and the probes that reach h2 crossed the path whole. Where a policy refuses
    // path-MTU discovery and h1 has learnt nothing yet, the run reaches h2 with such probes:
    // its path MTU is at least their size and no greater than the small link's, marked or
    // not. A figure below the probes that crossed, with "no larger probe was sent", is one
    // the run disproved.
    const std::string refused =
        "setsockopt=" + std::to_string(IPPROTO_IP) + "," + std::to_string(IP_MTU_DISCOVER) + "=EPERM";
    const std::string h2 = v("H2_V4");
    ASSERT_EQ(bed->exec("h1", {"ip", "-4", "route", "flush", "cache"}).status, 0);
    auto r = trace_refused(refused, "--quic -4 -n -q 1 -w 2 --mtu", h2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Output o = parse(r.out);
    ASSERT_EQ(o.first[7], "1228") << r.out;  // the size of the probes that left
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    ASSERT_EQ(o.summary["DestinationReached:"], "true") << r.out;
    const auto figure = split(o.summary["Path MTU:"]);
    ASSERT_FALSE(figure.empty()) << r.out;
    EXPECT_GE(std::stoi(figure[0]), 1228) << r.out;
    EXPECT_LE(std::stoi(figure[0]), std::stoi(v("SMALL_MTU"))) << r.out;
}

TEST_F(ToolInBed, ProbesWhereDiscoveryIsRefusedFitALinkSmallerThanTheLeastLearntMtu) {
    // h1's own link (and r1's end of it) carries at most 500 bytes, less than the smallest
    // path MTU an IPv4 host learns from an answer (552). A policy refuses path-MTU discovery
    // and the look-up of the route's MTU; the link's MTU can still be read. No probe larger
    // than that link can leave h1: the run starts at 500 and reaches h2 in 3 hops.
    auto option = [](const char* call, int level, int name) {
        return std::string(call) + "=" + std::to_string(level) + "," + std::to_string(name) + "=EPERM";
    };
    const std::string refused =
        option("setsockopt", IPPROTO_IP, IP_MTU_DISCOVER) + "+" + option("getsockopt", IPPROTO_IP, IP_MTU);
    ASSERT_EQ(bed->exec("h1", {"ip", "link", "set", "eth0", "mtu", "500"}).status, 0);
    ASSERT_EQ(bed->exec("r1", {"ip", "link", "set", "eth0", "mtu", "500"}).status, 0);
    for (const auto& mode : {"-I", "", "-T", "--tcpdata"}) {
        SCOPED_TRACE(std::string(mode) + " IPv4 under " + refused);
        ASSERT_EQ(bed->exec("h1", {"ip", "-4", "route", "flush", "cache"}).status, 0);
        auto r = trace_refused(refused, std::string(mode) + " -4 -n -q 1 -w 2 --mtu", v("H2_V4"));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        const auto figure = split(o.summary["Path MTU:"]);
        ASSERT_FALSE(figure.empty()) << r.out;
        EXPECT_LE(std::stoi(figure[0]), 500) << r.out;
    }
}

TEST_F(ToolInBed, APathMtuIsMeasuredWhereDiscoveryIsRefusedAndTheHostLearnsBelow552) {
    // h1's administrator lets it learn path MTUs below 552 (net.ipv4.route.min_pmtu=68), and
    // the small link carries 500 bytes. A policy refuses path-MTU discovery and h1 has learnt
    // nothing yet: the run's first probe teaches it 500 while the others of its size are
    // still to leave. The run reaches h2 and shows the small link's MTU, or a figure no
    // greater than it marked "(Potentially ...)".
    const std::string refused =
        "setsockopt=" + std::to_string(IPPROTO_IP) + "," + std::to_string(IP_MTU_DISCOVER) + "=EPERM";
    ASSERT_EQ(bed->exec("h1", {"sysctl", "-qw", "net.ipv4.route.min_pmtu=68"}).status, 0);
    ASSERT_EQ(bed->exec("r1", {"ip", "link", "set", "eth1", "mtu", "500"}).status, 0);
    ASSERT_EQ(bed->exec("r2", {"ip", "link", "set", "eth0", "mtu", "500"}).status, 0);
    for (const auto& mode : {"-I", "", "-T", "--tcpdata"}) {
        SCOPED_TRACE(std::string(mode) + " IPv4 under " + refused);
        ASSERT_EQ(bed->exec("h1", {"ip", "-4", "route", "flush", "cache"}).status, 0);
        auto r = trace_refused(refused, std::string(mode) + " -4 -n -q 1 -w 2 --mtu", v("H2_V4"));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        const auto figure = split(o.summary["Path MTU:"]);
        EXPECT_FALSE(figure.empty()) << r.out;
        if (!figure.empty() && figure.size() > 1 && figure[1] == "(Potentially") {
            EXPECT_LE(std::stoi(figure[0]), 500) << r.out;
        } else if (!figure.empty()) {
            EXPECT_EQ(figure, std::vector<std::string>{"500"}) << r.out;
        }
    }
}

// The modes of the path-MTU runs below: a plain TCP trace with --acc-ecn asks for AccECN in
// the SYNs that are its probes.
const Mode path_mtu_modes[] = {{"-I", "icmp"},          {"", "udp"},     {"-T", "tcp"},
                               {"-T --acc-ecn", "tcp"}, {"--quic", "quic"}, {"--tcpdata", "in-session tcp"}};

TEST_F(ToolInBed, AnIpv4RunToOrFromTheLoopbackStartsAtTheLargestPacketAndMeasures) {
    // The loopback carries 65536 bytes, one more than an IPv4 packet can hold. A run to this
    // host's own loopback address leaves by it; one from an address on the loopback (a routed
    // host's usual source, which its route names with `src`) leaves by h1's link and crosses
    // the routers. The first probe is as large as an IPv4 packet and the route let it be, and
    // the run measures as any other: the destination reached, the loopback's 65535 bytes or the
    // small link's MTU, in every mode, trace and ping. So does a run under a policy that
    // refuses netlink sockets (the kernel's routing table cannot be asked, nor the interfaces
    // listed): there the probes start at the route's MTU as the kernel tells it.
    const std::string source = "10.71.4.1";
    const struct {
        const char* node;
        std::vector<std::string> command;
    } set_up[] = {{"h1", {"ip", "addr", "add", source + "/32", "dev", "lo"}},
                  {"h1", {"ip", "route", "add", "10.71.3.0/24", "via", v("R1_V4"), "src", source}},
                  {"r1", {"ip", "route", "add", source + "/32", "via", v("H1_V4")}},
                  {"r2", {"ip", "route", "add", source + "/32", "via", "10.71.2.1"}}};
    for (const auto& step : set_up) {
        const RunResult r = bed->exec(step.node, step.command);
        ASSERT_EQ(r.status, 0) << step.node << ": " << r.err;
    }
    // h1 serves its own loopback as h2 serves the bed.
    bed->start_peer("h1", "loopback-tcp", {NetnsBed::peer_program(), "tcp-listen", v("TCP_OPEN")});
    bed->start_peer("h1", "loopback-quic", {NetnsBed::peer_program(), "quic-vn", v("QUIC_PORT")});
    const std::string netlink_refused = "socket=" + std::to_string(AF_NETLINK) + "=EPERM";
    const struct {
        std::string destination;
        std::string refused;       // hv-refuse-calls WHAT, or none
        const char* first_size;    // of the first line: the probes' size at the start, or not read
        std::string path_mtu;      // the figure (what follows it, where the route was not known, is not read)
    } rows[] = {{"127.0.0.1", "", "65535", "65535"},
                {v("H2_V4"), "", "1500", v("SMALL_MTU")},
                {"127.0.0.1", netlink_refused, "65535", "65535"},
                // The route's MTU as the kernel tells it is the path MTU it learnt from the runs before.
                {v("H2_V4"), netlink_refused, nullptr, v("SMALL_MTU")}};
    for (const auto& row : rows) {
        for (const auto& mode : path_mtu_modes) {
            for (const std::string run : {"-n -q 1 -w 2", "--ping=64 -q 2 -w 2"}) {
                const std::string options = std::string(mode.option) + " -4 --mtu " + run;
                SCOPED_TRACE(options + " " + row.destination + (row.refused.empty() ? "" : " under " + row.refused));
                const RunResult r = row.refused.empty() ? trace(options, row.destination)
                                                        : trace_refused(row.refused, options, row.destination);
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                Output o = parse(r.out);
                ASSERT_GE(o.first.size(), 8u) << r.out;
                if (row.first_size) {
                    EXPECT_EQ(o.first[7], row.first_size) << r.out;
                }
                EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
                const auto figure = split(o.summary["Path MTU:"]);
                if (row.refused.empty()) {
                    EXPECT_EQ(figure, std::vector<std::string>{row.path_mtu}) << r.out;
                } else {
                    EXPECT_TRUE(!figure.empty() && figure[0] == row.path_mtu) << r.out;
                }
            }
        }
    }
}

TEST_F(ToolInBed, TheFirstProbesAreAsLargeAsTheRouteToTheDestinationLetsLeave) {
    // The first probes fill what the route to the destination lets leave: the MTU of the link
    // it leaves by, or its `mtu` attribute where it has one, whichever is smaller. Neither the
    // device that holds the source address nor a path MTU this host learnt earlier bounds
    // them: the probes leave whole whatever it learnt, and find the path's MTU themselves.
    // Each row builds its own bed; the r1 - r2 link carries 1500 bytes where a row says so,
    // so that only the route decides. A probe larger than the path is refused on the way: the
    // second hop shows F= with the path's MTU where the first probes were larger.
    struct Step {
        const char* node;
        std::vector<std::string> command;
    };
    const std::vector<Step> wide_middle = {{"r1", {"ip", "link", "set", "eth1", "mtu", "1500"}},
                                           {"r2", {"ip", "link", "set", "eth0", "mtu", "1500"}}};
    // A link of 9000 from h1 that leads nowhere: what leaves by it is lost.
    const std::vector<Step> big_link = {
        {"h1", {"ip", "link", "add", "big0", "mtu", "9000", "type", "veth", "peer", "name", "big1", "mtu", "9000"}},
        {"h1", {"ip", "link", "set", "big0", "up"}},
        {"h1", {"ip", "link", "set", "big1", "up"}},
        {"h1", {"ip", "addr", "add", "10.71.5.1/24", "dev", "big0"}}};
    const struct {
        const char* what;
        std::vector<Step> set_up;
        const char* first_size;
        const char* path_mtu;
        bool learnt_before;  // h1's route carries the small link's MTU before the run
        const char* options = "";
        // Where IPv6 differs: its rules may route by a packet's protocol and traffic class,
        // which this host's rules never see of the run's IPv4 packets (their header is ours).
        const char* first_size_v6 = nullptr;
        const char* path_mtu_v6 = nullptr;
    } rows[] = {
        {"a source address on a device of MTU 1400, the route leaving by h1's link of 1500",
         {{"h1", {"ip", "link", "add", "src0", "mtu", "1400", "type", "veth", "peer", "name", "src1", "mtu", "1400"}},
          {"h1", {"ip", "link", "set", "src0", "up"}},
          {"h1", {"ip", "link", "set", "src1", "up"}},
          {"h1", {"ip", "addr", "add", "10.71.4.1/32", "dev", "src0"}},
          {"h1", {"ip", "-6", "addr", "add", "fd71:4::1/128", "dev", "src0", "nodad"}},
          {"h1", {"ip", "route", "add", "10.71.3.0/24", "via", "10.71.1.2", "src", "10.71.4.1"}},
          {"h1", {"ip", "-6", "route", "add", "fd71:3::/64", "via", "fd71:1::2", "src", "fd71:4::1"}},
          {"r1", {"ip", "route", "add", "10.71.4.1/32", "via", "10.71.1.1"}},
          {"r1", {"ip", "-6", "route", "add", "fd71:4::1/128", "via", "fd71:1::1"}},
          {"r2", {"ip", "route", "add", "10.71.4.1/32", "via", "10.71.2.1"}},
          {"r2", {"ip", "-6", "route", "add", "fd71:4::1/128", "via", "fd71:2::1"}},
          wide_middle[0], wide_middle[1]},
         "1500", "1500", false},
        {"a route with mtu 1400 on h1's link of 9000, whose far end takes 1500 and drops larger packets silently",
         {{"h1", {"ip", "link", "set", "eth0", "mtu", "9000"}},
          {"h1", {"ip", "route", "replace", "default", "via", "10.71.1.2", "mtu", "1400"}},
          {"h1", {"ip", "-6", "route", "replace", "default", "via", "fd71:1::2", "mtu", "1400"}},
          wide_middle[0], wide_middle[1]},
         "1400", "1400", false},
        {"h1 learnt the small link's MTU before the run",
         {{"h1", {"ping", "-4", "-c", "1", "-W", "2", "-M", "want", "-s", "1452", "10.71.3.2"}},
          {"h1", {"ping", "-6", "-c", "1", "-W", "2", "-M", "want", "-s", "1452", "fd71:3::2"}}},
         "1500", "1400", true},
        {"IPv6 rules that send the probes' protocols by a table whose route has mtu 1300",
         {{"h1", {"ip", "-6", "route", "add", "default", "via", "fd71:1::2", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "-6", "rule", "add", "ipproto", "ipv6-icmp", "table", "100"}},
          {"h1", {"ip", "-6", "rule", "add", "ipproto", "tcp", "table", "100"}},
          {"h1", {"ip", "-6", "rule", "add", "ipproto", "udp", "table", "100"}},
          wide_middle[0], wide_middle[1]},
         "1500", "1500", false, "", "1300", "1300"},
        {"an IPv6 rule that sends the probes' traffic class by a table whose route has mtu 1300",
         {{"h1", {"ip", "-6", "route", "add", "default", "via", "fd71:1::2", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "-6", "rule", "add", "tos", "0x10", "table", "100"}},
          wide_middle[0], wide_middle[1]},
         "1500", "1500", false, " --dscp=4", "1300", "1300"},
        // IPv4 probes carry their own header: the host routes them as raw packets, which an
        // IPv4 rule for UDP does not choose, though the routing table is asked as for UDP.
        {"an IPv4 rule that sends UDP by a table whose route leaves by a link of 9000 from an address of its own",
         {big_link[0], big_link[1], big_link[2], big_link[3],
          {"h1", {"ip", "route", "add", "default", "via", "10.71.5.2", "table", "100"}},
          {"h1", {"ip", "rule", "add", "ipproto", "udp", "table", "100"}},
          wide_middle[0], wide_middle[1]},
         "1500", "1500", false},
        {"an IPv4 rule that sends UDP by a table whose route has mtu 1300, from h1's own address",
         {big_link[0], big_link[1], big_link[2], big_link[3],
          {"h1", {"ip", "route", "add", "default", "via", "10.71.5.2", "src", "10.71.1.1", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "rule", "add", "ipproto", "udp", "table", "100"}},
          wide_middle[0], wide_middle[1]},
         "1500", "1500", false},
        // A rule by source address: the IPv4 probes leave from no address (their header names
        // the source), so it never chooses them, though it chooses the route of a socket that
        // has that address. The IPv6 sender is bound to it: it chooses theirs.
        {"rules by h1's own addresses that send them by a table whose route has mtu 1300",
         {{"h1", {"ip", "route", "add", "default", "via", "10.71.1.2", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "rule", "add", "from", "10.71.1.1", "table", "100"}},
          {"h1", {"ip", "-6", "route", "add", "default", "via", "fd71:1::2", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "-6", "rule", "add", "from", "fd71:1::1", "table", "100"}}},
         "1500", "1400", false, "", "1300", "1300"},
        // (The in-session probes' own connection leaves from that address: the rule's table
        // must lead to the destination.)
        {"an IPv4 rule by h1's own address that sends it by a table whose route has mtu 9000 on h1's link of 1500",
         {{"h1", {"ip", "route", "add", "default", "via", "10.71.1.2", "mtu", "9000", "table", "100"}},
          {"h1", {"ip", "rule", "add", "from", "10.71.1.1", "table", "100"}}},
         "1500", "1400", false},
        // Both kinds of rule at once: neither table is the IPv4 probes'.
        {"IPv4 rules by h1's own address to a route of mtu 1300 and for UDP to one of mtu 1200",
         {{"h1", {"ip", "route", "add", "10.71.3.0/24", "via", "10.71.1.2", "mtu", "1300", "table", "100"}},
          {"h1", {"ip", "route", "add", "10.71.3.0/24", "via", "10.71.1.2", "mtu", "lock", "1200", "table", "101"}},
          {"h1", {"ip", "rule", "add", "from", "10.71.1.1", "table", "100", "pref", "100"}},
          {"h1", {"ip", "rule", "add", "ipproto", "udp", "table", "101", "pref", "90"}}},
         "1500", "1400", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bed.reset();
        bed = std::make_unique<NetnsBed>();
        for (const auto& step : row.set_up) {
            // The pings that teach h1 the small link's MTU fail themselves.
            const RunResult r = bed->exec(step.node, step.command);
            ASSERT_TRUE(r.status == 0 || step.command[0] == "ping") << step.node << ": " << r.err;
        }
        for (const std::string f : {"4", "6"}) {
            if (row.learnt_before) {
                const auto route = bed->exec("h1", {"ip", "-" + f, "route", "get", v("H2_V" + f)});
                ASSERT_NE(route.out.find("mtu " + v("SMALL_MTU")), std::string::npos) << route.out << route.err;
            }
            const bool v6 = f == "6";
            const std::string first_size = v6 && row.first_size_v6 ? row.first_size_v6 : row.first_size;
            const std::string path_mtu = v6 && row.path_mtu_v6 ? row.path_mtu_v6 : row.path_mtu;
            for (const auto& mode : modes) {
                const std::string options =
                    std::string(mode.option) + " -" + f + " --mtu -n -q 1 -w 2 -m 5" + row.options;
                SCOPED_TRACE(options);
                const RunResult r = trace(options, v("H2_V" + f));
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                Output o = parse(r.out);
                ASSERT_GE(o.first.size(), 8u) << r.out;
                EXPECT_EQ(o.first[7], first_size) << r.out;
                EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
                EXPECT_EQ(o.summary["Path MTU:"], path_mtu) << r.out;
                if (o.hops.size() != 3) {
                    ADD_FAILURE() << "not 3 hops: " << r.out;
                    continue;
                }
                EXPECT_EQ(o.has(1, "F=" + path_mtu), first_size != path_mtu) << r.out;
                EXPECT_EQ(o.responders(2), std::vector<std::string>{v("H2_V" + f)}) << r.out;
            }
        }
    }
}

TEST_F(ToolInBed, ASendRefusedForThePacketsSizeLosesTheProbeAndEndsNoRun) {
    // A send refused for the size of its packet (EMSGSIZE) is the path's business, never a
    // refusal of the call: where a policy answers every send so, the probes are lost, and the
    // run measures to its end, with path-MTU discovery and without.
    for (const std::string f : {"4", "6"}) {
        for (const auto& mode : modes) {
            for (const char* discovery : {"", " --mtu"}) {
                const std::string options = std::string(mode.option) + " -" + f + discovery + " -n -q 1 -w 1 -m 2";
                SCOPED_TRACE(options);
                const RunResult r = trace_refused("sendto=EMSGSIZE+sendmsg=EMSGSIZE", options, v("H2_V" + f));
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                Output o = parse(r.out);
                EXPECT_EQ(o.hops.size(), 2u) << r.out;
                EXPECT_EQ(o.hops.size() == 2 ? o.count(0, "*") + o.count(1, "*") : 0, 2u) << r.out;
                EXPECT_EQ(o.summary["DestinationReached:"], "false") << r.out;
            }
        }
    }
}

TEST_F(ToolInBed, QuotedHeadersShowTheMarkingAndItsBleaching) {
    for (const char* f : {"4", "6"}) {
        auto r = trace(std::string("-I -") + f + " -n -q 2 -w 2 --dscp=10 --ecn=1", v(std::string("H2_V") + f));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 3u);
        EXPECT_EQ(o.count(0, "<TOS:DSCP:10,ECN:1>"), 2u) << r.out;
        EXPECT_EQ(o.count(1, "<TOS:DSCP:10,ECN:1>"), 2u) << r.out;
    }
    // r1 clears the ECN bits of what it forwards: r2 quotes them cleared.
    ASSERT_EQ(bed->exec("r1", {"nft", "add", "table", "ip", "bleach"}).status, 0);
    ASSERT_EQ(bed->exec("r1", {"nft", "add chain ip bleach forward { type filter hook forward priority -150; }"}).status, 0);
    ASSERT_EQ(bed->exec("r1", {"nft", "add", "rule", "ip", "bleach", "forward", "ip", "ecn", "set", "not-ect"}).status, 0);
    auto r = trace("-I -4 -n -q 2 -w 2 --dscp=10 --ecn=1", v("H2_V4"));
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    EXPECT_EQ(o.count(0, "<TOS:DSCP:10,ECN:1>"), 2u) << r.out;
    EXPECT_EQ(o.count(1, "<TOS:DSCP:10,ECN:0>"), 2u) << r.out;
}

TEST_F(ToolInBed, TcpAnswersAndTheirFindings) {
    auto open = parse(trace("-T -4 -n -q 1 -w 2 --ecn=2", v("H2_V4")).out);
    ASSERT_EQ(open.hops.size(), 3u);
    EXPECT_TRUE(open.has(2, "<TCP-flags:18>"));
    EXPECT_EQ(open.summary["MSS:"], "1460");
    EXPECT_EQ(open.summary["ECN:"], "mechanism is supported by the destination");

    auto closed = parse(trace("-T -6 -n -q 1 -w 2 -p " + v("TCP_CLOSED"), v("H2_V6")).out);
    ASSERT_EQ(closed.hops.size(), 3u);
    EXPECT_TRUE(closed.has(2, "<TCP-flags:20>"));  // RST+ACK
    EXPECT_EQ(closed.summary.count("MSS:"), 0u);
    EXPECT_EQ(closed.summary["DestinationReached:"], "true");

    // The bed's kernel knows classic ECN only: an AccECN request gets a classic answer.
    auto acc = parse(trace("-T -4 -n -q 1 -w 2 --ecn=2 --acc-ecn", v("H2_V4")).out);
    EXPECT_EQ(acc.summary["ECN:"], "destination supports Classic ECN");

    bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_ecn=0"});
    auto off = parse(trace("-T -4 -n -q 1 -w 2 --ecn=2", v("H2_V4")).out);
    EXPECT_EQ(off.summary["ECN:"], "mechanism is not supported by the destination");
    auto acc_off = parse(trace("-T -4 -n -q 1 -w 2 --ecn=2 --acc-ecn", v("H2_V4")).out);
    EXPECT_EQ(acc_off.summary["ECN:"], "destination/path support neither AccECN nor Classic ECN");
}

TEST_F(ToolInBed, AResetToASynCarryingDataAnswersItsProbe) {
    // With path-MTU discovery a SYN probe is filled with data up to the probe size. The reset
    // of a closed port acknowledges the data too (its ACK is the SYN's sequence number plus
    // one plus the data's length), a SYN-ACK the SYN alone: both answer their probe, and the
    // path MTU the destination answered at is measured. With --acc-ecn the verdict is that of
    // the first answer to a probe.
    struct Row {
        const char* options;
        const char* port;
        const char* flags;  // of the destination's answers: RST+ACK 20, SYN+ACK 18
        const char* ecn;    // the ECN line, "" for none
    };
    const Row rows[] = {
        {"-T -q 2", "TCP_CLOSED", "<TCP-flags:20>", ""},
        {"-T --ping=64 -q 2", "TCP_CLOSED", "<TCP-flags:20>", ""},
        {"-T -q 2 --acc-ecn", "TCP_CLOSED", "<TCP-flags:20>", "destination/path support neither AccECN nor Classic ECN"},
        {"-T -q 2", "TCP_OPEN", "<TCP-flags:18>", ""},
    };
    for (const auto& row : rows) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.options) + " -p " + v(row.port) + " IPv" + f);
            const std::string h2 = v("H2_V" + f);
            auto r = trace(std::string(row.options) + " -" + f + " -n -w 1 -m 4 --mtu -p " + v(row.port), h2);
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            ASSERT_FALSE(o.hops.empty()) << r.out;
            const std::size_t last = o.hops.size() - 1;
            EXPECT_EQ(o.answered(last), 2u) << r.out;
            EXPECT_EQ(o.count(last, row.flags), 2u) << r.out;
            EXPECT_EQ(o.responders(last), std::vector<std::string>{h2}) << r.out;
            EXPECT_EQ(o.summary["Path MTU:"], v("SMALL_MTU")) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
            EXPECT_EQ(o.summary.count("ECN:") ? o.summary["ECN:"] : "", row.ecn) << r.out;
        }
    }
}

TEST_F(ToolInBed, AtTheSmallestPathMtuEachAnswerToASynCarryingDataNamesItsOwnProbe) {
    // r1's route to h2 is locked at 68 bytes, the smallest an IPv4 path may have: the SYN
    // probes then carry 16 bytes of data each. h2 answers them with what acknowledges the SYN
    // and its data: a fast-open server that asks no cookie takes the data with its SYN-ACK, a
    // closed port's reset refuses the whole segment (r1 sends h1 each reset twice). Such an
    // acknowledgement must name the probe it answers and no other one in flight, whether r2
    // answers the probes that end at it or not: h2 is shown at its own hop alone, with the
    // round trips its answers took.
    struct Row {
        const char* server;
        std::string port;
        bool r2_silent;
    };
    const std::string fast_open = "8080";
    const Row rows[] = {
        {"fast open without a cookie, r2 silent", fast_open, true},
        {"fast open without a cookie, r2 answering", fast_open, false},
        {"closed port, its resets duplicated, r2 silent", v("TCP_CLOSED"), true},
    };
    // Server and no-cookie bits, for every listener without asking for it: set before the
    // listener is made, which takes them up when it starts listening.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_fastopen=0x603"}).status, 0);
    bed->start_peer("h2", "fast-open", {NetnsBed::peer_program(), "tcp-listen", fast_open});
    const std::string h2 = v("H2_V4");
    ASSERT_EQ(bed->exec("r1", {"ip", "route", "add", h2 + "/32", "via", v("R2_V4"), "mtu", "lock", "68"}).status, 0);
    ASSERT_EQ(bed->nft("r1", {"add table ip twice", "add chain ip twice forward { type filter hook forward priority 0; }",
                              "add rule ip twice forward ip saddr " + h2 + " tcp sport " + v("TCP_CLOSED") +
                                  " tcp flags & rst == rst dup to " + v("H1_V4") + " device eth0"}),
              "");
    ASSERT_EQ(bed->nft("r2", {"add table ip quiet", "add chain ip quiet out { type filter hook output priority 0; }"}), "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.server);
        ASSERT_EQ(bed->nft("r2", {"flush chain ip quiet out"}), "");
        if (row.r2_silent) {
            ASSERT_EQ(bed->nft("r2", {"add rule ip quiet out icmp type time-exceeded drop"}), "");
        }
        auto r = trace("-T -4 -n -q 3 -w 1 --mtu -p " + row.port, h2);
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.hops.size(), 3u) << r.out;
        if (o.hops.size() != 3) {
            continue;
        }
        EXPECT_EQ(o.responders(0), std::vector<std::string>{v("R1_V4")}) << r.out;
        EXPECT_EQ(o.responders(1), row.r2_silent ? std::vector<std::string>{} : std::vector<std::string>{v("R2_V4")})
            << r.out;
        EXPECT_EQ(o.responders(2), std::vector<std::string>{h2}) << r.out;
        EXPECT_EQ(o.answered(2), 3u) << r.out;
        for (std::size_t at = 1; at < o.hops[2].size(); ++at) {
            if (o.hops[2][at] == "ms") {
                EXPECT_GT(std::stod(o.hops[2][at - 1]), 0.0) << r.out;
            }
        }
        EXPECT_EQ(o.summary["Path MTU:"], "68") << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
    }
}

TEST_F(ToolInBed, ASynProbeThatMeetsTheHalfOpenConnectionOfAnEarlierOneIsAnswered) {
    // The SYN probes of a run share their ports. h2 holds the connection request of a SYN it
    // answered until our kernel's reset of its SYN-ACK arrives; a bottleneck at r1 queues those
    // resets behind later probes, so that each later SYN meets the request of an earlier one.
    // One that lies inside the window the request offered is answered with a reset of its own;
    // one outside it at most with an ACK that names the earlier probe. Every probe of a trace
    // and of a ping with 16 in flight is answered at the destination, on links of MTU 65520
    // (SYNs of nearly 64 KB of data each) and at MTU 1500, also to a listener whose small
    // receive buffer offers a window of about one segment.
    struct Row {
        const char* what;
        int mtu;            // of every link of the path
        const char* rate;   // of r1's egress towards r2
        std::string port;
    };
    const std::string small_window = "8081";
    const Row rows[] = {
        {"MTU 65520, default listener", 65520, "20mbit", v("TCP_OPEN")},
        {"MTU 1500, default listener", 1500, "2mbit", v("TCP_OPEN")},
        {"MTU 1500, 2 KB receive buffer", 1500, "2mbit", small_window},
    };
    bed->start_peer("h2", "small-window", {NetnsBed::peer_program(), "tcp-listen", small_window, "--rcvbuf", "2048"});
    const std::pair<const char*, const char*> links[] = {{"h1", "eth0"}, {"r1", "eth0"}, {"r1", "eth1"},
                                                         {"r2", "eth0"}, {"r2", "eth1"}, {"h2", "eth0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string mtu = std::to_string(row.mtu);
        for (const auto& [node, device] : links) {
            ASSERT_EQ(bed->exec(node, {"ip", "link", "set", "dev", device, "mtu", mtu}).status, 0) << node << " " << device;
        }
        // A bucket of two full packets, a queue that holds every probe in flight.
        ASSERT_EQ(bed->exec("r1", {"tc", "qdisc", "replace", "dev", "eth1", "root", "tbf", "rate", row.rate, "burst",
                                   std::to_string(2 * row.mtu), "limit", std::to_string(64 * row.mtu)})
                      .status,
                  0);
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE("IPv" + f);
            const std::string h2 = v("H2_V" + f);
            const std::string common = "-T -" + f + " -n -w 5 --mtu -p " + row.port;
            auto r = trace(common + " -q 3", h2);
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            ASSERT_EQ(o.hops.size(), 3u) << r.out;
            EXPECT_EQ(o.answered(2), 3u) << r.out;
            EXPECT_EQ(o.responders(2), std::vector<std::string>{h2}) << r.out;
            EXPECT_EQ(o.summary["Path MTU:"], mtu) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;

            auto p = trace(common + " --ping=3 -q 20 -N 16", h2);
            ASSERT_EQ(p.status, 0) << p.err;
            Output ping = parse(p.out);
            ASSERT_EQ(ping.hops.size(), 1u) << p.out;
            EXPECT_EQ(ping.answered(0), 20u) << p.out;
            EXPECT_EQ(ping.count(0, "*"), 0u) << p.out;
            EXPECT_EQ(ping.responders(0), std::vector<std::string>{h2}) << p.out;
            // h2's resets of SYNs that met the request of an earlier one: the path held them back.
            EXPECT_GT(ping.count(0, "<TCP-flags:20>"), 0u) << p.out;
        }
    }
}

TEST_F(ToolInBed, AnAnswerToASynProbeIsCreditedToNoOtherProbe) {
    // Peers of our own making at the phantom addresses, one hop past r2. partial-ack answers
    // every SYN 300 ms late with a SYN-ACK that acknowledges the SYN and 30 bytes of its data:
    // with path-MTU discovery the probes carry far more, and lie only a few numbers apart, so
    // that such an acknowledgement falls on the number another probe's own answer would
    // carry. challenge-ack answers every SYN 110 ms late, and a SYN that meets the half-open
    // request of an earlier one at once with a bare ACK naming that earlier SYN. Neither may
    // credit a probe with an answer to another: no round trip below the peer's delay, the
    // peer shown at its own hop, and where every SYN is answered, every probe.
    struct Row {
        const char* behaviour;
        const char* options;
        double delay_ms;
        std::size_t answers;  // at the peer's hop; 0: at least one
    };
    const Row rows[] = {
        {"partial-ack", "-T --mtu -q 10 -N 16", 300, 10},
        {"partial-ack", "-T --mtu --ping=3 -q 20 -N 16", 300, 20},
        {"challenge-ack", "-T -q 3 -N 16", 110, 0},
        {"challenge-ack", "-T --ping=3 -q 3 -N 16", 110, 0},
    };
    const std::map<std::string, std::string> ports = {{"partial-ack", "8090"}, {"challenge-ack", "8091"}};
    for (const auto& [behaviour, port] : ports) {
        bed->start_peer("h2", behaviour,
                        {NetnsBed::peer_program(), "tcp-craft", port, behaviour, v("PHANTOM_V4"), v("PHANTOM_V6")});
    }
    for (const auto& row : rows) {
        const std::string& port = ports.at(row.behaviour);
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.behaviour) + ", " + row.options + " IPv" + f);
            const std::string phantom = v("PHANTOM_V" + f);
            auto r = trace(std::string(row.options) + " -" + f + " -n -w 3 -p " + port, phantom);
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            const bool ping = std::string(row.options).find("--ping") != std::string::npos;
            EXPECT_EQ(o.hops.size(), ping ? 1u : 3u) << r.out;
            if (o.hops.empty()) {
                continue;
            }
            const std::size_t last = o.hops.size() - 1;
            EXPECT_EQ(o.responders(last), std::vector<std::string>{phantom}) << r.out;
            if (row.answers > 0) {
                EXPECT_EQ(o.answered(last), row.answers) << r.out;
            } else {
                EXPECT_GT(o.answered(last), 0u) << r.out;
            }
            for (std::size_t at = 1; at < o.hops[last].size(); ++at) {
                if (o.hops[last][at] == "ms") {
                    EXPECT_GE(std::stod(o.hops[last][at - 1]), row.delay_ms) << r.out;
                }
            }
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        }
    }
}

TEST_F(ToolInBed, InSessionProbesTheDestinationReceivedAreAnsweredWhereItHoldsItsAcksBack) {
    // h2 with the kernel's default SACK compression (the bed turns it off): the duplicate ACKs
    // of probes that arrive close together are held back for a moment, and the one for the
    // last probe of a burst may never leave on its own. Every probe reached h2 all the same,
    // and is answered. A burst may or may not end that way: a few runs of each.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_comp_sack_nr=44"}).status, 0);
    struct Row {
        const char* options;
        std::size_t probes;
    };
    // With a factor on the wait of the destination's hop (-w max,here, as the traceroute
    // program passes its own), its probes wait only a few of its round trips once its first
    // answer came: what it holds back must be asked for as soon as the probes have left.
    const Row rows[] = {{"-q 20 -w 2", 20},
                        {"-q 30 -w 2", 30},
                        {"--ping=64 -q 20 -N 20 -w 2", 20},
                        {"-q 20 -w 5,3", 20},
                        {"--ping=64 -q 20 -N 20 -w 5,10", 20}};
    constexpr int runs = 3;
    for (const auto& row : rows) {
        for (const std::string f : {"4", "6"}) {
            for (int run = 0; run < runs; ++run) {
                SCOPED_TRACE(std::string(row.options) + " IPv" + f + ", run " + std::to_string(run));
                const std::string h2 = v("H2_V" + f);
                auto r = trace(std::string("--tcpdata -n -p 80 ") + row.options + " -" + f, h2);
                expect_every_probe_answered_at_the_destination(r, row.probes, h2);
            }
        }
    }
}

TEST_F(ToolInBed, EveryProbeOfABurstTheDestinationReceivedIsAnswered) {
    // h2 with the kernel's default SACK compression. An ACK names only the latest few probes the
    // destination holds out of order (three blocks fit beside time stamps, two after a D-SACK
    // block), and its list keeps four: a probe pushed out of it before an ACK named it is never
    // named. Linux names every probe of a burst as long as it acknowledges them as they come;
    // but what arrives while the server is in a call on the connection (accepting it, writing
    // to it) waits in the socket's backlog, and once the call ends is acknowledged in one ACK
    // (net.ipv4.tcp_backlog_ack_defer); only a segment before its window is answered at once
    // from there. A server that greets from memory that takes 20 ms to page in keeps its
    // connection in such a call for two seconds after the accept; the servers that greet at once
    // and that stay silent are in one only now and then. Every probe of the destination's hop
    // arrived, and is answered.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_comp_sack_nr=44"}).status, 0);
    const bool slow = userfaultfd_available();
    if (slow) {
        bed->start_peer("h2", "slow-greeting", {NetnsBed::peer_program(), "tcp-slow-greet", "8004", "20", "100"});
    }
    bed->start_peer("h2", "greeting", {NetnsBed::peer_program(), "tcp-greet", "8001", "0", "64"});
    struct Row {
        const char* port;
        const char* options;
        std::size_t probes;
    };
    const Row rows[] = {{"8004", "-q 20 -6", 20}, {"8004", "-q 30 -4", 30}, {"8004", "-q 30 -6", 30},
                        {"8001", "-q 20 -6", 20}, {"80", "-q 30 -4", 30},   {"80", "-q 30 -6", 30}};
    for (const auto& row : rows) {
        if (!slow && std::string(row.port) == "8004") {
            continue;
        }
        SCOPED_TRACE(std::string("port ") + row.port + " " + row.options);
        const std::string h2 = in_family(row.options, "H2");
        auto r = trace(std::string("--tcpdata -n -w 2 -p ") + row.port + " " + row.options, h2);
        expect_every_probe_answered_at_the_destination(r, row.probes, h2);
    }
    HV_REQUIRE(slow, "the busy server's rows need userfaultfd, which this host refuses");
}

TEST_F(ToolInBed, InSessionRunsReachADestinationThatReportsNoDuplicates) {
    // h2 with D-SACK off (RFC 2883 is optional) and its default SACK compression: a duplicate of
    // what it acknowledged, while it holds no probe, is answered by a plain ACK with no SACK
    // option. Such an ACK names no probe, and no SACK fault: the peer is healthy. Here every
    // probe of the first burst (-q 20) or every probe (--ping=2) ends at a router.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_dsack=0"}).status, 0);
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_comp_sack_nr=44"}).status, 0);
    struct Row {
        const char* options;
        bool reached;
    };
    const Row rows[] = {{"-q 20", true}, {"-q 3 -N 16", true}, {"--ping=2 -q 3 -N 3", false}};
    for (const auto& row : rows) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.options) + " IPv" + f);
            auto r = trace(std::string("--tcpdata -n -w 1 -p 80 ") + row.options + " -" + f, v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            ASSERT_FALSE(o.hops.empty()) << r.out;
            EXPECT_EQ(o.count(o.hops.size() - 1, "*"), 0u) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], row.reached ? "true" : "false") << r.out;
        }
    }
}

TEST_F(ToolInBed, InSessionProbesLostOnTheWayLeaveNoDataAckWhateverElseTheDestinationAcknowledges) {
    // r1 drops what arrives marked CE: the probes of --ecn=3, never the segments the run sends
    // without a codepoint to have the destination report what it holds. Their duplicate ACKs
    // show no probe: no data ACK came to judge the congestion feedback by.
    bed->exec("h1", {"sysctl", "-qw", "net.ipv4.tcp_ecn=1"});
    ASSERT_EQ(bed->nft("r1", {"add table inet ce", "add chain inet ce pass { type filter hook forward priority -150; }",
                              "add rule inet ce pass ip ecn ce drop", "add rule inet ce pass ip6 ecn ce drop"}),
              "");
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        auto r = trace("--tcpdata -" + f + " -n -q 2 -w 1 -m 3 --ecn=3", v("H2_V" + f));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_EQ(o.count(2, "*"), 2u) << r.out;
        EXPECT_EQ(o.summary["ECN:"],
                  "mechanism is supported by the destination but no data ACK was received to determine if it is "
                  "completely supported")
            << r.out;
    }
}

TEST_F(ToolInBed, InSessionProbesCheckCongestionFeedback) {
    // h1 asks for ECN on its own connections: probe bytes marked CE must come back as ECE.
    bed->exec("h1", {"sysctl", "-qw", "net.ipv4.tcp_ecn=1"});
    auto r = trace("--tcpdata -4 -n -q 2 -w 2 --ecn=3", v("H2_V4"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out).summary["ECN:"],
              "mechanism is supported by the destination and the congestion is properly acknowledged");
    auto ping = trace("--tcpdata -4 --ping=64 -q 3 -n -w 2 --ecn=3", v("H2_V4"));
    EXPECT_EQ(parse(ping.out).summary["ECN:"],
              "mechanism is supported by the destination and the congestion is properly acknowledged");
}

TEST_F(ToolInBed, InSessionFailuresEndTheRunWithTheirTexts) {
    auto closed = trace("--tcpdata -4 -n -w 2 -p " + v("TCP_CLOSED"), v("H2_V4"));
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("Cannot complete initial TCP handshake"), std::string::npos) << closed.err;
    bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_sack=0"});
    auto no_sack = trace("--tcpdata -4 --ping=128 -q 2 -n -w 2", v("H2_V4"));
    EXPECT_EQ(no_sack.status, 1);
    EXPECT_NE(no_sack.err.find("TCP SACK not permitted from destination"), std::string::npos) << no_sack.err;
}

TEST_F(ToolInBed, AccEcnVerdictsFollowTheCodepointTheSynArrivedWith) {
    // A peer of our own that speaks AccECN (the bed's kernel does not); r1 rewrites the
    // ECN field of what it forwards.
    bed->start_peer("h2", "accecn",
                    {NetnsBed::peer_program(), "tcp-craft", "80", "accecn", v("PHANTOM_V4"), v("PHANTOM_V6")});
    bed->exec("r1", {"nft", "add", "table", "inet", "rewrite"});
    bed->exec("r1", {"nft", "add chain inet rewrite forward { type filter hook forward priority -150; }"});
    // Our SYNs leave with ECT(0); the peer's SYN-ACK reflects the codepoint they arrived
    // with (<TCP-flags:n>: SYN 2, ACK 16, ECE 64, CWR 128, AE 256).
    struct Row {
        const char* rewrite;  // what r1 sets
        const char* flags;    // the peer's SYN-ACK
        const char* verdict;
    };
    const Row table[] = {
        {nullptr, "<TCP-flags:274>", "destination supports AccECN"},                           // ECT(0): AE
        {"not-ect", "<TCP-flags:146>", "destination supports AccECN and bleaching happened"},  // CWR
        {"ce", "<TCP-flags:402>", "destination supports AccECN and congestion was experienced"},  // AE, CWR
        {"ect1", "<TCP-flags:210>", "destination supports AccECN"},  // CWR, ECE: the other ECT, no alteration
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.rewrite ? row.rewrite : "unchanged");
        bed->exec("r1", {"nft", "flush", "chain", "inet", "rewrite", "forward"});
        if (row.rewrite) {
            for (const char* family : {"ip", "ip6"}) {
                ASSERT_EQ(bed->exec("r1", {"nft", "add", "rule", "inet", "rewrite", "forward", family, "ecn", "set",
                                           row.rewrite})
                              .status,
                          0);
            }
        }
        for (const char* f : {"4", "6"}) {
            auto r = trace(std::string("-T -") + f + " -n -q 1 -w 2 --ecn=2 --acc-ecn", v(std::string("PHANTOM_V") + f));
            Output o = parse(r.out);
            EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out << r.err;
            EXPECT_EQ(o.summary["DestinationReached:"], "true");
            ASSERT_FALSE(o.hops.empty()) << r.out;
            EXPECT_TRUE(o.has(o.hops.size() - 1, row.flags)) << r.out;
        }
    }
}

TEST_F(ToolInBed, AnEcnSetupSynLostOnTheWayIsSentAgain) {
    // r1 drops the first SYN of each run that asks for ECN (CWR and ECE set): one lost
    // packet, as any path may lose one. The setup SYN of a plain TCP trace with --ecn and of
    // an in-session trace is then the only thing the verdict can come from (the probes of
    // the one ask for no ECN, those of the other are no SYNs): without it the plain trace
    // reads the answer to a probe that never asked for ECN, the in-session trace has none.
    // h2's kernel answers with classic ECN. (A SYN that h1's own filter refuses does not
    // leave at all and is not sent again: AnEcnSetupSynThisHostRefusesSettlesTheCheckAtOnce.)
    struct Place {
        const char* node;
        const char* hook;
    };
    const Place places[] = {{"r1", "forward"}};
    for (const auto& place : places) {
        ASSERT_EQ(bed->nft(place.node, {"add table inet lose", std::string("add chain inet lose lose { type filter hook ") +
                                                                   place.hook + " priority -150; }"}),
                  "");
    }
    struct Row {
        const char* options;
        const char* verdict;
    };
    const Row table[] = {
        {"-T --ecn=2", "mechanism is supported by the destination"},
        {"--tcpdata --ecn=2", "mechanism is supported by the destination"},
        {"--tcpdata --acc-ecn", "destination supports Classic ECN"},
        {"--tcpdata --acc-ecn --ecn=1", "destination supports Classic ECN"},
    };
    for (const auto& place : places) {
        for (const auto& row : table) {
            for (const std::string f : {"4", "6"}) {
                SCOPED_TRACE(std::string(row.options) + " IPv" + f + ", lost at " + place.node);
                // A new rule each run: its counter starts again, so the run's first such SYN goes.
                for (const auto& other : places) {
                    ASSERT_EQ(bed->nft(other.node, {"flush chain inet lose lose"}), "");
                }
                ASSERT_EQ(bed->nft(place.node, {"add rule inet lose lose tcp flags & (syn | ack | cwr | ecn) == "
                                                "syn | cwr | ecn numgen inc mod 2 == 0 drop"}),
                          "");
                auto r = trace(std::string(row.options) + " -" + f + " -n -q 1 -w 2", v("H2_V" + f));
                Output o = parse(r.out);
                EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out << r.err;
                EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out << r.err;
            }
        }
    }
}

TEST_F(ToolInBed, SackProblemsOfTheDestinationEndInSessionRuns) {
    struct Row {
        const char* behaviour;
        const char* port;
        const char* text;
        int runs;
    };
    const Row table[] = {
        {"missing-sack", "81", "Missing SACK options", 1},
        {"malformed-sack", "82", "Malformed SACK option", 1},
        {"overlap-sack", "83", "Unexpected overlap of SACK intervals", 1},
        // Its data right behind each duplicate ACK: the ACK is judged against what came before
        // it, not against what the connection took in by the time it is read (which it passes
        // now and then only: a few runs).
        {"missing-sack-then-data", "84", "Missing SACK options", 3},
    };
    for (const auto& row : table) {
        bed->start_peer("h2", row.behaviour,
                        {NetnsBed::peer_program(), "tcp-craft", row.port, row.behaviour, v("PHANTOM_V4"), v("PHANTOM_V6")});
    }
    for (const auto& row : table) {
        // Full-size probes too: a block that reaches beyond its probe is still an overlap.
        for (const char* mode : {"--tcpdata -4 -n -q 2 -w 2", "--tcpdata -6 --ping=128 -q 3 -n -w 2",
                                 "--tcpdata -6 -n -q 2 -w 2 --mtu"}) {
            for (int run = 0; run < row.runs; ++run) {
                SCOPED_TRACE(std::string(row.behaviour) + " " + mode + ", run " + std::to_string(run));
                bool v6 = std::string(mode).find("-6") != std::string::npos;
                auto r = trace(std::string(mode) + " -p " + row.port, v(v6 ? "PHANTOM_V6" : "PHANTOM_V4"));
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find(row.text), std::string::npos) << r.out << r.err;
            }
        }
    }
}

TEST_F(ToolInBed, ADestinationsFinDecidesNoSackVerdict) {
    // A destination that closes its side as soon as it accepts sends a FIN that acknowledges
    // the hole alone and carries no SACK block where it left before the probes arrived: no
    // duplicate ACK of a probe, whatever its blocks. The hand-made peer sends it right before
    // it answers the first probe, every time; h2's own kernel (a listener that shuts its
    // writing down, then reads) now and then, so it is asked a dozen times a family.
    bed->start_peer("h2", "half-close",
                    {NetnsBed::peer_program(), "tcp-craft", "81", "half-close", v("PHANTOM_V4"), v("PHANTOM_V6")});
    bed->start_peer("h2", "half-close-kernel", {NetnsBed::peer_program(), "tcp-half-close", "82"});
    struct Row {
        const char* host;
        const char* port;
        int runs;
    };
    const Row table[] = {{"PHANTOM", "81", 2}, {"H2", "82", 12}};
    for (const Row& row : table) {
        for (const std::string f : {"4", "6"}) {
            for (const char* mode : {"--tcpdata -n -q 2 -w 3", "--tcpdata --ping=128 -q 2 -n -w 3 -N 1"}) {
                for (int run = 0; run < row.runs; ++run) {
                    SCOPED_TRACE(std::string(row.host) + " port " + row.port + " " + mode + " -" + f + ", run " +
                                 std::to_string(run));
                    auto r = trace(std::string(mode) + " -" + f + " -p " + row.port, v(std::string(row.host) + "_V" + f));
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_EQ(parse(r.out).summary["DestinationReached:"], "true") << r.out << r.err;
                }
            }
        }
    }
}

TEST_F(ToolInBed, AWindowUpdateOfTheDestinationGivesNoSackVerdict) {
    // A peer of our own that permits SACK and reports every segment it holds, but offers a
    // larger window than its SYN-ACK's once in a bare ACK of the hole without SACK (a server that
    // enlarges its receive buffer on accept): it holds nothing yet, and the ACK is no duplicate
    // (RFC 5681: it offers another window). On port 8010 it leaves right before the ACK of the
    // first segment the run places (it left before that segment arrived), on 8011 as soon as the
    // handshake is over. Every probe is answered.
    bed->start_peer("h2", "window-update",
                    {NetnsBed::peer_program(), "tcp-craft", "8010", "window-update", v("PHANTOM_V4"), v("PHANTOM_V6")});
    struct Row {
        const char* options;
        std::size_t probes;
    };
    const Row rows[] = {{"-q 3", 3}, {"-q 20", 20}, {"--ping=64 -q 5", 5}};
    for (const char* port : {"8010", "8011"}) {
        for (const auto& row : rows) {
            for (const std::string f : {"4", "6"}) {
                SCOPED_TRACE(std::string("port ") + port + " " + row.options + " IPv" + f);
                const std::string phantom = v("PHANTOM_V" + f);
                auto r = trace(std::string("--tcpdata -n -w 2 -p ") + port + " " + row.options + " -" + f, phantom);
                EXPECT_EQ(r.err, "");
                expect_every_probe_answered_at_the_destination(r, row.probes, phantom);
            }
        }
    }
}

// The routers' ICMP rate limits as the kernel sets them (the bed lifts them): a router answers a
// burst of expired probes, then one a second, so that an in-session trace waits on its early hops
// while its session is open.
void keep_default_icmp_limits(const NetnsBed& bed) {
    for (const char* node : {"r1", "r2"}) {
        ASSERT_EQ(bed.exec(node, {"sysctl", "-qw", "net.ipv4.icmp_ratelimit=1000", "net.ipv6.icmp.ratelimit=1000",
                                  "net.ipv4.icmp_msgs_per_sec=1000", "net.ipv4.icmp_msgs_burst=50"})
                      .status,
                  0);
    }
}

TEST_F(ToolInBed, AnInSessionDestinationThatTalksFirstKeepsItsSackVerdict) {
    // A server that greets on accept (a banner, a handshake of its own) sends data while it holds
    // no probe: its segments carry no SACK block, having nothing to report, and say nothing of
    // how it reports probes. Where a router strips the SACK blocks of its duplicate ACKs, the
    // run still ends with the fault.
    keep_default_icmp_limits(*bed);
    bed->start_peer("h2", "greet-at-once", {NetnsBed::peer_program(), "tcp-greet", "8001", "0", "64"});
    bed->start_peer("h2", "greet-later", {NetnsBed::peer_program(), "tcp-greet", "8002", "200", "64"});
    struct Row {
        const char* port;
        bool strip_sack;
    };
    const Row rows[] = {{"8001", false}, {"8002", false}, {"8001", true}};
    for (const auto& row : rows) {
        if (row.strip_sack) {
            ASSERT_EQ(bed->nft("r2", {"add table inet strip", "add chain inet strip pass { type filter hook forward priority 0; }",
                                      "add rule inet strip pass tcp sport " + std::string(row.port) +
                                          " reset tcp option sack"}),
                      "");
        }
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string("port ") + row.port + (row.strip_sack ? ", SACK stripped" : "") + ", IPv" + f);
            auto r = trace(std::string("--tcpdata -n -q 20 -w 2 -p ") + row.port + " -" + f, v("H2_V" + f));
            if (row.strip_sack) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE(r.err.find("Missing SACK options"), std::string::npos) << r.out << r.err;
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            ASSERT_FALSE(o.hops.empty()) << r.out;
            EXPECT_EQ(o.responders(o.hops.size() - 1), std::vector<std::string>{v("H2_V" + f)}) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        }
    }
}

TEST_F(ToolInBed, ADestinationBusyInACallBehindARouterThatStripsSackKeepsItsSackVerdict) {
    // A server that greets from memory slow to page in stays in a call on the connection while
    // the probes arrive: Linux takes them in from the socket's backlog once the call lets it, and
    // acknowledges such a batch in one ACK, which the ACK of a byte sent to ask for reports
    // (acknowledged at once) takes the place of. r2 strips the SACK blocks of h2's segments:
    // every ACK of h2 lacks them, also those that answer a probe, and the run must still end
    // with the fault, never show the destination's probes lost and the destination not reached.
    HV_REQUIRE(userfaultfd_available(), "needs userfaultfd, which this host refuses");
    bed->start_peer("h2", "slow-greeting", {NetnsBed::peer_program(), "tcp-slow-greet", "8004", "20", "100"});
    expect_sack_fault_behind_a_stripping_router("8004", "--tcpdata", {"-q 1 -w 5 -m 3", "-q 3 -w 2"});
}

TEST_F(ToolInBed, ARouterThatStripsSackKeepsItsVerdictWhereTheDestinationsWindowMovesWithEachSegment) {
    // A Linux destination that may shrink its window (tcp_shrink_window) and scales it by 2^7
    // (its largest receive buffer 6 MB, the kernel's default for years) offers a window smaller
    // by what the anchor byte takes of its memory in the ACK of that byte; and while it takes
    // SACK, each full-size segment it holds out of order grows the window it offers. Behind a
    // router that strips the SACK blocks of its segments, every ACK it sends a run of full-size
    // probes offers another window than the one before it. The fault is the path's all the
    // same: the run must end "Missing SACK options", never show the destination's probes lost
    // and the destination not reached.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_rmem=4096 131072 6291456", "net.ipv4.tcp_shrink_window=1"})
                  .status,
              0);
    bed->start_peer("h2", "shrinking", {NetnsBed::peer_program(), "tcp-listen", "8005"});
    expect_sack_fault_behind_a_stripping_router("8005", "--tcpdata --mtu", {"-q 1 -w 2", "--ping=3 -q 5 -w 2"});
}

TEST_F(ToolInBed, ARouterThatStripsSackKeepsItsVerdictWhereTheAnchorsAckWasLostAndTheWindowGrows) {
    // A Linux destination whose listener took a 1 MB receive buffer (tcp_rmem's default when it
    // listened) and takes SACK grows the window it offers with each full-size segment it holds
    // out of order. Behind a router that strips the SACK blocks of its segments, and where r1
    // loses its first bare ACK (that of the anchor byte), every ACK it sends for a probe offers
    // another window than the one before it. The fault is the path's all the same: the run must
    // end "Missing SACK options", never show the destination's probes lost and the destination
    // not reached.
    ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_rmem=4096 1048576 33554432"}).status, 0);
    bed->start_peer("h2", "large-buffer", {NetnsBed::peer_program(), "tcp-listen", "8006"});
    expect_sack_fault_behind_a_stripping_router("8006", "--tcpdata --mtu", {"-q 1 -w 2", "--ping=3 -q 5 -w 2"}, [&] {
        // A new table each run: its rule's counter starts again, so it drops the run's first.
        ASSERT_EQ(bed->nft("r1", {"add table inet lose", "delete table inet lose", "add table inet lose",
                                  "add chain inet lose pass { type filter hook forward priority -150; }",
                                  "add rule inet lose pass tcp sport 8006 tcp flags & (syn | ack | fin | rst) == ack "
                                  "numgen inc mod 1000000 == 0 counter drop"}),
                  "");
    }, [&] {
        // The run met the loss it is about.
        const RunResult rules = bed->exec("r1", {"nft", "list", "chain", "inet", "lose", "pass"});
        EXPECT_NE(rules.out.find("counter packets 1 "), std::string::npos) << rules.out;
    });
}

TEST_F(ToolInBed, InSessionProbesReachADestinationThatSendsMoreThanAWindow) {
    // A server that sends megabytes on accept: the connection's acknowledgement moves on, and a
    // probe that still acknowledged the SYN-ACK alone would be more than a window old, which the
    // destination takes for an attack and drops. Each probe acknowledges what the connection
    // has received when it leaves: where the connection's count cannot be read (TCP_INFO
    // refused), what the run's own receiver read of the destination's data.
    // The connection never reads, and soon offers no window: the probes, which the destination
    // takes as the connection's, must offer no more than it does, else the destination sends
    // what the connection drops as beyond its window, and its retransmission timer fires.
    bed->start_peer("h2", "bulk-greeting", {NetnsBed::peer_program(), "tcp-greet", "8003", "0", std::to_string(8 << 20)});
    for (const std::string refused : {"", "getsockopt=6,11=EPERM"}) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE("IPv" + f + (refused.empty() ? "" : ", " + refused));
            const std::string options = "--tcpdata --ping=3 -q 10 -z 0.2 -n -w 2 -p 8003 -" + f;
            const long timeouts = tcp_ext_counter("h2", "TCPTimeouts");
            const long beyond_window = tcp_ext_counter("h1", "BeyondWindow");
            ASSERT_GE(timeouts, 0);
            ASSERT_GE(beyond_window, 0);
            auto r = refused.empty() ? trace(options, v("H2_V" + f)) : trace_refused(refused, options, v("H2_V" + f));
            EXPECT_EQ(tcp_ext_counter("h1", "BeyondWindow"), beyond_window);
            EXPECT_EQ(tcp_ext_counter("h2", "TCPTimeouts"), timeouts);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            ASSERT_EQ(o.hops.size(), 1u) << r.out;
            EXPECT_EQ(o.answered(0), 10u) << r.out;
            EXPECT_EQ(o.count(0, "*"), 0u) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        }
    }
}

TEST_F(ToolInBed, AnInSessionRunWhoseFirstSynAndAnchorAckWereLostWaitsRoundTripsNotTheHandshake) {
    // r1 drops the run's first SYN, which the kernel sends again a second later, and the first
    // bare ACK of the destination: that of the byte the run places before its first probe, which
    // it waits for a few round trips. The second SYN's round trip is a fraction of a millisecond:
    // the probes leave soon after the handshake, not some multiple of the lost second later.
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        // A new table each run: its rules' counters start again, so each drops the run's first.
        ASSERT_EQ(bed->nft("r1", {"add table inet lose", "delete table inet lose", "add table inet lose",
                                  "add chain inet lose pass { type filter hook forward priority -150; }",
                                  "add rule inet lose pass tcp dport 80 tcp flags & (syn | ack) == syn "
                                  "numgen inc mod 1000000 == 0 counter drop",
                                  "add rule inet lose pass tcp sport 80 tcp flags & (syn | ack | fin | rst) == ack "
                                  "numgen inc mod 1000000 == 0 counter drop"}),
                  "");
        const std::string h2 = v("H2_V" + f);
        auto r = trace("--tcpdata -n -q 3 -w 5 -" + f, h2);
        expect_every_probe_answered_at_the_destination(r, 3, h2);
        // Both were dropped: the run met the losses it is about.
        const RunResult rules = bed->exec("r1", {"nft", "list", "chain", "inet", "lose", "pass"});
        std::size_t dropped = 0;
        for (std::size_t at = rules.out.find("counter packets 1 "); at != std::string::npos;
             at = rules.out.find("counter packets 1 ", at + 1)) {
            ++dropped;
        }
        EXPECT_EQ(dropped, 2u) << rules.out;
        const Output o = parse(r.out);
        ASSERT_TRUE(o.summary.count("Duration:")) << r.out;
        // The lost SYN's second, and a loose bound that a loaded machine keeps (waiting three
        // handshakes, it took above 4 s).
        EXPECT_GT(std::stod(o.summary.at("Duration:")), 900.0) << r.out;
        EXPECT_LT(std::stod(o.summary.at("Duration:")), 2500.0) << r.out;
    }
}

TEST_F(ToolInBed, AnInSessionRunToASmallWindowWhoseAnchorAckWasLostStillProbes) {
    // A listener of 4 KB receive buffer offers a window of about one 1500-byte probe, and r1
    // drops the first bare ACK of it: that of the byte the run places before its probes. The
    // routers' probes never reach the destination, and the run goes on without that ACK: r1
    // answers every probe of its hop, and the run ends well within its time limit.
    bed->start_peer("h2", "buffer-4096", {NetnsBed::peer_program(), "tcp-listen", "8304", "--rcvbuf", "4096"});
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        ASSERT_EQ(bed->nft("r1", {"add table inet lose", "delete table inet lose", "add table inet lose",
                                  "add chain inet lose pass { type filter hook forward priority -150; }",
                                  "add rule inet lose pass tcp sport 8304 tcp flags & (syn | ack | fin | rst) == ack "
                                  "numgen inc mod 1000000 == 0 counter drop"}),
                  "");
        auto r = trace("--tcpdata --mtu -n -q 3 -w 2 -Q 20 -p 8304 -" + f, v("H2_V" + f));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.summary["Timedout:"], "false") << r.out;
        EXPECT_GE(o.hops.size(), 1u) << r.out;
        if (o.hops.empty()) {
            continue;
        }
        EXPECT_EQ(o.answered(0), 3u) << r.out;
        EXPECT_EQ(o.responders(0), std::vector<std::string>{v("R1_V" + f)}) << r.out;
    }
}

TEST_F(ToolInBed, InSessionProbesStayWithinWhatTheDestinationCanHold) {
    // A destination drops a segment that lies beyond the window it offers, and Linux charges
    // each segment it holds out of order at the whole buffer it arrived in, holding them all to
    // the end of the run: a listener whose receive buffer is small holds a few only, one-byte
    // probes or full-size ones alike. Every probe that reaches the destination must lie inside
    // its window and find room in its memory, however many came before it: each is answered,
    // and the destination shows at its own hop. Full-size probes of path-MTU discovery on a
    // namespace's loopback (MTU 65536) and over links of MTU 65520 are about as large as the
    // window of a default listener; at MTU 1500 to listeners of 4 KB and 2 KB of receive buffer
    // two or three of them fill it; one-byte probes to listeners of 1 KB to 64 KB fill their
    // memory; a ping of 150 full-size probes, or a hop of 30 at MTU 9000, hold more than a
    // default listener's window. Where r1 or r2 tells of a smaller MTU beyond it, the probes sent
    // again smaller must find room too, and show at their own hop. A destination that holds
    // back its duplicate ACKs (Linux's default) answers the same.
    struct Row {
        const char* what;
        int mtu;              // of every link of the path; 0: as the bed has it
        const char* node;     // where the run starts
        const char* host;     // "H2" for h2's address in the row's family
        const char* port;
        const char* options;
        std::size_t hops;     // the destination's hop
        std::size_t answers;  // at least this many at the destination's hop
        int far_mtu = 0;      // of the links from `far_from` on (2: beyond r1, 4: r2 to h2), where not `mtu`
        std::size_t far_from = 2;
        bool compressed = false;  // h2 with the kernel's default SACK compression, from this row on
    };
    const Row rows[] = {
        {"loopback, full size", 0, "h2", "127.0.0.1", "80", "--tcpdata --mtu -q 3 -4", 1, 3},
        {"loopback, full size", 0, "h2", "::1", "80", "--tcpdata --mtu -q 3 -6", 1, 3},
        {"one byte, 1 KB buffer", 0, "h1", "H2", "8101", "--tcpdata -q 3 -4", 3, 3},
        {"one byte, 1 KB buffer", 0, "h1", "H2", "8101", "--tcpdata -q 3 -6", 3, 3},
        {"one byte, 4 KB buffer", 0, "h1", "H2", "8104", "--tcpdata -q 10 -4", 3, 10},
        {"one byte, 4 KB buffer", 0, "h1", "H2", "8104", "--tcpdata -q 10 -6", 3, 10},
        {"one byte, 8 KB buffer, ping", 0, "h1", "H2", "8108", "--tcpdata --ping=3 -q 20 -4", 1, 20},
        {"one byte, 8 KB buffer, ping", 0, "h1", "H2", "8108", "--tcpdata --ping=3 -q 20 -6", 1, 20},
        {"one byte, 64 KB buffer, long ping", 0, "h1", "H2", "8164", "--tcpdata --ping=3 -q 600 -z 0.002 -4", 1, 600},
        {"one byte, 64 KB buffer, long ping", 0, "h1", "H2", "8164", "--tcpdata --ping=3 -q 600 -z 0.002 -6", 1, 600},
        {"MTU 65520, full size", 65520, "h1", "H2", "80", "--tcpdata --mtu -q 3 -4", 3, 3},
        {"MTU 65520, full size", 65520, "h1", "H2", "80", "--tcpdata --mtu -q 3 -6", 3, 3},
        {"MTU 9000 then 1500, full size", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 3 -4", 3, 3, 1500},
        {"MTU 9000 then 1500, full size", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 3 -6", 3, 3, 1500},
        {"MTU 9000 then 1500 at the last link", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 3 -4", 3, 3, 1500, 4},
        {"MTU 9000 then 1500 at the last link", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 3 -6", 3, 3, 1500, 4},
        {"MTU 9000, full size", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 30 -N 16 -4", 3, 30},
        {"MTU 9000, full size", 9000, "h1", "H2", "80", "--tcpdata --mtu -q 30 -N 16 -6", 3, 30},
        {"MTU 9000, full-size ping", 9000, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -4", 1, 150},
        {"MTU 9000, full-size ping", 9000, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -6", 1, 150},
        {"MTU 1500, full-size ping", 1500, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -4", 1, 150},
        {"MTU 1500, full-size ping", 1500, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -6", 1, 150},
        {"MTU 1500, full size, 4 KB buffer", 1500, "h1", "H2", "8104", "--tcpdata --mtu -q 3 -4", 3, 3},
        {"MTU 1500, full size, 4 KB buffer", 1500, "h1", "H2", "8104", "--tcpdata --mtu -q 3 -6", 3, 3},
        {"MTU 1500, full size, 2 KB buffer", 1500, "h1", "H2", "8102", "--tcpdata --mtu -q 3 -4", 3, 1},
        {"MTU 1500, full size, 2 KB buffer", 1500, "h1", "H2", "8102", "--tcpdata --mtu -q 3 -6", 3, 1},
        {"compressed SACK, 64 KB buffer", 0, "h1", "H2", "8164", "--tcpdata --ping=3 -q 600 -z 0.002 -4", 1, 600, 0, 2, true},
        {"compressed SACK, 64 KB buffer", 0, "h1", "H2", "8164", "--tcpdata --ping=3 -q 600 -z 0.002 -6", 1, 600, 0, 2, true},
        {"compressed SACK, full-size ping", 9000, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -4", 1, 150, 0, 2, true},
        {"compressed SACK, full-size ping", 9000, "h1", "H2", "80", "--tcpdata --mtu --ping=3 -q 150 -z 0.01 -6", 1, 150, 0, 2, true},
    };
    for (const auto& [port, bytes] :
         {std::pair{"8101", "1024"}, {"8102", "2048"}, {"8104", "4096"}, {"8108", "8192"}, {"8164", "65536"}}) {
        bed->start_peer("h2", std::string("buffer-") + bytes,
                        {NetnsBed::peer_program(), "tcp-listen", port, "--rcvbuf", bytes});
    }
    // h1's link to r1 first, then the links beyond r1.
    const std::pair<const char*, const char*> links[] = {{"h1", "eth0"}, {"r1", "eth0"}, {"r1", "eth1"},
                                                         {"r2", "eth0"}, {"r2", "eth1"}, {"h2", "eth0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + row.options);
        if (row.compressed) {
            ASSERT_EQ(bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_comp_sack_nr=44"}).status, 0);
        }
        if (row.mtu > 0) {
            for (std::size_t at = 0; at < std::size(links); ++at) {
                const auto& [node, device] = links[at];
                const int mtu = at >= row.far_from && row.far_mtu > 0 ? row.far_mtu : row.mtu;
                ASSERT_EQ(bed->exec(node, {"ip", "link", "set", "dev", device, "mtu", std::to_string(mtu)}).status, 0)
                    << node << " " << device;
            }
        }
        const std::string host = std::string(row.host) == "H2" ? in_family(row.options, "H2") : row.host;
        std::vector<std::string> argv = {tool, "-n", "-w", "2", "-p", row.port};
        for (auto& w : split(row.options, host)) {
            argv.push_back(w);
        }
        const RunResult r = bed->run(row.node, argv);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.hops.size(), row.hops) << r.out;
        if (o.hops.size() != row.hops) {
            continue;
        }
        EXPECT_GE(o.answered(row.hops - 1), row.answers) << r.out;
        EXPECT_EQ(o.responders(row.hops - 1), std::vector<std::string>{host}) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
    }
}

TEST_F(ToolInBed, QuicVersionNegotiationAnswersTheProbes) {
    auto r = trace("--quic -6 -n -q 2 -w 2 --ecn=2", v("H2_V6"));
    ASSERT_EQ(r.status, 0) << r.err;
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u);
    EXPECT_EQ(o.answered(2), 2u);
    EXPECT_EQ(o.summary["ECN:"], "destination replied with a not supported protocol version");
}

TEST_F(ToolInBed, HopNamesComeFromTheResolver) {
    auto box = bed->sandbox("h1");
    box->set_hosts("127.0.0.1 localhost\n" + v("R2_V4") + " r2.bed.test\n");
    auto r = box->run({tool, "-I", "-4", "-q", "2", "-w", "2", v("H2_V4")});
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out << r.err;
    EXPECT_EQ(o.hops[1][0], "r2.bed.test");
    EXPECT_EQ(o.hops[1][1], "(" + v("R2_V4") + ")");
    EXPECT_EQ(o.hops[0][0], v("R1_V4"));
}

TEST_F(ToolInBed, HopNamesComeFromTheResolverWhereNoThreadCanBeMade) {
    // The run alone in a group of one task (a container's or a service's task limit): no
    // thread can be made beside it. The run measures, and the names are looked up all the same.
    hvtest::TaskGroup group(1);
    HV_REQUIRE(group.made(), group.why_not());
    auto box = bed->sandbox("h1");
    box->set_hosts("127.0.0.1 localhost\n" + v("R2_V4") + " r2.bed.test\n" + v("R2_V6") + " r2.bed.test\n");
    for (const std::string f : {"4", "6"}) {
        for (const char* mode : {"-I", "-T", ""}) {
            SCOPED_TRACE(std::string(*mode ? mode : "udp") + " IPv" + f);
            std::vector<std::string> argv = {tool, "-" + f, "-q", "2", "-w", "2", v("H2_V" + f)};
            if (*mode) {
                argv.insert(argv.begin() + 1, mode);
            }
            const long refused_before = group.refusals();
            auto r = box->run(group.command(argv));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (r.status != 0) {
                continue;
            }
            EXPECT_GT(group.refusals(), refused_before) << "the run made a thread";
            Output o = parse(r.out);
            ASSERT_EQ(o.hops.size(), 3u) << r.out << r.err;
            EXPECT_EQ(o.hops[0][0], v("R1_V" + f)) << r.out;
            EXPECT_EQ(o.hops[1][0], "r2.bed.test") << r.out;
            EXPECT_EQ(o.hops[1][1], "(" + v("R2_V" + f) + ")") << r.out;
            EXPECT_EQ(o.answered(1), 2u) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        }
    }
}

TEST_F(ToolInBed, WaitFactorsShortenTheWaitForSilentProbes) {
    // r2 answers only every second probe that expires there: with a "here" factor the
    // others are given up after twice the answered round trip, not after 30 seconds. The
    // long maximum keeps the two far apart, whatever the machine's load.
    bed->exec("r2", {"nft", "add", "table", "ip", "lossy"});
    bed->exec("r2", {"nft", "add chain ip lossy output { type filter hook output priority 0; }"});
    ASSERT_EQ(bed->exec("r2", {"nft", "add rule ip lossy output icmp type time-exceeded numgen inc mod 2 == 0 drop"}).status, 0);
    const auto well_below_the_maximum = std::chrono::seconds(20);
    auto r = trace("-I -4 -n -q 4 -w 30,2,0 -N 4", v("H2_V4"));
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    EXPECT_EQ(o.count(1, "*"), 2u) << r.out;
    EXPECT_LT(r.elapsed, well_below_the_maximum);
    // r2 silent: the answers of h2 (the next hop) end the wait with a "near" factor.
    bed->exec("r2", {"nft", "add rule ip lossy output icmp type time-exceeded drop"});
    r = trace("-I -4 -n -q 2 -w 30,0,3 -N 16", v("H2_V4"));
    o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    EXPECT_EQ(o.count(1, "*"), 2u) << r.out;
    EXPECT_EQ(o.answered(2), 2u) << r.out;
    EXPECT_LT(r.elapsed, well_below_the_maximum);
}

TEST_F(ToolInBed, LooseMatchingFindsProbesWhoseQuotedPortWasRewritten) {
    // r1 rewrites the source port of what it forwards and nothing puts it back, so the
    // headers that r2 and h2 quote no longer carry our port.
    bed->exec("r1", {"nft", "add", "table", "ip", "rewrite"});
    bed->exec("r1", {"nft", "add chain ip rewrite forward { type filter hook forward priority -150; }"});
    ASSERT_EQ(bed->exec("r1", {"nft", "add rule ip rewrite forward ip daddr " + v("H2_V4") + " udp sport set 9999"}).status, 0);
    auto strict = parse(trace("-4 -n -q 1 -w 1 -H 2 -N 1", v("H2_V4")).out);
    ASSERT_EQ(strict.hops.size(), 3u);
    EXPECT_EQ(strict.answered(0), 1u);
    EXPECT_EQ(strict.answered(1) + strict.answered(2), 0u);
    auto loose = parse(trace("-4 -n -q 1 -w 1 -H 2 -N 1 --loose-match", v("H2_V4")).out);
    ASSERT_EQ(loose.hops.size(), 3u);
    EXPECT_EQ(loose.responders(1), std::vector<std::string>{v("R2_V4")});
    EXPECT_EQ(loose.responders(2), std::vector<std::string>{v("H2_V4")});
    EXPECT_EQ(loose.summary["DestinationReached:"], "true");
}

TEST_F(ToolInBed, LooseMatchingTakesNoCopyOfAnAnswerAlreadyTaken) {
    // r1 sends every answer it forwards twice: the copy names a probe already settled and
    // must not settle one still waiting (the next hop's).
    ASSERT_TRUE(bed->duplicate_answers());
    for (const char* family : {"4", "6"}) {
        std::string f(family);
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " IPv" + f);
            auto r = trace(std::string(mode.option) + " -" + f + " --loose-match -n -q 3 -w 2", v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            ASSERT_EQ(o.hops.size(), 3u) << r.out;
            const std::string expected[] = {v("R1_V" + f), v("R2_V" + f), v("H2_V" + f)};
            for (std::size_t hop = 0; hop < 3; ++hop) {
                EXPECT_EQ(o.answered(hop), 3u) << r.out;
                EXPECT_EQ(o.responders(hop), std::vector<std::string>{expected[hop]}) << r.out;
            }
            EXPECT_EQ(o.summary["DestinationReached:"], "true");
        }
    }
}

TEST_F(ToolInBed, SilentHopsHopLimitAndOverallTimeoutEndATrace) {
    // Silent hops: two in a row end the trace.
    // (r2 drops them before it looks at their TTL.)
    auto silent = parse(trace("-I -4 -n -q 2 -w 1 -H 2", v("SILENT_V4")).out);
    ASSERT_EQ(silent.hops.size(), 3u);
    EXPECT_EQ(silent.answered(0), 2u);
    EXPECT_EQ(silent.count(1, "*"), 2u);
    EXPECT_EQ(silent.count(2, "*"), 2u);
    EXPECT_EQ(silent.summary["DestinationReached:"], "false");
    EXPECT_EQ(silent.summary["Timedout:"], "false");
    // The hop limit.
    auto limited = parse(trace("-6 -n -q 1 -w 1 -m 3 -H 10", v("SILENT_V6")).out);
    EXPECT_EQ(limited.hops.size(), 3u);
    // The overall time-out cuts the run short, long before the 30 s wait of a probe.
    auto r = trace("-I -4 -n -q 3 -w 30 -H 10 -Q 1", v("SILENT_V4"));
    auto timed = parse(r.out);
    EXPECT_EQ(timed.summary["Timedout:"], "true");
    EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(1)));
}

TEST_F(ToolInBed, PingStopsAtAPacketLossViolation) {
    auto r = trace("-I -4 --ping=128 -q 50 -z 11 --packet-loss-threshold=50 --packet-loss-window-size=4 -w 1 -n -Q 70 "
                   "-N 1",
                   v("SILENT_V4"));
    ASSERT_EQ(r.status, 0) << r.err;
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 1u);
    EXPECT_EQ(o.other, std::vector<std::string>{"Packet loss: Threshold violation detected"});
    EXPECT_GE(o.count(0, "*"), 4u);
    EXPECT_LT(o.count(0, "*"), 50u);
    EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(2)));
}

TEST_F(ToolInBed, ConcurrentRunsKeepTheirRepliesApart) {
    // A ping of h2 while traces to unreachable and prohibited networks draw ICMP errors and
    // echo-like traffic on the same host: the ping sees only h2's answers, the traces only
    // their own, with the same probing method on both sides.
    for (const char* method : {"-I", "-T", ""}) {
        SCOPED_TRACE(method);
        RunResult ping;
        std::thread pinger([&] {
            ping = trace(std::string(method) + " -4 --ping=128 -q 40 -z 11 -w 2 -n -Q 70 -N 1", v("H2_V4"));
        });
        std::vector<RunResult> traces;
        for (int i = 0; i < 4; ++i) {
            traces.push_back(trace(std::string(method) + " -4 -n -q 3 -w 1", v(i % 2 ? "UNREACHABLE_V4" : "H2_V4")));
        }
        pinger.join();
        Output p = parse(ping.out);
        ASSERT_EQ(p.hops.size(), 1u) << ping.out << ping.err;
        EXPECT_EQ(p.answered(0), 40u) << ping.out;
        EXPECT_EQ(p.responders(0), std::vector<std::string>{v("H2_V4")}) << ping.out;
        for (const auto& t : traces) {
            Output o = parse(t.out);
            ASSERT_EQ(o.hops.size(), 3u) << t.out;
            EXPECT_EQ(o.answered(0), 3u) << t.out;
            EXPECT_EQ(o.answered(2), 3u) << t.out;
        }
    }
}

TEST_F(ToolInBed, AnswersFromARewrittenAddressNameItInPingModeOnly) {
    // r1 rewrites the source of h2's echo replies and SYN-ACKs to h2's other address. They
    // carry our identifiers: a ping shows each with that address, without having reached
    // its destination. A trace takes answers from the destination only and finds none.
    ASSERT_TRUE(bed->rewrite_answers());
    for (const std::string f : {"4", "6"}) {
        for (const std::string method : {"-I", "-T"}) {
            SCOPED_TRACE(method + " IPv" + f);
            const std::string h2 = v("H2_V" + f), other = v("FLAKY_V" + f);
            auto r = trace(method + " -" + f + " --ping=128 -q 3 -w 1 -n", h2);
            ASSERT_EQ(r.status, 0) << r.err;
            Output ping = parse(r.out);
            ASSERT_EQ(ping.hops.size(), 1u) << r.out;
            EXPECT_EQ(ping.answered(0), 3u) << r.out;
            EXPECT_EQ(ping.responders(0), std::vector<std::string>{other}) << r.out;
            EXPECT_EQ(ping.summary["DestinationReached:"], "false") << r.out;

            r = trace(method + " -" + f + " -n -q 3 -w 1 -m 3", h2);
            ASSERT_EQ(r.status, 0) << r.err;
            Output path = parse(r.out);
            ASSERT_EQ(path.hops.size(), 3u) << r.out;
            EXPECT_EQ(path.answered(1), 3u) << r.out;
            EXPECT_EQ(path.count(2, "*"), 3u) << r.out;
            EXPECT_EQ(path.summary["DestinationReached:"], "false") << r.out;
        }
    }
}

TEST_F(ToolInBed, FromAnotherAddressAPingTakesOnlyAPlainSynAck) {
    // r1 rewrites the source of SYN-ACKs to h2's other address. A ping takes them when they
    // carry SYN and ACK and no more than the ECN flags its SYNs asked for. The real servers:
    // h2's kernel (with the cookies of the rewrite no ECN, 000 to an AccECN SYN), a classic
    // ECN peer on port 81 (ECE, 001) and an AccECN peer on port 80 reflecting each
    // codepoint the SYN arrived with. r1 forges the others.
    bed->start_peer("h2", "accecn",
                    {NetnsBed::peer_program(), "tcp-craft", "80", "accecn", v("PHANTOM_V4"), v("PHANTOM_V6")});
    bed->start_peer("h2", "classic-ecn",
                    {NetnsBed::peer_program(), "tcp-craft", "81", "missing-sack", v("PHANTOM_V4"), v("PHANTOM_V6")});
    struct Row {
        const char* peer;      // whose answers r1 rewrites
        const char* options;
        const char* set_flags; // what r1 sets instead of the answer's flags (nft's "ecn" is ECE)
        const char* flags;     // the <TCP-flags:n> of a taken answer, nullptr: refused
    };
    const Row rows[] = {
        {"H2", "", nullptr, "18"},
        {"H2", "", "syn | ack | fin", nullptr},
        {"H2", "", "syn | ack | psh", nullptr},
        {"H2", "", "syn | ack | ecn", nullptr},           // ECE, but the SYN asked for no ECN
        {"H2", "--acc-ecn", nullptr, "18"},
        {"PHANTOM", "-p 81", nullptr, "18"},
        {"PHANTOM", "--acc-ecn -p 81", nullptr, "82"},    // classic ECN: ECE
        {"PHANTOM", "--acc-ecn -p 81", "syn | ack | fin | ecn", nullptr},
        // The AccECN peer's reflections of the codepoint the SYN arrived with.
        {"PHANTOM", "--acc-ecn", nullptr, "146"},         // CWR
        {"PHANTOM", "--acc-ecn --ecn=1", nullptr, "210"}, // CWR, ECE
        {"PHANTOM", "--acc-ecn --ecn=2", nullptr, "274"}, // AE
        {"PHANTOM", "--acc-ecn --ecn=3", nullptr, "402"}, // AE, CWR
    };
    for (const auto& row : rows) {
        NetnsBed::Rewrite how;
        how.from = row.peer;
        how.tcp_flags = row.set_flags ? row.set_flags : "";
        ASSERT_TRUE(bed->rewrite_answers(how));
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.peer) + " " + row.options + " " + (row.set_flags ? row.set_flags : "") + " IPv" + f);
            const int before = bed->rewritten(f);
            auto r = trace("-T -" + f + " " + row.options + " --ping=64 -q 3 -N 3 -w 1 -n", v(row.peer + ("_V" + f)));
            ASSERT_EQ(r.status, 0) << r.err;
            Output ping = parse(r.out);
            ASSERT_EQ(ping.hops.size(), 1u) << r.out;
            EXPECT_EQ(bed->rewritten(f) - before, 3) << "every answer went through r1's rewrite";
            if (row.flags) {
                EXPECT_EQ(ping.answered(0), 3u) << r.out;
                EXPECT_EQ(ping.responders(0), std::vector<std::string>{v("FLAKY_V" + f)}) << r.out;
                EXPECT_EQ(ping.count(0, std::string("<TCP-flags:") + row.flags + ">"), 3u) << r.out;
            } else {
                EXPECT_EQ(ping.count(0, "*"), 3u) << r.out;
            }
            EXPECT_EQ(ping.summary["DestinationReached:"], "false") << r.out;
        }
    }
}

TEST_F(ToolInBed, AnEchoReplyWhoseSequenceNumberIsNotTheCookiesIsRefusedFromTheDestination) {
    // r1 sets the sequence number of h2's echo replies to 3: only the reply to probe 3 (the
    // third, whose sequence number that is) still proves itself; the others, sent while it
    // was in flight, carry our identifier and cookie but name it, and are nobody's answer.
    for (const std::string f : {"4", "6"}) {
        const std::string family = f == "4" ? "ip" : "ip6", icmp = f == "4" ? "icmp" : "icmpv6";
        ASSERT_EQ(bed->nft("r1", {"add table " + family + " sequence",
                                  "add chain " + family + " sequence back { type filter hook prerouting priority raw; }",
                                  "add rule " + family + " sequence back " + family + " saddr " + v("H2_V" + f) + " " +
                                      icmp + " type echo-reply " + icmp + " sequence set 3"}),
                  "");
        SCOPED_TRACE("IPv" + f);
        auto r = trace("-I -" + f + " --ping=64 -q 4 -N 3 -w 1 -n", v("H2_V" + f));
        ASSERT_EQ(r.status, 0) << r.err;
        Output ping = parse(r.out);
        ASSERT_EQ(ping.hops.size(), 1u) << r.out;
        const std::vector<std::string> lost_lost = {"*", "*", v("H2_V" + f)};
        ASSERT_GE(ping.hops[0].size(), 3u) << r.out;
        EXPECT_EQ(std::vector<std::string>(ping.hops[0].begin(), ping.hops[0].begin() + 3), lost_lost) << r.out;
        EXPECT_EQ(ping.answered(0), 1u) << r.out;
        EXPECT_EQ(ping.count(0, "*"), 3u) << r.out;
    }
}

TEST_F(ToolInBed, FailuresCarryTheTextsCallersLookFor) {
    // Without CAP_NET_RAW.
    auto box = bed->sandbox("h1");
    auto r = box->run({"setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw", "--", tool, "-I", "-n",
                       v("H2_V4")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("You do not have enough privileges"), std::string::npos) << r.err;
    // An address of the other family.
    r = trace("-I -4 -n", v("H2_V6"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Address family for hostname not supported"), std::string::npos) << r.err;
    // No route at all.
    bed->exec("h1", {"ip", "-6", "route", "del", "default"});
    r = trace("-I -6 -n --ping=128 -q 1", v("H2_V6"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("connect: Network is unreachable"), std::string::npos) << r.err;
}

TEST_F(ToolInBed, InSessionPathMtuDiscoveryTracesWithFullSizeProbes) {
    // Probes that fill the link are segments of up to 1460 bytes: each must stay alone in
    // the destination's SACK blocks, however many arrive at once.
    for (const char* f : {"4", "6"}) {
        SCOPED_TRACE(std::string("IPv") + f);
        const std::string h2 = v(std::string("H2_V") + f);
        auto r = trace(std::string("-e --tcpdata -") + f + " -m 30 -q 3 -w 2,0,0 -H 10 -n -Q 60 -N 16 --mtu", h2);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        Output o = parse(r.out);
        EXPECT_EQ(o.first[7], "1500");
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_TRUE(o.has(1, "F=" + v("SMALL_MTU"))) << r.out;
        EXPECT_EQ(o.answered(2), 3u) << r.out;
        EXPECT_EQ(o.count(2, "<TCP-flags:16>"), 3u) << r.out;
        EXPECT_EQ(o.responders(2), std::vector<std::string>{h2});
        EXPECT_EQ(o.summary["Path MTU:"], v("SMALL_MTU"));
        EXPECT_EQ(o.summary["DestinationReached:"], "true");
    }
}

TEST_F(ToolInBed, RefusalsByAPolicyAreNotWordedAsMissingPrivileges) {
    // The wrappers take "Permission denied" for missing privileges; these runs have them all.
    ASSERT_EQ(bed->exec("h1", {"ip", "route", "add", "prohibit", "10.71.5.0/24"}).status, 0);
    struct Row {
        const char* options;
        std::string host;
        const char* text;
    };
    // r2 answers the SYN to two more addresses of its prohibited IPv4 network with the other
    // codes of a prohibition: communication with the destination network (9) and host (10).
    const std::string net_prohibited = "10.71.8.9", host_prohibited = "10.71.8.10";
    ASSERT_EQ(bed->nft("r2", {"insert rule inet bed forward ip daddr " + net_prohibited + " reject with icmp type net-prohibited",
                              "insert rule inet bed forward ip daddr " + host_prohibited +
                                  " reject with icmp type host-prohibited"}),
              "");
    const std::string handshake = "Cannot complete initial TCP handshake: Communication administratively prohibited";
    const Row table[] = {
        // r2 answers the SYN with ICMP or ICMPv6 "administratively prohibited".
        {"--tcpdata -6 -n -q 2 -w 2", v("PROHIBITED_V6"), handshake.c_str()},
        {"--tcpdata -6 --ping=128 -q 2 -n -w 2 -N 1", v("PROHIBITED_V6"), handshake.c_str()},
        {"--tcpdata -4 -n -q 2 -w 2", v("PROHIBITED_V4"), handshake.c_str()},
        {"--tcpdata -4 --ping=128 -q 2 -n -w 2 -N 1", v("PROHIBITED_V4"), handshake.c_str()},
        {"--tcpdata -4 -n -q 2 -w 2", net_prohibited, handshake.c_str()},
        {"--tcpdata -4 -n -q 2 -w 2", host_prohibited, handshake.c_str()},
        // A host unreachable that prohibits nothing keeps its own words.
        {"--tcpdata -4 -n -q 2 -w 2", v("UNREACHABLE_V4"), "Cannot complete initial TCP handshake: No route to host"},
        // The broadcast address of h1's own link.
        {"-I -4 -n -q 1", v("BROADCAST_V4"), "connect: Destination is a broadcast address"},
        {"-4 --ping=128 -q 1 -n -N 1", v("BROADCAST_V4"), "connect: Destination is a broadcast address"},
        // A route of h1 that prohibits the destination.
        {"-I -4 -n -q 1", "10.71.5.1", "connect: Communication administratively prohibited"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.options) + " " + row.host);
        auto r = trace(row.options, row.host);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
        for (const char* privileges : {"Permission denied", "Operation not permitted", "privileges"}) {
            EXPECT_EQ((r.out + r.err).find(privileges), std::string::npos) << r.out << r.err;
        }
    }
}

TEST_F(ToolInBed, AnInSessionHandshakeEndsAtOnceAtARefusalWheneverItCame) {
    // h1's own firewall refuses the first SYN of each source port; its error comes while
    // connect() still holds the socket, which the kernel only notes (and queues) while it sends
    // the SYN again a second later. A refusal of the handshake is one whenever it comes: the run
    // ends at once with its words, whether the SYNs after it are refused too, dropped, or would
    // pass (to the closed port: a reset), and whatever the run's wait: -w 1, and -w 5 as the
    // ping program runs its in-session probes.
    // "At once" is asserted as before the kernel's own SYN sent again (a second after the
    // first), which a run that waited for the kernel cannot beat: an unloaded run takes a few
    // milliseconds, and a bound nearer to that would fail on a busy machine.
    struct Kind {
        const char* v4;
        const char* v6;
        const char* text;
    };
    const Kind kinds[] = {
        {"icmp type host-unreachable", "icmpv6 type addr-unreachable", "No route to host"},
        {"icmp type admin-prohibited", "icmpv6 type admin-prohibited", "Communication administratively prohibited"},
        {"icmp type port-unreachable", "icmpv6 type port-unreachable", "Connection refused"},
    };
    struct Later {
        const char* name;
        const char* verdict;  // "same": the first's reject; "other": another one
        const char* port;
    };
    const Later laters[] = {{"every SYN refused", "same", "80"},
                            {"later SYNs dropped", "drop", "80"},
                            {"later SYNs pass", "", "80"},
                            {"later SYNs reset by the closed port", "", "9"},
                            {"later SYNs refused otherwise", "other", "80"}};
    const char* waits[] = {"-n -q 2 -w 1", "--ping=128 -q 2 -w 5,0,0 -n -Q 70 -N 1"};
    for (const std::string f : {"4", "6"}) {
        for (const Kind& kind : kinds) {
            const std::string first = f == "4" ? kind.v4 : kind.v6;
            const Kind& other = &kind == &kinds[0] ? kinds[1] : kinds[0];
            for (const Later& later : laters) {
                const std::string verdict = std::string(later.verdict) == "same"    ? first
                                            : std::string(later.verdict) == "other" ? (f == "4" ? other.v4 : other.v6)
                                                                                    : later.verdict;
                for (const char* wait : waits) {
                    ASSERT_EQ(refuse_syns_to_h2(first, verdict, f), "");
                    const std::string options = "--tcpdata -" + f + " " + wait + " -p " + later.port;
                    SCOPED_TRACE(first + ", " + later.name + ": " + options);
                    auto [r, seconds, processor] = timed_trace(options, v("H2_V" + f));
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_EQ(r.err, std::string("Cannot complete initial TCP handshake: ") + kind.text + "\n");
                    EXPECT_GE(seconds, 0) << r.err;
                    EXPECT_LT(seconds, 0.9);
                }
            }
        }
    }
}

TEST_F(ToolInBed, ARunWhoseOwnAddressCannotBeReadEndsWithAClearError) {
    // A policy refuses getsockname: the run cannot know the source its probes carry and
    // whose answers it must take. It measures or says so; it never reports an answer lost.
    for (const std::string f : {"4", "6"}) {
        for (const auto& mode : {"-I", "", "-T", "--tcpdata"}) {
            for (const char* error : {"EPERM", "ENOPROTOOPT"}) {
                SCOPED_TRACE(std::string(mode) + " IPv" + f + " " + error);
                auto r = trace_refused(std::string("getsockname=") + error, std::string(mode) + " -" + f + " -n -q 1 -w 2",
                                       v("H2_V" + f));
                if (r.status == 0) {
                    EXPECT_EQ(parse(r.out).summary["DestinationReached:"], "true") << r.out;
                } else {
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_EQ(r.out, "");
                    EXPECT_NE(r.err.find("getsockname: "), std::string::npos) << r.err;
                }
            }
        }
    }
}

TEST_F(ToolInBed, ARunWhoseSocketsCannotBeSetStillKeepsItsTimeLimit) {
    // A policy refuses fcntl: an in-session handshake with a destination that never answers
    // ends within -Q like any other, and one that answers measures. The run's time is the one
    // the shell that starts it counts: on a busy machine the sandbox takes its own to start.
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        auto [r, seconds, processor] = timed_trace("--tcpdata -" + f + " -n -q 1 -w 10 -Q 5", v("SILENT_V" + f), "fcntl=EPERM",
                                        hvtest::hang_limit(std::chrono::seconds(6)));
        EXPECT_FALSE(r.timed_out);
        EXPECT_GE(seconds, 0) << r.err;
        EXPECT_LT(seconds, 6.0) << r.out << r.err;
        r = trace_refused("fcntl=EPERM", "--tcpdata -" + f + " -n -q 1 -w 2", v("H2_V" + f));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(parse(r.out).summary["DestinationReached:"], "true") << r.out;
    }
}

TEST_F(ToolInBed, WithoutFiltersTcpAnswersAreReadWhereARuleGivesTcpAnotherSource) {
    // h1 holds a second address, never its own choice of source (IPv4: a secondary one; IPv6:
    // deprecated), and a rule routes its TCP to h2's network from that one; the run's source
    // is the address of its UDP route, the first. No socket filter can be had, so that the raw
    // TCP receivers are sorted by their addresses alone: they must be those of the run, whose
    // probes and connection carry the first address and get their answers there.
    const std::map<std::string, std::vector<std::vector<std::string>>> setup = {
        {"4",
         {{"ip", "addr", "add", "10.71.1.5/24", "dev", "eth0"},
          {"ip", "rule", "add", "ipproto", "tcp", "lookup", "100"},
          {"ip", "route", "add", "10.71.3.0/24", "via", v("R1_V4"), "src", "10.71.1.5", "table", "100"}}},
        {"6",
         {{"ip", "-6", "addr", "add", "fd71:1::5/64", "dev", "eth0", "nodad", "preferred_lft", "0"},
          {"ip", "-6", "rule", "add", "ipproto", "tcp", "lookup", "100"},
          {"ip", "-6", "route", "add", "fd71:3::/64", "via", v("R1_V6"), "src", "fd71:1::5", "table", "100"}}}};
    for (const auto& [f, commands] : setup) {
        for (const auto& command : commands) {
            ASSERT_EQ(bed->exec("h1", command).status, 0) << command.back();
        }
    }
    const struct {
        const char* options;
        const char* verdict;  // the ECN line, where the run asks for one
    } rows[] = {{"-T", nullptr},
                {"--tcpdata", nullptr},
                {"-T --ecn=2", "mechanism is supported by the destination"},
                {"--tcpdata --ping=128 -N 1", nullptr}};
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.options) + " IPv" + f);
            auto r = trace_refused("socket-filters=EPERM", std::string(row.options) + " -" + f + " -n -q 3 -w 2 -m 5",
                                   v("H2_V" + f));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
            if (!o.hops.empty()) {
                EXPECT_EQ(o.answered(o.hops.size() - 1), 3u) << r.out;
                EXPECT_EQ(o.responders(o.hops.size() - 1), std::vector<std::string>{v("H2_V" + f)}) << r.out;
            }
            if (row.verdict) {
                EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out;
            }
        }
    }
}

TEST_F(ToolInBed, ARunThatCannotReadItsAnswersEndsWithAClearError) {
    // A policy refuses the calls that wait for answers or read them. The run cannot tell an
    // answer that never came from one it could not read: it measures or says so, naming the
    // call, and never reports the destination not reached. Nor does it spin on the refused
    // call until its time is up (-Q 5): a healthy run of one probe a hop takes a few
    // milliseconds of processor time, one that retried the refused call without end seconds
    // of it, a share of them even on a machine that runs it on one busy core among many.
    const struct {
        const char* refused;
        const char* text;  // the failure where the run does not measure; none: it measures
    } refusals[] = {{"poll=EPERM", "poll: Operation not permitted"},
                    {"recvmsg=EPERM", "recvmsg: Operation not permitted"},
                    // The error a connected IPv6 receiver reads for an ICMPv6 prohibition too.
                    {"recvmsg=EACCES", "recvmsg: Permission denied"},
                    // The answers are read with recvmsg; recv serves only to throw away what
                    // came before a filter, a help.
                    {"recvfrom=EPERM", nullptr}};
    for (const std::string f : {"4", "6"}) {
        for (const auto& refusal : refusals) {
            for (const char* mode : {"-I", "", "-T", "--tcpdata"}) {
                SCOPED_TRACE(std::string(refusal.refused) + ", " + mode + " IPv" + f);
                auto [r, seconds, processor] = timed_trace(std::string(mode) + " -" + f + " -n -q 1 -w 2 -Q 5",
                                                           v("H2_V" + f), refusal.refused);
                if (r.status == 0 || !refusal.text) {
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_EQ(parse(r.out).summary["DestinationReached:"], "true") << r.out;
                } else {
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_EQ(r.err, std::string(refusal.text) + "\n") << r.out;
                }
                EXPECT_GE(seconds, 0) << r.err;
                EXPECT_GE(processor, 0) << r.err;
                EXPECT_LT(processor, 0.5) << r.out << r.err;
            }
        }
    }
}

TEST_F(ToolInBed, CallsThatFailForAMomentNeitherEndNorHoldARun) {
    // The tracer makes calls fail as the kernel may for a moment: one wait short of memory (a
    // trace's first, with its probes out; a ping's second, after its first answer), and reads
    // that a signal interrupts, every one of them (the reads that throw away what came before
    // a filter among them). The run measures all the same, and within its time.
    HV_REQUIRE(std::filesystem::exists("/usr/bin/strace"), "needs strace (scripts/setup installs it)");
    const struct {
        const char* calls;
        const char* injected;
        const char* options;
        std::size_t answers;  // of the last hop; none: the destination is not reached
    } rows[] = {{"poll,ppoll", "error=ENOMEM:when=1", "-q 1", 1},
                {"poll,ppoll", "error=ENOMEM:when=2", "--ping=64 -q 3", 3},
                {"recvfrom", "error=EINTR", "-q 1", 1}};
    constexpr auto time_limit = std::chrono::seconds(5);
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : rows) {
            for (const auto& mode : modes) {
                SCOPED_TRACE(std::string(row.calls) + " " + row.injected + ", " + row.options + " " + mode.name + " IPv" + f);
                auto r = trace_injected(row.calls, row.injected,
                                        std::string(mode.option) + " " + row.options + " -" + f + " -n -w 2 -Q " +
                                            std::to_string(time_limit.count()),
                                        v("H2_V" + f), hvtest::hang_limit(time_limit));
                EXPECT_FALSE(r.timed_out);
                expect_measured(r, row.answers);
            }
        }
    }
}

TEST_F(ToolInBed, ARunNoneOfWhoseProbesCanLeaveEndsWithAClearError) {
    // The call that sends the probes is refused (a system-call filter answers it with its own
    // error), or a signal interrupts every try of it (the tracer): no probe leaves, and a run
    // that reported them lost would give a verdict on a path it never tried. It ends naming the
    // call, sendto for IPv4 probes and sendmsg for IPv6 ones, with the system's reason, within
    // its time and with no result. So does an in-session run whose connect fails every time
    // (the run's second connect: the first finds the route): the host's error, not the
    // destination's handshake. A filter of this host that refuses the packets themselves is the
    // path's answer instead (ProbesRefusedByTheLocalOutputFilterAreLost).
    HV_REQUIRE(std::filesystem::exists("/usr/bin/strace"), "needs strace (scripts/setup installs it)");
    const struct {
        const char* refused;   // hv-refuse-calls CALL=ERRNO for sendto and sendmsg, or
        const char* injected;  // the tracer's fault for `calls`
        const char* calls;
        const char* reason;
        const char* options;
        const char* only_mode;  // none: every mode
    } rows[] = {{"EPERM", nullptr, "send", "Operation not permitted", "-q 1", nullptr},
                {"ENOBUFS", nullptr, "send", "No buffer space available", "--ping=64 -q 3", nullptr},
                {"ENOMEM", nullptr, "send", "Cannot allocate memory", "-q 1", nullptr},
                {"EINVAL", nullptr, "send", "Invalid argument", "--ping=64 -q 3", nullptr},
                {"EACCES", nullptr, "send", "Permission denied", "-q 1", nullptr},
                {"ENOSYS", nullptr, "send", "Function not implemented", "--ping=64 -q 3", nullptr},
                {nullptr, "error=EINTR", "send", "Interrupted system call", "-q 1", nullptr},
                {nullptr, "error=ENOBUFS:when=2+", "connect", "No buffer space available", "-q 1", "--tcpdata"},
                {nullptr, "error=ENOBUFS:when=2+", "connect", "No buffer space available", "--ping=64 -q 3", "--tcpdata"}};
    constexpr auto time_limit = std::chrono::seconds(5);
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : rows) {
            for (const auto& mode : modes) {
                if (row.only_mode && std::string(mode.option) != row.only_mode) {
                    continue;
                }
                const std::string options = std::string(mode.option) + " " + row.options + " -" + f + " -n -w 2 -Q " +
                                            std::to_string(time_limit.count());
                const std::string call = std::string(row.calls) != "send" ? row.calls : f == "4" ? "sendto" : "sendmsg";
                SCOPED_TRACE(std::string(row.refused ? row.refused : row.injected) + " " + call + ", " + options);
                auto r = row.refused ? trace_refused(std::string("sendto=") + row.refused + "+sendmsg=" + row.refused,
                                                     options, v("H2_V" + f), hvtest::hang_limit(time_limit))
                                     : trace_injected(std::string(row.calls) == "send" ? "sendto,sendmsg" : row.calls,
                                                      row.injected, options, v("H2_V" + f), hvtest::hang_limit(time_limit));
                EXPECT_FALSE(r.timed_out);
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_EQ(r.err, call + ": " + row.reason + "\n") << r.out;
                EXPECT_TRUE(parse(r.out).summary.empty()) << r.out;
                EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;
            }
        }
    }
}

TEST_F(ToolInBed, ASendOrConnectThatFailsOnceEndsNoRun) {
    // The tracer makes one call fail as the kernel may for a moment: the first send (of each
    // call: IPv4 probes leave by sendto, IPv6 ones by sendmsg), the connect that finds the route,
    // or that of the in-session connection (the run's second), which a signal may interrupt too.
    // The call is made again and the run measures as any other. Where the sends are refused once
    // a probe has left, the probes refused are lost, and the run goes on to its end (in-session,
    // the run's first send is the byte it keeps at the destination, its first probe the second).
    HV_REQUIRE(std::filesystem::exists("/usr/bin/strace"), "needs strace (scripts/setup installs it)");
    const struct {
        const char* calls;
        const char* injected;
        const char* options;
        std::size_t answers;  // of the last hop (the first is answered); none: the destination is not reached
        const char* only_mode;  // none: every mode
        const char* not_mode = nullptr;
    } rows[] = {{"sendto,sendmsg", "error=ENOBUFS:when=1", "-q 1", 1, nullptr},
                {"sendto,sendmsg", "error=EPERM:when=2+", "-q 1 -m 3", 0, nullptr, "--tcpdata"},
                {"sendto,sendmsg", "error=EPERM:when=3+", "-q 1 -m 3", 0, "--tcpdata"},
                {"connect", "error=ENOBUFS:when=1", "-q 1", 1, "-I"},
                {"connect", "error=ENOBUFS:when=2", "-q 1", 1, "--tcpdata"},
                {"connect", "error=ENOMEM:when=2", "-q 1", 1, "--tcpdata"},
                {"connect", "error=EINTR:when=2", "-q 1", 1, "--tcpdata"},
                {"connect", "error=EINTR:when=2", "--ping=64 -q 3", 3, "--tcpdata"}};
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : rows) {
            for (const auto& mode : modes) {
                if ((row.only_mode && std::string(mode.option) != row.only_mode) ||
                    (row.not_mode && std::string(mode.option) == row.not_mode)) {
                    continue;
                }
                const std::string options = std::string(mode.option) + " " + row.options + " -" + f + " -n -w 2";
                SCOPED_TRACE(std::string(row.calls) + " " + row.injected + ", " + options);
                auto r = trace_injected(row.calls, row.injected, options, v("H2_V" + f), hvtest::default_run_limit);
                const Output o = expect_measured(r, row.answers);
                if (!o.hops.empty()) {
                    EXPECT_GE(o.answered(0), 1u) << r.out;
                }
            }
        }
    }
}

TEST_F(ToolInBed, WaitsThatFailEveryOtherTimeDoNotTurnIntoABusyLoop) {
    // A wait that fails every other time (the kernel short of memory, again and again) is made
    // again at once; the wait that passes must still wait its time, not return at once: a run
    // to a silent destination makes a few dozen waits, not tens of thousands.
    HV_REQUIRE(std::filesystem::exists("/usr/bin/strace"), "needs strace (scripts/setup installs it)");
    const std::string log = ::testing::TempDir() + "waits-every-other.log";
    for (const std::string mode : {"-I -q 1 -m 3", "--ping=64 -I -q 3 -z 0.5", "--tcpdata -q 1 -m 3", "--ping=64 --tcpdata -q 3 -z 0.5"}) {
        SCOPED_TRACE(mode);
        // The count is read from this run's own log: none left by an earlier one.
        std::filesystem::remove(log);
        auto r = trace_injected("poll,ppoll", "error=ENOMEM:when=2+2", mode + " -4 -n -w 1 -Q 3",
                                v(mode.find("tcpdata") != std::string::npos ? "H2_V4" : "SILENT_V4"),
                                hvtest::hang_limit(std::chrono::seconds(3)), log);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(std::filesystem::exists(log)) << r.err;
        std::ifstream in(log);
        std::size_t waits = 0;
        for (std::string line; std::getline(in, line);) {
            ++waits;
        }
        EXPECT_LT(waits, 200u) << r.out;
    }
}

TEST_F(ToolInBed, AHandshakeThatReachesItsWaitAfterARefusalIsWordedByTheRefusal) {
    // Where an IPv6 connection cannot queue its errors (the option refused), the kernel's
    // error about the first SYN, which came while connect() held the socket, shows nowhere
    // until the run's wait is over; the SYNs after it are dropped. The run then ends with the
    // refusal's words, not as if the destination had never answered.
    const std::pair<const char*, const char*> kinds[] = {
        {"icmpv6 type addr-unreachable", "No route to host"},
        {"icmpv6 type admin-prohibited", "Communication administratively prohibited"},
        {"icmpv6 type port-unreachable", "Connection refused"},
    };
    for (const auto& [reject, text] : kinds) {
        SCOPED_TRACE(reject);
        ASSERT_EQ(refuse_syns_to_h2(reject, "drop"), "");
        // IPPROTO_IPV6 (41), IPV6_RECVERR (25).
        auto r = trace_refused("setsockopt=41,25=ENOPROTOOPT", "--tcpdata -6 -n -q 2 -w 1", v("H2_V6"));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("Cannot complete initial TCP handshake: ") + text + "\n");
    }
}

TEST_F(ToolInBed, AHandshakeRefusedAfterConnectReturnedIsWordedByTheRefusal) {
    // r1 drops the first SYN of each source port; the SYN sent again a second later (from the
    // kernel's timer, with connect() long returned) reaches r2, which refuses it with
    // "administratively prohibited": an error that ends the handshake at once, as a router's
    // answer on a real network does.
    ASSERT_EQ(bed->nft("r1", {"add table inet firstdrop",
                              "add set inet firstdrop seen { type inet_service; flags dynamic,timeout; timeout 60s; }",
                              "add chain inet firstdrop lose { type filter hook forward priority -10; }",
                              "add rule inet firstdrop lose tcp flags & (syn | ack) == syn tcp sport != @seen "
                              "add @seen { tcp sport } drop"}),
              "");
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        auto r = trace("--tcpdata -" + f + " -n -q 2 -w 3", v("PROHIBITED_V" + f));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("Cannot complete initial TCP handshake: Communication administratively prohibited"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(ToolInBed, AnEcnSetupSynLostOnTheWayGoesAgainWithinTheTimeTheRunHasLeft) {
    // The run's time (-Q 3) is shorter than the probe wait (-w 9): the copies of the setup
    // SYN go within the time left, not a third of the probe wait apart (which would be after
    // the run's end). r1 drops the first SYN that asks for ECN; the copy after it gets
    // through and h2's kernel answers with classic ECN, in time for the trace to reach h2.
    ASSERT_EQ(bed->nft("r1", {"add table inet lose", "add chain inet lose lose { type filter hook forward priority -150; }"}),
              "");
    const SetupRow table[] = {
        {"-T --ecn=2", "mechanism is supported by the destination"},
        {"--tcpdata --ecn=2", "mechanism is supported by the destination"},
        {"--tcpdata --acc-ecn", "destination supports Classic ECN"},
    };
    for (const auto& row : table) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.options) + " IPv" + f);
            // A new rule each run: its counter starts again, so the run's first such SYN is lost.
            ASSERT_EQ(bed->nft("r1", {"flush chain inet lose lose",
                                      "add rule inet lose lose tcp flags & (syn | ack | cwr | ecn) == "
                                      "syn | cwr | ecn numgen inc mod 1000 == 0 drop"}),
                      "");
            auto r = trace(std::string(row.options) + " -" + f + " -n -q 1 -w 9 -Q 3", v("H2_V" + f));
            Output o = parse(r.out);
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out << r.err;
            EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out << r.err;
        }
    }
}

TEST_F(ToolInBed, OfTwoAnswersToTheEcnSetupSynTheFirstDecides) {
    // The peer answers a SYN that asks for ECN as an ECN server does, then at once with
    // SYN-ACKs that ask for none, as a server answering both copies of a SYN sent twice: the
    // answers come in one batch, and the first decides, as it does for a connecting system.
    expect_setup_verdicts("accecn-then-plain", {
                                                   {"-T --ecn=2", "mechanism is supported by the destination"},
                                                   {"-T --acc-ecn --ecn=2", "destination supports AccECN"},
                                                   {"--tcpdata --ecn=2", "mechanism is supported by the destination"},
                                                   {"--tcpdata --acc-ecn --ecn=2", "destination supports AccECN"},
                                                   {"--tcpdata --acc-ecn", "destination supports AccECN"},
                                               });
}

TEST_F(ToolInBed, SegmentsThatDoNotAcknowledgeTheEcnSetupSynAreDiscarded) {
    // The first copy of the setup SYN gets only segments that do not acknowledge it: a
    // SYN-ACK without ECN and a RST, both acknowledging one byte too far, and a RST without
    // ACK. A connecting system discards them and keeps waiting: the SYN goes again, and the
    // peer's answer to it decides.
    expect_setup_verdicts("wrong-ack-first", {
                                                 {"-T --ecn=2", "mechanism is supported by the destination"},
                                                 {"--tcpdata --ecn=2", "mechanism is supported by the destination"},
                                                 {"--tcpdata --acc-ecn --ecn=2", "destination supports AccECN"},
                                                 {"--tcpdata --acc-ecn", "destination supports AccECN"},
                                             });
}

TEST_F(ToolInBed, SegmentsThatDoNotAcknowledgeAProbeSynGiveNoEcnVerdict) {
    // Every SYN that asks for ECN, a plain TCP trace's own probes with --acc-ecn among them,
    // gets segments that do not acknowledge it (a SYN-ACK without ECN and a RST one byte too
    // far, a RST without ACK) right before its answer. Those probes are the AccECN setup
    // SYNs of the run: as for the setup SYN of the other option sets, only a segment that
    // acknowledges one of them answers it, the others are discarded.
    expect_setup_verdicts("strays-first", {
                                              {"-T --acc-ecn --ecn=2", "destination supports AccECN"},
                                              {"-T --acc-ecn", "destination supports AccECN"},
                                              {"-T --ecn=2", "mechanism is supported by the destination"},
                                              {"--tcpdata --acc-ecn --ecn=2", "destination supports AccECN"},
                                          });
}

TEST_F(ToolInBed, InSessionEverySetupSynLostGivesTheVerdictOfNoEcn) {
    // r1 drops every SYN that asks for ECN (CWR and ECE set), the ECN black hole; the
    // session's own SYN asks for none and gets through. Falling back to no ECN, an
    // in-session trace gets the verdict a plain TCP trace gets over the same path, not
    // silence (which the probe would read as support, the destination being reached).
    ASSERT_EQ(bed->nft("r1", {"add table inet lose", "add chain inet lose lose { type filter hook forward priority -150; }",
                              "add rule inet lose lose tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn drop"}),
              "");
    const SetupRow table[] = {
        {"-T --ecn=2", "mechanism is not supported by the destination"},
        {"--tcpdata --ecn=2", "mechanism is not supported by the destination"},
        {"--tcpdata --ecn=0", "mechanism is not supported by the destination"},
        {"--tcpdata --acc-ecn --ecn=2", "destination/path support neither AccECN nor Classic ECN"},
        {"--tcpdata --acc-ecn", "destination/path support neither AccECN nor Classic ECN"},
    };
    for (const auto& row : table) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.options) + " IPv" + f);
            auto r = trace(std::string(row.options) + " -" + f + " -n -q 1 -w 1", v("H2_V" + f));
            Output o = parse(r.out);
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out << r.err;
            EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out << r.err;
        }
    }
}

TEST_F(ToolInBed, AnEcnSetupSynThisHostRefusesSettlesTheCheckAtOnce) {
    // A setup SYN refused for good by this host (its output filter: EPERM) is lost at once,
    // as a probe that cannot leave is: it is not sent again, and the check does not wait out
    // the probe wait. h1's filter counts the setup SYNs it refuses; the wait is long (a check
    // that waits it out takes all of it, one that settles at once a few milliseconds), and the
    // run's own duration is held against the whole of it, so that no busy machine can miss it.
    ASSERT_EQ(bed->nft("h1", {"add table inet refuse", "add counter inet refuse setup",
                              "add chain inet refuse out { type filter hook output priority -150; }",
                              "add rule inet refuse out tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn "
                              "counter name \"setup\" drop"}),
              "");
    const int wait_s = 20;
    const struct {
        const char* options;
        const char* host;      // a variable of the bed without _V4/_V6
        const char* verdict;   // nullptr: no ECN line
        bool reached;
        bool counted;          // refused by the filter's counting rule
    } table[] = {
        {"-T --ecn=2", "H2", "mechanism is not supported by the destination", true, true},
        {"--tcpdata --ecn=2", "H2", "mechanism is not supported by the destination", true, true},
        {"--tcpdata --acc-ecn --ecn=2", "H2", "destination/path support neither AccECN nor Classic ECN", true, true},
        {"-T --ecn=2 -H 2", "FILTERED", nullptr, false, false},
    };
    for (const auto& row : table) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.options) + " to " + row.host + " IPv" + f);
            const std::string host = v(row.host + std::string("_V") + f);
            ASSERT_EQ(bed->nft("h1", {"reset counter inet refuse setup"}), "");
            auto r = trace(std::string(row.options) + " -" + f + " -n -q 1 -w " + std::to_string(wait_s), host);
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            EXPECT_EQ(o.summary["DestinationReached:"], row.reached ? "true" : "false") << r.out;
            if (row.verdict) {
                EXPECT_EQ(o.summary["ECN:"], row.verdict) << r.out;
            } else {
                EXPECT_EQ(o.summary.count("ECN:"), 0u) << r.out;
            }
            ASSERT_TRUE(o.summary.count("Duration:")) << r.out;
            EXPECT_LT(std::stod(o.summary["Duration:"]), wait_s * 1000.0) << r.out;
            if (row.counted) {
                auto counter = bed->exec("h1", {"nft", "list", "counter", "inet", "refuse", "setup"});
                EXPECT_NE(counter.out.find("packets 1 "), std::string::npos) << counter.out;
            }
        }
    }
}

TEST_F(ToolInBed, ALateAnswerToTheEcnSetupSynDecidesThoughItsCopiesAreRefused) {
    // The peer answers the setup SYN 1.5 s late; h1's own filter lets the first setup SYN of
    // each run (its source port) go and refuses the copies sent again (EPERM), the first at a
    // third of the 3 s wait. The answer to the SYN that left decides, as for a connecting
    // system; nothing that this host refused could have been answered.
    ASSERT_EQ(bed->nft("h1", {"add table inet refuse", "add counter inet refuse copies",
                              "add chain inet refuse out { type filter hook output priority -150; }",
                              "add rule inet refuse out tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn "
                              "meter first { tcp sport limit rate over 1/hour burst 1 packets } counter name \"copies\" drop"}),
              "");
    expect_setup_verdicts("late-setup",
                          {
                              {"-T --ecn=2", "mechanism is supported by the destination"},
                              {"--tcpdata --ecn=2", "mechanism is supported by the destination"},
                              {"--tcpdata --acc-ecn --ecn=2", "destination supports AccECN"},
                          },
                          "3");
    auto counter = bed->exec("h1", {"nft", "list", "counter", "inet", "refuse", "copies"});
    EXPECT_EQ(counter.out.find("packets 0 "), std::string::npos) << "no copy was refused: " << counter.out;
}

TEST_F(ToolInBed, AnswersThatThisHostsAddressTranslationRewroteAreTaken) {
    // h1 sends what goes to port 8080 of h2 to its port 80 (a published port, a service
    // address): the answers come back from port 80 and h1 rewrites them to come from 8080
    // before its sockets read them. Over the bed's virtual links their checksums are partial;
    // the rewritten answers are h2's, and they reach the destination and decide the verdict.
    ASSERT_EQ(bed->nft("h1", {"add table inet forward", "add chain inet forward out { type nat hook output priority -100; }",
                              "add rule inet forward out ip daddr " + v("H2_V4") + " tcp dport 8080 dnat ip to " + v("H2_V4") + ":80",
                              "add rule inet forward out ip6 daddr " + v("H2_V6") + " tcp dport 8080 dnat ip6 to [" + v("H2_V6") + "]:80"}),
              "");
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        auto r = trace("-T --ecn=2 -" + f + " -n -q 1 -w 2 -p 8080", v("H2_V" + f));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        EXPECT_EQ(o.summary["ECN:"], "mechanism is supported by the destination") << r.out;
    }
}

TEST_F(ToolInBed, AnEcnSetupSynOnABlackholeRouteSettlesTheCheckAtOnce) {
    // h1 routes its setup SYNs (marked by its filter) into a blackhole: the sender sees
    // EINVAL, a refusal for good like that of an unreachable or prohibiting route. The check
    // is over at once instead of waiting out the probe wait for an answer that cannot come;
    // the run's duration is held against the whole of that long wait.
    ASSERT_EQ(bed->nft("h1", {"add table inet hole", "add chain inet hole out { type route hook output priority -150; }",
                              "add rule inet hole out tcp flags & (syn | ack | cwr | ecn) == syn | cwr | ecn meta mark set 7"}),
              "");
    for (const char* family : {"-4", "-6"}) {
        ASSERT_EQ(bed->exec("h1", {"ip", family, "rule", "add", "fwmark", "7", "table", "77"}).status, 0);
        ASSERT_EQ(bed->exec("h1", {"ip", family, "route", "add", "blackhole", "default", "table", "77"}).status, 0);
    }
    const int wait_s = 20;
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        auto r = trace("-T --ecn=2 -" + f + " -n -q 1 -w " + std::to_string(wait_s), v("H2_V" + f));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
        EXPECT_EQ(o.summary["ECN:"], "mechanism is not supported by the destination") << r.out;
        ASSERT_TRUE(o.summary.count("Duration:")) << r.out;
        EXPECT_LT(std::stod(o.summary["Duration:"]), wait_s * 1000.0) << r.out;
    }
}

TEST_F(ToolInBed, ASynAckWithRstSetIsAReset) {
    // The answer to every SYN that asks for ECN carries SYN, RST, ACK and the answer's ECN
    // flags. A connecting system looks at RST before SYN: the segment is a reset, and the
    // verdict that of a reset, whatever its ECN flags say.
    expect_setup_verdicts("reset-synack",
                          {
                              {"-T --ecn=2", "mechanism is not supported by the destination"},
                              {"-T --acc-ecn --ecn=2", "destination/path support neither AccECN nor Classic ECN"},
                              {"--tcpdata --ecn=2", "mechanism is not supported by the destination"},
                              {"--tcpdata --acc-ecn", "destination/path support neither AccECN nor Classic ECN"},
                          });
}

TEST_F(ToolInBed, ASegmentWithAWrongChecksumDecidesNothing) {
    // Every SYN that asks for ECN also gets a SYN-ACK with a wrong TCP checksum, 5 ms before
    // or after its answer (ports 80 and 81: the answer with ECN, the damaged one without;
    // ports 82 and 83 the other way round). A damaged segment is discarded as if it never
    // came: the answer decides, in whichever order they come.
    const struct {
        const char* options;
        const char* with_ecn;     // the verdict when the answer carries ECN
        const char* without_ecn;  // when it does not
    } modes[] = {
        {"-T --ecn=2", "mechanism is supported by the destination", "mechanism is not supported by the destination"},
        {"-T --acc-ecn --ecn=2", "destination supports AccECN", "destination/path support neither AccECN nor Classic ECN"},
        {"--tcpdata --ecn=2", "mechanism is supported by the destination", "mechanism is not supported by the destination"},
        {"--tcpdata --acc-ecn", "destination supports AccECN", "destination/path support neither AccECN nor Classic ECN"},
    };
    std::vector<std::string> options;  // kept alive for the rows
    std::vector<SetupRow> rows;
    for (const auto& mode : modes) {
        for (int port = 80; port < 84; ++port) {
            options.push_back(std::string(mode.options) + " -p " + std::to_string(port));
        }
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& mode = modes[i / 4];
        rows.push_back({options[i].c_str(), i % 4 < 2 ? mode.with_ecn : mode.without_ecn});
    }
    expect_setup_verdicts("bad-checksum", rows);
}

TEST_F(ToolInBed, AnIcmpErrorWithAWrongChecksumAnswersNoProbe) {
    // r1 changes a byte of r2's time-exceeded messages that nothing reads (left unused by
    // both families) and leaves their checksum as it was: damaged on the way, they are
    // discarded as if they never came, and hop 2 stays silent while the others answer.
    ASSERT_EQ(bed->nft("r1", {"add table inet damage",
                              "add chain inet damage back { type filter hook forward priority -150; }",
                              "add rule inet damage back ip saddr " + v("R2_V4") + " icmp type time-exceeded @th,32,8 set 1",
                              "add rule inet damage back ip6 saddr " + v("R2_V6") +
                                  " icmpv6 type time-exceeded @th,40,8 set 1"}),
              "");
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        expect_silent_second_hop(trace("-I -" + f + " -n -q 2 -w 1", v("H2_V" + f)));
    }
}

TEST_F(ToolInBed, ProbesRefusedByTheLocalOutputFilterAreLost) {
    // h1's filter drops everything to the "filtered" networks: every probe is lost, and
    // the trace ends after its silent hops like one into a silent network.
    for (const char* f : {"4", "6"}) {
        SCOPED_TRACE(std::string("IPv") + f);
        auto r = trace(std::string("-I -") + f + " -n -q 2 -w 1 -H 3", v(std::string("FILTERED_V") + f));
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        for (std::size_t hop = 0; hop < 3; ++hop) {
            EXPECT_EQ(o.count(hop, "*"), 2u) << r.out;
        }
        EXPECT_EQ(o.summary["DestinationReached:"], "false");
        // Ping mode: the probes of the one line are lost.
        r = trace(std::string("-T -") + f + " --ping=128 -q 3 -w 1 -n -N 1", v(std::string("FILTERED_V") + f));
        ASSERT_EQ(r.status, 0) << r.err;
        o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 1u) << r.out;
        EXPECT_EQ(o.count(0, "*"), 3u) << r.out;
    }
    // The filter drops only what leaves with a hop limit of 2: that hop is silent, and
    // the trace goes on to the destination.
    ASSERT_EQ(bed->exec("h1", {"nft", "add rule inet bed output ip ttl 2 drop"}).status, 0);
    ASSERT_EQ(bed->exec("h1", {"nft", "add rule inet bed output ip6 hoplimit 2 drop"}).status, 0);
    for (const char* options : {"-I -4", "-4", "-T -6", "--tcpdata -6"}) {
        SCOPED_TRACE(options);
        expect_silent_second_hop(trace(std::string(options) + " -n -q 2 -w 2", in_family(options, "H2")));
    }
}

TEST_F(ToolInBed, ARuleThatBlackholesUdpEndsOnlyTheRunsWhoseProbesItRoutes) {
    // h1's rules throw away UDP in both families. A run's source and its "connect: " failures
    // come from the route its probes take: IPv6 UDP probes are routed as UDP and the run ends
    // at once; IPv4 probes carry their own header and are routed as raw packets, which the
    // rule does not choose; the other modes' probes are not UDP at all. Those runs reach h2.
    for (const std::string f : {"4", "6"}) {
        ASSERT_EQ(bed->exec("h1", {"ip", "-" + f, "rule", "add", "ipproto", "udp", "blackhole"}).status, 0);
    }
    const struct {
        const char* options;
        bool reached;
    } rows[] = {{"-I -4", true}, {"-T -4", true}, {"--tcpdata -4", true}, {"-4", true},
                {"-I -6", true}, {"-T -6", true}, {"--tcpdata -6", true}, {"-6", false}};
    for (const auto& row : rows) {
        for (const std::string run : {"-n -q 1 -w 2", "--mtu -n -q 1 -w 2"}) {
            const std::string options = std::string(row.options) + " " + run;
            SCOPED_TRACE(options);
            const RunResult r = trace(options, in_family(options, "H2"));
            if (row.reached) {
                expect_every_probe_answered_at_the_destination(r, 1, in_family(options, "H2"));
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_NE(r.err.find("connect: Invalid argument"), std::string::npos) << r.out << r.err;
            }
        }
    }
}

TEST_F(ToolInBed, NoPathMtuIsBelowTheFamilysLeastNorBelowAProbeThatCrossed) {
    // h1's routes carry an `mtu` below what the family lets a path be (IPv4 68, IPv6 1280), or
    // below a QUIC probe (1228 bytes over IPv4, 1248 over IPv6, where the family's least is
    // more), while the links take 1500: the probes start at the least the family or the probe
    // allows, cross, and the figure is theirs, marked as one no larger probe tested. The r1 - r2
    // link carries 1500 bytes too.
    for (const auto& [node, device] : {std::pair{"r1", "eth1"}, {"r2", "eth0"}}) {
        ASSERT_EQ(bed->exec(node, {"ip", "link", "set", device, "mtu", "1500"}).status, 0);
    }
    const struct {
        const char* family;
        const char* route_mtu;
        std::vector<const char*> modes;
        const char* figure;
    } rows[] = {{"4", "60", {"-I", "", "-T", "--tcpdata"}, "68"},
                {"4", "60", {"--quic"}, "1228"},
                {"4", "1000", {"--quic"}, "1228"},
                {"6", "1000", {"-I", "", "-T", "--tcpdata"}, "1280"},
                {"6", "1000", {"--quic"}, "1280"}};
    for (const auto& row : rows) {
        const std::string f = row.family;
        const RunResult route = bed->exec("h1", {"ip", "-" + f, "route", "replace", "default", "via",
                                                 v("R1_V" + f), "mtu", row.route_mtu});
        ASSERT_EQ(route.status, 0) << route.err;
        for (const char* mode : row.modes) {
            const std::string options = std::string(mode) + " -" + f + " --mtu -n -q 1 -w 2";
            SCOPED_TRACE(options + " over a route of mtu " + row.route_mtu);
            const RunResult r = trace(options, v("H2_V" + f));
            expect_every_probe_answered_at_the_destination(r, 1, v("H2_V" + f));
            Output o = parse(r.out);
            ASSERT_GE(o.first.size(), 8u) << r.out;
            EXPECT_EQ(o.first[7], row.figure) << r.out;
            EXPECT_EQ(o.summary["Path MTU:"], std::string(row.figure) + " (Potentially unreliable: no larger probe was sent)")
                << r.out;
        }
    }
}

TEST_F(ToolInBed, InSessionPathMtuDiscoveryMeetsTheLinkBeyondABoxThatStripsTheSynAcksWindowScale) {
    // r2 takes the window scale option out of h2's SYN-ACKs only: h2 still scales the window
    // fields of its later segments, which read as a window a few hundred times smaller than the
    // one h2 offers. The link from r2 to h2 has MTU 1280, and only a probe that would reach h2
    // meets it: the probes to h2 must leave at full size, and the run must print the path's MTU
    // as measured.
    for (const auto& [node, device] : {std::pair{"r2", "eth1"}, {"h2", "eth0"}}) {
        ASSERT_EQ(bed->exec(node, {"ip", "link", "set", "dev", device, "mtu", "1280"}).status, 0) << node;
    }
    ASSERT_EQ(bed->nft("r2", {"add table inet strip", "add chain inet strip pass { type filter hook forward priority 0; }",
                              "add rule inet strip pass tcp sport 80 tcp flags & (syn | ack) == syn | ack counter "
                              "reset tcp option window"}),
              "");
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        const std::string h2 = v("H2_V" + f);
        auto r = trace("--tcpdata --mtu -n -q 3 -w 2 -" + f, h2);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_EQ(o.answered(2), 3u) << r.out;
        EXPECT_EQ(o.responders(2), std::vector<std::string>{h2}) << r.out;
        EXPECT_EQ(o.summary["Path MTU:"], "1280") << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
    }
    // Both runs met the box.
    const RunResult rules = bed->exec("r2", {"nft", "list", "chain", "inet", "strip", "pass"});
    const std::size_t counted = rules.out.find("counter packets ");
    ASSERT_NE(counted, std::string::npos) << rules.out;
    EXPECT_GE(std::stoi(rules.out.substr(counted + 16)), 2) << rules.out;
}

// The probes of a ping line in the order sent: answered (a round trip) or lost (`*`).
std::vector<bool> ping_answers(const Output& o) {
    std::vector<bool> answers;
    for (const auto& w : o.hops.empty() ? std::vector<std::string>{} : o.hops.front()) {
        if (w == "ms" || w == "*") {
            answers.push_back(w == "ms");
        }
    }
    return answers;
}

// r1 loses in-session segments of the run's connection to or from h2's `port`: `which` ("to":
// the probes, told by their small TTL from the session's own bytes, which leave with 64 or 255;
// "from": h2's ACKs and data), every `nth`; `ttl`: the probes' TTL as they pass r1's forward
// hook (one less than they left with). Returns how many it lost so far.
class Losses {
public:
    Losses(const NetnsBed& bed, const std::string& port, const std::string& which, int nth,
           const std::string& ttl = "< 16")
        : bed_(bed) {
        const std::string to = "meta l4proto tcp th dport " + port + " ip ttl " + ttl;
        const std::string to6 = "meta l4proto tcp th dport " + port + " ip6 hoplimit " + ttl;
        const std::string from = "meta l4proto tcp th sport " + port;
        const std::string lose = " numgen inc mod " + std::to_string(nth) + " == 0 counter name lost drop";
        std::vector<std::string> rules = {"add table inet lossy", "delete table inet lossy", "add table inet lossy",
                                          "add counter inet lossy lost",
                                          "add chain inet lossy pass { type filter hook forward priority 0; }"};
        if (which == "to") {
            rules.push_back("add rule inet lossy pass meta nfproto ipv4 " + to + lose);
            rules.push_back("add rule inet lossy pass meta nfproto ipv6 " + to6 + lose);
        } else {
            rules.push_back("add rule inet lossy pass " + from + lose);
        }
        EXPECT_EQ(bed_.nft("r1", rules), "");
    }
    ~Losses() { bed_.nft("r1", {"delete table inet lossy"}); }
    std::size_t lost() const {
        const std::string out = bed_.exec("r1", {"nft", "list", "counter", "inet", "lossy", "lost"}).out;
        const auto at = out.find("packets ");
        return at == std::string::npos ? 0 : std::stoul(out.substr(at + 8));
    }

private:
    const NetnsBed& bed_;
};

TEST_F(ToolInBed, InSessionProbesLostOnTheWayShowLostWhateverTheDestinationKeepsSending) {
    // Listeners that send 100 bytes every 30 or 50 ms: each of their segments carries the SACK
    // blocks of what they hold, the places of earlier probes among them, whether or not a probe
    // just came. r1 loses every third probe on the way there. Answered are exactly the probes that
    // arrived: a small buffer (few places, each taken again and again), and a default one past
    // the probes it keeps apart.
    struct Row {
        const char* port;
        const char* options;
        std::size_t probes;
    };
    const Row rows[] = {{"8130", "-q 20 -w 1", 20}, {"8131", "-q 200 -z 0.005 -w 1", 200}};
    bed->start_peer("h2", "chatter-small", {NetnsBed::peer_program(), "tcp-chatter", "8130", "30", "100", "--rcvbuf", "1024"});
    bed->start_peer("h2", "chatter", {NetnsBed::peer_program(), "tcp-chatter", "8131", "50", "100"});
    for (const auto& row : rows) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.port) + " " + row.options + " IPv" + f);
            const Losses losses(*bed, row.port, "to", 3);
            auto r = trace(std::string("--tcpdata -n --ping=3 -p ") + row.port + " " + row.options + " -" + f,
                           v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const std::vector<bool> answers = ping_answers(parse(r.out));
            ASSERT_EQ(answers.size(), row.probes) << r.out;
            // Lost are the first probe and every third after it (the run's own bytes pass).
            std::size_t lost = 0;
            for (std::size_t k = 0; k < answers.size(); ++k) {
                EXPECT_EQ(answers[k], k % 3 != 0) << "probe " << k << "\n" << r.out;
                lost += answers[k] ? 0 : 1;
            }
            EXPECT_EQ(losses.lost(), lost) << r.out;
        }
    }
}

TEST_F(ToolInBed, ALostAnswerCostsItsProbeNeverThePaceOfTheRun) {
    // r1 loses every tenth segment of h2's (its ACKs), none of the probes: a long in-session
    // ping to a default listener, far past the probes it keeps apart in places of their own,
    // goes on at its pace, and a probe whose ACK was lost still counts as answered where a later
    // ACK names it, at the 600th probe as at the 10th: at most one in a hundred shown lost (the
    // last probes, which no later ACK follows). It takes about 2.5 s: 1.2 s of probes 2 ms
    // apart and the wait of a probe whose ACK was lost at the end; with the default wait of 5 s
    // about 7 s. The bounds, about five and three times that, leave a busy machine room and stay
    // far below the half-minute or more that a full wait per lost ACK costs. And to a 4 KB
    // listener past routers that never answer, a trace costs the routers' waits (two rounds of
    // 2 s), not one wait per probe held there: 16 s, four times that, where one probe at a time
    // past the listener's few places takes over 30; and every probe to the listener's hop is
    // answered, though the routers' probes before them, waited out, may have reached it.
    struct Row {
        const char* port;
        const char* options;
        std::size_t probes;  // at the last hop
        std::size_t hops;
        double within_ms;
        bool silent_routers = false;
        std::size_t answered = 0;  // at the last hop, where no ACK is lost
    };
    const Row rows[] = {{"80", "--ping=3 -q 600 -z 0.002 -w 2", 600, 1, 14000},
                        {"80", "--ping=3 -q 300 -z 0.002", 300, 1, 20000},
                        {"8132", "-q 10 -N 16 -w 2", 10, 3, 16000, true, 10}};
    bed->start_peer("h2", "buffer-4096", {NetnsBed::peer_program(), "tcp-listen", "8132", "--rcvbuf", "4096"});
    for (const auto& row : rows) {
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.port) + " " + row.options + " IPv" + f);
            const std::unique_ptr<Losses> losses =
                row.silent_routers ? nullptr : std::make_unique<Losses>(*bed, row.port, "from", 10);
            if (row.silent_routers) {
                for (const char* router : {"r1", "r2"}) {
                    ASSERT_EQ(bed->nft(router, {"add table inet quiet", "delete table inet quiet", "add table inet quiet",
                                                "add chain inet quiet out { type filter hook output priority 0; }",
                                                "add rule inet quiet out icmp type time-exceeded drop",
                                                "add rule inet quiet out icmpv6 type time-exceeded drop"}),
                              "");
                }
            }
            auto r = trace(std::string("--tcpdata -n -p ") + row.port + " " + row.options + " -" + f, v("H2_V" + f));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Output o = parse(r.out);
            ASSERT_EQ(o.hops.size(), row.hops) << r.out;
            const std::size_t last = row.hops - 1;
            const std::size_t shown = o.answered(last) + o.count(last, "*");
            EXPECT_EQ(shown, row.probes) << r.out;
            if (losses) {
                EXPECT_GT(losses->lost(), row.probes / 20) << r.out;
                EXPECT_LE(o.count(last, "*"), row.probes / 100) << r.out;
            } else {
                EXPECT_EQ(o.answered(last), row.answered) << r.out;
            }
            EXPECT_LT(std::stod(o.summary["Duration:"]), row.within_ms) << r.out;
        }
    }
}

// The resolver does not answer (r2 drops what goes to it): each reverse look-up takes the
// resolver's whole time-out. Probes go one at a time, so a probing loop that waited for names
// would see the overall time-out of 3 seconds run out. The run measures all the same, and
// ends within a bound of its own. In `group` when one is given.
void expect_lookups_hold_up_nothing(const NetnsBed& bed, const hvtest::TaskGroup* group = nullptr) {
    auto box = bed.sandbox("h1");
    box->set_resolv_conf("nameserver " + bed.var("SILENT_V4") + "\n");
    const std::vector<std::string> argv = {tool, "-I", "-4", "-q", "2", "-w", "2", "-N", "1", "-Q", "3", bed.var("H2_V4")};
    auto r = box->run(group ? group->command(argv) : argv);
    ASSERT_EQ(r.status, 0) << r.err;
    Output o = parse(r.out);
    ASSERT_EQ(o.hops.size(), 3u) << r.out;
    const std::string expected[] = {bed.var("R1_V4"), bed.var("R2_V4"), bed.var("H2_V4")};
    for (std::size_t hop = 0; hop < 3; ++hop) {
        EXPECT_EQ(o.answered(hop), 2u) << r.out;
        // No name came in time: the address stands for it.
        EXPECT_EQ(o.hops[hop][0], expected[hop]);
        EXPECT_EQ(o.hops[hop][1], "(" + expected[hop] + ")");
        // D= covers the probes of the hop: well under a second in the bed.
        const std::string& d = o.hops[hop].back();
        ASSERT_EQ(d.rfind("D=", 0), 0u) << r.out;
        EXPECT_LT(std::stod(d.substr(2)), 1.0) << r.out;
    }
    EXPECT_EQ(o.summary["Timedout:"], "false");
    EXPECT_EQ(o.summary["DestinationReached:"], "true");
    EXPECT_LT(std::stod(o.summary["Duration:"]), 1000.0) << r.out;
    // The names are awaited within a bound of their own (2 s), not the resolver's time-out
    // of ten seconds per address; a run that looks them up itself may outlast it by one
    // look-up, and starts none after it.
    EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(2)));
}

TEST_F(ToolInBed, InSessionErrorsFromBeyondABoxThatRewritesTheIdentificationAnswerTheirProbes) {
    // r1 rewrites the IP identification of what it forwards to h2 (any box may, for packets
    // with DF): r2's errors quote a number none of the run's probes carried. The quoted
    // sequence number and ports still name the probe: r2's hop is answered in a trace and a
    // ping, and its "fragmentation needed" for a smaller last link has the probe sent again
    // smaller. The top bit flipped gives a number that no probe of a short run carries.
    ASSERT_EQ(bed->nft("r1", {"add table ip renumber",
                              "add chain ip renumber ids { type filter hook forward priority mangle; }",
                              "add rule ip renumber ids ip daddr " + v("H2_V4") + " ip id set ip id xor 0x8000"}),
              "");
    struct Row {
        const char* options;
        int last_mtu;            // of the link from r2 to h2, where not as the bed has it
        std::size_t hops;        // lines of the run
        std::size_t r2_line;     // r2's among them
        const char* path_mtu;    // the figure printed, where the run measures one
    };
    const Row rows[] = {
        {"--tcpdata -q 3", 0, 3, 1, ""},
        {"--tcpdata --ping=2 -q 3", 0, 1, 0, ""},
        {"--tcpdata --mtu -q 3", 1280, 3, 1, "1280"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        if (row.last_mtu > 0) {
            for (const auto& [node, device] : {std::pair{"r2", "eth1"}, {"h2", "eth0"}}) {
                ASSERT_EQ(bed->exec(node, {"ip", "link", "set", "dev", device, "mtu", std::to_string(row.last_mtu)}).status,
                          0)
                    << node;
            }
        }
        auto r = trace(std::string(row.options) + " -4 -n -w 2", v("H2_V4"));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), row.hops) << r.out;
        EXPECT_EQ(o.answered(row.r2_line), 3u) << r.out;
        EXPECT_EQ(o.responders(row.r2_line), std::vector<std::string>{v("R2_V4")}) << r.out;
        if (row.hops > 1) {
            expect_every_probe_answered_at_the_destination(r, 3, v("H2_V4"));
        }
        if (*row.path_mtu) {
            EXPECT_EQ(o.summary["Path MTU:"], row.path_mtu) << r.out;
        }
    }
}

TEST_F(ToolInBed, TheAcknowledgementOfASynNamesTheProbeWhicheverTimeStampItEchoes) {
    // Peers of our own making at the phantom addresses, one hop past r2, that answer a SYN
    // probe (with path-MTU discovery it carries data and a time stamp that names it) 50 ms
    // late, echoing the time stamp of the latest SYN of the run by then, not that of the SYN
    // they acknowledge. syn-cache, a SYN cache, acknowledges the connection's first SYN every
    // time: the probe that first arrives is answered, no other; where the probes cross at
    // their first size, they arrive in order, and that probe is one of the peer's own hop.
    // echo-latest acknowledges each SYN but answers only those whose time stamp is even:
    // exactly every second probe is answered. No answer comes sooner than the peer held it.
    struct Row {
        const char* behaviour;
        const char* options;
        std::string mtu;     // of the link between r1 and r2
        std::size_t probes;  // at the peer's hop
    };
    const Row rows[] = {
        {"syn-cache", "-T --mtu -q 3 -N 16", "1500", 3},
        {"syn-cache", "-T --mtu --ping=3 -q 20 -N 16", v("SMALL_MTU"), 20},
        {"echo-latest", "-T --mtu -q 3 -N 16", v("SMALL_MTU"), 3},
        {"echo-latest", "-T --mtu --ping=3 -q 20 -N 16", v("SMALL_MTU"), 20},
    };
    const std::map<std::string, std::string> ports = {{"syn-cache", "8092"}, {"echo-latest", "8093"}};
    for (const auto& [behaviour, port] : ports) {
        bed->start_peer("h2", behaviour,
                        {NetnsBed::peer_program(), "tcp-craft", port, behaviour, v("PHANTOM_V4"), v("PHANTOM_V6")});
    }
    for (const auto& row : rows) {
        ASSERT_EQ(bed->exec("r1", {"ip", "link", "set", "dev", "eth1", "mtu", row.mtu}).status, 0);
        ASSERT_EQ(bed->exec("r2", {"ip", "link", "set", "dev", "eth0", "mtu", row.mtu}).status, 0);
        const bool every_second = std::string(row.behaviour) == "echo-latest";
        for (const std::string f : {"4", "6"}) {
            SCOPED_TRACE(std::string(row.behaviour) + ", " + row.options + ", MTU " + row.mtu + ", IPv" + f);
            // What h1 learnt of the path before is forgotten: the probes start at 1500 bytes.
            ASSERT_EQ(bed->exec("h1", {"ip", "-" + f, "route", "flush", "cache"}).status, 0);
            const std::string phantom = v("PHANTOM_V" + f);
            auto r = trace(std::string(row.options) + " -" + f + " -n -w 2 -p " + ports.at(row.behaviour), phantom);
            ASSERT_EQ(r.status, 0) << r.err;
            Output o = parse(r.out);
            const bool ping = std::string(row.options).find("--ping") != std::string::npos;
            EXPECT_EQ(o.hops.size(), ping ? 1u : 3u) << r.out;
            if (o.hops.empty()) {
                continue;
            }
            const std::vector<std::string>& words = o.hops.back();
            EXPECT_EQ(o.responders(o.hops.size() - 1), std::vector<std::string>{phantom}) << r.out;
            EXPECT_EQ(o.summary["Path MTU:"], row.mtu) << r.out;
            EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
            std::vector<bool> answered;  // each probe of the hop in turn
            for (std::size_t at = 0; at < words.size(); ++at) {
                if (words[at] == "*" || words[at] == "ms") {
                    answered.push_back(words[at] == "ms");
                }
                if (words[at] == "ms") {
                    EXPECT_GE(std::stod(words.at(at - 1)), 50.0) << r.out;
                }
            }
            EXPECT_EQ(answered.size(), row.probes) << r.out;
            if (answered.empty()) {
                continue;
            }
            if (every_second) {
                std::vector<bool> alternating(answered.size());
                for (std::size_t i = 0; i < alternating.size(); ++i) {
                    alternating[i] = (i % 2 == 0) == answered.front();
                }
                EXPECT_EQ(answered, alternating) << r.out;
            } else {
                EXPECT_EQ(std::count(answered.begin(), answered.end(), true), 1) << r.out;
            }
        }
    }
}

// The answers a peer gives, credited probe by probe: every SYN and in-session mode against the
// peers the bed can play (Linux listeners that hold, that talk, with small and default buffers;
// peers of our own making) behind each kind of box (one that rewrites IP identifications, one
// that strips time stamps, one that loses the destination's segments). r1 also drops every
// third probe on its way to the destination (by its TTL: the probes of a ping at TTL 3, or of
// the destination's hop, come to r1's forwarding with TTL 2, every other segment of the run
// with more), so the test knows which probes the destination never saw: those must show `*`,
// whatever else the peer sends, and every other one must be answered, unless the box lost the
// segment that named it (no more of them than it counted) or the peer answers only some. The
// routers before the destination answer every probe of theirs.
struct CreditPeer {
    const char* name;
    const char* host;  // "H2" or "PHANTOM", in the run's family
    const char* port;
    std::vector<std::string> start;  // hv-lab-peer's arguments; empty: the bed's own listener
    bool answers_every_probe;
    // It names a probe by its time stamp alone: an answer to part of a SYN's data fits several
    // probes (a stated limit of the tool where no time stamp comes back).
    bool needs_time_stamps = false;
};
struct CreditBox {
    const char* name;
    const char* node;                // where its rules go
    std::vector<std::string> rules;  // of a forward chain; PORT and the addresses NAME_V4 filled in
    bool loses_answers = false;      // it drops some of the destination's segments, counted
    bool strips_time_stamps = false;
};
const CreditBox credit_boxes[] = {
    {"no box", "r1", {}},
    {"rewritten IP identifications", "r1", {"ip daddr { H2_V4, PHANTOM_V4 } ip id set ip id xor 0x8000"}},
    {"stripped time stamps", "r2", {"tcp dport PORT reset tcp option timestamp", "tcp sport PORT reset tcp option timestamp"},
     false, true},
    {"every tenth answer lost", "r1", {"tcp sport PORT numgen inc mod 10 == 9 counter drop"}, true},
};

class CreditTable : public ToolInBed, public ::testing::WithParamInterface<std::size_t> {
protected:
    // Runs each of `modes` against each of `peers` behind the box of the test, in alternating
    // families.
    void expect_answers_credited(const std::vector<CreditPeer>& peers, const std::vector<const char*>& modes) {
        const CreditBox& box = credit_boxes[GetParam()];
        for (const auto& peer : peers) {
            if (!peer.start.empty() && started_.insert(peer.name).second) {
                std::vector<std::string> argv = {NetnsBed::peer_program()};
                argv.insert(argv.end(), peer.start.begin(), peer.start.end());
                if (std::string(peer.host) == "PHANTOM") {
                    argv.insert(argv.end(), {v("PHANTOM_V4"), v("PHANTOM_V6")});
                }
                bed->start_peer("h2", peer.name, argv);
            }
        }
        for (const auto& peer : peers) {
            if (peer.needs_time_stamps && box.strips_time_stamps) {
                continue;
            }
            for (const char* mode : modes) {
                const std::string f = runs_++ % 2 == 0 ? "4" : "6";
                SCOPED_TRACE(std::string(box.name) + ", " + peer.name + ", " + mode + " -" + f);
                expect_credited(box, peer, mode, f);
            }
        }
    }

private:
    void expect_credited(const CreditBox& box, const CreditPeer& peer, const std::string& mode, const std::string& f) {
        // New tables each run: their counters start again.
        ASSERT_EQ(bed->nft("r1", {"add table inet probes", "delete table inet probes", "add table inet probes",
                                  "add chain inet probes pass { type filter hook forward priority 0; }",
                                  "add rule inet probes pass " + std::string(f == "4" ? "ip ttl 2" : "ip6 hoplimit 2") +
                                      " tcp dport " + peer.port + " numgen inc mod 3 == 2 drop"}),
                  "");
        std::vector<std::string> rules = {"add table inet box", "delete table inet box", "add table inet box",
                                          "add chain inet box pass { type filter hook forward priority 10; }"};
        for (std::string rule : box.rules) {
            for (const auto& [name, value] : {std::pair<std::string, std::string>{"PORT", peer.port},
                                              {"H2_V4", v("H2_V4")}, {"PHANTOM_V4", v("PHANTOM_V4")}}) {
                for (auto at = rule.find(name); at != std::string::npos; at = rule.find(name)) {
                    rule.replace(at, name.size(), value);
                }
            }
            rules.push_back("add rule inet box pass " + rule);
        }
        ASSERT_EQ(bed->nft(box.node, rules), "");
        const std::string host = v(std::string(peer.host) + "_V" + f);
        const RunResult r = trace(mode + " -" + f + " -n -w 2 -p " + peer.port, host);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Output o = parse(r.out);
        ASSERT_FALSE(o.hops.empty()) << r.out;
        EXPECT_EQ(o.responders(o.hops.size() - 1), std::vector<std::string>{host}) << r.out;
        EXPECT_EQ(o.summary.at("DestinationReached:"), "true") << r.out;
        // r1 and r2 answer every probe of theirs, whatever the boxes do to the destination's.
        for (std::size_t hop = 0; hop + 1 < o.hops.size(); ++hop) {
            EXPECT_EQ(o.count(hop, "*"), 0u) << "hop " << hop + 1 << "\n" << r.out;
        }
        std::size_t unanswered = 0;
        std::size_t probe = 0;
        for (const auto& w : o.hops.back()) {
            if (w != "*" && w != "ms") {
                continue;
            }
            if (probe++ % 3 == 2) {
                EXPECT_EQ(w, "*") << "probe " << probe << " never reached the peer\n" << r.out;
            } else if (w == "*") {
                ++unanswered;
            }
        }
        if (!peer.answers_every_probe) {
            return;
        }
        std::size_t lost_answers = 0;
        if (box.loses_answers) {
            const std::string listed = bed->exec(box.node, {"nft", "list", "table", "inet", "box"}).out;
            const auto at = listed.find("counter packets ");
            ASSERT_NE(at, std::string::npos) << listed;
            lost_answers = std::stoul(listed.substr(at + 16));
        }
        EXPECT_LE(unanswered, lost_answers) << r.out;
    }

    std::set<std::string> started_;
    std::size_t runs_ = 0;
};

TEST_P(CreditTable, SynProbesAreCreditedWithTheAnswersThatNameThem) {
    // partial-ack answers 300 ms late, acknowledging 30 bytes of a SYN's data; challenge-ack
    // answers 110 ms late, a SYN meeting an earlier one's request with a bare ACK; syn-cache
    // acknowledges the flow's first SYN, echoing the latest one's time stamp; echo-latest
    // acknowledges each SYN, echoing the latest one's time stamp, and answers only SYNs whose
    // time stamp is even.
    const CreditPeer listener = {"default listener", "H2", "80", {}, true};
    const CreditPeer partial = {"partial-ack", "PHANTOM", "8090", {"tcp-craft", "8090", "partial-ack"}, true, true};
    const CreditPeer challenge = {"challenge-ack", "PHANTOM", "8091", {"tcp-craft", "8091", "challenge-ack"}, false};
    const CreditPeer syn_cache = {"syn-cache", "PHANTOM", "8094", {"tcp-craft", "8094", "syn-cache"}, false};
    const CreditPeer echo_latest = {"echo-latest", "PHANTOM", "8095", {"tcp-craft", "8095", "echo-latest"}, false};
    expect_answers_credited({listener, partial, challenge, syn_cache, echo_latest},
                            {"-T --ping=3 -q 12 -N 16", "-T --mtu --ping=3 -q 12 -N 16"});
    // A SYN cache's entry may be opened by a probe past the peer's hop, sent again smaller
    // first: a trace may show it further out (a stated limit), so it is pinged only.
    expect_answers_credited({listener, partial, challenge, echo_latest}, {"-T --mtu -q 9 -N 16"});
}

TEST_P(CreditTable, InSessionProbesAreCreditedWithTheAnswersThatNameThem) {
    // window-update is a peer of our own making that reports each segment beyond the hole with
    // one SACK block, after a window update of its own: a probe at a place that held an earlier
    // one (full-size probes fill what its window shows of its memory within a ping) is reported
    // as new, not as a duplicate, which cannot tell it from the earlier one's bytes, so such a
    // probe shows `*` though it arrived.
    const CreditPeer listener = {"default listener", "H2", "80", {}, true};
    const CreditPeer small = {"1 KB listener", "H2", "8101", {"tcp-listen", "8101", "--rcvbuf", "1024"}, true};
    const CreditPeer talks = {"listener that talks", "H2", "8130", {"tcp-greet", "8130", "0", "300000"}, true};
    const CreditPeer window = {"window-update", "PHANTOM", "8092", {"tcp-craft", "8092", "window-update"}, false};
    // tcp-chatter sends 100 bytes every 30 or 50 ms, each segment with the SACK blocks of what
    // it holds: a block it repeats from before a probe left never answers that probe.
    const CreditPeer chatter = {"1 KB listener sending every 30 ms", "H2", "8131",
                                {"tcp-chatter", "8131", "30", "100", "--rcvbuf", "1024"}, true};
    const CreditPeer chatter_default = {"listener sending every 50 ms", "H2", "8132", {"tcp-chatter", "8132", "50", "100"}, true};
    expect_answers_credited({listener, small, talks, window, chatter},
                            {"--tcpdata --ping=3 -q 12 -N 16", "--tcpdata --mtu --ping=3 -q 12", "--tcpdata -q 9 -N 16"});
    // Past what the destination's memory keeps (about 156 one-byte probes at a default
    // listener), probes go where it holds an earlier one's byte.
    expect_answers_credited({chatter_default}, {"--tcpdata --ping=3 -q 200 -z 0.005"});
}

INSTANTIATE_TEST_SUITE_P(Boxes, CreditTable, ::testing::Range<std::size_t>(0, std::size(credit_boxes)));

TEST_F(ToolInBed, PeersThatReportDuplicatesTheirOwnWayGetNoVerdictAndNoFalseAnswer) {
    // Peers of our own making at the phantom addresses that hold what they take out of order for
    // real, with time stamps (three SACK blocks fit) and a window of 1200 bytes on the first port,
    // 2400 on the second: after a probe or a few, each probe goes where the peer holds an earlier
    // one's bytes. Each reports such a duplicate its own way: its D-SACK block with the other
    // blocks but never the one that holds it; every block in ascending order, the D-SACK block
    // first; the D-SACK block, the others, the one that holds it last (cut off where two others
    // fill the option). None of that is a SACK fault, and every run reaches the destination: also
    // where r1 loses every third probe to it (the first among them), whose first probe, lost, then
    // leaves every later one a place the peer held before. The lost probes show `*`, never
    // answered. Where the peer's report names each duplicate (the block that holds it after the
    // D-SACK block: at 1200 bytes, whose two places fit the option, but for the first style),
    // every probe is answered where none is lost; elsewhere one that arrived may show `*` too.
    struct Row {
        const char* behaviour;
        const char* port;
        bool names_duplicates;
    };
    const Row rows[] = {{"dsack-alone", "8150", false},     {"dsack-alone", "8151", false},
                        {"dsack-ascending", "8152", true},  {"dsack-ascending", "8153", false},
                        {"dsack-late-holder", "8154", true}, {"dsack-late-holder", "8155", false}};
    for (std::size_t i = 0; i < std::size(rows); i += 2) {
        bed->start_peer("h2", rows[i].behaviour,
                        {NetnsBed::peer_program(), "tcp-craft", rows[i].port, rows[i].behaviour, v("PHANTOM_V4"),
                         v("PHANTOM_V6")});
    }
    for (const Row& row : rows) {
        for (const std::string f : {"4", "6"}) {
            const std::string phantom = v("PHANTOM_V" + f);
            for (const char* mode : {"-q 6", "--ping=3 -q 20 -z 0.005"}) {
                for (const bool lossy : {false, true}) {
                    SCOPED_TRACE(std::string(row.behaviour) + " port " + row.port + " " + mode + " IPv" + f +
                                 (lossy ? ", every third probe lost" : ""));
                    // The probes to the peer's hop pass r1 with a TTL of 2, and no others do.
                    const std::unique_ptr<Losses> losses =
                        lossy ? std::make_unique<Losses>(*bed, row.port, "to", 3, "2") : nullptr;
                    auto r = trace(std::string("--tcpdata -n -w 1 -p ") + row.port + " -" + f + " " + mode, phantom);
                    ASSERT_EQ(r.status, 0) << r.out << r.err;
                    EXPECT_EQ(r.err, "");
                    Output o = parse(r.out);
                    ASSERT_FALSE(o.hops.empty()) << r.out;
                    EXPECT_EQ(o.summary["DestinationReached:"], "true") << r.out;
                    const std::size_t last = o.hops.size() - 1;
                    EXPECT_EQ(o.responders(last), std::vector<std::string>{phantom}) << r.out;
                    std::vector<bool> answers;
                    for (const auto& w : o.hops[last]) {
                        if (w == "ms" || w == "*") {
                            answers.push_back(w == "ms");
                        }
                    }
                    for (std::size_t k = 0; k < answers.size(); ++k) {
                        if (lossy && k % 3 == 0) {
                            EXPECT_FALSE(answers[k]) << "probe " << k << "\n" << r.out;
                        } else if (!lossy && row.names_duplicates) {
                            EXPECT_TRUE(answers[k]) << "probe " << k << "\n" << r.out;
                        }
                    }
                    if (losses) {
                        EXPECT_EQ(losses->lost(), (answers.size() + 2) / 3) << r.out;
                    }
                }
            }
        }
    }
}

TEST_F(ToolInBed, NameLookupsHoldUpNeitherTheProbingNorItsTimeOut) { expect_lookups_hold_up_nothing(*bed); }

TEST_F(ToolInBed, WhereNoThreadCanBeMadeNameLookupsWaitForTheEndOfTheProbing) {
    // The run alone in a group of one task looks the names up itself: beside the probing, the
    // first look-up would hold the probes up for the resolver's whole time-out.
    hvtest::TaskGroup group(1);
    HV_REQUIRE(group.made(), group.why_not());
    expect_lookups_hold_up_nothing(*bed, &group);
    EXPECT_GT(group.refusals(), 0) << "the run made a thread";
}

TEST_F(ToolInBed, ErrorsAboutOurOwnResetsAnswerNoProbe) {
    // h2's "flaky" address: r2 drops every second SYN and rejects every reset our kernel
    // sends for the SYN-ACKs. The errors about those resets quote our addresses and ports
    // and a sequence number one past the probe's; the probe whose SYN was dropped stays
    // lost instead of drawing a "!H" from r2.
    for (const char* f : {"4", "6"}) {
        SCOPED_TRACE(std::string("IPv") + f);
        const std::string flaky = v(std::string("FLAKY_V") + f);
        auto r = trace(std::string("-T -") + f + " -n -q 3 -w 1", flaky);
        ASSERT_EQ(r.status, 0) << r.err;
        Output o = parse(r.out);
        ASSERT_EQ(o.hops.size(), 3u) << r.out;
        EXPECT_EQ(o.count(2, "!H"), 0u) << r.out;
        EXPECT_EQ(o.count(2, "*"), 1u) << r.out;
        EXPECT_EQ(o.responders(2), std::vector<std::string>{flaky}) << r.out;
        EXPECT_EQ(o.summary["DestinationReached:"], "true");
    }
}

}  // namespace

// HV_traceroute and the ping and traceroute programs on a container host (hv-netns-bed
// containers: b routes and masquerades for c1 and c2 on a bridge, and publishes port 8080 of
// its uplink address as port 80 of c1) that carries other TCP beside the measurement: an
// upload it forwards, bulk streams over its own loopback. Every answer is taken, over the
// bridge, through the published port and through the masquerading, in both families. Also:
// the tool where packet sockets are refused, or where few files may be open.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <regex>
#include <sstream>

#include "lab/netns/NetnsBed.hpp"
#include "traceroute/TraceBox.hpp"

namespace {

using hvtest::NetnsBed;
using hvtest::RunResult;

const std::string tool = HV_BIN_DIR "/HV_traceroute";
const std::string refuse_calls = HV_TEST_BIN_DIR "/hv-refuse-calls";

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// What a run of the tool shows: the round trips of its probe lines, and its summary lines.
struct Shown {
    std::vector<std::size_t> answers;  // per hop (ping mode: the one line)
    std::string ecn;
    std::string reached;
};

Shown shown(const std::string& text) {
    Shown s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto w = words(line);
        if (w.empty()) {
            continue;
        }
        if (w[0].find_first_not_of("0123456789") == std::string::npos) {
            s.answers.push_back(static_cast<std::size_t>(std::count(w.begin(), w.end(), "ms")));
        } else if (w[0] == "ECN:") {
            s.ecn = line.substr(line.find(':') + 2);
        } else if (w[0] == "DestinationReached:") {
            s.reached = w.at(1);
        }
    }
    return s;
}

// The ping program's round trips: one metric a probe, "null" for a lost one.
std::size_t answered_in_document(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("MonitorResults")) {
        return 0;
    }
    std::size_t n = 0;
    for (const auto& m : d["MonitorResults"][0]["StepResults"][0]["Metrics"].GetArray()) {
        const auto& data = m["MetricData"];
        n += data.HasMember("hv-ping.results.rtt") && data["hv-ping.results.rtt"].IsString() &&
             std::regex_match(data["hv-ping.results.rtt"].GetString(), std::regex(R"(\d+\.\d{3})"));
    }
    return n;
}

// Where the tool runs, and what it measures: c1 over b's bridge, c1 through the port b
// publishes (b's own connections are translated too), b's uplink neighbour, the neighbour
// from c1 through b's masquerading, and c1 through the published port from the neighbour.
struct Target {
    const char* node;
    const char* host;  // a variable of the bed without _V4/_V6
    const char* port;
};
constexpr Target over_the_bridge{"b", "C1", "80"};
constexpr Target published{"b", "B_UP", "8080"};
constexpr Target uplink{"b", "UP", "80"};
constexpr Target masqueraded{"c1", "UP", "80"};
constexpr Target published_from_outside{"up", "B_UP", "8080"};

// The modes that read TCP answers, and what each must show when every answer is taken.
struct Mode {
    const char* options;
    std::size_t probes;
};
const Mode modes[] = {
    {"-T --ping=64 -q 10 -z 100", 10},
    {"-n -T -q 3 --ecn=2", 3},
    {"-n --tcpdata -q 3", 3},
};

class ContainerHost : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NETNS_BED();
        bed = std::make_unique<NetnsBed>(NetnsBed::Layout::containers);
    }
    std::string v(const std::string& name) const { return bed->var(name); }
    std::string host(const Target& t, const std::string& family) const { return v(std::string(t.host) + "_V" + family); }

    RunResult run_tool(const Target& t, const std::string& family, const std::string& options,
                       const std::vector<std::string>& before = {}) const {
        std::vector<std::string> argv = before;
        argv.push_back(tool);
        for (const auto& w : words(options + " -" + family + " -w 5 -p " + t.port + " " + host(t, family))) {
            argv.push_back(w);
        }
        return bed->run(t.node, argv);
    }

    // Every mode, each answer taken: the destination reached, every probe of its hop
    // answered, and the verdict of a destination that supports ECN.
    void expect_every_answer(const Target& t, const std::string& family) const {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(t.node) + " to " + t.host + ":" + t.port + ", " + mode.options + " IPv" + family);
            expect_measured(run_tool(t, family, mode.options), mode.options, mode.probes);
        }
    }

    // A run that measured: nothing on standard error, every probe of the last hop answered,
    // the destination reached and, where the run asks for ECN, the verdict of a destination
    // that supports it.
    static void expect_measured(const RunResult& r, const std::string& options, std::size_t probes) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const Shown s = shown(r.out);
        ASSERT_FALSE(s.answers.empty()) << r.out;
        EXPECT_EQ(s.answers.back(), probes) << r.out;
        EXPECT_EQ(s.reached, "true") << r.out;
        if (options.find("--ecn") != std::string::npos) {
            EXPECT_EQ(s.ecn, "mechanism is supported by the destination") << r.out;
        }
    }

    // The ping and traceroute programs in b, started by `before`, measure c1 over the bridge
    // with TCP probes: the ping program's round trips all there, the traceroute program's
    // document without an error.
    void expect_programs_measure(const std::string& family, const std::vector<std::string>& before) const {
        std::vector<std::string> family_option;
        if (family == "6") {
            family_option = {"-6"};
        }
        for (const std::string& program : {pingtest::program, tracetest::program}) {
            SCOPED_TRACE(program + " IPv" + family);
            pingtest::PingBox box;
            box.sandbox.use_netns(bed->ns("b"));
            box.use_real_tool(tool);
            hvtest::RunOptions options;
            options.argv = before;
            options.argv.insert(options.argv.end(), {program, "-j", "-T", "-q", "3", "-w", "5"});
            if (program == tracetest::program) {
                options.argv.insert(options.argv.end(), {"-R", "-P"});
            }
            options.argv.insert(options.argv.end(), family_option.begin(), family_option.end());
            options.argv.push_back(v("C1_V" + family));
            const auto r = box.run(options);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("common.results.error-code"), std::string::npos) << r.out;
            if (program == pingtest::program) {
                EXPECT_EQ(answered_in_document(r.out), 3u) << r.out;
            }
        }
    }

    // The ping program's probes all answered, and the traceroute program's ECN key of a
    // destination that supports it, in b over the bridge.
    void expect_probes_take_every_answer(const std::string& family) const {
        tracetest::TraceBox box;
        box.sandbox.use_netns(bed->ns("b"));
        box.use_real_tool(tool);
        std::vector<std::string> family_option;
        if (family == "6") {
            family_option = {"-6"};
        }
        pingtest::PingBox pings;
        pings.sandbox.use_netns(bed->ns("b"));
        pings.use_real_tool(tool);
        std::vector<std::string> ping = {"-j", "-T", "-q", "10", "-w", "5"};
        ping.insert(ping.end(), family_option.begin(), family_option.end());
        ping.push_back(v("C1_V" + family));
        const auto p = pings.run(ping);
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(answered_in_document(p.out), 10u) << p.out;
        std::vector<std::string> trace = {"-j", "-T", "-E", "2", "-R", "-P", "-q", "3", "-w", "5"};
        trace.insert(trace.end(), family_option.begin(), family_option.end());
        trace.push_back(v("C1_V" + family));
        const auto t = box.run(trace);
        ASSERT_EQ(t.status, 0) << t.err;
        rapidjson::Document d;
        d.Parse(t.out.c_str());
        ASSERT_FALSE(d.HasParseError()) << t.out;
        const auto& data = d["MonitorResults"][0]["OtherData"];
        ASSERT_TRUE(data.HasMember("hv-traceroute.results.transport-layer.ecn-summary-code")) << t.out;
        EXPECT_STREQ(data["hv-traceroute.results.transport-layer.ecn-summary-code"].GetString(),
                     "hv-traceroute.results.transport-layer.ecn-code.supported")
            << t.out;
        EXPECT_FALSE(data.HasMember("common.results.error-code")) << t.out;
    }

    // Two bulk streams over the node's own loopback in the family, as fast as it carries
    // them (for at most a minute and 64 GiB each); stopped by the returned guard.
    struct Streams {
        const NetnsBed& bed;
        std::vector<std::string> names;
        ~Streams() {
            for (const auto& n : names) {
                bed.stop_peer(n);
            }
        }
    };
    std::unique_ptr<Streams> loopback_streams(const std::string& node, const std::string& family) const {
        auto streams = std::make_unique<Streams>(Streams{*bed, {}});
        for (const char* n : {"1", "2"}) {
            const std::string name = node + "-stream" + family + "-" + n;
            bed->start_bulk(node, name, family == "4" ? "127.0.0.1" : "::1", v("BULK_PORT"), 60, 65536);
            streams->names.push_back(name);
        }
        return streams;
    }

    // An upload of c2 to the uplink neighbour in each family, which b forwards and
    // masquerades: 16 MiB/s each, for at most two minutes.
    void forwarded_uploads() const {
        for (const std::string f : {"4", "6"}) {
            bed->start_bulk("c2", "upload" + f, v("UP_V" + f), v("BULK_PORT"), 120, 2048, 16);
        }
    }

    std::unique_ptr<NetnsBed> bed;
};

TEST_F(ContainerHost, EveryAnswerIsTakenWhileTheHostForwardsAnUpload) {
    // None of the upload reaches b's own sockets, but all of it crosses b: the answers to the
    // tool in b, whose checksums the containers and the neighbour leave to be finished on
    // the wire, are taken all the same, at whatever rate b forwards.
    forwarded_uploads();
    for (const std::string f : {"4", "6"}) {
        for (const Target& t : {over_the_bridge, published, uplink}) {
            expect_every_answer(t, f);
        }
    }
}

TEST_F(ContainerHost, EveryAnswerIsTakenBesideLoopbackBulkStreams) {
    // Every TCP segment the node delivers to itself reaches a raw TCP socket: two bulk
    // streams over its loopback bring thousands a second, of up to 64 KiB each. The tool's
    // answers are taken among them, wherever it runs: in b (over the bridge), in c1 (its
    // answers rewritten by b's masquerading) and in the neighbour (answers from c1 through
    // the port b publishes).
    for (const std::string f : {"4", "6"}) {
        for (const Target& t : {over_the_bridge, masqueraded, published_from_outside}) {
            const auto streams = loopback_streams(t.node, f);
            expect_every_answer(t, f);
        }
    }
}

TEST_F(ContainerHost, AnswersAreTakenBesideLoopbackBulkStreamsWhereSocketFiltersCannotBeAttached) {
    // Without their filters the raw receivers of b could be handed every segment b delivers
    // to itself, the bulk streams over its loopback among them, and the answers that came
    // while their queue was full would be lost. The kernel keeps that bulk off them all the
    // same: a ping (whose SYN-ACKs may come from any address), a trace (which takes them
    // from the destination only) and an in-session trace, whose handshake's SYN-ACK is among
    // them, each take at least 18 of their 20 answers from c1.
    const char* const rows[] = {"-T --ping=64 -q 20 -z 250 -w 1", "-n -T -q 20 -w 1", "-n --tcpdata -q 20 -w 1"};
    const auto expect_most_answers = [&](const std::string& options, const std::string& family) {
        std::vector<std::string> argv = {refuse_calls, "socket-filters=EPERM", tool};
        for (const auto& w : words(options + " -" + family + " -p 80 " + host(over_the_bridge, family))) {
            argv.push_back(w);
        }
        const RunResult r = bed->run("b", argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const Shown s = shown(r.out);
        ASSERT_FALSE(s.answers.empty()) << r.out;
        EXPECT_GE(s.answers.back(), 18u) << r.out;
        EXPECT_EQ(s.reached, "true") << r.out;
    };
    for (const std::string f : {"4", "6"}) {
        for (const char* options : rows) {
            SCOPED_TRACE(std::string(options) + " IPv" + f);
            const auto streams = loopback_streams("b", f);
            expect_most_answers(options, f);
        }
    }
}

TEST_F(ContainerHost, ProbesTakeEveryAnswerOnABusyHost) {
    // The ping and traceroute programs in b, b forwarding an upload and carrying bulk streams
    // over its loopback in the family measured.
    forwarded_uploads();
    for (const std::string f : {"4", "6"}) {
        SCOPED_TRACE("IPv" + f);
        const auto streams = loopback_streams("b", f);
        expect_probes_take_every_answer(f);
    }
}

TEST_F(ContainerHost, RunsWherePacketSocketsAreRefusedOrFewFilesMayOpen) {
    // A service whose allowed address families leave out packet sockets, and a run allowed
    // eight open files: the tool measures as anywhere else, and so do the programs.
    const std::vector<std::string> refused = {refuse_calls, "packet-sockets"};
    // Descriptors the sandbox leaves open would take the run's own places.
    const std::vector<std::string> few_files = {"/bin/sh", "-c",
                                                "exec 3>&- 4>&- 5>&- 6>&- 7>&- && ulimit -n 8 && exec \"$0\" \"$@\""};
    const struct {
        const char* options;
        std::size_t probes;
        const std::vector<std::string>& before;
    } rows[] = {
        {"-n -T -q 3", 3, refused},   {"-n -T -q 3 --ecn=2", 3, refused}, {"-n --tcpdata -q 3", 3, refused},
        {"-n -I -q 3", 3, refused},   {"-n -T -q 3", 3, few_files},       {"-n -I -q 3", 3, few_files},
    };
    for (const std::string f : {"4", "6"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.options) + " IPv" + f + " under " + row.before.front());
            expect_measured(run_tool(over_the_bridge, f, row.options, row.before), row.options, row.probes);
        }
    }
    for (const std::string f : {"4", "6"}) {
        expect_programs_measure(f, refused);
    }
}

TEST_F(ContainerHost, RunsWhereSocketFiltersCannotBeAttached) {
    // The filters on the raw sockets only keep the host's other traffic off them: where none
    // can be attached (a policy refuses it, a sandboxed kernel does not implement it, the
    // namespace's option memory cannot hold it), every mode measures in both families
    // without them, and so do the programs. c1 answers UDP probes with as many port
    // unreachables as they ask for, and QUIC probes with Version Negotiation.
    ASSERT_EQ(bed->exec("c1", {"sysctl", "-qw", "net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0"}).status, 0);
    bed->start_peer("c1", "quic", {NetnsBed::peer_program(), "quic-vn", "443"});
    constexpr Target quic_over_the_bridge{"b", "C1", "443"};
    const struct {
        const char* options;
        const Target& target;
    } rows[] = {
        {"-n -I -q 3", over_the_bridge},         {"-n -q 3", over_the_bridge},
        {"-n -T -q 3", over_the_bridge},         {"-n -T -q 3 --ecn=2", over_the_bridge},
        {"-n --tcpdata -q 3", over_the_bridge},  {"-n --quic -q 3", quic_over_the_bridge},
    };
    const struct {
        const char* what;
        std::vector<std::string> before;
        bool little_option_memory;  // set in b for good: the last refusal
    } refusals[] = {
        {"refused by a policy", {refuse_calls, "socket-filters=EPERM"}, false},
        {"not implemented", {refuse_calls, "socket-filters=ENOPROTOOPT"}, false},
        {"512 bytes of option memory", {}, true},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        if (refusal.little_option_memory) {
            ASSERT_EQ(bed->exec("b", {"sysctl", "-qw", "net.core.optmem_max=512"}).status, 0);
        }
        for (const std::string f : {"4", "6"}) {
            for (const auto& row : rows) {
                SCOPED_TRACE(std::string(row.options) + " IPv" + f);
                expect_measured(run_tool(row.target, f, row.options, refusal.before), row.options, 3);
            }
            expect_programs_measure(f, refusal.before);
        }
    }
}

}  // namespace

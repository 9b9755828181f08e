// The ping program measuring for real: build/bin/ping runs the installed HV_traceroute in
// h1 of the network-namespace test bed, and its documents are checked key by key: every
// probing mode and family, unreachable, prohibited and silent destinations, closed ports,
// the SACK problems of in-session TCP and the fall-back to TCP, the packet-loss check with
// its resumable partial result, text output and the tool's failures.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <thread>

#include "lab/netns/NetnsBed.hpp"
#include "ping/PingBox.hpp"

namespace {

using hvtest::NetnsBed;
using hvtest::RunResult;

const std::string key_name = "common.results.host.name";
const std::string key_address = "common.results.host.address";
const std::string key_error = "common.results.error-code";
const std::string key_details = "common.results.error-details";
const std::string key_duration = "hv-ping.results.duration.ms";
const std::string key_mss = "hv-ping.results.path-mss";
const std::string key_reason = "hv-ping.results.fall-back-reason";
const std::string key_rtt = "hv-ping.results.rtt";
const std::string key_state = "common.results.monitor.state";
const std::string partial_keys[] = {"hv-ping.results.missing-probes", "hv-ping.results.starting-rtt",
                                    "hv-ping.results.unreachable-count", "hv-ping.results.timeout-count"};
const std::string other_address = "Destination replied with a different IP address than expected";

std::string error_key(const std::string& word) { return "hv-ping.results.error." + word; }

// What one probe's metric must hold.
struct Probe {
    bool answered = true;
    std::string responder;  // "common.results.host.address" of the metric, when not the destination
    std::string details;    // the unreachable text, when the probe drew a "!" code
};

std::vector<Probe> answered(std::size_t n) { return std::vector<Probe>(n); }
std::vector<Probe> lost(std::size_t n, const std::string& responder = "", const std::string& details = "") {
    return std::vector<Probe>(n, Probe{false, responder, details});
}

// The probes of a ping whose answers r1 rewrote to `other` every second one, the first one
// rewritten or not; the rewritten ones are lost to that address and add to `lost_count`.
std::vector<Probe> every_second_rewritten(std::size_t n, bool first_rewritten, const std::string& other,
                                          unsigned& lost_count) {
    std::vector<Probe> probes;
    for (std::size_t i = 0; i < n; ++i) {
        const bool rewritten = (i % 2 == 0) == first_rewritten;
        probes.push_back(rewritten ? Probe{false, other, ""} : Probe{});
        lost_count += rewritten;
    }
    return probes;
}

// The MSS of h2's own SYN-ACK for a TCP ping of the family; 0 for the other methods.
int h2_mss(const std::string& method, const std::string& family) {
    return method == "-T" ? (family == "4" ? 1460 : 1440) : 0;
}

// What the step of a document must hold. The keys must stand in the order the parser
// writes them; numbers that are measured are checked by type and range.
struct Expected {
    std::vector<std::string> leading;  // keys the input wrote before the host name
    std::string host;
    std::string address;  // empty: the tool's output was not read (no first line)
    int mss = 0;
    std::string error;  // the word after "hv-ping.results.error."
    std::string details;
    std::string reason;  // the word after "fall-back-reason."
    std::vector<Probe> probes;
};

class Document {
public:
    explicit Document(const std::string& text) { d_.Parse(text.c_str()); }
    bool valid() const {
        return !d_.HasParseError() && d_.IsObject() && d_.HasMember("MonitorResults") &&
               d_["MonitorResults"].IsArray() && !d_["MonitorResults"].Empty();
    }
    const rapidjson::Value& result_data() const { return d_["MonitorResults"][0]["OtherData"]; }
    const rapidjson::Value& step() const { return d_["MonitorResults"][0]["StepResults"][0]; }
    const rapidjson::Value& step_data() const { return step()["OtherData"]; }
    const rapidjson::Value& metrics() const { return step()["Metrics"]; }
    const rapidjson::Value& metric(std::size_t i) const {
        return metrics()[static_cast<rapidjson::SizeType>(i)]["MetricData"];
    }

private:
    rapidjson::Document d_;
};

std::vector<std::string> keys_of(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    for (const auto& m : object.GetObject()) {
        keys.emplace_back(m.name.GetString(), m.name.GetStringLength());
    }
    return keys;
}

std::string text_of(const rapidjson::Value& object, const std::string& key) {
    auto m = object.FindMember(key.c_str());
    if (m == object.MemberEnd()) {
        return "<absent>";
    }
    return m->value.IsString() ? m->value.GetString() : "<not a string>";
}

// A round trip as the parser writes it: milliseconds with three decimals, and in this bed
// well below a second.
::testing::AssertionResult is_round_trip(const std::string& rtt) {
    static const std::regex form(R"(\d+\.\d{3})");
    if (!std::regex_match(rtt, form)) {
        return ::testing::AssertionFailure() << "[" << rtt << "] is no round trip";
    }
    if (std::stod(rtt) >= 1000) {
        return ::testing::AssertionFailure() << rtt << " ms is too long for the bed";
    }
    return ::testing::AssertionSuccess();
}

void check_metrics(const Document& doc, const std::vector<Probe>& probes, std::size_t from = 0) {
    ASSERT_EQ(doc.metrics().Size(), from + probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE("metric " + std::to_string(from + i));
        const auto& data = doc.metric(from + i);
        const Probe& p = probes[i];
        std::vector<std::string> keys;
        if (!p.responder.empty()) {
            keys.push_back(key_address);
        }
        keys.push_back(key_rtt);
        if (!p.details.empty()) {
            keys.push_back(key_error);
            keys.push_back(key_details);
        }
        EXPECT_EQ(keys_of(data), keys);
        if (p.answered) {
            EXPECT_TRUE(is_round_trip(text_of(data, key_rtt)));
        } else {
            EXPECT_EQ(text_of(data, key_rtt), "null");
        }
        if (!p.responder.empty()) {
            EXPECT_EQ(text_of(data, key_address), p.responder);
        }
        if (!p.details.empty()) {
            EXPECT_EQ(text_of(data, key_error), error_key("destination-unreachable"));
            EXPECT_EQ(text_of(data, key_details), p.details);
        }
    }
}

// The step data up to the error and fall-back keys; returns the tool's duration (or the
// measured one when the output was not read).
double check_step(const Document& doc, const Expected& e) {
    const auto& data = doc.step_data();
    std::vector<std::string> keys = e.leading;
    keys.push_back(key_name);
    const bool read = !e.address.empty();
    if (read) {
        keys.push_back(key_address);
        if (e.mss != 0) {
            keys.push_back(key_mss);
        }
        keys.push_back(key_duration);  // the tool's "Duration:" line
    }
    if (!e.error.empty()) {
        keys.push_back(key_error);
        if (!e.details.empty()) {
            keys.push_back(key_details);
        }
    }
    if (!read) {
        keys.push_back(key_duration);  // measured
    }
    if (!e.reason.empty()) {
        keys.push_back(key_reason);
    }
    auto actual = keys_of(data);
    // Partial results are checked by the test that makes them.
    actual.erase(std::remove_if(actual.begin(), actual.end(),
                                [](const std::string& k) {
                                    return std::find(std::begin(partial_keys), std::end(partial_keys), k) !=
                                           std::end(partial_keys);
                                }),
                 actual.end());
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(text_of(data, key_name), e.host);
    if (read) {
        EXPECT_EQ(text_of(data, key_address), e.address);
    }
    if (e.mss != 0) {
        EXPECT_TRUE(data.HasMember(key_mss.c_str()) && data[key_mss.c_str()].IsInt() &&
                    data[key_mss.c_str()].GetInt() == e.mss);
    }
    if (!e.error.empty()) {
        EXPECT_EQ(text_of(data, key_error), error_key(e.error));
        if (!e.details.empty()) {
            EXPECT_EQ(text_of(data, key_details), e.details);
        }
    }
    if (!e.reason.empty()) {
        EXPECT_EQ(text_of(data, key_reason), "hv-ping.results.fall-back-reason." + e.reason);
    }
    auto duration = data.FindMember(key_duration.c_str());
    if (duration == data.MemberEnd() || !duration->value.IsNumber()) {
        ADD_FAILURE() << "no duration";
        return -1;
    }
    // The tool's duration is a fraction of milliseconds; the measured one whole milliseconds.
    EXPECT_EQ(duration->value.IsInt(), !read);
    const double ms = duration->value.GetDouble();
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 10000);
    return ms;
}

void check(const RunResult& r, const Expected& e) {
    EXPECT_EQ(r.status, 0) << r.err;
    Document doc(r.out);
    ASSERT_TRUE(doc.valid()) << r.out << r.err;
    check_step(doc, e);
    check_metrics(doc, e.probes);
    EXPECT_TRUE(doc.result_data().ObjectEmpty()) << r.out;
}

// A packet-loss check run cut short by a violation: the step with its lost probes and the
// saved counters (missing probes, starting RTT, unreachable and timeout counts), which the
// saved monitor state holds too, without itself and without the violation's error key.
// Gives the saved state and the tool's duration.
struct Partial {
    std::string state;
    double duration = -1;
};

Partial check_partial(const RunResult& r, const Expected& e, const std::array<unsigned, 4>& counters) {
    Partial partial;
    EXPECT_EQ(r.status, 0) << r.err;
    Document doc(r.out);
    if (!doc.valid()) {
        ADD_FAILURE() << r.out << r.err;
        return partial;
    }
    partial.duration = check_step(doc, e);
    check_metrics(doc, e.probes);
    auto check_counters = [&](const rapidjson::Value& data) {
        for (std::size_t i = 0; i < counters.size(); ++i) {
            SCOPED_TRACE(partial_keys[i]);
            auto m = data.FindMember(partial_keys[i].c_str());
            ASSERT_TRUE(m != data.MemberEnd() && m->value.IsUint());
            EXPECT_EQ(m->value.GetUint(), counters[i]);
        }
    };
    check_counters(doc.step_data());
    if (keys_of(doc.result_data()) != std::vector<std::string>{key_state}) {
        ADD_FAILURE() << "no saved state alone in " << r.out;
        return partial;
    }
    partial.state = doc.result_data()[key_state.c_str()].GetString();
    Document saved(partial.state);
    if (!saved.valid()) {
        ADD_FAILURE() << partial.state;
        return partial;
    }
    check_counters(saved.step_data());
    EXPECT_NE(text_of(saved.step_data(), key_error), error_key("packet-loss-threshold-violation"));
    EXPECT_TRUE(saved.result_data().ObjectEmpty());
    return partial;
}

// The document of a run whose tool could not reach the destination ("connect: ...").
std::string connect_failure(const std::string& host, const std::string& details) {
    return R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{"common.results.host.name":")" + host +
           R"(","common.results.error-details":")" + details +
           R"(","common.results.error-code":"hv-ping.results.error.network-unreachable"},)"
           R"("PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
}

std::string json_string(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

class PingInBed : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NETNS_BED();
        bed = std::make_unique<NetnsBed>();
        box.sandbox.use_netns(bed->ns("h1"));
        box.use_real_tool(HV_BIN_DIR "/HV_traceroute");
    }

    std::string v(const std::string& name) const { return bed->var(name); }

    RunResult ping(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "-j");
        return box.run(arguments);
    }

    // A ping with these arguments in the family ("4" or "6").
    RunResult ping_in(const std::string& family, std::vector<std::string> arguments) const {
        if (family == "6") {
            arguments.insert(arguments.begin(), "-6");
        }
        return ping(arguments);
    }

    // Three probes to the host, with these options.
    RunResult three_probes(std::vector<std::string> options, const std::string& host) const {
        options.insert(options.begin(), {"-q", "3"});
        options.push_back(host);
        return ping(options);
    }

    void nft(const std::string& node, const std::vector<std::string>& commands) const {
        ASSERT_EQ(bed->nft(node, commands), "");
    }

    // The bed's variable NAME_V4 or NAME_V6.
    std::string in_family(const std::string& name, const std::string& family) const {
        return v(name + "_V" + family);
    }

    std::unique_ptr<NetnsBed> bed;
    pingtest::PingBox box;
};

struct Mode {
    const char* option;
    const char* scheme;
    bool tcp;  // the destination's SYN-ACK gives the MSS
};
const Mode modes[] = {{"-I", "hv-ping", false},
                      {"-U", "hv-ping-udp", false},
                      {"-T", "hv-ping-tcp", true},
                      {"-i", "hv-ping-sack", true},
                      {"-C", "hv-ping-quic", false}};

TEST_F(PingInBed, AnswersInEveryModeAndFamily) {
    for (const char* family : {"4", "6"}) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(mode.option) + " IPv" + family);
            const std::string host = v(std::string("H2_V") + family);
            std::vector<std::string> args = {"-q", "3", mode.option, host};
            if (std::string(family) == "6") {
                args.insert(args.begin(), "-6");
            }
            if (std::string(mode.option) == "-U" && std::string(family) == "6") {
                // A fixed port: the tool is told to keep it.
                args.insert(args.begin(), {"-p", "33434"});
            }
            auto r = ping(args);
            EXPECT_EQ(r.err, "");
            Expected e;
            e.host = e.address = host;
            e.mss = mode.tcp ? (std::string(family) == "4" ? 1460 : 1440) : 0;
            e.probes = answered(3);
            check(r, e);
        }
    }
}

TEST_F(PingInBed, JsonInputInEveryMode) {
    // Each scheme once, the families alternating, a port in some URLs (9 is closed: its
    // resets answer TCP probes all the same).
    struct Row {
        const char* scheme;
        const char* host;  // variable
        const char* port;
        bool ipv6;
        int mss;
    } const rows[] = {
        {"hv-ping", "H2_V6", "", true, 0},         {"hv-ping-udp", "H2_V4", ":33434", false, 0},
        {"hv-ping-tcp", "H2_V6", ":9", true, 0},   {"hv-ping-sack", "H2_V4", "", false, 1460},
        {"hv-ping-quic", "H2_V6", ":443", true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scheme);
        const std::string host = v(row.host);
        const std::string url_host = row.ipv6 ? "[" + host + "]" : host;
        auto r = box.run_json(std::string(R"({"Capabilities":{"test.common.multi-test-node-id":7,)") +
                              R"("common.test.test-id":"e2e","test.common.url":")" + row.scheme + "://" + url_host +
                              row.port + R"(","test.common.use-ipv6":)" + (row.ipv6 ? "true" : "false") +
                              R"(},"Settings":{"Probes":2,"ProbeTimeout":1,"Timeout":20}})");
        Expected e;
        e.leading = {"test.common.multi-test-node-id"};
        e.host = e.address = host;
        e.mss = row.mss;
        e.probes = answered(2);
        check(r, e);
        Document doc(r.out);
        ASSERT_TRUE(doc.valid());
        EXPECT_EQ(doc.step_data()["test.common.multi-test-node-id"].GetInt(), 7);
    }
}

TEST_F(PingInBed, UnreachableDestinationsCarryTheirCodes) {
    // A router's answer names another address than the destination: every probe is lost to
    // that responder with its code, and the step says so.
    struct Row {
        std::vector<std::string> options;
        const char* host;
        const char* router;
        const char* details;
    } const rows[] = {
        {{"-I"}, "UNREACHABLE_V4", "R2_V4", "Host unreachable"},
        {{"-U"}, "PROHIBITED_V4", "R2_V4", "Communication administratively prohibited"},
        {{"-C"}, "UNREACHABLE_V4", "R2_V4", "Host unreachable"},
        {{"-6", "-I"}, "UNREACHABLE_V6", "R2_V6", "Network unreachable"},
        {{"-6", "-T"}, "PROHIBITED_V6", "R2_V6", "Communication administratively prohibited"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options.back() + " " + row.host);
        Expected e;
        e.host = e.address = v(row.host);
        e.error = "destination-unrecognized";
        e.details = other_address;
        e.probes = lost(3, v(row.router), row.details);
        check(three_probes(row.options, v(row.host)), e);
    }

    // The destination itself refuses: its own address with the code, and the step is
    // unreachable with the code's text.
    nft("h2", {"add table inet refuse", "add chain inet refuse input { type filter hook input priority 0; }",
               "add rule inet refuse input ip saddr " + v("H1_V4") + " reject with icmp type admin-prohibited",
               "add rule inet refuse input ip6 saddr " + v("H1_V6") + " reject with icmpv6 type admin-prohibited"});
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-I", v("H2_V4")},
                                                    std::vector<std::string>{"-6", "-U", v("H2_V6")}}) {
        SCOPED_TRACE(options.front());
        auto args = options;
        args.insert(args.begin(), {"-q", "3"});
        Expected e;
        e.host = e.address = options.back();
        e.error = "destination-unreachable";
        e.details = "Communication administratively prohibited";
        e.probes = lost(3, "", e.details);
        check(ping(args), e);
    }
}

TEST_F(PingInBed, AnswersRewrittenToAnotherAddressAreLostToThatAddress) {
    // Echo replies and SYN-ACKs that prove themselves ours but come from h2's other address:
    // every probe is lost to that address, and the step says that another address replied.
    struct Row {
        const char* option;
        const char* family;
        int mss;  // of h2's own SYN-ACK, when not rewritten
    } const rows[] = {{"-I", "4", 0}, {"-T", "4", 1460}, {"-I", "6", 0}, {"-T", "6", 1440}};
    auto run = [&](const Row& row) {
        std::vector<std::string> args = {row.option};
        if (std::string(row.family) == "6") {
            args.insert(args.begin(), "-6");
        }
        return three_probes(args, in_family("H2", row.family));
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " IPv" + row.family + " as the bed is");
        Expected clean;
        clean.host = clean.address = in_family("H2", row.family);
        clean.mss = row.mss;
        clean.probes = answered(3);
        check(run(row), clean);
    }
    ASSERT_TRUE(bed->rewrite_answers());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " IPv" + row.family + " rewritten");
        const int before = bed->rewritten(row.family);
        Expected e;
        e.host = e.address = in_family("H2", row.family);
        e.error = "destination-unrecognized";
        e.details = other_address;
        e.probes = lost(3, in_family("FLAKY", row.family));
        check(run(row), e);
        EXPECT_EQ(bed->rewritten(row.family) - before, 3) << "every answer was rewritten, none more";
    }
}

TEST_F(PingInBed, AnswersRewrittenToAnotherAddressCountAsLostAgainstTheLossThreshold) {
    // r1 rewrites every second answer of h2 to h2's other address. The packet-loss check
    // (20 % over a window of five probes, 30 probes) counts those as the document does, as
    // lost: the window is over the threshold as soon as it is full, and the run ends there
    // with a partial result.
    NetnsBed::Rewrite how;
    how.every_second = true;
    ASSERT_TRUE(bed->rewrite_answers(how));
    for (const std::string family : {"4", "6"}) {
        for (const std::string method : {"-I", "-T"}) {
            SCOPED_TRACE(method + " IPv" + family);
            const std::string h2 = in_family("H2", family);
            const int before = bed->rewritten(family);
            RunResult r =
                ping_in(family, {method, "-v", "-P", "20", "-z", "100", "-W", "500", "-F", "3000", "-w", "1", h2});
            Document doc(r.out);
            ASSERT_TRUE(doc.valid()) << r.out << r.err;
            ASSERT_EQ(doc.metrics().Size(), 5u) << r.out;
            // Which of the two answers r1 took first depends on what it counted before.
            const bool first_rewritten = doc.metric(0).HasMember(key_address.c_str());
            Expected e;
            e.host = e.address = h2;
            e.mss = h2_mss(method, family);
            e.error = "packet-loss-threshold-violation";
            unsigned rewritten = 0;
            e.probes = every_second_rewritten(5, first_rewritten, in_family("FLAKY", family), rewritten);
            check_partial(r, e, {25, 5, 0, rewritten});
            EXPECT_GE(bed->rewritten(family) - before, static_cast<int>(rewritten));
        }
    }
}

TEST_F(PingInBed, ARewrittenPingAndAPingOfAnotherDestinationKeepTheirAnswersApart) {
    // While a ping of h2 draws answers that r1 rewrites, every second one, to h2's other
    // address, a ping of r2 runs beside it with the same method: r2's answers reach the
    // first ping's sockets and the rewritten ones the second's, and neither may take the
    // other's. The ping of h2 (up to 1000 probes 40 ms apart) runs until h2 falls silent (a
    // packet-loss check over the last three probes, where half the answers rewritten never
    // fill it), which happens only once the ping of r2 is over: the two overlap.
    NetnsBed::Rewrite every_second;
    every_second.every_second = true;
    ASSERT_TRUE(bed->rewrite_answers(every_second));
    for (const std::string family : {"4", "6"}) {
        for (const std::string method : {"-I", "-T"}) {
            SCOPED_TRACE(method + " IPv" + family);
            const std::string h2 = in_family("H2", family), r2 = in_family("R2", family);
            const int before = bed->rewritten(family);
            RunResult rewritten_run;
            std::thread pinger([&] {
                rewritten_run = ping_in(
                    family, {"-v", "-F", "40000", "-z", "40", "-P", "100", "-W", "120", "-w", "2", "-Q", "50", method, h2});
            });
            const bool answering = hvtest::wait_until([&] { return bed->rewritten(family) - before >= 3; });
            RunResult other;
            if (answering) {
                other = ping_in(family, {"-q", "5", method, r2});
            }
            nft("h2", {"add table inet mute", "add chain inet mute input { type filter hook input priority 0; }",
                       "add rule inet mute input ip saddr " + v("H1_V4") + " drop",
                       "add rule inet mute input ip6 saddr " + v("H1_V6") + " drop"});
            pinger.join();
            nft("h2", {"delete table inet mute"});
            ASSERT_TRUE(answering) << rewritten_run.out << rewritten_run.err;

            Expected clean;
            clean.host = clean.address = r2;
            clean.probes = answered(5);
            check(other, clean);

            // Every probe of the first ping until h2 fell silent was answered by h2 or, every
            // second one, from h2's other address, never from r2; the probes after the last
            // answer are lost without one, until three lost in a row (a rewritten answer
            // counts as lost) ended the run.
            EXPECT_EQ(rewritten_run.status, 0) << rewritten_run.err;
            Document doc(rewritten_run.out);
            ASSERT_TRUE(doc.valid()) << rewritten_run.out << rewritten_run.err;
            const std::size_t n = doc.metrics().Size();
            ASSERT_GE(n, 6u) << rewritten_run.out;
            const bool first_rewritten = doc.metric(0).HasMember(key_address.c_str());
            std::size_t answers = n;
            while (answers > 0 && !doc.metric(answers - 1).HasMember(key_address.c_str()) &&
                   text_of(doc.metric(answers - 1), key_rtt) == "null") {
                --answers;
            }
            ASSERT_GE(answers, 3u) << rewritten_run.out;
            Expected e;
            e.host = e.address = h2;
            e.mss = h2_mss(method, family);
            e.error = "packet-loss-threshold-violation";
            unsigned lost_count = 0;
            e.probes = every_second_rewritten(answers, first_rewritten, in_family("FLAKY", family), lost_count);
            const bool last_rewritten = !e.probes.back().answered;
            const std::size_t silent = n - answers;
            EXPECT_EQ(silent, last_rewritten ? 2u : 3u) << rewritten_run.out;
            const auto tail = lost(silent);
            e.probes.insert(e.probes.end(), tail.begin(), tail.end());
            lost_count += static_cast<unsigned>(silent);
            check_partial(rewritten_run, e, {static_cast<unsigned>(1000 - n), static_cast<unsigned>(n), 0, lost_count});
        }
    }
}

TEST_F(PingInBed, EveryProbeCountsOnceAmongMixedUnreachables) {
    // r2 refuses every second echo as an unreachable network, h2 refuses the others itself:
    // every probe failed, each with one code, and the step says so.
    nft("r2", {"add table ip mixed", "add chain ip mixed through { type filter hook forward priority 0; }",
               "add rule ip mixed through ip daddr " + v("H2_V4") +
                   " icmp type echo-request numgen inc mod 2 == 0 reject with icmp type net-unreachable"});
    nft("h2", {"add table ip refuse", "add chain ip refuse input { type filter hook input priority 0; }",
               "add rule ip refuse input icmp type echo-request reject with icmp type admin-prohibited"});
    const Probe by_router = lost(1, v("R2_V4"), "Network unreachable").front();
    const Probe by_destination = lost(1, "", "Communication administratively prohibited").front();
    Expected e;
    e.host = e.address = v("H2_V4");
    e.error = "destination-unreachable";
    e.details = by_destination.details;
    e.probes = {by_router, by_destination, by_router, by_destination};
    check(ping({"-q", "4", "-I", v("H2_V4")}), e);
}

TEST_F(PingInBed, PortUnreachableFromTheDestinationAnswersOnlyUdp) {
    // h2 refuses echoes and SYNs to port 80 as a common firewall does; nothing listens on
    // UDP 4444, so the kernel refuses QUIC there and the UDP probes' high ports alike.
    nft("h2", {"add table ip refuse", "add chain ip refuse input { type filter hook input priority 0; }",
               "add rule ip refuse input icmp type echo-request reject with icmp type port-unreachable",
               "add rule ip refuse input tcp dport 80 reject with icmp type port-unreachable"});
    struct Row {
        std::vector<std::string> options;
        const char* host;
        const char* details;  // empty: every probe answered
    } const rows[] = {
        {{"-I"}, "H2_V4", "ICMP unreachable code 3"},
        {{"-T"}, "H2_V4", "ICMP unreachable code 3"},
        {{"-C", "-p", "4444"}, "H2_V4", "ICMP unreachable code 3"},
        {{"-6", "-C", "-p", "4444"}, "H2_V6", "ICMP unreachable code 4"},
        {{"-U"}, "H2_V4", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options.front() + " " + row.host);
        Expected e;
        e.host = e.address = v(row.host);
        if (*row.details) {
            e.error = "destination-unreachable";
            e.details = row.details;
            e.probes = lost(3, "", row.details);
        } else {
            e.probes = answered(3);
        }
        check(three_probes(row.options, v(row.host)), e);
    }
}

TEST_F(PingInBed, AProbeThatCannotBeSentIsLostAndTheRunGoesOn) {
    // h1's default route goes away once three echoes have passed r1: the probes sent
    // before are answered, every later one is lost, and the measurement is whole.
    nft("r1", {"add table ip watch", "add counter ip watch echoes",
               "add chain ip watch through { type filter hook forward priority 0; }",
               "add rule ip watch through ip daddr " + v("H2_V4") + " icmp type echo-request counter name echoes"});
    auto echoes = [this] {
        auto r = bed->exec("r1", {"nft", "list", "counter", "ip", "watch", "echoes"});
        std::smatch m;
        return std::regex_search(r.out, m, std::regex(R"(packets (\d+))")) ? std::stoi(m[1]) : -1;
    };
    RunResult r;
    std::thread run([&] { r = ping({"-F", "0", "-z", "100", "-q", "50", "-w", "1", "-I", v("H2_V4")}); });
    const bool started = hvtest::wait_until([&] { return echoes() >= 3; });
    auto removed = bed->exec("h1", {"ip", "route", "del", "default"});
    run.join();
    ASSERT_TRUE(started);
    ASSERT_EQ(removed.status, 0) << removed.err;
    const int passed = echoes();
    ASSERT_GE(passed, 3);
    ASSERT_LT(passed, 50) << "the route went away after the last probe";
    Expected e;
    e.host = e.address = v("H2_V4");
    e.probes = answered(static_cast<std::size_t>(passed));
    const auto rest = lost(50 - static_cast<std::size_t>(passed));
    e.probes.insert(e.probes.end(), rest.begin(), rest.end());
    check(r, e);

    // A QUIC Initial cannot leave through a 1200-byte link at all: every probe is lost.
    ASSERT_EQ(bed->exec("h1", {"ip", "route", "add", "default", "via", v("R1_V4")}).status, 0);
    ASSERT_EQ(bed->exec("h1", {"ip", "link", "set", "eth0", "mtu", "1200"}).status, 0);
    Expected too_big;
    too_big.host = too_big.address = v("H2_V4");
    too_big.error = "timeout";
    too_big.probes = lost(3);
    check(ping({"-q", "3", "-w", "1", "-C", v("H2_V4")}), too_big);
}

TEST_F(PingInBed, InSessionProbesDuplicatedOnTheWayAreAnswered) {
    // r1 sends a second copy of every in-session probe; h2 reports each copy with a D-SACK.
    nft("r1", {"add table ip twice", "add chain ip twice through { type filter hook forward priority 0; }",
               "add rule ip twice through ip daddr " + v("H2_V4") + " tcp dport " + v("TCP_OPEN") +
                   " tcp flags & psh == psh dup to " + v("R2_V4") + " device eth1"});
    for (const char* fall_back : {"", "-f"}) {
        SCOPED_TRACE(fall_back);
        std::vector<std::string> args = {"-q", "3", "-i", v("H2_V4")};
        if (*fall_back) {
            args.insert(args.begin(), fall_back);
        }
        Expected e;
        e.host = e.address = v("H2_V4");
        e.mss = 1460;
        e.probes = answered(3);
        check(ping(args), e);
    }
}

TEST_F(PingInBed, AResetAfterTheHandshakeEndsTheInSessionRun) {
    // h2 accepts the session and resets it at the first probe: the session is lost, as if
    // it never opened, and plain TCP measures instead.
    nft("h2", {"add table ip cut", "add chain ip cut input { type filter hook input priority 0; }",
               "add rule ip cut input tcp dport " + v("TCP_OPEN") + " tcp flags & psh == psh reject with tcp reset"});
    Expected fell_back;
    fell_back.host = fell_back.address = v("H2_V4");
    fell_back.mss = 1460;
    fell_back.reason = "cannot-complete-initial-tcp-handshake";
    fell_back.probes = answered(3);
    check(ping({"-q", "3", "-i", v("H2_V4")}), fell_back);

    Expected refused;
    refused.host = v("H2_V4");
    refused.error = "sack-issue";
    refused.reason = "cannot-complete-initial-tcp-handshake";
    refused.probes = lost(3);
    check(ping({"-q", "3", "-f", "-i", v("H2_V4")}), refused);
}

TEST_F(PingInBed, ACongestedLinkEndsTheRunAtItsOverallTimeOut) {
    // 8 kbit/s out of h1 with room for every probe in the queue: sends wait for the link,
    // and the run must still end after its 2 s.
    ASSERT_EQ(bed->exec("h1", {"tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "8kbit", "burst", "1600",
                               "limit", "1000000"})
                  .status,
              0);
    // The tool itself keeps the bound (ping would stop it some seconds later).
    auto tool = bed->run("h1", {HV_BIN_DIR "/HV_traceroute", "-I", "--ping=128", "-q", "1000", "-z", "0.001", "-w", "1",
                                "-n", "-Q", "2", v("H2_V4")});
    EXPECT_LT(tool.elapsed, hvtest::hang_limit(std::chrono::seconds(2)));
    EXPECT_NE(tool.out.find("\nTimedout: true\n"), std::string::npos) << tool.out << tool.err;

    auto r = ping({"-F", "0", "-z", "1", "-q", "1000", "-Q", "2", "-w", "1", "-I", v("H2_V4")});
    EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(3)));
    EXPECT_EQ(r.status, 0) << r.err;
    Document doc(r.out);
    ASSERT_TRUE(doc.valid()) << r.out << r.err;
    EXPECT_EQ(text_of(doc.step_data(), key_error), error_key("timeout"));
    EXPECT_EQ(doc.metrics().Size(), 1000u);
}

TEST_F(PingInBed, SilentDestinationsTimeOut) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-I", v("SILENT_V4")}, std::vector<std::string>{"-6", "-T", v("SILENT_V6")}}) {
        SCOPED_TRACE(options.back());
        auto args = options;
        args.insert(args.begin(), {"-q", "3", "-w", "1", "-N", "3"});
        auto r = ping(args);
        Expected e;
        e.host = e.address = options.back();
        e.error = "timeout";
        e.probes = lost(3);
        check(r, e);
        EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(1)));
    }
    // The overall time-out ends the run before the third probe leaves: the tool says it
    // timed out, although the destination answered.
    auto r = ping({"-F", "0", "-z", "600", "-q", "3", "-Q", "1", "-I", v("H2_V4")});
    Expected e;
    e.host = e.address = v("H2_V4");
    e.error = "timeout";
    e.probes = answered(2);
    e.probes.push_back(lost(1).front());
    check(r, e);
}

TEST_F(PingInBed, ClosedTcpPort) {
    const std::string closed = v("TCP_CLOSED");
    // Plain TCP: the resets are the answers.
    Expected tcp;
    tcp.host = tcp.address = v("H2_V4");
    tcp.probes = answered(3);
    check(ping({"-q", "3", "-T", "-p", closed, v("H2_V4")}), tcp);

    // In-session TCP cannot open its session and falls back to plain TCP.
    Expected fell_back;
    fell_back.host = fell_back.address = v("H2_V6");
    fell_back.reason = "cannot-complete-initial-tcp-handshake";
    fell_back.probes = answered(3);
    check(ping({"-q", "3", "-6", "-i", "-p", closed, v("H2_V6")}), fell_back);

    // Without the fall-back nothing was measured.
    Expected refused;
    refused.host = v("H2_V4");
    refused.error = "sack-issue";
    refused.reason = "cannot-complete-initial-tcp-handshake";
    refused.probes = lost(3);
    check(ping({"-q", "3", "-f", "-i", "-p", closed, v("H2_V4")}), refused);
}

TEST_F(PingInBed, SackProblemsFallBackToTcp) {
    struct Row {
        const char* behaviour;
        const char* port;
        const char* reason;
    } const rows[] = {
        {"missing-sack", "81", "missing-sack-option"},
        {"malformed-sack", "82", "malformed-sack-option"},
        {"overlap-sack", "83", "unexpected-overlap-of-sack-intervals"},
    };
    for (const auto& row : rows) {
        bed->start_peer("h2", row.behaviour, {NetnsBed::peer_program(), "tcp-craft", row.port, row.behaviour,
                                              v("PHANTOM_V4"), v("PHANTOM_V6")});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.behaviour);
        // Falls back: the same probes as plain TCP, which the peer answers.
        Expected fell_back;
        fell_back.host = fell_back.address = v("PHANTOM_V4");
        fell_back.mss = 1460;
        fell_back.reason = row.reason;
        fell_back.probes = answered(2);
        check(ping({"-q", "2", "-i", "-p", row.port, v("PHANTOM_V4")}), fell_back);

        // Not allowed to fall back, from stdin: the SACK issue.
        auto r = box.run_json(R"({"Capabilities":{"test.common.url":"hv-ping-sack://[)" + v("PHANTOM_V6") + "]:" +
                              row.port +
                              R"(","test.common.use-ipv6":true},"Settings":{"Probes":2,"NoInSessionTcpFallBack":true}})");
        Expected issue;
        issue.host = v("PHANTOM_V6");
        issue.error = "sack-issue";
        issue.reason = row.reason;
        issue.probes = lost(2);
        check(r, issue);
    }

    // A destination that does not permit SACK; the log shows both command lines.
    bed->exec("h2", {"sysctl", "-qw", "net.ipv4.tcp_sack=0"});
    auto r = ping({"-d", "-q", "2", "-i", v("H2_V4")});
    Expected e;
    e.host = e.address = v("H2_V4");
    e.mss = 1460;
    e.reason = "tcp-sack-not-permitted";
    e.probes = answered(2);
    check(r, e);
    const std::string log = pingtest::without_times(r.err);
    const std::string tool = pingtest::tool_path;
    EXPECT_NE(log.find("[NATIVE INPUT] T - " + tool + " --tcpdata -4 --ping=128 -q 2 -w 2,0,0 -n -Q 70 -N 1 " +
                       v("H2_V4") + " 2>&1 (JSON output: yes)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INPUT CHANGE] T - Fall-back to TCP because: fall-back-reason.tcp-sack-not-permitted\n"
                       "[NATIVE INPUT] T - " +
                       tool + " -T -4 --ping=128 -q 2 -w 2,0,0 -n -Q 70 -N 1 " + v("H2_V4") +
                       " 2>&1 (JSON output: yes)\n"),
              std::string::npos)
        << log;
}

TEST_F(PingInBed, PacketLossViolationResumesFromItsSavedState) {
    // h2 stops answering echoes: the first four probes are lost, and a window of four
    // (240 ms of 60 ms spacing) at 50 % ends the run with a partial result.
    nft("h2", {"add table ip mute", "add chain ip mute input { type filter hook input priority 0; }",
               "add rule ip mute input icmp type echo-request drop"});
    const std::string url = R"("test.common.url":"hv-ping://)" + v("H2_V4") + "\"";
    auto first = box.run_json(R"({"Capabilities":{)" + url +
                              R"(,"hv-ping.test.continuous-ping-spacing":60,"test.common.flag.debug-on-error":true},)"
                              R"("Settings":{"PacketLossThreshold":50,"PacketLossWindowLength":240,"ProbeTimeout":1}})");
    Expected e;
    e.host = e.address = v("H2_V4");
    e.error = "packet-loss-threshold-violation";
    e.probes = lost(4);
    const Partial partial = check_partial(first, e, {996, 4, 0, 4});
    ASSERT_FALSE(partial.state.empty());

    // h2 answers again; the monitor hands the state back and the missing probes are sent,
    // now 1 ms apart, with the time already spent taken off the overall time-out.
    nft("h2", {"delete table ip mute"});
    auto second = box.run_json(R"({"Capabilities":{)" + url +
                               R"(,"hv-ping.test.continuous-ping-spacing":1,"test.common.monitor.state":)" +
                               json_string(partial.state) + R"(},"Settings":{"ProbeTimeout":1,"DebugModeOn":true}})");
    Expected resumed;
    resumed.host = resumed.address = v("H2_V4");
    resumed.probes = lost(4);
    const auto rest = answered(996);
    resumed.probes.insert(resumed.probes.end(), rest.begin(), rest.end());
    check(second, resumed);
    Document whole(second.out);
    ASSERT_TRUE(whole.valid());
    EXPECT_GT(whole.step_data()[key_duration.c_str()].GetDouble(), partial.duration);
    const int left = 70 - static_cast<int>(partial.duration) / 1000;
    EXPECT_NE(pingtest::without_times(second.err)
                  .find(pingtest::tool_path + " -I -4 --ping=128 -q 996 -z 0.001000 -w 1,0,0 -n -Q " +
                        std::to_string(left) + " -N 1 " + v("H2_V4") + " 2>&1"),
              std::string::npos)
        << second.err;

    // From the command line, IPv6 and UDP towards a silent network: 10 probes, a window of 4.
    auto r = ping({"-6", "-v", "-F", "110", "-z", "11", "-P", "50", "-W", "44", "-w", "1", "-U", v("SILENT_V6")});
    Expected silent;
    silent.host = silent.address = v("SILENT_V6");
    silent.error = "packet-loss-threshold-violation";
    silent.probes = lost(4);
    check_partial(r, silent, {6, 4, 0, 4});
}

TEST_F(PingInBed, TextModeAndVersion) {
    auto r = box.run({"-q", "3", "-I", v("H2_V4")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string h2 = v("H2_V4");
    const std::regex text("ping to " + h2 + R"( \()" + h2 + R"(\), 128 ttl, 60 byte packets\n)" + "  " + h2 +
                          R"((  \d+\.\d{3} ms){3}  D=\d+\.\d{6}\n)");
    EXPECT_TRUE(std::regex_match(r.out, text)) << r.out;

    // The tool's version, through the filter ping reads it with.
    r = box.run({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Ping wrapper 1.16.6.1 for Linux\nHV_traceroute version: 1.0.0\n");
}

TEST_F(PingInBed, FailuresOfTheToolBecomeTheirErrors) {
    const std::string tool = pingtest::tool_path;
    // No CAP_NET_RAW for the tool that ping starts.
    hvtest::RunOptions options;
    options.argv = {"setpriv", "--bounding-set", "-net_raw", "--inh-caps", "-net_raw", "--",
                    pingtest::program, "-j", "-I", v("H2_V4")};
    auto r = box.run(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Missing privileges. Please check capabilities of " + tool +
                         " (hv-ping.results.error.missing-privileges)\n");

    // A name that has an IPv6 address only, resolved as the system would: ping keeps IPv4,
    // and the tool cannot resolve it in that family.
    box.sandbox.set_hosts("127.0.0.1 localhost\n" + v("H2_V6") + " six.bed.test\n");
    r = ping({"-o", "-I", "six.bed.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{"common.results.host.name":)"
                     R"("six.bed.test","common.results.error-details":"Address family not supported",)"
                     R"("common.results.error-code":"hv-ping.results.error.address-failure"},"PageResults":{}}],)"
                     R"("OtherData":{}}],"OtherData":{}})");
    EXPECT_EQ(pingtest::without_times(r.err),
              "[ERROR] T - Address family not supported (hv-ping.results.error.address-failure)\n");

    // No route at all.
    ASSERT_EQ(bed->exec("h1", {"ip", "-6", "route", "del", "default"}).status, 0);
    r = ping({"-6", "-I", v("H2_V6")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, connect_failure(v("H2_V6"), "connect: Network is unreachable"));
    EXPECT_EQ(pingtest::without_times(r.err),
              "[ERROR] T - connect: Network is unreachable (hv-ping.results.error.network-unreachable)\n");

    // A policy refuses the tool the calls it waits for its answers and reads them with: its
    // failure, never probes that were all lost, and no fall-back from in-session TCP for it.
    for (const char* refused : {"poll=EPERM", "recvmsg=EPERM"}) {
        pingtest::PingBox limited;
        limited.sandbox.use_netns(bed->ns("h1"));
        limited.sandbox.add_real_tool(tool, limited.sandbox.write_file(
                                                "limited-tool", std::string("#!/bin/sh\nexec '") + HV_TEST_BIN_DIR +
                                                                    "/hv-refuse-calls' " + refused + " '" HV_BIN_DIR
                                                                    "/HV_traceroute' \"$@\"\n"));
        for (const char* mode : {"-I", "-i"}) {
            SCOPED_TRACE(std::string(refused) + " " + mode);
            r = limited.run({"-j", mode, v("H2_V4")});
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Internal error: Native tool returned 1\n");
        }
    }
}

TEST_F(PingInBed, RefusalsByAPolicyAreMeasuredNotTakenForMissingPrivileges) {
    // r2 answers the in-session handshake over IPv6 with "administratively prohibited": a
    // handshake failure, so ping falls back to TCP, whose probes r2 answers the same way.
    Expected fell_back;
    fell_back.host = fell_back.address = v("PROHIBITED_V6");
    fell_back.error = "destination-unrecognized";
    fell_back.details = other_address;
    fell_back.reason = "cannot-complete-initial-tcp-handshake";
    fell_back.probes = lost(3, v("R2_V6"), "Communication administratively prohibited");
    check(ping({"-q", "3", "-6", "-i", v("PROHIBITED_V6")}), fell_back);
    // Without the fall-back: the SACK issue, with the handshake as its reason.
    Expected refused;
    refused.host = v("PROHIBITED_V6");
    refused.error = "sack-issue";
    refused.reason = "cannot-complete-initial-tcp-handshake";
    refused.probes = lost(3);
    check(ping({"-q", "3", "-f", "-6", "-i", v("PROHIBITED_V6")}), refused);

    // A broadcast destination cannot be pinged; that is no matter of privileges either.
    auto r = ping({"-I", v("BROADCAST_V4")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, connect_failure(v("BROADCAST_V4"), "connect: Destination is a broadcast address"));
    EXPECT_EQ(r.err.find("privileges"), std::string::npos) << r.err;
}

TEST_F(PingInBed, ProbesRefusedByTheLocalOutputFilterAreLost) {
    // h1's own filter drops what goes to the "filtered" networks: lost probes, a time-out.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-I", v("FILTERED_V4")}, std::vector<std::string>{"-6", "-T", v("FILTERED_V6")}}) {
        SCOPED_TRACE(options.back());
        auto args = options;
        args.insert(args.begin(), {"-q", "3", "-w", "1"});
        Expected e;
        e.host = e.address = options.back();
        e.error = "timeout";
        e.probes = lost(3);
        check(ping(args), e);
    }
}

TEST_F(PingInBed, ErrorsAboutOurOwnResetsAreNoAnswers) {
    // r2 drops every second SYN to h2's "flaky" address and rejects every reset sent
    // there: the errors about our kernel's resets must not stand for the lost probes.
    for (const char* f : {"4", "6"}) {
        SCOPED_TRACE(f);
        const std::string flaky = v(std::string("FLAKY_V") + f);
        Expected e;
        e.host = e.address = flaky;
        e.mss = std::string(f) == "4" ? 1460 : 1440;
        const Probe answer = answered(1).front(), loss = lost(1).front();
        e.probes = {answer, loss, answer, loss};
        // All four in flight at once: the error about the first probe's reset arrives while
        // the second one still waits.
        std::vector<std::string> args = {"-q", "4", "-N", "4", "-w", "1", "-T", flaky};
        if (std::string(f) == "6") {
            args.insert(args.begin(), "-6");
        }
        check(ping(args), e);
    }
}

TEST_F(PingInBed, TheInSessionLossCheckKeepsItsPaceOnAPathThatLosesSegmentsEachWay) {
    // r1 loses one in twenty of the in-session segments each way (probes, h2's answers, the
    // session's own bytes), as a lossy path does. The loss check (probes 20 ms apart over a
    // window of 20 s, a 30 % threshold) goes on at its pace far past the probes a listener keeps
    // in places of their own: a lost probe or answer costs that probe only, never the schedule of
    // the ones after it, so the run ends with every probe settled, well within its time-out.
    nft("r1", {"add table inet lossy", "add chain inet lossy pass { type filter hook forward priority 0; }",
               "add rule inet lossy pass tcp dport " + v("TCP_OPEN") + " numgen inc mod 20 == 0 drop",
               "add rule inet lossy pass tcp sport " + v("TCP_OPEN") + " numgen inc mod 20 == 0 drop"});
    for (const std::string family : {"4", "6"}) {
        SCOPED_TRACE("IPv" + family);
        const RunResult r = ping_in(family, {"-i", "-v", "-P", "30", "-z", "20", "-F", "20000", in_family("H2", family)});
        EXPECT_EQ(r.status, 0) << r.err;
        Document doc(r.out);
        ASSERT_TRUE(doc.valid()) << r.out << r.err;
        EXPECT_FALSE(doc.step_data().HasMember(key_error.c_str())) << r.out;
        EXPECT_EQ(doc.metrics().Size(), 1000u) << r.out;
    }
}

}  // namespace

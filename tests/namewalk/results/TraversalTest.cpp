// The traversal test's server details and ping results.

#include "namewalk/results/Support.hpp"

#include <gtest/gtest.h>


namespace {

using Network_tools::Namewalk::ParsedResponse;
using Network_tools::Namewalk::Results;
using Network_tools::Namewalk::ServerInfo;
using nwtest::compact;

// Prints step (0, 0) of a result document compactly, the form every expected text here is written
// in.
std::string step_of(Network_tools::TestResult& document) {
    return compact(*document.retrieve_data_level_pointer(0, 0, -1));
}

// The referral of example.test, as the walk parsed it, answered by the lab's test. server.
ParsedResponse referral() {
    // The parsed form of referral_records: zone example.test., ns1 and ns2 with their addresses
    // and -1 as third field, and an authority section present.
    ParsedResponse response;
    response.zone = "example.test.";
    response.name_servers = {{"ns1.example.test.", Network_tools::IP::Address("127.0.3.1"), -1},
                             {"ns2.example.test.", Network_tools::IP::Address("127.0.3.2"), -1}};
    response.has_authority = true;
    return response;
}

// The four records the captured referral puts in Metrics, in capture order; the expected step is
// these followed by the server metric.
const std::string referral_records =
    R"([{"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.class":"IN",)"
    R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns1.example.test.","hv-dns.results.authority.ttl":3600}},)"
    R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.class":"IN",)"
    R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns2.example.test.","hv-dns.results.authority.ttl":3600}},)"
    R"({"MetricData":{"hv-dns.results.additional.name":"ns2.example.test.","hv-dns.results.additional.class":"IN",)"
    R"("hv-dns.results.additional.type":"A","hv-dns.results.additional.info":"127.0.3.2","hv-dns.results.additional.ttl":3600}},)"
    R"({"MetricData":{"hv-dns.results.additional.name":"ns1.example.test.","hv-dns.results.additional.class":"IN",)"
    R"("hv-dns.results.additional.type":"A","hv-dns.results.additional.info":"127.0.3.1","hv-dns.results.additional.ttl":3600}})";

// The server details of a real referral leave "OtherData" for a metric of their own, in a fixed
// order; the duration is copied (0 when the level uses the answer cache), and each moved key's
// place is taken by the then-last member.
TEST(ResultsTraversal, ServerDetailsBecomeTheLastMetric) {
    // Each pass runs the capture afresh, because add_traversal_level rewrites the run's own
    // document in place, as step_of on that document then shows.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "asked");
        nwtest::Dig_run run({"namewalk/referral-ns2.txt", "127.0.2.2", "www.example.test."});
        ASSERT_EQ(run.code(), 0);
        // As the traversal test names the server it asked.
        run.document().add_other_data("hv-dns.results.server.name", "ns2.nic.test.", 0, 0);
        Network_tools::Logger logger;
        Results results(logger);
        // The queried server's third field, 5, appears nowhere in the expected step. Level 3 makes
        // the step counted and timed.
        results.add_traversal_level(referral(), {"ns2.nic.test.", Network_tools::IP::Address("127.0.2.2"), 5},
                                    run.document(), 3, cached);
        // 9 ms is the capture's duration; with the cache flag, both copies of the duration, in the
        // metric and in OtherData, become 0.
        const std::string duration = cached ? "0" : "9";
        const std::string expected =
            R"({"Metrics":)" + referral_records +
            R"(,{"MetricData":{"hv-dns.results.server.name":"ns2.nic.test.","hv-dns.results.server.address":"127.0.2.2",)"
            R"("hv-dns.results.server.port":53,"hv-dns.results.received-bytes":141,"hv-dns.results.duration.ms":)" +
            duration +
            R"(,"hv-dns.results.id":19677,"hv-dns.results.status":"hv-dns.results.error.none","hv-dns.results.flags":"qr rd cd"}}],)"
            R"("OtherData":{"hv-dns.results.duration.ms":)" + duration +
            R"(,"hv-dns.results.question.type":"A","hv-dns.results.question.name":"www.example.test.",)"
            R"("hv-dns.results.protocol":"UDP","hv-dns.results.question.class":"IN"},"PageResults":{}})";
        // Eight server details, in the order listed, form the last metric. OtherData keeps only
        // the duration and the question and protocol members.
        EXPECT_EQ(step_of(run.document()), expected);

        // Recorded as the walk's level, with the servers the referral named; the queried
        // server's name is in its metric, no longer in "OtherData", so nothing replaces it.
        ASSERT_EQ(results.hostname_resolutions[0].levels.size(), 1u);
        const auto& group = results.hostname_resolutions[0].levels[0].groups.at(0);
        EXPECT_EQ(group.relative_authoritative_domain, "example.test.");
        ASSERT_EQ(group.name_servers.size(), 2u);
        EXPECT_EQ(group.name_servers[1].host_name, "ns2.example.test.");
        // The stored group equals the rewritten run step, so the level is recorded after the
        // details are moved.
        EXPECT_EQ(compact(group.reply_details), expected);
        // Time follows the copied duration: 9 when the server was asked, 0 when cached.
        EXPECT_EQ(results.lookup_time_ms, cached ? 0 : 9);
    }
}

// A failed server with no referral: an empty ParsedResponse still records the step. Name, duration
// and status form the metric, while the duration and question name stay in OtherData.
TEST(ResultsTraversal, FailedServerKeepsNameAndStatus) {
    Network_tools::Logger logger;
    Network_tools::TestResult document(logger);
    document.add_other_data("hv-dns.results.server.name", "ns9.example.test.", 0, 0);
    document.add_other_data("hv-dns.results.status", "hv-dns.results.error.timeout", 0, 0);
    document.add_other_data("hv-dns.results.question.name", "www.example.test.", 0, 0);
    document.add_other_data("hv-dns.results.duration.ms", 3000, 0, 0);
    Results results(logger);
    results.add_traversal_level(ParsedResponse(), {"ns9.example.test.", {}, -1}, document, 4, false);
    EXPECT_EQ(step_of(document),
              R"({"Metrics":[{"MetricData":{"hv-dns.results.server.name":"ns9.example.test.","hv-dns.results.duration.ms":3000,)"
              R"("hv-dns.results.status":"hv-dns.results.error.timeout"}}],)"
              R"("OtherData":{"hv-dns.results.duration.ms":3000,"hv-dns.results.question.name":"www.example.test."},"PageResults":{}})");

    // With none of the details the metric is still added, empty.
    Network_tools::TestResult bare(logger);
    bare.add_other_data("hv-dns.results.protocol", "UDP", 0, 0);
    results.add_traversal_level(ParsedResponse(), {"", {}, -1}, bare, 4, false);
    // OtherData without any server detail stays as it was, and an empty MetricData is appended.
    EXPECT_EQ(step_of(bare), R"({"Metrics":[{"MetricData":{}}],"OtherData":{"hv-dns.results.protocol":"UDP"},"PageResults":{}})");
}

// A document of the framework's shape, with step (0, 0) as given.
void import_step(Network_tools::TestResult& document, const std::string& step) {
    // Replaces the whole document, so the given step becomes step (0, 0) and the monitor and top
    // levels get an empty OtherData.
    nwtest::import(document, R"({"MonitorResults":[{"StepResults":[)" + step + R"(],"OtherData":{}}],"OtherData":{}})");
}

TEST(ResultsTraversal, StepsOfOtherShapesAreRefusedUntouched) {
    const std::string prefix = "Cannot move server details to metrics. ";
    struct Case {
        std::string step;
        std::string error;
    };
    // Each shape fails one check: the step must be an object, Metrics must be present and an
    // array, and OtherData must be present and an object. A wrong type gets the same message as a
    // missing key.
    const std::vector<Case> cases = {
        {"[]", prefix + "Provided step_result is not a valid JSON object"},
        {R"({"OtherData":{}})", prefix + "No 'Metrics' key found in step_result or it's not an array."},
        {R"({"Metrics":{},"OtherData":{}})", prefix + "No 'Metrics' key found in step_result or it's not an array."},
        {R"({"Metrics":[]})", prefix + "No 'OtherData' key found in step_result or it's not an object."},
        {R"({"Metrics":[],"OtherData":[]})", prefix + "No 'OtherData' key found in step_result or it's not an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Network_tools::Logger logger;
        Network_tools::TestResult document(logger);
        import_step(document, c.step);
        Results results(logger);
        try {
            results.add_traversal_level(referral(), {"ns1", {}, -1}, document, 3, false);
            ADD_FAILURE() << "accepted";
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(e.error_code(), 1003);
        }
        // The step text is unchanged and no level is stored, so every check runs before the
        // document or the results are touched.
        EXPECT_EQ(step_of(document), c.step);
        EXPECT_TRUE(results.hostname_resolutions[0].levels.empty());
    }
}

TEST(ResultsTraversal, PingResultsJoinTheServerMetric) {
    struct Case {
        std::string what;
        std::string ping;    // the ping's document, or its step alone
        std::string added;   // the members added to the server metric
    };
    // Wraps the ping's Metrics and OtherData in the framework's document shape, so a case can give
    // the step alone.
    const auto ping_step = [](const std::string& metrics, const std::string& other_data) {
        return R"({"MonitorResults":[{"StepResults":[{"Metrics":)" + metrics + R"(,"OtherData":)" + other_data +
               R"(,"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    };
    // The probes' rtt values are joined in order, comma separated, with lost probes as null. An
    // error key other than none is copied, and the ping duration is added as a floating value, so
    // 1234 prints as 1234.0. Probes without an rtt add no member at all, and a run without a
    // duration adds none.
    const std::vector<Case> cases = {
        {"answered", dnstest::fixture("ping/answered.json"),
         R"("hv-dns.results.server.ping.round-trip-times":"0.512,0.500,12.000,1.235,3.100","hv-dns.results.server.ping.duration.ms":4012.25)"},
        {"timed out", dnstest::fixture("ping/timeout.json"),
         R"("hv-dns.results.server.ping.round-trip-times":"null,null,null","hv-dns.results.server.ping.error-code":"hv-ping.results.error.timeout",)"
         R"("hv-dns.results.server.ping.duration.ms":6003.5)"},
        {"unreachable", dnstest::fixture("ping/unreachable.json"),
         R"("hv-dns.results.server.ping.round-trip-times":"null,null,null","hv-dns.results.server.ping.error-code":"hv-ping.results.error.destination-unreachable",)"
         R"("hv-dns.results.server.ping.duration.ms":3000.0)"},
        {"lost probe among others",
         ping_step(R"([{"MetricData":{"hv-ping.results.rtt":"12.345"}},{"MetricData":{"hv-ping.results.rtt":"12.900"}},)"
                   R"({"MetricData":{"hv-ping.results.rtt":"null"}},{"MetricData":{"hv-ping.results.rtt":"13.002"}},)"
                   R"({"MetricData":{"hv-ping.results.rtt":"12.871"}}])",
                   R"({"common.results.error-code":"hv-ping.results.error.none","hv-ping.results.duration.ms":1234})"),
         R"("hv-dns.results.server.ping.round-trip-times":"12.345,12.900,null,13.002,12.871","hv-dns.results.server.ping.duration.ms":1234.0)"},
        {"no probes, no duration", ping_step("[]", R"({"common.results.error-code":"hv-ping.results.error.missing-host"})"),
         R"("hv-dns.results.server.ping.error-code":"hv-ping.results.error.missing-host")"},
        {"probes without times", ping_step(R"([{"MetricData":{}},{"MetricData":{"x":1}}])", "{}"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Network_tools::Logger logger;
        Network_tools::TestResult ping(logger);
        nwtest::import(ping, c.ping);
        // A group with one server metric; the iterator below points at its MetricData, which
        // add_ping_results extends through the group's allocator.
        Network_tools::json::Document group =
            nwtest::json(R"({"Metrics":[{"MetricData":{"hv-dns.results.server.name":"ns1"}}]})");
        auto metric = group["Metrics"][0].FindMember("MetricData");
        // Static: only the metric iterator, the allocator owning the group and the ping's document
        // are needed.
        Results::add_ping_results(metric, group.GetAllocator(), ping);
        std::string expected = R"({"hv-dns.results.server.name":"ns1")";
        expected += c.added.empty() ? "}" : "," + c.added + "}";
        Network_tools::TestResult printed(logger);  // printed as the result document prints
        // The metric is copied with printed's allocator because its strings belong to group's
        // allocator. Printing through TestResult shows how floating durations are written.
        Network_tools::json::Value copy(metric->value, printed.get_allocator());
        printed.push_back_metric_data(copy, 0, 0);
        EXPECT_EQ(printed.to_string(), R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":)" + expected +
                                            R"(}],"OtherData":{},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})");
    }
}

// Calling add_ping_results twice appends a second round-trip-times member under the same name
// instead of replacing the first.
TEST(ResultsTraversal, PingResultsTwiceAreAddedTwice) {
    Network_tools::Logger logger;
    Network_tools::TestResult ping(logger);
    ping.add_metric_data("hv-ping.results.rtt", "1.000", 0, 0, 0);
    Network_tools::json::Document group = nwtest::json(R"({"Metrics":[{"MetricData":{}}]})");
    auto metric = group["Metrics"][0].FindMember("MetricData");
    Results::add_ping_results(metric, group.GetAllocator(), ping);
    Results::add_ping_results(metric, group.GetAllocator(), ping);
    EXPECT_EQ(compact(metric->value), R"({"hv-dns.results.server.ping.round-trip-times":"1.000",)"
                                      R"("hv-dns.results.server.ping.round-trip-times":"1.000"})");
}

// A malformed ping step raises code 1003 and leaves the metric as it was. No member from an
// earlier, well-formed probe is left behind either.
TEST(ResultsTraversal, PingDocumentsOfOtherShapesChangeNothing) {
    struct Case {
        std::string step;
        std::string error;
    };
    // A non-array Metrics is reported as a missing field, and so is a probe that is not an object
    // or lacks MetricData.
    const std::vector<Case> cases = {
        {"[]", "Ping diagnostic result is not a valid JSON object."},
        {R"({"OtherData":{}})", "Missing mandatory field Metrics"},
        {R"({"Metrics":[]})", "Missing mandatory field OtherData"},
        {R"({"Metrics":[{"MetricData":{"hv-ping.results.rtt":"1.0"}},{}],"OtherData":{}})",
         "Missing mandatory field MetricData"},
        {R"({"Metrics":[3],"OtherData":{}})", "Missing mandatory field MetricData"},
        {R"({"Metrics":{},"OtherData":{}})", "Missing mandatory field Metrics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Network_tools::Logger logger;
        Network_tools::TestResult ping(logger);
        import_step(ping, c.step);
        Network_tools::json::Document group =
            nwtest::json(R"({"Metrics":[{"MetricData":{"hv-dns.results.server.name":"ns1"}}]})");
        auto metric = group["Metrics"][0].FindMember("MetricData");
        try {
            Results::add_ping_results(metric, group.GetAllocator(), ping);
            ADD_FAILURE() << "accepted";
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(e.error_code(), 1003);
        }
        EXPECT_EQ(compact(metric->value), R"({"hv-dns.results.server.name":"ns1"})");
    }
}

}  // namespace

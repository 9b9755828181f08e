// When two answers of a level are the same answer, and what merging one into a group keeps.

#include "namewalk/results/Support.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::Namewalk::Results;
using Network_tools::Namewalk::ServerInfo;
using nwtest::compact;
using nwtest::json;

// A record metric of a section: {"<section>.name":..., "<section>.info":..., ...}.
std::string record(const std::string& section, const std::string& name, const std::string& info, int ttl = 300,
                   const std::string& type = "A") {
    const std::string p = "\"hv-dns.results." + section;
    return R"({"MetricData":{)" + p + R"(.name":")" + name + "\"," + p + R"(.type":")" + type + "\"," + p +
           R"(.info":")" + info + "\"," + p + ".ttl\":" + std::to_string(ttl) + "}}";
}

// Records are joined with commas, and each document gets the same OtherData, so a difference can
// only come from Metrics.
std::string answer_doc(const std::vector<std::string>& records) {
    std::string text = R"({"Metrics":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    return text + R"(],"OtherData":{"hv-dns.results.duration.ms":1},"PageResults":{}})";
}

// Adds two answers at one counted level; true when they ended in one group.
bool grouped_together(const std::string& first, const std::string& second) {
    Network_tools::Logger logger;
    Results results(logger);
    // Both answers use the same empty zone, no servers, counted level 3 and no cache. levels.at(0)
    // is therefore the only level, and a single group there means add_level merged the second
    // answer.
    results.add_level("", json(first), {}, 3, false);
    results.add_level("", json(second), {}, 3, false);
    return results.hostname_resolutions[0].levels.at(0).groups.size() == 1;
}

// These cases show what the comparison ignores: record order, TTL, the type text, repeated
// records, the additional section and server metrics. Answer owner names and data compare byte for
// byte, and the authority records must be the same set.
TEST(ResultsSimilarity, SameRecordsInBothSectionsMakeOneGroup) {
    const std::string a = record("answer", "www.example.test.", "127.0.3.10");
    const std::string a_ttl = record("answer", "www.example.test.", "127.0.3.10", 17);
    const std::string a_other_data = record("answer", "www.example.test.", "127.0.3.11");
    const std::string a_other_name = record("answer", "web.example.test.", "127.0.3.10");
    const std::string a_upper = record("answer", "WWW.example.test.", "127.0.3.10");
    const std::string ns1 = record("authority", "example.test.", "ns1.example.test.", 3600, "NS");
    const std::string ns2 = record("authority", "example.test.", "ns2.example.test.", 3600, "NS");
    const std::string ns2_other_type = record("authority", "example.test.", "ns2.example.test.", 5, "ns");
    const std::string glue = record("additional", "ns1.example.test.", "127.0.3.1");
    const std::string glue_other = record("additional", "ns1.example.test.", "127.0.3.9");
    const std::string server = R"({"MetricData":{"hv-dns.results.server.name":"ns1.example.test."}})";
    const std::string other_server = R"({"MetricData":{"hv-dns.results.server.name":"ns2.example.test."}})";
    struct Case {
        std::string what;
        std::vector<std::string> first, second;
        bool similar;
    };
    const std::vector<Case> cases = {
        {"same records", {a, ns1, ns2}, {a, ns1, ns2}, true},
        {"other order and TTLs", {a, ns1, ns2}, {ns2_other_type, a_ttl, ns1}, true},
        {"repeated record", {a, ns1}, {a, a, ns1, ns1}, true},
        {"additional records differ", {a, ns1, glue}, {a, ns1, glue_other}, true},
        {"server metrics differ", {a, ns1, server}, {a, ns1, other_server}, true},
        {"no records at all", {}, {}, true},
        {"other answer data", {a, ns1}, {a_other_data, ns1}, false},
        {"other owner name", {a, ns1}, {a_other_name, ns1}, false},
        {"owner names differ in case", {a, ns1}, {a_upper, ns1}, false},
        {"extra answer record", {a, ns1}, {a, a_other_data, ns1}, false},
        {"extra authority record", {a, ns1}, {a, ns1, ns2}, false},
        {"authority missing", {a, ns1}, {a}, false},
        // Authority records alone give the answer section the pair of two empty texts.
        {"authority only against nothing", {ns1}, {}, false},
        {"additional only against nothing", {glue}, {}, false},
        {"additional only on both sides", {glue}, {glue_other}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is run in both orders, so similarity must not depend on which answer came
        // first.
        EXPECT_EQ(grouped_together(answer_doc(c.first), answer_doc(c.second)), c.similar);
        EXPECT_EQ(grouped_together(answer_doc(c.second), answer_doc(c.first)), c.similar);
    }
}

TEST(ResultsSimilarity, ElementsOfOtherShapesContributeNothing) {
    // Neither the non-object element, nor the one without "MetricData", nor the text one give a
    // pair, so these answers equal one holding no record.
    const std::string odd = R"({"Metrics":[1,{"x":{}},{"MetricData":"text"}],"OtherData":{}})";
    EXPECT_TRUE(grouped_together(odd, answer_doc({})));
    // Non-text names and data read as empty texts.
    const std::string numbers =
        R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.name":1,"hv-dns.results.answer.info":2}}],"OtherData":{}})";
    // The record holding only "k" shows that a metric object without answer keys also reads as
    // empty texts, matching the numeric name and data.
    EXPECT_TRUE(grouped_together(numbers, answer_doc({R"({"MetricData":{"k":1}})"})));
}

ServerInfo server(const std::string& name, const char* address, int ms) {
    return {name, Network_tools::IP::Address(address), ms};
}

// A server of the group, whatever the case of its name in the new answer, is not added again.
TEST(ResultsMerging, MissingServersJoinInTheirOrderMatchedByName) {
    // The success line checked below is written only by a verbose logger.
    Network_tools::Logger logger = nwtest::verbose_logger();
    Results results(logger);
    // Expected merge: ns1 and ns4 are appended in the order they are added. The added ns2 is
    // dropped and keeps the group's own address 127.0.0.2. NS3 matches ns3 despite the case
    // difference. Both documents hold no metrics, so reply_details stays as it was.
    Results::Stats existing{"example.test.", json(answer_doc({})),
                            {server("ns2", "127.0.0.2", 1), server("ns3", "127.0.0.3", 2)}};
    const Results::Stats added{"example.test.", json(answer_doc({})),
                               {server("ns1", "127.0.0.1", 3), server("ns2", "127.0.0.9", 9),
                                server("ns4", "127.0.0.4", 4), server("NS3", "127.0.0.8", 8)}};
    testing::internal::CaptureStderr();
    results.merge_groups(existing, added);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[DNS METRICS] "), std::string::npos);
    EXPECT_NE(log.find(" - Successfully merged server information into existing group.\n"), std::string::npos) << log;
    std::vector<std::string> names;
    for (const auto& s : existing.name_servers) names.push_back(s.host_name + "@" + s.address.to_string());
    EXPECT_EQ(names, (std::vector<std::string>{"ns2@127.0.0.2", "ns3@127.0.0.3", "ns1@127.0.0.1", "ns4@127.0.0.4"}));
    EXPECT_EQ(compact(existing.reply_details), answer_doc({}));
}

// Only the server metrics of the new answer travel, deep-copied into the group's document.
TEST(ResultsMerging, ServerMetricsJoinTheGroup) {
    Network_tools::Logger logger;
    Results results(logger);
    const std::string a = record("answer", "www.example.test.", "127.0.3.10");
    const std::string by_name = R"({"MetricData":{"hv-dns.results.server.name":"ns2","hv-dns.results.status":"x"}})";
    const std::string by_address = R"({"MetricData":{"hv-dns.results.server.address":"127.0.3.2"}})";
    Results::Stats existing{"example.test.", json(answer_doc({a, R"({"MetricData":{"hv-dns.results.server.name":"ns1"}})"})), {}};
    {
        // The added document mixes an answer record, an empty MetricData, a bare number and a
        // port-only metric with two server metrics. Only the metrics keyed by server.name or
        // server.address are expected to be appended whole, keeping "status" too, after the
        // group's existing metrics.
        const Results::Stats added{"example.test.",
                                   json(answer_doc({a, by_name, R"({"MetricData":{}})", "3", by_address,
                                                    R"({"MetricData":{"hv-dns.results.server.port":53}})"})),
                                   {}};
        // added goes out of scope at the next brace, before the checks, so the appended metrics
        // must live in the group's own document.
        results.merge_groups(existing, added);
    }
    EXPECT_EQ(compact(existing.reply_details["Metrics"]),
              "[" + a + R"(,{"MetricData":{"hv-dns.results.server.name":"ns1"}},)" + by_name + "," + by_address + "]");
    EXPECT_EQ(compact(existing.reply_details["OtherData"]), R"({"hv-dns.results.duration.ms":1})");
}

// Each case makes one side unusable: a non-object document on either side, an existing document
// without Metrics, or added Metrics that is not an array. The logger threshold is set to the level
// the message is expected at.
TEST(ResultsMerging, DocumentsOfOtherShapesOnlyMergeServers) {
    struct Case {
        std::string existing, added;
        std::uint8_t level;  // of the line logged
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[]", answer_doc({}), 5, "Cannot merge groups - one of the reply_details is not a valid object"},
        {answer_doc({}), "null", 5, "Cannot merge groups - one of the reply_details is not a valid object"},
        {R"({"OtherData":{}})", answer_doc({}), 4, "Cannot merge server details - missing metrics."},
        {answer_doc({}), R"({"Metrics":{}})", 5, "Cannot merge server details - invalid metrics array."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing + " <- " + c.added);
        Network_tools::Logger logger;
        logger.threshold = c.level;
        Results results(logger);
        Results::Stats existing{"example.test.", json(c.existing), {server("ns1", "127.0.0.1", 1)}};
        const std::string before = compact(existing.reply_details);
        const Results::Stats added{"example.test.", json(c.added), {server("ns2", "127.0.0.2", 1)}};
        testing::internal::CaptureStderr();
        results.merge_groups(existing, added);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[DNS METRICS] "), std::string::npos) << log;
        EXPECT_NE(log.find(" - " + c.message + "\n"), std::string::npos) << log;
        // Even when the documents cannot be merged, ns2 is still added to the group's servers, and
        // the check below shows that the group's document is left byte for byte as before.
        EXPECT_EQ(existing.name_servers.size(), 2u);
        EXPECT_EQ(compact(existing.reply_details), before);
    }
}

}  // namespace

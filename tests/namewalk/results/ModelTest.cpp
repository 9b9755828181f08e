// Recording the walk: host names, counted and hidden levels, grouping, failures, answers from
// the answer cache and the reverse lookup.

#include "namewalk/results/Support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Network_tools::Namewalk::Results;
using Network_tools::Namewalk::ServerInfo;
using nwtest::compact;
using nwtest::json;

// Both servers carry an empty address and -1 as the third field; the -1 case in
// StepOfARunCarriesTheQueriedServer shows that such a server adds no server.duration.ms member to
// a stored step.
const std::vector<ServerInfo> example_servers = {{"ns1.example.test.", {}, -1}, {"ns2.example.test.", {}, -1}};

// A dig step answering `answer` from `server` in `ms` milliseconds.
std::string step_text(const std::string& server, const std::string& answer, int ms) {
    // Builds a one-answer step with the three OtherData members the results model reads: server
    // name, duration and a status of none. The strings are pasted in unescaped, so server and
    // answer must hold no quote or backslash.
    return R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.name":"www.example.test.","hv-dns.results.answer.info":")" +
           answer + R"(","hv-dns.results.answer.ttl":300}}],"OtherData":{"hv-dns.results.server.name":")" + server +
           R"(","hv-dns.results.duration.ms":)" + std::to_string(ms) +
           R"(,"hv-dns.results.status":"hv-dns.results.error.none"},"PageResults":{}})";
}

// Parses through nwtest::json, so a malformed step_text fails the calling test at once instead of
// reaching add_level.
Network_tools::json::Document step(const std::string& server, const std::string& answer, int ms) {
    return json(step_text(server, answer, ms));
}

// Runs body and returns the internal error it raised; fails when it raised none.
std::string internal_error_of(const std::function<void()>& body) {
    // Only Network_tools::exception is caught; any other exception escapes to gtest and fails the
    // test. Every error these tests expect carries code 1003 and asks for no JSON output.
    try {
        body();
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1003) << e.what();
        EXPECT_FALSE(e.need_JSON_output());
        return e.what();
    }
    // Returning an empty string makes the caller's EXPECT_EQ fail as well, since every expected
    // message here is non-empty.
    ADD_FAILURE() << "no error raised";
    return "";
}

// A fresh Results holds one host-name resolution with no levels and a null bind reply.
// start_alias_traversal appends a second one, and later add_level calls fill only the newest, so
// the first keeps its single level.
TEST(ResultsModel, LevelsGoToTheNewestHostName) {
    Network_tools::Logger logger;
    Results results(logger);
    ASSERT_EQ(results.hostname_resolutions.size(), 1u);
    EXPECT_TRUE(results.hostname_resolutions[0].levels.empty());
    EXPECT_TRUE(results.hostname_resolutions[0].hostname_bind_reply.IsNull());

    // Arguments are zone, reply, name servers, level number and the answer-cache flag.
    results.add_level("example.test.", step("a", "127.0.3.10", 1), example_servers, 3, false);
    results.start_alias_traversal();
    ASSERT_EQ(results.hostname_resolutions.size(), 2u);
    results.add_level("example.test.", step("a", "127.0.3.10", 1), example_servers, 4, false);
    EXPECT_EQ(results.hostname_resolutions[0].levels.size(), 1u);
    ASSERT_EQ(results.hostname_resolutions[1].levels.size(), 1u);
    EXPECT_EQ(results.hostname_resolutions[1].levels[0].level, 4);
}

// add_level accepts a zone and a server list only together, or with both empty. A mismatch raises
// an internal error naming which side is empty, before anything is stored or timed.
TEST(ResultsModel, ZoneAndServersComeTogether) {
    struct Case {
        std::string zone;
        std::vector<ServerInfo> servers;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"", example_servers,
         "Invalid Combination when adding a result Level. name_servers: not empty; relative_authoritative_domain: empty"},
        {"example.test.", {},
         "Invalid Combination when adding a result Level. name_servers: empty; relative_authoritative_domain: not empty"},
        {"", {}, ""},
        {"example.test.", example_servers, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone + (c.servers.empty() ? " without servers" : " with servers"));
        Network_tools::Logger logger;
        Results results(logger);
        Network_tools::json::Document reply = step("a", "127.0.3.10", 5);
        // Accepted cases are at level 3 and not cached, so the step's 5 ms goes into
        // lookup_time_ms.
        if (c.error.empty()) {
            results.add_level(c.zone, std::move(reply), c.servers, 3, false);
            EXPECT_EQ(results.hostname_resolutions[0].levels.size(), 1u);
            EXPECT_EQ(results.lookup_time_ms, 5);
            continue;
        }
        // The reply is handed over with std::move, yet the check below expects it still to hold
        // its object, so the rejection must come before add_level takes the document.
        EXPECT_EQ(internal_error_of([&] { results.add_level(c.zone, std::move(reply), c.servers, 3, false); }),
                  c.error);
        EXPECT_TRUE(results.hostname_resolutions[0].levels.empty());
        EXPECT_EQ(results.lookup_time_ms, 0);
        EXPECT_TRUE(reply.IsObject()) << "the caller keeps the document";
    }
}

TEST(ResultsModel, OnlyCountedLevelsAreCountedAndTimed) {
    struct Case {
        int level;
        bool reverse;
        bool cached;
        int count;
        int time;
        int stored_duration;
    };
    // Columns: level, reverse flag and cache flag, then the expected reported_level_count,
    // lookup_time_ms and the duration left in the stored step. Levels 1 and 2 are stored but
    // neither counted nor timed, while level 1 is counted and timed when reverse_lookup is set.
    // Level 3 is counted; when cached, its stored duration is zeroed and no time is added, so {3,
    // cached} gives 1, 0, 0, while {2, cached} keeps its 40. Level -1 is stored uncounted.
    const std::vector<Case> cases = {
        {1, false, false, 0, 0, 40}, {2, false, false, 0, 0, 40}, {3, false, false, 1, 40, 40},
        {3, false, true, 1, 0, 0},   {1, true, false, 1, 40, 40}, {2, false, true, 0, 0, 40},
        {-1, false, false, 0, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.reverse ? " reverse" : "") + (c.cached ? " cached" : ""));
        Network_tools::Logger logger;
        Results results(logger);
        results.reverse_lookup = c.reverse;
        results.add_level("example.test.", step("a", "127.0.3.10", 40), example_servers, c.level, c.cached);
        EXPECT_EQ(results.reported_level_count, c.count);
        EXPECT_EQ(results.lookup_time_ms, c.time);
        // at() throws instead of reading past the end if add_level stored no level or group, so a
        // missing entry fails only this case.
        const auto& stored = results.hostname_resolutions[0].levels.at(0).groups.at(0).reply_details;
        EXPECT_EQ(stored["OtherData"]["hv-dns.results.duration.ms"].GetInt(), c.stored_duration);
    }
}

// A counted step whose OtherData lacks a duration is still stored and counted. It adds nothing to
// lookup_time_ms and, with the verbose logger, logs a DNS RESULTS line.
TEST(ResultsModel, StepWithoutDurationIsStoredAndLogged) {
    Network_tools::Logger logger = nwtest::verbose_logger();
    Results results(logger);
    testing::internal::CaptureStderr();
    results.add_level("example.test.", json(R"({"Metrics":[],"OtherData":{}})"), example_servers, 3, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[DNS RESULTS] "), std::string::npos) << log;
    EXPECT_NE(log.find(" - No duration to add\n"), std::string::npos) << log;
    EXPECT_EQ(results.lookup_time_ms, 0);
    EXPECT_EQ(results.reported_level_count, 1);

    // A counted step must have "OtherData"; a hidden one is not looked at.
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json(R"({"Metrics":[]})"), {}, 4, false); }),
              "Missing mandatory other_data ");
    // The answer-cache flag does not skip the check: a cached counted step without OtherData
    // raises the same error.
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json(R"({"Metrics":[]})"), {}, 4, true); }),
              "Missing mandatory other_data ");
    // Level 1 takes even a JSON array without complaint, because the document of a hidden level is
    // not examined.
    results.add_level("", json("[]"), {}, 1, false);
}

// The walk of one host name: similar answers of a level join one group, a different answer opens
// a second group, and a level number that changes opens a new level, even one seen before.
TEST(ResultsModel, AnswersGroupByLevelAndSimilarity) {
    // Level 3 first gets ns1's answer, and the identical answer from ns2 is merged into that
    // group. Only the second call's log is captured, so the merge line belongs to it.
    Network_tools::Logger logger = nwtest::verbose_logger();
    Results results(logger);
    results.add_level("example.test.", step("ns1", "127.0.3.10", 3), {example_servers[0]}, 3, false);
    testing::internal::CaptureStderr();
    results.add_level("example.test.", step("ns2", "127.0.3.10", 4), {example_servers[1]}, 3, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[DNS METRICS] "), std::string::npos);
    EXPECT_NE(log.find(" - Merging similar groups at level 3\n"), std::string::npos) << log;
    // A different answer at the same level opens a second group in that level.
    results.add_level("example.test.", step("ns3", "127.0.3.11", 5), example_servers, 3, false);
    results.add_level("example.test.", step("ns1", "127.0.3.10", 6), example_servers, 4, false);
    // Level 3 again after level 4 opens a third level entry instead of rejoining the first, so
    // level entries follow call order.
    results.add_level("example.test.", step("ns1", "127.0.3.10", 7), example_servers, 3, false);

    const auto& levels = results.hostname_resolutions[0].levels;
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].level, 3);
    EXPECT_EQ(levels[1].level, 4);
    EXPECT_EQ(levels[2].level, 3);
    ASSERT_EQ(levels[0].groups.size(), 2u);
    const auto& merged = levels[0].groups[0];
    ASSERT_EQ(merged.name_servers.size(), 2u);
    // The merged group's servers are the two single-server lists in call order, ns1 then ns2.
    EXPECT_EQ(merged.name_servers[1].host_name, "ns2.example.test.");
    // The first answer's own data stays; the merged answer carried no server metric.
    EXPECT_EQ(compact(merged.reply_details["OtherData"]),
              R"({"hv-dns.results.server.name":"ns1","hv-dns.results.duration.ms":3,"hv-dns.results.status":"hv-dns.results.error.none"})");
    EXPECT_EQ(merged.reply_details["Metrics"].Size(), 1u);
    EXPECT_EQ(levels[0].groups[1].reply_details["OtherData"]["hv-dns.results.server.name"], "ns3");
    // Three level entries, all at counted levels, give a count of 3. The time sums all five
    // durations, 25 ms, including the one whose answer was merged away.
    EXPECT_EQ(results.reported_level_count, 3);
    EXPECT_EQ(results.lookup_time_ms, 3 + 4 + 5 + 6 + 7);
}

// A level's first group is stored unexamined, but each later add at the same level compares the
// new document with the stored one. That comparison needs both to be objects holding a Metrics
// array.
TEST(ResultsModel, GroupsThatAreNoObjectsCannotBeCompared) {
    Network_tools::Logger logger;
    Results results(logger);
    results.add_level("", json(R"({"Metrics":[],"OtherData":{}})"), {}, 3, false);
    // A cached level-3 step is still checked for OtherData, so an array is refused before any
    // grouping.
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json("[]"), {}, 3, true); }), "Missing mandatory other_data ");
    // Hidden levels are stored without a look at the document.
    results.add_level("", Network_tools::json::Document(), {}, 1, false);
    // Level 1 now holds the null document from the previous add, so comparing any new document
    // against it fails on the existing side.
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json("{}"), {}, 1, false); }),
              "existing_group_metrics is not a valid object in is_similar_group");
    // Moving to level 2 opens a new level whose first group is stored unexamined, leaving an
    // object with an empty Metrics array to compare against.
    results.add_level("", json(R"({"Metrics":[]})"), {}, 2, false);
    // Against that valid group, the new document's own shape picks the error: an array, an object
    // without Metrics, or a Metrics that is not an array.
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json("[]"), {}, 2, false); }),
              "new_group_metrics is not a valid object in is_similar_group");
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json("{}"), {}, 2, false); }),
              "No 'Metrics' key found in document.");
    EXPECT_EQ(internal_error_of([&] { results.add_level("", json(R"({"Metrics":{}})"), {}, 2, false); }),
              "Metrics value is not an array.");
}

// From a dig run: the queried server's name replaces the address the run named it by, and its
// own look-up time joins, below the root only.
TEST(ResultsModel, StepOfARunCarriesTheQueriedServer) {
    struct Case {
        std::string zone;
        ServerInfo queried;
        std::string other_data;  // the stored step's, past the run's members
    };
    // These are the run's own OtherData members; the three cases that change nothing expect
    // exactly these back.
    const std::string run = R"("hv-dns.results.server.name":"127.0.3.1","hv-dns.results.duration.ms":12)";
    // Only a non-root zone together with a named queried server rewrites the step: the name
    // replaces the address, and a third field other than -1 is appended as server.duration.ms. An
    // empty host name, the root zone "." or an empty zone leave the run's members as they are.
    const std::vector<Case> cases = {
        {"example.test.", {"ns1.example.test.", {}, 8},
         R"("hv-dns.results.server.name":"ns1.example.test.","hv-dns.results.duration.ms":12,"hv-dns.results.server.duration.ms":8)"},
        {"example.test.", {"ns1.example.test.", {}, -1},
         R"("hv-dns.results.server.name":"ns1.example.test.","hv-dns.results.duration.ms":12)"},
        {"example.test.", {"", {}, 8}, run},
        {".", {"a.root-servers.test.", {}, 8}, run},
        {"", {"ns1.example.test.", {}, 8}, run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone + " " + c.queried.host_name);
        Network_tools::Logger logger;
        Network_tools::TestResult document(logger);
        document.add_other_data("hv-dns.results.server.name", "127.0.3.1", 0, 0);
        document.add_other_data("hv-dns.results.duration.ms", 12, 0, 0);
        // Taken before add_level, so the check after it shows the stored step is a copy and the
        // run's document is left unchanged.
        const std::string before = document.to_string();
        Results results(logger);
        // Zone and servers must come together or add_level raises, so the empty-zone case passes
        // no servers.
        const std::vector<ServerInfo> servers = c.zone.empty() ? std::vector<ServerInfo>{} : example_servers;
        results.add_level(c.zone, c.queried, document, servers, 3, false);
        EXPECT_EQ(compact(results.hostname_resolutions[0].levels.at(0).groups.at(0).reply_details["OtherData"]),
                  "{" + c.other_data + "}");
        EXPECT_EQ(document.to_string(), before);
    }
    // Without a server name in the run's step nothing is written.
    Network_tools::Logger logger;
    Network_tools::TestResult document(logger);
    Results results(logger);
    // A fresh TestResult gives a stored OtherData that is an empty object, with no
    // server.duration.ms either, although the queried server has a name and a time of 8.
    results.add_level("example.test.", {"ns1.example.test.", {}, 8}, document, example_servers, 3, false);
    EXPECT_EQ(compact(results.hostname_resolutions[0].levels[0].groups[0].reply_details["OtherData"]), "{}");
}

// A failed query of a counted level, from the dig run that timed out in the lab.
TEST(ResultsModel, FailuresOfCountedLevelsKeepServerAndErrorKey) {
    // Query fields are capture, server address, name, type and the tool's exit status of 9
    // recorded in the capture. The wrapper raises code 12 for it, yet its document still holds the
    // failed query's details.
    nwtest::Dig_run timeout({"namewalk/timeout.txt", "127.0.9.9", "www.example.test.", "a", 9});
    ASSERT_EQ(timeout.code(), 12);
    Network_tools::Logger logger;
    Results results(logger);
    // Failures at levels 1 and 2 are dropped outright: no level entry and no time.
    results.add_failure(timeout.document(), "blackhole.example.test.", 1);
    results.add_failure(timeout.document(), "blackhole.example.test.", 2);
    EXPECT_TRUE(results.hostname_resolutions[0].levels.empty());
    EXPECT_EQ(results.lookup_time_ms, 0);

    results.add_failure(timeout.document(), "blackhole.example.test.", 4);
    // An empty server name makes the failure fall back to the run's server address, as the last
    // check shows.
    results.add_failure(timeout.document(), "", 4);
    ASSERT_EQ(results.hostname_resolutions[0].levels.size(), 1u);
    const auto& level = results.hostname_resolutions[0].levels[0];
    EXPECT_EQ(level.level, 4);
    EXPECT_TRUE(level.groups.empty());
    ASSERT_EQ(level.failures.size(), 2u);
    EXPECT_EQ(results.reported_level_count, 1);
    // Both level-4 failures share one level entry, which is counted once, while each adds its 4500
    // ms: 2 × 4500 = 9000.
    EXPECT_EQ(results.lookup_time_ms, 2 * 4500);
    // The run's error key is the failure's one status.
    EXPECT_EQ(compact(level.failures[0].reply_details["OtherData"]),
              R"({"hv-dns.results.server.name":"blackhole.example.test.","hv-dns.results.server.address":"127.0.9.9",)"
              R"("hv-dns.results.server.port":53,"hv-dns.results.protocol":"UDP","hv-dns.results.question.class":"IN",)"
              R"("hv-dns.results.question.type":"A","hv-dns.results.question.name":"www.example.test.",)"
              R"("hv-dns.results.duration.ms":4500,"hv-dns.results.status":"hv-dns.results.error.timeout"})");
    EXPECT_EQ(level.failures[1].reply_details["OtherData"]["hv-dns.results.server.name"], "127.0.9.9");
}

// A reply that dig read as well formed ("none") but that failed the query: the failure's status
// is the run's error key, held once, where dig's own status stood; without a status of dig's,
// the key is added.
TEST(ResultsModel, FailureStatusIsTheErrorKeyOnce) {
    // This run returns normally, but its document holds an error key, which becomes the failure's
    // status.
    nwtest::Dig_run empty({"namewalk/empty.txt", "127.0.9.11", "www.example.test.", "a", 0});
    ASSERT_EQ(empty.document().retrieve_error("common.results.error-code", 0, -1),
              "hv-dns.results.error.no-answers-or-authorities");
    Network_tools::Logger logger;
    // A hand-built run with only a server name and an error key, so the failure has no dig status
    // to replace.
    Network_tools::TestResult bare(logger);
    bare.add_other_data("hv-dns.results.server.name", "127.0.9.11", 0, 0);
    bare.add_other_data("common.results.error-code", "hv-dns.results.error.refused", 0, -1);
    // For the dig run, the failure's OtherData must keep the run step's member count, so the error
    // key takes the status's place. For the bare run, two members are expected: the server name
    // and the added status.
    struct Case {
        const char* what;
        Network_tools::TestResult& run;
        std::string status;
        std::size_t members;  // of the failure's "OtherData"
    } const cases[] = {
        {"dig's status replaced", empty.document(), "hv-dns.results.error.no-answers-or-authorities",
         empty.document().retrieve_data_level_pointer(0, 0, -1)->operator[]("OtherData").MemberCount()},
        {"no status of dig's", bare, "hv-dns.results.error.refused", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Results results(logger);
        results.add_failure(c.run, "ns1.nic.test.", 3);
        ASSERT_EQ(results.hostname_resolutions[0].levels.at(0).failures.size(), 1u);
        const auto& data = results.hostname_resolutions[0].levels[0].failures[0].reply_details["OtherData"];
        std::size_t statuses = 0;
        // Each status member is counted because a JSON object here can hold the same name twice,
        // as MandatoryMembers shows; a duplicated status would still pass a plain lookup.
        for (const auto& member : data.GetObject()) {
            if (member.name == "hv-dns.results.status") {
                ++statuses;
                EXPECT_EQ(member.value, c.status.c_str());
            }
        }
        EXPECT_EQ(statuses, 1u) << compact(data);
        EXPECT_EQ(data.MemberCount(), c.members) << compact(data);
    }
}

// A failure whose run has neither an error key nor a server name logs two warnings and records no
// failure entry. Its level is still created, counted and timed from the run's 30 ms.
TEST(ResultsModel, FailureWithoutErrorOrServerNameIsLogged) {
    Network_tools::Logger logger = nwtest::verbose_logger();
    Results results(logger);
    Network_tools::TestResult document(logger);
    document.add_other_data("hv-dns.results.duration.ms", 30, 0, 0);
    testing::internal::CaptureStderr();
    results.add_failure(document, "ns1.example.test.", 5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[NWK RESULTS WARNING] "), std::string::npos) << log;
    EXPECT_NE(log.find(" - hostname entry when collecting a failure\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Added failure with no error\n"), std::string::npos) << log;
    // Nothing recorded, but the level exists, is counted, and the time counts.
    ASSERT_EQ(results.hostname_resolutions[0].levels.size(), 1u);
    EXPECT_TRUE(results.hostname_resolutions[0].levels[0].failures.empty());
    EXPECT_EQ(results.reported_level_count, 1);
    EXPECT_EQ(results.lookup_time_ms, 30);
}

TEST(ResultsModel, CachedStepsAreCheckedBeforeUse) {
    // A full step with one answer and two authority records: one names example.test. with a
    // name-server info, the other names other.test. without one. Using this step must leave the
    // zone at example.test.
    const std::string good =
        R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.name":"www.example.test."}},)"
        R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.info":"ns1.example.test."}},)"
        R"({"MetricData":{"hv-dns.results.authority.name":"other.test."}}],)"
        R"("OtherData":{"hv-dns.results.duration.ms":25,"hv-dns.results.status":"hv-dns.results.error.none"}})";
    struct Case {
        std::string what;
        std::string text;
        int level;
        bool used;
        std::string zone;  // afterwards
    };
    // Each case gives a label, the cached text, the level, whether add_level should use it, and
    // the zone expected in the caller's variable afterwards. Levels 1 and 2 take any text, even
    // empty or broken. From level 3 on, a step must be one JSON object with nothing after it, with
    // correctly typed OtherData, Metrics and record members, and no name repeated inside one
    // object; the same name in two records is fine.
    const std::vector<Case> cases = {
        {"a whole step", good, 3, true, "example.test."},
        {"surrounded by blanks", " \n" + good + "\t", 3, true, "example.test."},
        {"no authority record", R"({"Metrics":[],"OtherData":{}})", 3, true, "test."},
        {"no metrics at all", R"({"OtherData":{}})", 3, true, "test."},
        {"hidden level, empty text", "", 1, true, "test."},
        {"hidden level, any text", "{", 2, true, "test."},
        {"not JSON", "{", 3, false, "test."},
        {"empty", "", 3, false, "test."},
        {"trailing text", good + "x", 3, false, "test."},
        {"an array", "[]", 3, false, "test."},
        {"OtherData a text", R"({"OtherData":"x"})", 3, false, "test."},
        {"status a number", R"({"OtherData":{"hv-dns.results.status":3}})", 3, false, "test."},
        {"question a number", R"({"OtherData":{"hv-dns.results.question.name":3}})", 3, false, "test."},
        {"Metrics an object", R"({"Metrics":{},"OtherData":{}})", 3, false, "test."},
        {"record not an object", R"({"Metrics":[1],"OtherData":{}})", 3, false, "test."},
        {"MetricData a text", R"({"Metrics":[{"MetricData":"x"}],"OtherData":{}})", 3, false, "test."},
        {"zone a number", R"({"Metrics":[{"MetricData":{"hv-dns.results.authority.name":1}}],"OtherData":{}})", 3,
         false, "test."},
        {"server name in a record a list",
         R"({"Metrics":[{"MetricData":{"hv-dns.results.server.name":[]}}],"OtherData":{}})", 3, false, "test."},
        // A member named twice, wherever it is: the document would carry both.
        {"a duration twice",
         R"({"Metrics":[],"OtherData":{"hv-dns.results.duration.ms":5,"hv-dns.results.duration.ms":7}})", 3, false,
         "test."},
        {"a record's member twice",
         R"({"Metrics":[{"MetricData":{"hv-dns.results.authority.name":"example.test.",)"
         R"("hv-dns.results.authority.name":"other.test."}}],"OtherData":{}})",
         3, false, "test."},
        {"OtherData twice", R"({"OtherData":{},"Metrics":[],"OtherData":{}})", 3, false, "test."},
        {"a member twice deep in a record",
         R"({"Metrics":[{"MetricData":{"x":[{"a":1,"a":1}]}}],"OtherData":{}})", 3, false, "test."},
        {"the same member in two records",
         R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.ttl":1}},{"MetricData":{"hv-dns.results.answer.ttl":1}}],)"
         R"("OtherData":{}})",
         3, true, "test."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Network_tools::Logger logger;
        // Threshold 4 still lets the results warning through, and the log check below depends on
        // that.
        logger.threshold = 4;
        Results results(logger);
        // Preset to 7, so the check below shows that a cached step, used or not, adds no time.
        results.lookup_time_ms = 7;
        // add_level writes the zone it finds into this variable; steps without an authority record
        // leave "test." in place.
        std::string zone = "test.";
        testing::internal::CaptureStderr();
        // This overload returns whether the text was used, instead of raising for most unusable
        // texts.
        EXPECT_EQ(results.add_level(c.text, example_servers, c.level, true, zone), c.used);
        const std::string log = testing::internal::GetCapturedStderr();
        // A text that parses but is no usable step is said so; one that does not parse is not.
        Network_tools::json::Document parsed;
        const bool parses = Network_tools::json::parse_bounded(parsed, c.text);
        EXPECT_EQ(log.find("[NWK RESULTS WARNING] ") != std::string::npos, !c.used && parses) << log;
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(results.lookup_time_ms, 7);
        EXPECT_EQ(results.hostname_resolutions[0].levels.size(), c.used ? 1u : 0u);
        if (c.used && c.level > 2) {
            const auto& group = results.hostname_resolutions[0].levels[0].groups[0];
            EXPECT_EQ(group.relative_authoritative_domain, c.zone);
            EXPECT_TRUE(group.reply_details.IsObject());
            EXPECT_EQ(results.reported_level_count, 1);
        }
        if (c.what == "a whole step") {
            const auto& stored = results.hostname_resolutions[0].levels[0].groups[0].reply_details;
            // The step's own 25 ms is zeroed in the stored copy, as for any cached counted level.
            EXPECT_EQ(stored["OtherData"]["hv-dns.results.duration.ms"].GetInt(), 0);
        }
        // Hidden levels store a null reply whatever the text, which is why the text there can be
        // empty or broken.
        if (c.level <= 2) {
            EXPECT_TRUE(results.hostname_resolutions[0].levels[0].groups[0].reply_details.IsNull());
        }
    }
    Network_tools::Logger logger;
    Results results(logger);
    std::string zone = "test.";
    // Metrics alone, without OtherData, is not refused quietly: it raises, and no level is stored.
    EXPECT_EQ(internal_error_of([&] { results.add_level(R"({"Metrics":[]})", example_servers, 3, true, zone); }),
              "Missing mandatory other_data ");
    EXPECT_TRUE(results.hostname_resolutions[0].levels.empty());
}

TEST(ResultsModel, ReverseLookupIsALevelThreeOfItsOwn) {
    // A query with no server address and type ptr; the reverse capture must run without error.
    nwtest::Dig_run reverse({"dig/reverse.txt", "", "127.0.3.10", "ptr"});
    ASSERT_EQ(reverse.code(), 0);
    // Read from the run's document, so the time check follows whatever duration the capture holds.
    const int duration = reverse.document().retrieve_data_level_pointer(0, 0, -1)->operator[]("OtherData")
                             ["hv-dns.results.duration.ms"].GetInt();
    Network_tools::Logger logger;
    Results results(logger);
    results.reverse_lookup = true;
    // Called twice with the same document. Each call opens its own level-3 entry instead of
    // merging into the first, and neither touches reported_level_count, though both durations are
    // added.
    results.add_ptr(reverse.document());
    results.add_ptr(reverse.document());
    const auto& levels = results.hostname_resolutions[0].levels;
    ASSERT_EQ(levels.size(), 2u);
    for (const auto& level : levels) {
        EXPECT_EQ(level.level, 3);
        ASSERT_EQ(level.groups.size(), 1u);
        EXPECT_TRUE(level.failures.empty());
        EXPECT_EQ(level.groups[0].relative_authoritative_domain, "");
        EXPECT_TRUE(level.groups[0].name_servers.empty());
        // Each stored reply matches the run's step exactly, so no member is moved or rewritten,
        // and the second call sees the same step as the first.
        EXPECT_EQ(compact(level.groups[0].reply_details),
                  compact(*reverse.document().retrieve_data_level_pointer(0, 0, -1)));
    }
    EXPECT_EQ(results.reported_level_count, 0);
    EXPECT_EQ(results.lookup_time_ms, 2 * duration);
}

TEST(ResultsModel, MandatoryMembers) {
    // This parse keeps duplicate names, so the object holds "a" twice and the lookup returns the
    // first, value 1.
    const Network_tools::json::Document object = json(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(Network_tools::Namewalk::get_mandatory_json_iterator(object, "a")->value.GetInt(), 1);
    EXPECT_EQ(internal_error_of([&] { Network_tools::Namewalk::get_mandatory_json_iterator(object, "c"); }),
              "Missing mandatory field c");
    // A document that is not an object gets the same missing-field error rather than a separate
    // one.
    EXPECT_EQ(internal_error_of([&] { Network_tools::Namewalk::get_mandatory_json_iterator(json("[1]"), "a"); }),
              "Missing mandatory field a");
}

}  // namespace

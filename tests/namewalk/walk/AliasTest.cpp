// Following aliases in process: which alias of an answer the walk follows, and where the walk of
// its target starts (the servers of the closest zone already resolved, or the root).
#include "namewalk/walk/Wrapper.hpp"
#include "namewalk/walk/TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Network_tools::Logger;
using Network_tools::Namewalk::ServerInfo;
using Network_tools::Namewalk::Wrapper;
using nwtest::engine;
using nwtest::parsed;

// Every server the tests build carries -1 as its third field; only the host name is compared
// afterwards, through names_of.
ServerInfo server(const std::string& name, const char* address) {
    return ServerInfo{name, Network_tools::IP::Address(address), -1};
}

// One answer record as the dig wrapper writes it.
std::string record(const std::string& name, const std::string& type, const std::string& info) {
    // Name, type and info are spliced into the JSON unescaped, so a backslash meant for the parsed
    // value must be doubled here: the info x\\$\\(touch /tmp/p\\).other.test. reads back as
    // x\$\(touch /tmp/p\).other.test., the text the bad-answer test expects in its message.
    return R"({"MetricData":{"hv-dns.results.answer.name":")" + name + R"(","hv-dns.results.answer.type":")" + type +
           R"(","hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":")" + info + R"("}})";
}

std::string answer(const std::vector<std::string>& records) {
    // The first metric carries only the question name, so even answer({}) yields one metric and no
    // records.
    std::string text = R"({"Metrics":[{"MetricData":{"hv-dns.results.question.name":"q."}})";
    for (const std::string& r : records) text += "," + r;
    return text + R"(],"OtherData":{"hv-dns.results.duration.ms":3}})";
}

// The target's walk so far: the root, test. and example.test. resolved, then the answer at
// level 4.
void walked_to(Wrapper& w, const std::string& answer_text) {
    // Levels 1 to 3 are the zones a target can resume at: test. at level 2 with ns1.nic.test., and
    // example.test. at level 3 with two servers; the root at level 1 is never resumed, a walk from
    // the root restarts at level 0.
    auto& r = w.results;
    r.add_level(".", parsed(answer({})), {server("a.root-servers.test.", "127.0.1.1")}, 1, false);
    r.add_level("test.", parsed(answer({})), {server("ns1.nic.test.", "127.0.2.1")}, 2, false);
    r.add_level("example.test.", parsed(answer({})),
                {server("ns1.example.test.", "127.0.3.1"), server("ns2.example.test.", "127.0.3.2")}, 3, false);
    // The level under test: the answer parsed, with no zone name and no servers of its own.
    r.add_level("", parsed(answer_text), {}, 4, false);
    // Set so that each case can tell whether the call moved the walk back to a zone's level (2 or
    // 3), to 0 for the root, or left it at 4.
    w.current_level = 4;
}

std::vector<std::string> names_of(const std::vector<ServerInfo>& servers) {
    std::vector<std::string> names;
    for (const auto& s : servers) names.push_back(s.host_name);
    return names;
}

TEST(NamewalkAliases, WhereTheWalkOfTheAliasStarts) {
    // When resolve is false the outputs must be untouched; when true the target, labels, servers
    // and level must match the fields that follow, e.g. CNAME Y.Example.Test. becomes
    // y.example.test., resumed at example.test.'s two servers on level 3.
    struct Case {
        std::string what;
        std::vector<std::string> options;
        std::string asked;
        std::vector<std::string> records;
        bool resolve;
        // When resolve: where the walk goes on.
        std::string target = {};
        // Filled only when the walk restarts from the root: target "." and the alias's labels,
        // e.g. cdn.elsewhere.net. gives cdn, elsewhere, net; a resumed walk leaves them empty.
        std::vector<std::string> labels = {};
        std::vector<std::string> servers = {};
        int level = 0;
    } const cases[] = {
        {"the answer ends at the asked type",
         {"-t", "a"},
         "cdn.example.test.",
         {record("cdn.example.test.", "CNAME", "cdn.example.net."), record("cdn.example.net.", "A", "192.0.2.1")},
         false},
        {"alias into a top-level domain already resolved: the walk resumes at its servers",
         {"-t", "a"},
         "xalias.example.test.",
         {record("xalias.example.test.", "CNAME", "www.other.test.")},
         true,
         "www.other.test.",
         {},
         {"ns1.nic.test."},
         2},
        {"alias into the zone just resolved",
         {"-t", "a"},
         "x.example.test.",
         {record("x.example.test.", "CNAME", "Y.Example.Test.")},
         true,
         "y.example.test.",
         {},
         {"ns1.example.test.", "ns2.example.test."},
         3},
        {"no zone fits: from the root",
         {"-t", "a"},
         "cdn.example.test.",
         {record("cdn.example.test.", "CNAME", "cdn.elsewhere.net.")},
         true,
         ".",
         {"cdn", "elsewhere", "net"},
         {},
         0},
        {"a chain is followed to its end",
         {"-t", "a"},
         "a.example.test.",
         {record("a.example.test.", "CNAME", "b.example.test."), record("b.example.test.", "CNAME", "c.other.test.")},
         true,
         "c.other.test.",
         {},
         {"ns1.nic.test."},
         2},
        {"the first alias of an owner counts",
         {"-t", "a"},
         "a.example.test.",
         {record("a.example.test.", "CNAME", "first.example.net."),
          record("a.example.test.", "CNAME", "second.other.test.")},
         true,
         ".",
         {"first", "example", "net"},
         {},
         0},
        {"names compare whatever their case",
         {"-t", "a"},
         "WWW.Example.TEST.",
         {record("www.EXAMPLE.test.", "CNAME", "w.other.test."), record("W.Other.Test.", "A", "192.0.2.1")},
         false},
        {"aliases of other names do not send the walk elsewhere",
         {"-t", "a"},
         "www.example.test.",
         {record("www.example.test.", "A", "192.0.2.1"), record("evil.example.test.", "CNAME", "evil.example.net.")},
         false},
        {"an HTTPS alias of the asked type",
         {"-t", "https"},
         "svc.example.test.",
         {record("svc.example.test.", "HTTPS", "0 WWW.other.test.")},
         true,
         "www.other.test.",
         {},
         {"ns1.nic.test."},
         2},
        {"an HTTPS record in service form is a target record",
         {"-t", "https"},
         "svc.example.test.",
         {record("svc.example.test.", "CNAME", "svc2.example.test."),
          record("svc2.example.test.", "HTTPS", "1 . alpn=h2")},
         false},
        {"an HTTPS alias does not count when another type is asked",
         {"-t", "a"},
         "svc.example.test.",
         {record("svc.example.test.", "HTTPS", "0 www.other.test.")},
         false},
        {"asked for CNAME: nothing to follow", {"-t", "cname"}, "a.example.test.",
         {record("a.example.test.", "CNAME", "b.other.test.")}, false},
        {"the traversal test follows no alias", {"-g", "-t", "a"}, "a.example.test.",
         {record("a.example.test.", "CNAME", "b.other.test.")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Logger logger;
        auto w = engine(logger, c.options);
        walked_to(*w, answer(c.records));
        // Sentinel values ("kept") show whether the call wrote to its outputs at all.
        std::string target = c.asked;
        std::vector<std::string> labels{"kept"};
        std::vector<ServerInfo> servers{server("kept.", "127.0.0.1")};
        const bool resolve = w->need_alias_resolution(target, labels, servers);
        EXPECT_EQ(resolve, c.resolve);
        if (!c.resolve) {
            EXPECT_EQ(target, c.asked);
            EXPECT_EQ(labels, std::vector<std::string>{"kept"});
            EXPECT_EQ(names_of(servers), std::vector<std::string>{"kept."});
            EXPECT_EQ(w->current_level, 4);
            // A refused alias must not open a new hostname resolution: only the target's own
            // remains.
            EXPECT_EQ(w->results.hostname_resolutions.size(), 1u);
            continue;
        }
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(names_of(servers), c.servers);
        EXPECT_EQ(w->current_level, c.level);
        // A followed alias starts a second resolution, still without levels, for the new target.
        ASSERT_EQ(w->results.hostname_resolutions.size(), 2u);
        EXPECT_TRUE(w->results.hostname_resolutions.back().levels.empty());
    }
}

// An alias loop inside one answer ends at the alias reached before the repetition: the walk
// asks the looping name again, and the driver's alias limit ends it.
TEST(NamewalkAliases, LoopEndsAtTheLastAliasBeforeTheRepetition) {
    Logger logger;
    auto w = engine(logger, {"-t", "a"});
    logger.threshold = 4;  // the command line sets its own threshold
    // loop1 points to loop2 and loop2 back to loop1: the walk stops at loop2's alias,
    // loop1.example.test., which fits example.test. and so resumes at level 3.
    walked_to(*w, answer({record("loop1.example.test.", "CNAME", "loop2.example.test."),
                          record("loop2.example.test.", "CNAME", "loop1.example.test.")}));
    std::string target = "loop1.example.test.";
    std::vector<std::string> labels;
    std::vector<ServerInfo> servers;
    // Stderr is captured so that the loop warning the logger writes can be checked.
    testing::internal::CaptureStderr();
    const bool resolve = w->need_alias_resolution(target, labels, servers);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(resolve);
    EXPECT_EQ(target, "loop1.example.test.");
    EXPECT_EQ(w->current_level, 3);
    EXPECT_NE(log.find("NWK ALIAS WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find("Alias loop detected, terminating with the last alias resolved"), std::string::npos) << log;
}

// Alias targets come from any server on the path and end up on the tool's command line.
TEST(NamewalkAliases, BadAnswersEndTheWalkWithoutANewResolution) {
    struct Case {
        std::string record;
        int code;
        std::string message;
    } const cases[] = {
        {record("a.example.test.", "CNAME", R"(x\\$\\(touch /tmp/p\\).other.test.)"), 1002,
         R"(Invalid host name: x\$\(touch /tmp/p\).other.test. (hv-dns.results.error.invalid-host))"},
        {record("a.example.test.", "CNAME", "x;reboot.other.test."), 1002,
         "Invalid host name: x;reboot.other.test. (hv-dns.results.error.invalid-host)"},
        {R"({"MetricData":{"hv-dns.results.answer.type":"CNAME","hv-dns.results.answer.info":"b.test."}})", 1003,
         "Missing mandatory field hv-dns.results.answer.name"},
        {R"({"MetricData":{"hv-dns.results.answer.type":"CNAME","hv-dns.results.answer.name":"a.example.test."}})",
         1003, "Missing mandatory field hv-dns.results.answer.info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        Logger logger;
        // The same checks run with -j set.
        auto w = engine(logger, {"-j", "-t", "a"});
        walked_to(*w, answer({c.record}));
        std::string target = "a.example.test.";
        std::vector<std::string> labels;
        std::vector<ServerInfo> servers{server("kept.", "127.0.0.1")};
        // Each bad record must throw; reaching the next line means the call returned normally,
        // which is a failure.
        try {
            w->need_alias_resolution(target, labels, servers);
            ADD_FAILURE() << "no exception";
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.error_code(), c.code);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Even after the throw, target and servers are unchanged and no new resolution was added.
        EXPECT_EQ(target, "a.example.test.");
        EXPECT_EQ(names_of(servers), std::vector<std::string>{"kept."});
        EXPECT_EQ(w->results.hostname_resolutions.size(), 1u);
    }
}

// The answer holds no record at all (the alias flag came from elsewhere): nothing to follow.
TEST(NamewalkAliases, AnswerWithoutAliasesEndsTheWalk) {
    Logger logger;
    auto w = engine(logger, {"-t", "a"});
    // Only the question metric is present, so there is no record to follow and the call returns
    // false.
    walked_to(*w, answer({}));
    std::string target = "a.example.test.";
    std::vector<std::string> labels;
    std::vector<ServerInfo> servers;
    // The same holds for a false result here: no second hostname resolution is started.
    EXPECT_FALSE(w->need_alias_resolution(target, labels, servers));
    EXPECT_EQ(w->results.hostname_resolutions.size(), 1u);
}

}  // namespace

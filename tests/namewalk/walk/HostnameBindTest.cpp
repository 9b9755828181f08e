// The hostname.bind query of the walk's last server, in process against canned dig outputs.
#include "dns/CannedTools.hpp"
#include "dns/Support.hpp"
#include "namewalk/walk/Wrapper.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Network_tools::Logger;
using Network_tools::Namewalk::Wrapper;
namespace Dig = Network_tools::Dig;

// Each successful case looks for this string in both the JSON reply and the text block, so it has
// to match the answer in the canned dig output.
const std::string bind_answer = "resolver.lab";  // what tests/fixtures/dig/hostname-bind.txt holds

// An engine at the end of a walk whose last server was 127.0.3.1, its dig wrapper answering
// from canned outputs.
struct Bind_query {
    // Declared ahead of engine, so it is built before the engine is given it and is destroyed
    // after the engine.
    Logger logger;
    dnstest::CannedTools tools;
    std::unique_ptr<Wrapper> engine;
    // These are the dig parameters handed to the query; after the query, the tests read query_kind
    // to check that the query set it back to normal.
    Dig::Parameters p;

    // The host word goes after the caller's options, so every engine is built with a host and the
    // options are parsed before it.
    explicit Bind_query(std::vector<std::string> words) {
        words.push_back("www.example.test");
        dnstest::Args args(std::move(words), "namewalk");
        engine = std::make_unique<Wrapper>(args.argc(), args.argv(), logger, "");
        // Set after construction because parsing the command line assigns the threshold, which
        // would overwrite any value set earlier.
        logger.threshold = 1;  // the command line raised it
        // Starts from the settings the command line produced, then points the tool directory at
        // the canned tools and fixes the name and server that the dig command and the warning
        // show.
        p = engine->parameters.to_dig_wrapper();
        p.tool_dir = tools.dir();
        p.name = "www.example.test.";
        p.server = "127.0.3.1";
        // A fresh dig wrapper built from p replaces the engine's own, and install then hooks the
        // canned tools into that wrapper, so the two steps must stay in this order.
        engine->dig_wrapper = std::make_unique<Dig::Wrapper>(logger, p);
        tools.install(*engine->dig_wrapper);
        engine->current_level = 4;
    }

    // Reads one resolution's hostname.bind reply; at() checks the index, and a null document reads
    // as "<null>" so tests can compare plain strings.
    std::string reply(std::size_t resolution) const {
        const auto& document = engine->results.hostname_resolutions.at(resolution).hostname_bind_reply;
        return document.IsNull() ? "<null>" : Network_tools::JSON_to_string(document);
    }

    // Runs the query and returns its log.
    std::string query() {
        // The engine logs to stderr, so capture starts before the query and stops right after it.
        testing::internal::CaptureStderr();
        engine->query_hostname_BIND(p);
        return testing::internal::GetCapturedStderr();
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(NamewalkHostnameBind, NotAskedWithoutTheFlag) {
    Bind_query q({"-j"});
    // The fixture is queued even here, so an empty command list shows that the missing -H flag,
    // and not a missing output, kept dig from running.
    q.tools.dig({{dnstest::fixture("dig/hostname-bind.txt")}});
    const std::string log = q.query();
    EXPECT_TRUE(has(log, "Hostname bind not enabled")) << log;
    EXPECT_TRUE(q.tools.commands.empty());
    EXPECT_EQ(q.reply(0), "<null>");
}

// An answer becomes the reply of the host name resolved last; the text form gets its block.
TEST(NamewalkHostnameBind, AnswerOfTheLastServer) {
    for (const bool json : {true, false}) {
        for (const bool alias : {false, true}) {
            SCOPED_TRACE(std::string(json ? "JSON" : "text") + (alias ? ", after an alias" : ""));
            // -H turns the hostname.bind query on and -j selects JSON output, so the four runs
            // cover both output forms, with and without an alias step.
            Bind_query q(json ? std::vector<std::string>{"-H", "-j"} : std::vector<std::string>{"-H"});
            q.tools.dig({{dnstest::fixture("dig/hostname-bind.txt")}});
            // Starting an alias traversal adds a second resolution, so the reply must land at
            // index 1 and index 0 must stay null.
            if (alias) q.engine->results.start_alias_traversal();
            const std::string log = q.query();
            // ASSERT rather than EXPECT, because the next statement indexes the first command.
            ASSERT_EQ(q.tools.commands_of("HV_dig").size(), 1u);
            const std::string command = q.tools.commands_of("HV_dig")[0];
            EXPECT_TRUE(has(command, "@'127.0.3.1'") && has(command, "hostname.bind") && has(command, "chaos"))
                << command;
            EXPECT_EQ(q.p.query_kind, Dig::query_kind_t::normal);
            EXPECT_TRUE(has(log, "Running hostname BIND query")) << log;
            EXPECT_FALSE(has(log, "Error hostname BIND")) << log;
            const std::size_t last = alias ? 1 : 0;
            EXPECT_TRUE(has(q.reply(last), bind_answer)) << q.reply(last);
            EXPECT_TRUE(has(q.reply(last), "\"Metrics\":[") && has(q.reply(last), "\"OtherData\":{"))
                << q.reply(last);
            if (alias) {
                EXPECT_EQ(q.reply(0), "<null>");
            }
            const std::string text = q.engine->raw_text.str();
            if (json) {
                EXPECT_EQ(text, "");
            } else {
                // rfind with a start position of 0 can only match at position 0, so this checks
                // that the text begins with the header.
                EXPECT_EQ(text.rfind("## hostname.BIND query\n", 0), 0u) << text;
                EXPECT_TRUE(has(text, bind_answer)) << text;
            }
        }
    }
}

// A failed query is a warning only: the earlier reply stays, the query kind comes back, and the
// text form still shows what dig printed.
TEST(NamewalkHostnameBind, FailuresOnlyWarn) {
    struct Case {
        const char* what;
        std::string output;
        int status;
        bool time_spent;
        std::string error;  // the end of the warning
        bool text_block;    // a reply came back: the text form shows it
    } const cases[] = {
        {"server silent", dnstest::fixture("dig/timeout.txt"), 9, false,
         " error: Measurement timed out (hv-dns.results.error.timeout)", false},
        {"server refuses", dnstest::fixture("dig/refused.txt"), 0, false, " error: hv-dns.results.error.refused",
         true},
        {"test time spent", dnstest::fixture("dig/hostname-bind.txt"), 0, true,
         " error: Global timeout (hv-dns.results.error.nameserver-resolution-timeout)", false},
    };
    for (const bool json : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (json ? ", JSON" : ", text"));
            Bind_query q(json ? std::vector<std::string>{"-H", "-j"} : std::vector<std::string>{"-H"});
            q.tools.dig({{c.output, c.status}});
            // An earlier reply is stored first, so each case can show that a failure leaves it in
            // place instead of clearing or replacing it.
            q.engine->results.hostname_resolutions.back().hostname_bind_reply.Parse(R"({"earlier":1})");
            // Moving the start time an hour back uses up the whole time budget before the query,
            // so dig never runs; the command check below expects an empty list in exactly this
            // case.
            if (c.time_spent) q.engine->start_time.seconds -= 3600;
            const std::string log = q.query();
            EXPECT_TRUE(has(log, "Error hostname BIND on www.example.test., with name server: 127.0.3.1" + c.error + "\n"))
                << log;
            EXPECT_EQ(q.p.query_kind, Dig::query_kind_t::normal);
            EXPECT_EQ(q.reply(0), R"({"earlier":1})");
            EXPECT_EQ(q.tools.commands.empty(), c.time_spent);
            const std::string text = q.engine->raw_text.str();
            // JSON runs never write text, and the timeout and time-spent cases write none because
            // no reply came back.
            if (json || !c.text_block) {
                EXPECT_EQ(text, "");
            } else {
                const std::string header = "## hostname.BIND query\n";
                EXPECT_EQ(text.rfind(header, 0), 0u) << text;
                // At least two characters must follow the header, so the block holds some of dig's
                // output and not just a newline.
                EXPECT_GT(text.size(), header.size() + 1) << text;
            }
        }
    }
}

}  // namespace

// Whole result documents made from walks whose answers come from the real dig wrapper on
// outputs captured in the DNS lab, compared with the documents saved in
// tests/fixtures/namewalk/*.json. With HV_UPDATE_DOCUMENTS set in the environment the test
// writes those documents instead (check the difference before keeping them).

#include "namewalk/results/Support.hpp"

#include "namewalk/Parameters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

using Network_tools::IP::Address;
using Network_tools::Namewalk::ParsedResponse;
using Network_tools::Namewalk::Results;
using Network_tools::Namewalk::ServerInfo;

const std::vector<ServerInfo> root_servers = {{"a.root-servers.test.", Address("127.0.1.1"), -1},
                                              {"b.root-servers.test.", Address("127.0.1.2"), -1}};
const std::vector<ServerInfo> test_servers = {{"ns1.nic.test.", Address("127.0.2.1"), -1},
                                              {"ns2.nic.test.", Address("127.0.2.2"), -1}};
const std::vector<ServerInfo> example_servers = {{"ns1.example.test.", Address("127.0.3.1"), -1},
                                                 {"ns2.example.test.", Address("127.0.3.2"), -1}};
const ServerInfo resolver{"127.0.0.53", Address("127.0.0.53"), 0};

// A walk as the engine records it, one query at a time; the dig runs stay alive with it.
class Walk {
    Network_tools::Logger logger_;  // before the model, which keeps its address

public:
    explicit Walk(bool traversal) : traversal_(traversal) { logger_.threshold = 5; }

    Results results{logger_};

    // An answer of `server` at `level`, naming `servers` of `zone`. Levels 1 and 2 use the
    // answer cache.
    void answer(int level, const std::string& capture, const ServerInfo& server, const std::string& name,
                const std::string& zone, const std::vector<ServerInfo>& servers, const std::string& type = "a") {
        Network_tools::TestResult& document = run({capture, server.address.to_string(), name, type});
        const bool cached = level <= 2;
        if (!traversal_) {
            results.add_level(zone, server, document, servers, level, cached);
            return;
        }
        ParsedResponse response;
        response.zone = zone;
        response.name_servers = servers;
        // The traversal test names the server it asked before it records the answer.
        document.add_other_data("hv-dns.results.server.name", server.host_name, 0, 0);
        results.add_traversal_level(response, server, document, level, cached);
    }

    // A query of `server` at `level` that failed (the capture's exit status is 9).
    void unanswered(int level, const std::string& capture, const ServerInfo& server, const std::string& name,
                    const std::string& zone, const std::vector<ServerInfo>& servers) {
        Network_tools::TestResult& document = run({capture, server.address.to_string(), name, "a", 9});
        ParsedResponse response;
        response.zone = zone;
        response.name_servers = servers;
        document.add_other_data("hv-dns.results.server.name", server.host_name, 0, 0);
        results.add_traversal_level(response, server, document, level, false);
    }
    void failure(int level, const std::string& capture, const ServerInfo& server, const std::string& name) {
        results.add_failure(run({capture, server.address.to_string(), name, "a", 9}), server.host_name, level);
    }

    // The hostname.bind query after the walk, answered by `capture`.
    void hostname_bind(const std::string& capture, const ServerInfo& server) {
        Network_tools::TestResult& document = run({capture, server.address.to_string(), "hostname.bind", "txt"});
        results.hostname_resolutions.back().hostname_bind_reply.CopyFrom(
            *document.retrieve_data_level_pointer(0, 0, -1),
            results.hostname_resolutions.back().hostname_bind_reply.GetAllocator());
    }

    // The ping of a server of the last level's group, as the diagnostics add it.
    void ping(std::size_t group, const std::string& server, const std::string& ping_document) {
        Network_tools::TestResult ping(logger_);
        nwtest::import(ping, dnstest::fixture(ping_document));
        auto& reply = results.hostname_resolutions.back().levels.back().groups.at(group).reply_details;
        for (auto& entry : reply["Metrics"].GetArray()) {
            auto data = entry.FindMember("MetricData");
            const auto name = data->value.FindMember("hv-dns.results.server.name");
            if (name != data->value.MemberEnd() && name->value == server.c_str()) {
                Results::add_ping_results(data, reply.GetAllocator(), ping);
                return;
            }
        }
        ADD_FAILURE() << "no metric of " << server;
    }

    Network_tools::TestResult& run(const nwtest::Query& query) {
        runs_.push_back(std::make_unique<nwtest::Dig_run>(query));
        return runs_.back()->document();
    }

    // The document the run ends with.
    std::string fill(Network_tools::TestResult& result) {
        Network_tools::Namewalk::Parameters parameters("");
        parameters.test_type = traversal_ ? 1 : 0;
        results.fill_test_results(result, parameters);
        return result.to_string();
    }
    std::string fill() {
        Network_tools::TestResult result(logger_);
        return fill(result);
    }

private:
    bool traversal_;
    std::vector<std::unique_ptr<nwtest::Dig_run>> runs_;
};

// The target's hidden levels: the root servers from the resolver, test. from a root server.
void hidden_levels(Walk& walk) {
    walk.answer(1, "dig/walk-root-ns.txt", resolver, ".", ".", root_servers, "ns");
    walk.answer(2, "dig/walk-tld-ns.txt", root_servers[0], "test.", "test.", test_servers, "ns");
}

// The referral of test., then at example.test. one server that times out and one that answers:
// the second server for www.example.test., the first with NXDOMAIN for nx.example.test.
void example_walk(Walk& walk, bool nxdomain = false) {
    const std::string name = nxdomain ? "nx.example.test." : "www.example.test.";
    hidden_levels(walk);
    walk.answer(3, "namewalk/referral-ns2.txt", test_servers[1], name, "example.test.", example_servers);
    walk.failure(4, "namewalk/timeout.txt", {"ns3.example.test.", Address("127.0.9.9"), -1}, name);
    if (nxdomain) {
        walk.answer(4, "namewalk/nxdomain.txt", example_servers[0], name, "example.test.", example_servers);
    } else {
        walk.answer(4, "namewalk/answer-ns2.txt", example_servers[1], name, "example.test.", example_servers);
    }
}

std::string read_document(const std::string& name) {
    return dnstest::fixture("namewalk/" + name + ".json");
}

void expect_document(const std::string& name, const std::string& document) {
    if (std::getenv("HV_UPDATE_DOCUMENTS") != nullptr) {
        std::ofstream(std::string(HV_FIXTURES_DIR) + "/namewalk/" + name + ".json") << document << '\n';
        return;
    }
    EXPECT_EQ(document + '\n', read_document(name)) << name;
}

TEST(ResultsDocument, WalksGiveExactDocuments) {
    struct Case {
        std::string name;  // of the expected document
        bool traversal;
        std::function<void(Walk&)> walk;
    };
    const std::vector<Case> cases = {
        // Levels 3 and 4, a failure at 4 before its answer: three steps, no error.
        {"namewalk", false, [](Walk& w) { example_walk(w); }},
        {"namewalk-nxdomain", false,
         [](Walk& w) { example_walk(w, true); }},
        // The same model read as a traversal test: the failure decides, no leftover metric.
        {"namewalk-as-traversal", true, [](Walk& w) {
             Walk namewalk_model(false);
             example_walk(namewalk_model);
             std::swap(w.results.hostname_resolutions, namewalk_model.results.hostname_resolutions);
             std::swap(w.results.lookup_time_ms, namewalk_model.results.lookup_time_ms);
         }},
        // Every server of a level asked: equal answers merge, each server a metric; the
        // server that timed out and the one without records share the group of no records,
        // which decides the error. Ping results and the outage flag come from the diagnostics.
        {"traversal", true,
         [](Walk& w) {
             const std::string name = "www.example.test.";
             hidden_levels(w);
             w.answer(3, "dig/walk-referral.txt", test_servers[0], name, "example.test.", example_servers);
             w.answer(3, "namewalk/referral-ns2.txt", test_servers[1], name, "example.test.", example_servers);
             w.answer(4, "dig/walk-answer.txt", example_servers[0], name, "example.test.", example_servers);
             w.answer(4, "namewalk/answer-ns2.txt", example_servers[1], name, "example.test.", example_servers);
             w.unanswered(4, "namewalk/timeout.txt", {"ns3.example.test.", Address("127.0.9.9"), -1}, name,
                          "example.test.", example_servers);
             w.answer(4, "namewalk/empty.txt", {"ns4.example.test.", Address("127.0.9.11"), -1}, name,
                      "example.test.", example_servers);
             w.ping(0, "ns1.example.test.", "ping/answered.json");
             w.ping(1, "ns3.example.test.", "ping/timeout.json");
             w.results.network_outage_detected = true;
         }},
        // An alias: the target ends in a CNAME; the alias starts below test. and its server is
        // resolved by name; the hostname.bind answer of its last server joins the last metric.
        {"alias", false,
         [](Walk& w) {
             const std::string name = "xalias.example.test.";
             hidden_levels(w);
             w.answer(3, "namewalk/alias-referral.txt", test_servers[0], name, "example.test.", example_servers);
             w.answer(4, "namewalk/alias-cname.txt", example_servers[0], name, "example.test.", example_servers);
             w.results.start_alias_traversal();
             std::string alias = "www.other.test.";
             const auto servers = w.results.get_closest_level(alias);
             ASSERT_EQ(alias, "test.");
             ASSERT_EQ(servers.size(), 2u);
             const std::vector<ServerInfo> hoster = {{"ns.hoster.example.", Address("127.0.4.1"), 4}};
             w.answer(3, "dig/walk-referral-noglue.txt", servers[0], "www.other.test.", "other.test.", hoster);
             w.answer(4, "namewalk/alias-answer.txt", hoster[0], "www.other.test.", "other.test.", hoster);
             w.hostname_bind("namewalk/hostname-bind-hoster.txt", hoster[0]);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Walk walk(c.traversal);
        c.walk(walk);
        expect_document(c.name, walk.fill());
    }
}

}  // namespace

namespace {

// The result's "OtherData" member `key` of a document, as compact JSON, or "<absent>".
std::string result_member(const std::string& document, const std::string& key) {
    return dnstest::Document(document).result(key);
}

TEST(ResultsDocument, WalkWithoutCountedLevelWritesNoStep) {
    for (const bool traversal : {false, true}) {
        Walk walk(traversal);
        hidden_levels(walk);
        const std::string other_data = traversal
                                           ? R"({"hv-dns.results.duration.ms":0,"hv-dns.results.is-network-outage-detected":false})"
                                           : R"({"hv-dns.results.duration.ms":0})";
        EXPECT_EQ(walk.fill(), R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],"OtherData":)" +
                                   other_data + R"(}],"OtherData":{}})");
    }
}

// The final level's servers decide the test's error; an error the engine wrote stays.
TEST(ResultsDocument, ErrorOfTheFinalLevel) {
    const std::string name = "www.example.test.";
    const ServerInfo blackhole{"ns3.example.test.", Address("127.0.9.9"), -1};
    struct Case {
        std::string what;
        bool traversal;
        std::function<void(Walk&)> walk;
        std::string engine_error;  // already in the result, "" for none
        std::string error;         // the result's afterwards, as JSON
    };
    const std::vector<Case> cases = {
        {"last answer fine", false, [](Walk& w) { example_walk(w); }, "", "<absent>"},
        {"last answer NXDOMAIN", false, [](Walk& w) { example_walk(w, true); },
         "", R"("hv-dns.results.error.nx-domain")"},
        {"engine error stays", false, [](Walk& w) { example_walk(w, true); },
         "hv-dns.results.error.too-many-levels", R"("hv-dns.results.error.too-many-levels")"},
        {"failure not followed by an answer", false,
         [&](Walk& w) {
             hidden_levels(w);
             w.answer(3, "namewalk/referral-ns2.txt", test_servers[1], name, "example.test.", example_servers);
             w.failure(4, "namewalk/timeout.txt", blackhole, name);
         },
         "", R"("hv-dns.results.error.timeout")"},
        {"failure in a level before the final one", false,
         [&](Walk& w) {
             hidden_levels(w);
             w.failure(3, "namewalk/timeout.txt", blackhole, name);
             w.answer(3, "namewalk/referral-ns2.txt", test_servers[1], name, "example.test.", example_servers);
             w.answer(4, "namewalk/answer-ns2.txt", example_servers[1], name, "example.test.", example_servers);
         },
         "", "<absent>"},
        {"traversal: failure followed by an answer", true, [](Walk& w) { example_walk(w); }, "",
         R"("hv-dns.results.error.timeout")"},
        {"final level not counted", false,
         [](Walk& w) {
             example_walk(w, true);
             w.results.start_alias_traversal();
             w.answer(1, "dig/walk-root-ns.txt", resolver, ".", ".", root_servers, "ns");
         },
         "", "<absent>"},
        {"NXDOMAIN of the target, alias answered", false,
         [](Walk& w) {
             example_walk(w, true);
             w.results.start_alias_traversal();
             w.answer(4, "namewalk/answer-ns2.txt", example_servers[1], "www.example.test.", "example.test.",
                      example_servers);
         },
         "", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(c.traversal);
        c.walk(walk);
        Network_tools::Logger logger;
        Network_tools::TestResult result(logger);
        if (!c.engine_error.empty()) result.add_other_data("common.results.error-code", c.engine_error, 0, -1);
        EXPECT_EQ(result_member(walk.fill(result), "common.results.error-code"), c.error);
    }
}

// The hostname.bind answer joins the last metric written; replies and steps it cannot use are
// internal errors.
TEST(ResultsDocument, HostnameBindAnswer) {
    const std::string answer =
        R"({"MetricData":{"hv-dns.results.answer.name":"hostname.bind.","hv-dns.results.answer.info":"\"auth.lab\""}})";
    const std::string reply = R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.name":"other."}},)" + answer +
                              R"(,{"MetricData":{"hv-dns.results.answer.name":"hostname.bind.","hv-dns.results.answer.info":"no"}}],"OtherData":{}})";
    struct Case {
        std::string what;
        std::string group;  // the metrics of the walk's one counted group; "" for no counted level
        std::string reply;
        std::string error;  // "" for none
        std::string last_metric;
    };
    const std::vector<Case> cases = {
        {"appended to the last metric", R"([{"MetricData":{"a":1}},{"MetricData":{"b":2}}])", reply, "",
         R"({"b":2,"hv-dns.results.hostname-bind":"\"auth.lab\""})"},
        {"to an earlier text", R"([{"MetricData":{"hv-dns.results.hostname-bind":"x"}}])", reply, "",
         R"({"hv-dns.results.hostname-bind":"x\"auth.lab\""})"},
        {"reply carries an error", R"([{"MetricData":{}}])",
         R"({"OtherData":{"common.results.error-code":"hv-dns.results.error.timeout"}})", "", "{}"},
        {"no hostname.bind record", R"([{"MetricData":{}}])", R"({"Metrics":[],"OtherData":{}})", "", "{}"},
        {"no step written", "", reply, "Missing mandatory field Metrics", ""},
        {"last step without metric", "[]", reply, "Invalid empty MetricsArray", ""},
        {"reply without OtherData", R"([{"MetricData":{}}])", R"({"Metrics":[]})", "Missing mandatory field OtherData",
         ""},
        {"reply without Metrics", R"([{"MetricData":{}}])", R"({"OtherData":{}})", "Missing mandatory field Metrics",
         ""},
        {"record without MetricData", R"([{"MetricData":{}}])", R"({"Metrics":[{}],"OtherData":{}})",
         "Missing mandatory field MetricData", ""},
        {"answer without info", R"([{"MetricData":{}}])",
         R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.name":"hostname.bind."}}],"OtherData":{}})",
         "Missing mandatory field hv-dns.results.answer.info", ""},
        // The document's own failure (code 0) leaves as an internal error.
        {"last metric holds a number there", R"([{"MetricData":{"hv-dns.results.hostname-bind":1}}])", reply,
         "Attempt to append to non-string key hv-dns.results.hostname-bind at result ID 0, step ID 0, metric ID 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk(true);  // the group's metrics are the step's, nothing appended
        if (!c.group.empty()) {
            walk.results.add_level("", nwtest::json(R"({"Metrics":)" + c.group + R"(,"OtherData":{}})"), {}, 3, false);
        }
        walk.results.hostname_resolutions.back().hostname_bind_reply = nwtest::json(c.reply);
        std::string document;
        try {
            document = walk.fill();
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(e.error_code(), 1003);
            EXPECT_FALSE(e.need_JSON_output());
            continue;
        }
        EXPECT_EQ(c.error, "");
        const Network_tools::json::Document parsed = nwtest::json(document);
        const auto& metrics = parsed["MonitorResults"][0]["StepResults"][0]["Metrics"];
        EXPECT_EQ(nwtest::compact(metrics[metrics.Size() - 1]["MetricData"]), c.last_metric);
    }
}

}  // namespace

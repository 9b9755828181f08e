// Pieces of the walk in process: the record scan, the server selection and the time budget.
#include "dns/CannedTools.hpp"
#include "namewalk/cache/Cache.hpp"
#include "namewalk/walk/ParsingDetail.hpp"
#include "namewalk/walk/Wrapper.hpp"
#include "namewalk/walk/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

using Network_tools::Logger;
using Network_tools::Namewalk::ParsedResponse;
using Network_tools::Namewalk::ServerInfo;
using Network_tools::Namewalk::Wrapper;
using nwtest::engine;
using nwtest::parsed;
namespace IP = Network_tools::IP;

TEST(NamewalkParsing, SvcbAliasForm) {
    using Network_tools::Namewalk::is_svcb_compatible_alias;
    const std::pair<const char*, bool> cases[] = {
        {"0 svc.example.net.", true}, {"0 .", false},       {"1 . alpn=h2", false}, {"0", false},
        {"0 ", false},                {"00 x.test.", true}, {"", false},            {"0x", false},
    };
    for (const auto& [data, alias] : cases) {
        EXPECT_EQ(is_svcb_compatible_alias(data), alias) << data;
    }
}

// One reply's records, scanned in order, and what the walk learns from them.
TEST(NamewalkParsing, ReplyScan) {
    using Network_tools::Namewalk::scan_sections;
    using Network_tools::Namewalk::ReplyScope;
    struct Case {
        std::string metrics;
        int level;
        std::string query_type;
        std::function<void(const ParsedResponse&)> check;
        std::string name = "www.example.test.";  // the name asked
        std::string asked_zone = "";             // the zone of the servers asked, "" unknown
    } const cases[] = {
        // A referral: three NS records, the same name twice.
        {R"([{"MetricData":{"hv-dns.results.question.name":"www.example.test."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":300,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns1.example.test."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":30,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns2.example.test."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":300,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns1.example.test."}}])",
         3, "a",
         [](const ParsedResponse& r) {
             EXPECT_EQ(r.zone, "example.test.");
             ASSERT_EQ(r.name_servers.size(), 2u);
             EXPECT_EQ(r.name_servers[0].host_name, "ns1.example.test.");
             EXPECT_EQ(r.name_servers[1].host_name, "ns2.example.test.");
             EXPECT_EQ(r.name_servers[1].resolution_time_ms, -1);
             EXPECT_TRUE(r.has_authority);
             EXPECT_FALSE(r.has_answer || r.has_alias || r.has_target);
             EXPECT_EQ(r.min_ttl, 30);
         }},
        // One name server in two spellings: listed once, as first met.
        {R"([{"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":300,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"NS1.Example.Test."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":300,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns1.example.test."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"example.test.","hv-dns.results.authority.ttl":300,)"
         R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.info":"ns1.example.tes."}}])",
         3, "a",
         [](const ParsedResponse& r) {
             ASSERT_EQ(r.name_servers.size(), 2u);
             EXPECT_EQ(r.name_servers[0].host_name, "NS1.Example.Test.");
             EXPECT_EQ(r.name_servers[1].host_name, "ns1.example.tes.");
         }},
        // CNAME then the record asked for.
        {R"([{"MetricData":{"hv-dns.results.answer.type":"CNAME","hv-dns.results.answer.ttl":60}},)"
         R"({"MetricData":{"hv-dns.results.answer.type":"A","hv-dns.results.answer.ttl":60}}])",
         3, "a",
         [](const ParsedResponse& r) {
             EXPECT_TRUE(r.has_answer && r.has_alias && r.has_target);
             EXPECT_FALSE(r.has_authority);
         }},
        {R"([{"MetricData":{"hv-dns.results.answer.type":"CNAME","hv-dns.results.answer.ttl":60}}])", 3, "a",
         [](const ParsedResponse& r) {
             EXPECT_TRUE(r.has_alias);
             EXPECT_FALSE(r.has_target);
         }},
        // SVCB/HTTPS of the asked type: alias form, service form.
        {R"([{"MetricData":{"hv-dns.results.answer.type":"HTTPS","hv-dns.results.answer.ttl":60,)"
         R"("hv-dns.results.answer.info":"0 www.other.test."}}])",
         3, "https", [](const ParsedResponse& r) { EXPECT_TRUE(r.has_alias && r.has_target); }},
        {R"([{"MetricData":{"hv-dns.results.answer.type":"HTTPS","hv-dns.results.answer.ttl":60,)"
         R"("hv-dns.results.answer.info":"1 . alpn=h2"}}])",
         3, "https",
         [](const ParsedResponse& r) {
             EXPECT_FALSE(r.has_alias);
             EXPECT_TRUE(r.has_target);
         }},
        // NS asked at a reported level is the target; at level 2 it is a referral.
        {R"([{"MetricData":{"hv-dns.results.answer.name":"test.","hv-dns.results.answer.type":"NS",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"ns1.nic.test."}}])",
         3, "ns",
         [](const ParsedResponse& r) {
             EXPECT_TRUE(r.has_target);
             EXPECT_TRUE(r.zone.empty() && r.name_servers.empty());
         },
         "test."},
        {R"([{"MetricData":{"hv-dns.results.answer.name":"test.","hv-dns.results.answer.type":"NS",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"ns1.nic.test."}}])",
         2, "ns",
         [](const ParsedResponse& r) {
             EXPECT_FALSE(r.has_target);
             EXPECT_EQ(r.zone, "test.");
             EXPECT_EQ(r.name_servers.size(), 1u);
         },
         "test."},
        // A root's referral that also claims another top-level domain, or the root zone itself:
        // a hidden level keeps only the servers of the name it asked for.
        {R"([{"MetricData":{"hv-dns.results.authority.name":"poison.","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"ns1.poison."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"t.","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":1,"hv-dns.results.authority.info":"evil.poison."}}])",
         2, "a",
         [](const ParsedResponse& r) {
             EXPECT_EQ(r.zone, "poison.");
             ASSERT_EQ(r.name_servers.size(), 1u);
             EXPECT_EQ(r.name_servers[0].host_name, "ns1.poison.");
             EXPECT_EQ(r.min_ttl, 60);
         },
         "poison."},
        {R"([{"MetricData":{"hv-dns.results.authority.name":".","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"evil.poison."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"POISON","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"ns1.poison."}}])",
         2, "a",
         [](const ParsedResponse& r) {
             EXPECT_EQ(r.zone, "POISON");
             ASSERT_EQ(r.name_servers.size(), 1u);
             EXPECT_EQ(r.name_servers[0].host_name, "ns1.poison.");
         },
         "poison."},
        // A reported level: only a zone between the asked servers' zone and the name asked, and
        // only one owner's servers.
        {R"([{"MetricData":{"hv-dns.results.authority.name":".","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"evil.poison."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"other.t.","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"ns.other.t."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"ok.t.","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"ns.ok.t."}},)"
         R"({"MetricData":{"hv-dns.results.authority.name":"www.ok.t.","hv-dns.results.authority.type":"NS",)"
         R"("hv-dns.results.authority.ttl":60,"hv-dns.results.authority.info":"ns.www.ok.t."}}])",
         3, "a",
         [](const ParsedResponse& r) {
             EXPECT_EQ(r.zone, "ok.t.");
             ASSERT_EQ(r.name_servers.size(), 1u);
             EXPECT_EQ(r.name_servers[0].host_name, "ns.ok.t.");
             EXPECT_TRUE(r.has_authority);
         },
         "www.ok.t.", "t."},
        // An answer for another name is an answer, but not the record asked for...
        {R"([{"MetricData":{"hv-dns.results.answer.name":"victim.t.","hv-dns.results.answer.type":"A",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"192.0.2.66"}}])",
         3, "a",
         [](const ParsedResponse& r) {
             EXPECT_TRUE(r.has_answer);
             EXPECT_FALSE(r.has_target || r.has_alias);
         },
         "www.wrongowner.t."},
        // ... while the records of the alias chain from the name asked are.
        {R"([{"MetricData":{"hv-dns.results.answer.name":"victim.t.","hv-dns.results.answer.type":"CNAME",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"www.x.t."}},)"
         R"({"MetricData":{"hv-dns.results.answer.name":"B.T.","hv-dns.results.answer.type":"A",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"192.0.2.1"}},)"
         R"({"MetricData":{"hv-dns.results.answer.name":"www.A.t","hv-dns.results.answer.type":"CNAME",)"
         R"("hv-dns.results.answer.ttl":60,"hv-dns.results.answer.info":"b.t."}}])",
         3, "a",
         [](const ParsedResponse& r) { EXPECT_TRUE(r.has_answer && r.has_alias && r.has_target); }, "www.a.t."},
        // Only an SOA in the authority section.
        {R"([{"MetricData":{"hv-dns.results.authority.type":"SOA","hv-dns.results.authority.ttl":900}}])", 3, "a",
         [](const ParsedResponse& r) {
             EXPECT_TRUE(r.has_authority);
             EXPECT_FALSE(r.has_alias || r.has_target || r.has_answer);
             EXPECT_TRUE(r.name_servers.empty());
         }},
    };
    for (const auto& c : cases) {
        ParsedResponse response;
        const auto metrics = parsed(c.metrics);
        ReplyScope scope{c.name, c.asked_zone, {}};
        scan_sections(metrics, c.level, c.query_type, response, false, scope);
        SCOPED_TRACE(c.metrics);
        c.check(response);
    }
}

TEST(NamewalkParsing, MissingTtlIsAMissingMandatoryField) {
    ParsedResponse response;
    const auto metrics = parsed(R"([{"MetricData":{"hv-dns.results.answer.type":"A"}}])");
    try {
        Network_tools::Namewalk::ReplyScope scope;
        Network_tools::Namewalk::scan_sections(metrics, 3, "a", response, false, scope);
        ADD_FAILURE();
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1003);
        EXPECT_STREQ(e.what(), "Missing mandatory field hv-dns.results.answer.ttl");
    }
}

// A TTL as dig prints it, an unsigned 32-bit number: with the top bit set (or printed as a
// negative number) it bounds the cache at 0, in an answer, a referral and glue alike.
TEST(NamewalkParsing, TopBitTtlsCountAsZero) {
    using Network_tools::Namewalk::ReplyScope;
    Logger logger;
    const std::pair<const char*, std::int32_t> cases[] = {
        {"300", 300},       {"2147483647", 604800}, {"2147483648", 0},
        {"4294967295", 0},  {"-1", 0},
    };
    for (const auto& [ttl, expected] : cases) {
        SCOPED_TRACE(ttl);
        const std::string t = ttl;
        ParsedResponse answer;
        const auto answers = parsed(R"([{"MetricData":{"hv-dns.results.answer.name":"www.x.test.",)"
                                    R"("hv-dns.results.answer.type":"A","hv-dns.results.answer.ttl":)" + t +
                                    R"(,"hv-dns.results.answer.info":"192.0.2.1"}}])");
        Network_tools::Namewalk::scan_sections(answers, 3, "a", answer, true, ReplyScope{});
        EXPECT_EQ(answer.min_ttl, expected);
        ParsedResponse referral;
        const auto authority = parsed(R"([{"MetricData":{"hv-dns.results.authority.name":"x.test.",)"
                                      R"("hv-dns.results.authority.type":"NS","hv-dns.results.authority.ttl":)" + t +
                                      R"(,"hv-dns.results.authority.info":"ns1.x.test."}}])");
        Network_tools::Namewalk::scan_sections(authority, 3, "a", referral, true, ReplyScope{});
        EXPECT_EQ(referral.min_ttl, expected);
        auto w = engine(logger, {});
        ParsedResponse glued;
        glued.name_servers.push_back(ServerInfo{"ns1.x.test.", IP::Address(), -1});
        const auto glue = parsed(R"([{"MetricData":{"hv-dns.results.additional.name":"ns1.x.test.",)"
                                 R"("hv-dns.results.additional.type":"A","hv-dns.results.additional.ttl":)" + t +
                                 R"(,"hv-dns.results.additional.info":"192.0.2.1"}}])");
        w->fill_ip_addresses_for_parsed_nameservers(glue, glued, w->parameters, logger);
        EXPECT_EQ(glued.min_ttl, expected);
    }
}

// Glue: A records for two of three servers; with IPv6, an AAAA record wins over an A record.
TEST(NamewalkParsing, GlueFillsAddresses) {
    Logger logger;
    for (bool IPv6 : {false, true}) {
        auto w = engine(logger, IPv6 ? std::vector<std::string>{"-6"} : std::vector<std::string>{});
        w->resolve_host = [](const std::string& name, Network_tools::resolution_strategy_t) {
            return name == "ns3.test." ? IP::Address("192.0.2.3") : IP::Address();
        };
        ParsedResponse response;
        for (const char* name : {"ns1.test.", "ns2.test.", "ns3.test.", "ns4.test."}) {
            response.name_servers.push_back(ServerInfo{name, IP::Address(), -1});
        }
        const auto metrics = parsed(
            R"([{"MetricData":{"hv-dns.results.additional.name":"ns1.test.","hv-dns.results.additional.type":"AAAA",)"
            R"("hv-dns.results.additional.ttl":20,"hv-dns.results.additional.info":"2001:db8::1"}},)"
            R"({"MetricData":{"hv-dns.results.additional.name":"ns1.test.","hv-dns.results.additional.type":"A",)"
            R"("hv-dns.results.additional.ttl":40,"hv-dns.results.additional.info":"192.0.2.1"}},)"
            R"({"MetricData":{"hv-dns.results.additional.name":"ns2.test.","hv-dns.results.additional.type":"A",)"
            R"("hv-dns.results.additional.ttl":50,"hv-dns.results.additional.info":"192.0.2.2"}},)"
            R"({"MetricData":{"hv-dns.results.additional.name":"other.test.","hv-dns.results.additional.type":"A",)"
            R"("hv-dns.results.additional.ttl":5,"hv-dns.results.additional.info":"192.0.2.9"}}])");
        w->fill_ip_addresses_for_parsed_nameservers(metrics, response, w->parameters, logger);
        SCOPED_TRACE(IPv6);
        EXPECT_EQ(response.name_servers[0].address.to_string(), IPv6 ? "2001:db8::1" : "192.0.2.1");
        EXPECT_EQ(response.name_servers[0].resolution_time_ms, -1);
        EXPECT_EQ(response.name_servers[1].address.to_string(), "192.0.2.2");
        EXPECT_EQ(response.name_servers[2].address.to_string(), "192.0.2.3");
        EXPECT_GE(response.name_servers[2].resolution_time_ms, 0);
        EXPECT_EQ(response.name_servers[3].address.family, 0);
        EXPECT_EQ(response.min_ttl, IPv6 ? 20 : 40);
    }
}

// An engine at `level` whose dig wrapper answers from captured outputs, with a cache in memory
// and its clock started `elapsed` seconds ago.
struct Canned_engine {
    Logger logger;
    dnstest::CannedTools tools;
    std::unique_ptr<Wrapper> w;
    Network_tools::Dig::Parameters p;

    Canned_engine(std::vector<std::string> words, int level, const std::string& server) {
        w = engine(logger, std::move(words));
        logger.threshold = 5;  // the command line's, for the whole run
        p = w->parameters.to_dig_wrapper();
        p.tool_dir = tools.dir();
        p.server = server;
        w->dig_wrapper = std::make_unique<Network_tools::Dig::Wrapper>(logger, p);
        tools.install(*w->dig_wrapper);
        w->cache = std::make_unique<Network_tools::Namewalk::Cache>(logger, "", 1000);
        w->current_level = level;
        w->start_time = Network_tools::system_now();
    }
};

// Referrals as dig printed them, read by both test types: each name server once, in the
// spelling first met, with its address from the glue whatever the glue's case; the machine's
// resolver is asked only for a server without glue.
TEST(NamewalkParsing, ReferralsGiveTheirServersWithTheirGlue) {
    struct Case {
        std::string capture;  // under tests/fixtures
        std::string server;
        std::string target;
        std::vector<std::string> servers;  // host name @ address
        std::vector<std::string> looked_up;
    } const cases[] = {
        // NS1.Mixed.t. and ns1.MIXED.t., glue owned by ns1.mixed.t.
        {"dig/walk-referral-mixed-case.txt", "127.0.20.3", "www.mixed.t.", {"NS1.Mixed.t.@127.0.20.4"}, {}},
        {"dig/walk-referral.txt", "127.0.2.1", "www.example.test.",
         {"ns1.example.test.@127.0.3.1", "ns2.example.test.@127.0.3.2"}, {}},
        {"dig/walk-referral-noglue.txt", "127.0.2.1", "www.other.test.", {"ns.hoster.example.@192.0.2.7"},
         {"ns.hoster.example."}},
    };
    for (const auto& c : cases) {
        for (const bool traversal : {false, true}) {
            SCOPED_TRACE(c.capture + (traversal ? " -g" : ""));
            Canned_engine e(traversal ? std::vector<std::string>{"-j", "-g"} : std::vector<std::string>{"-j"}, 3,
                            c.server);
            e.tools.dig({{dnstest::fixture(c.capture)}});
            std::vector<std::string> lookups;
            e.w->resolve_host = [&lookups](const std::string& name, Network_tools::resolution_strategy_t) {
                lookups.push_back(name);
                return name == "ns.hoster.example." ? IP::Address("192.0.2.7") : IP::Address();
            };
            const ParsedResponse r = e.w->query_nameservers({ServerInfo{"ns.t.", IP::Address(c.server.c_str()), -1}},
                                                            e.p, c.target, false);
            std::vector<std::string> servers;
            for (const ServerInfo& s : r.name_servers) servers.push_back(s.host_name + "@" + s.address.to_string());
            EXPECT_EQ(servers, c.servers);
            EXPECT_EQ(lookups, c.looked_up);
            EXPECT_TRUE(r.has_authority);
        }
    }
}

// Name-server names and glue owners compare without regard to ASCII case, and nothing else:
// another name, or a name that differs past the letters, is no match.
TEST(NamewalkParsing, NamesMatchInAnyCaseOnly) {
    Logger logger;
    auto w = engine(logger, {});
    w->resolve_host = [](const std::string&, Network_tools::resolution_strategy_t) { return IP::Address(); };
    const std::pair<const char*, const char*> cases[] = {
        {"ns1.x.test.", "192.0.2.1"},  {"NS1.X.TEST.", "192.0.2.1"}, {"Ns1.x.Test.", "192.0.2.1"},
        {"ns1.x.test", "<none>"},      {"ns1.x.test.x.", "<none>"},  {"ns2.x.test.", "<none>"},
    };
    for (const auto& [owner, address] : cases) {
        SCOPED_TRACE(owner);
        ParsedResponse response;
        response.name_servers.push_back(ServerInfo{"nS1.x.TeSt.", IP::Address(), -1});
        const auto glue = parsed(std::string(R"([{"MetricData":{"hv-dns.results.additional.name":")") + owner +
                                 R"(","hv-dns.results.additional.type":"A","hv-dns.results.additional.ttl":60,)"
                                 R"("hv-dns.results.additional.info":"192.0.2.1"}}])");
        w->fill_ip_addresses_for_parsed_nameservers(glue, response, w->parameters, logger);
        const IP::Address& got = response.name_servers[0].address;
        EXPECT_EQ(got.family == 0 ? std::string("<none>") : got.to_string(), address);
        EXPECT_EQ(response.name_servers[0].host_name, "nS1.x.TeSt.");
    }
}

std::vector<ServerInfo> servers_named(const std::vector<std::string>& names) {
    std::vector<ServerInfo> servers;
    int n = 1;
    for (const auto& name : names) {
        servers.push_back(ServerInfo{name, name.empty() ? IP::Address() : IP::Address(("192.0.2." + std::to_string(n)).c_str()), 0});
        ++n;
    }
    return servers;
}

std::vector<std::string> names_of(const std::vector<ServerInfo>& servers) {
    std::vector<std::string> names;
    for (const auto& s : servers) {
        names.push_back(s.host_name);
    }
    return names;
}

TEST(NamewalkSelection, UnresolvedServersAreDropped) {
    Logger logger;
    auto w = engine(logger, {});
    auto servers = servers_named({"a", "", "c", ""});
    w->sort_name_server_to_query(servers);
    ASSERT_EQ(servers.size(), 2u);
    auto only = servers_named({"", "b", ""});
    w->sort_name_server_to_query(only);
    EXPECT_EQ(names_of(only), std::vector<std::string>{"b"});
    auto none = servers_named({"", ""});
    try {
        w->sort_name_server_to_query(none);
        ADD_FAILURE();
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1012);
        EXPECT_STREQ(e.what(), "Cannot resolve any name server hostname (hv-dns.results.error.nameserver-resolution-failure)");
    }
    // The traversal test keeps the order and draws nothing.
    auto traversal = engine(logger, {"-g"});
    traversal->random_seed = [] () -> std::uint32_t { ADD_FAILURE() << "drawn"; return 0; };
    auto kept = servers_named({"a", "", "c", "d"});
    traversal->sort_name_server_to_query(kept);
    EXPECT_EQ(names_of(kept), (std::vector<std::string>{"a", "c", "d"}));
}

// Without a bias, exactly one server is swapped to the back; the others keep their places.
TEST(NamewalkSelection, RandomChoiceMovesOneServer) {
    Logger logger;
    auto w = engine(logger, {});
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        w->random_seed = [seed] { return seed; };
        auto servers = servers_named({"a", "b", "c", "d"});
        w->sort_name_server_to_query(servers);
        const std::string chosen = servers.back().host_name;
        std::vector<std::string> expected{"a", "b", "c", "d"};
        const auto at = std::find(expected.begin(), expected.end(), chosen) - expected.begin();
        std::swap(expected[static_cast<std::size_t>(at)], expected.back());
        EXPECT_EQ(names_of(servers), expected) << seed;
    }
}

TEST(NamewalkSelection, BiasPrefersTheFastestServer) {
    Logger logger;
    for (bool next_on_failure : {false, true}) {
        auto w = engine(logger, next_on_failure ? std::vector<std::string>{"-b", "-f"} : std::vector<std::string>{"-b"});
        w->parameters.bias_percentage = 100;
        w->cache = std::make_unique<Network_tools::Namewalk::Cache>(logger, "", 1000);
        w->cache->set_last_query_time("a", 40);
        w->cache->set_last_query_time("b", 12);
        w->cache->set_last_query_time("c", 12);
        for (std::uint32_t seed = 0; seed < 10; ++seed) {
            w->random_seed = [seed] { return seed; };
            auto servers = servers_named({"a", "b", "c", "d"});
            w->sort_name_server_to_query(servers);
            EXPECT_EQ(servers.back().host_name, "b");
            if (!next_on_failure) {
                EXPECT_EQ(names_of(servers), (std::vector<std::string>{"a", "d", "c", "b"}));
            }
        }
    }
    // Nothing known: the first server goes to the back.
    auto w = engine(logger, {"-b"});
    w->parameters.bias_percentage = 100;
    w->cache = std::make_unique<Network_tools::Namewalk::Cache>(logger, "", 1000);
    auto servers = servers_named({"a", "b", "c"});
    w->sort_name_server_to_query(servers);
    EXPECT_EQ(names_of(servers), (std::vector<std::string>{"c", "b", "a"}));
}

Network_tools::time_point_t seconds_ago(double seconds) {
    Network_tools::time_point_t t = Network_tools::system_now();
    const auto ns = static_cast<std::int64_t>(seconds * 1e9);
    t.seconds -= ns / 1000000000;
    t.nanoseconds -= ns % 1000000000;
    if (t.nanoseconds < 0) {
        t.nanoseconds += 1000000000;
        t.seconds -= 1;
    }
    return t;
}

// Past the time-out every level ends the run: a reported level, a reverse lookup whatever its
// level, and a hidden level too (after its warning).
TEST(NamewalkTimeBudget, EveryLevelEndsAtTheTimeout) {
    Logger logger;
    struct Case {
        std::vector<std::string> args;
        int level;
    } const cases[] = {{{"-Q", "15"}, 3}, {{"-Q", "15"}, 2}, {{"-Q", "15"}, 1}, {{"-Q", "15", "-t", "ptr"}, 0}};
    for (const auto& c : cases) {
        auto w = engine(logger, c.args);
        w->current_level = c.level;
        w->start_time = seconds_ago(14.5);
        EXPECT_GE(w->check_timeout(), 14500) << c.level;
        w->start_time = seconds_ago(16);
        try {
            w->check_timeout();
            ADD_FAILURE() << c.level;
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.error_code(), 1017);
            EXPECT_STREQ(e.what(), "Global timeout (hv-dns.results.error.nameserver-resolution-timeout)");
        }
    }
}

TEST(NamewalkTimeBudget, QueriesGetWhatIsLeft) {
    Logger logger;
    struct Case {
        double elapsed;
        int timeout, retry;  // the query's values after the call
    } const cases[] = {
        {0.5, 10, 1500},   // 14 s left: the query keeps its own values
        {7.2, 8, 1500},    // 8 s left
        {14.5, 5, 1000},   // 1 s left: at least 5 s for the query, 1000 ms per try
    };
    for (const auto& c : cases) {
        auto w = engine(logger, {"-Q", "15"});
        w->current_level = 1;
        w->start_time = seconds_ago(c.elapsed);
        Network_tools::Dig::Parameters p = w->parameters.get_root_servers_GTLD_dig_wrapper_parameters();
        w->set_direct_timeout(p);
        EXPECT_EQ(p.timeout, c.timeout) << c.elapsed;
        EXPECT_EQ(p.retry_timeout, c.retry) << c.elapsed;
    }
}

// A level with whole seconds left asks its server: the query's own budget never refuses the
// retry wait the walk hands it, also when the time left is exactly one wait of 5000 ms (the
// user's 5 s, or the default 15 s of which earlier levels spent ten).
TEST(NamewalkTimeBudget, ALevelWithTimeLeftAsksItsServer) {
    struct Case {
        std::vector<std::string> args;
        double elapsed;
        int level;
        int timeout, retry;  // what the query was given
    } const cases[] = {
        {{"-Q", "5", "-w", "5000"}, 0.2, 3, 5, 4999},
        {{"-w", "5000"}, 10.2, 4, 5, 4999},
        {{"-Q", "4", "-w", "5000"}, 0.2, 3, 5, 4000},
        {{"-Q", "6", "-w", "5000"}, 0.2, 3, 6, 5000},
        {{"-w", "5000"}, 14.5, 4, 5, 1000},
        {{"-Q", "5", "-w", "4000"}, 0.2, 3, 5, 4000},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& word : c.args) what += word + " ";
        SCOPED_TRACE(what + std::to_string(c.elapsed) + " s spent");
        std::vector<std::string> words = c.args;
        words.push_back("-j");
        Canned_engine e(words, c.level, "127.0.3.1");
        e.tools.dig({{dnstest::fixture("dig/walk-answer.txt")}});
        // Last before the query, so that nothing else spends the half second some rows leave.
        e.w->start_time = seconds_ago(c.elapsed);
        ParsedResponse r;
        try {
            r = e.w->query_nameservers({ServerInfo{"ns1.example.test.", IP::Address("127.0.3.1"), -1}}, e.p,
                                       "www.example.test.", false);
        } catch (const Network_tools::exception& ex) {
            ADD_FAILURE() << ex.what();
        }
        EXPECT_EQ(e.tools.commands_of("HV_dig").size(), 1u);
        EXPECT_TRUE(r.has_target);
        EXPECT_EQ(e.p.timeout, c.timeout);
        EXPECT_EQ(e.p.retry_timeout, c.retry);
    }
}

// A lookup of a name server without glue that ends because the time is up (it returns no
// address just as the last millisecond of the test's time-out goes by) ends the run with the
// time-out, on a hidden and on a reported level alike; one that fails while time is left only
// loses its server.
TEST(NamewalkTimeBudget, ALookupCutByTheTimeoutIsTheTimeout) {
    Logger logger;
    for (const int level : {1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        for (const bool cut : {true, false}) {
            auto w = engine(logger, {"-Q", "2"});
            w->current_level = level;
            w->start_time = seconds_ago(1.8);
            Wrapper* const walk = w.get();
            w->resolve_host = [walk, cut](const std::string&, Network_tools::resolution_strategy_t) {
                // As a bounded lookup does: given up at the deadline, not a millisecond after.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (cut && walk->time_left_ms(Network_tools::system_now()) > 0 &&
                       std::chrono::steady_clock::now() < limit) {
                    std::this_thread::yield();
                }
                return IP::Address();
            };
            ServerInfo server{"ns1.x.test.", IP::Address(), -1};
            if (!cut) {
                w->resolve_hostname_to_IP(server);
                EXPECT_EQ(server.address.family, 0);
                EXPECT_EQ(server.resolution_time_ms, -1);
                continue;
            }
            try {
                w->resolve_hostname_to_IP(server);
                ADD_FAILURE() << "no time-out";
            } catch (const Network_tools::exception& e) {
                EXPECT_EQ(e.error_code(), 1017);
                EXPECT_STREQ(e.what(), "Global timeout (hv-dns.results.error.nameserver-resolution-timeout)");
            }
        }
    }
}

}  // namespace

// Whole walks of the namewalk program in the DNS lab: from the lab resolver through the lab
// root and the test. servers down to the authoritative servers, inside the lab's namespace.
#include "lab/dns/LabTest.hpp"
#include "namewalk/walk/LabSupport.hpp"
#include "namewalk/cache/Cache.hpp"
#include "wrapper/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

using hvtest::DnsLab;
using hvtest::Sandbox;
using namewalklab::CountingBox;
using namewalklab::error_code_of;
using namewalklab::has;
using namewalklab::hv_dig;
using namewalklab::namewalk;
using namewalklab::server_metric;

#define REQUIRE_LAB() REQUIRE_DNS_LAB()

// What a walk's document may change from one run to the next, and nothing more: timings and
// message ids become 0; the server chosen among the two equal ones of a zone (ns1/ns2 at
// 127.0.x.1/2: the choice is random) becomes "#"; named rotates the records of a set, and the
// glue follows that order, so records of one set that follow each other (same section, owner
// and type; in the additional section same type) are put in order.
std::string normalised_walk(const std::string& document) {
    rapidjson::Document d;
    d.Parse(document.c_str());
    if (d.HasParseError()) return "not JSON: " + document;
    const auto text_of = [](const rapidjson::Value& v) {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        v.Accept(w);
        return std::string(out.GetString(), out.GetSize());
    };
    // The record set a record metric belongs to: its section, owner and type.
    const std::regex set_field(R"(^hv-dns\.results\.((answer|authority)\.(name|type)|additional\.type)$)");
    const auto set_of = [&set_field](const rapidjson::Value& metric) {
        std::string key;
        for (const auto& m : metric["MetricData"].GetObject()) {
            if (m.value.IsString() && std::regex_match(m.name.GetString(), set_field)) {
                key += std::string(m.name.GetString()) + "=" + m.value.GetString() + ";";
            }
        }
        return key;
    };
    std::function<void(rapidjson::Value&)> visit = [&](rapidjson::Value& v) {
        if (v.IsObject()) {
            for (auto& m : v.GetObject()) {
                const std::string name = m.name.GetString();
                if ((name.size() >= 11 && name.compare(name.size() - 11, 11, "duration.ms") == 0) ||
                    name == "hv-dns.results.id") {
                    m.value.SetInt(0);
                } else if (name == "hv-dns.results.server.name" && m.value.IsString()) {
                    const std::string t = std::regex_replace(m.value.GetString(), std::regex("^ns[12]\\."), "ns#.");
                    m.value.SetString(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), d.GetAllocator());
                } else if (name == "hv-dns.results.server.address" && m.value.IsString()) {
                    const std::string t = std::regex_replace(m.value.GetString(), std::regex("\\.[12]$"), ".#");
                    m.value.SetString(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), d.GetAllocator());
                } else {
                    visit(m.value);
                }
            }
            auto metrics = v.FindMember("Metrics");
            if (metrics != v.MemberEnd() && metrics->value.IsArray()) {
                auto& array = metrics->value;
                std::vector<std::string> texts;
                std::vector<std::string> sets;
                for (auto& element : array.GetArray()) {
                    texts.push_back(text_of(element));
                    sets.push_back(element.IsObject() && element.HasMember("MetricData") ? set_of(element) : "");
                }
                for (std::size_t begin = 0; begin < texts.size();) {
                    std::size_t end = begin + 1;
                    while (end < texts.size() && !sets[begin].empty() && sets[end] == sets[begin]) ++end;
                    std::sort(texts.begin() + static_cast<long>(begin), texts.begin() + static_cast<long>(end));
                    begin = end;
                }
                array.Clear();
                for (const auto& t : texts) {
                    rapidjson::Document element(&d.GetAllocator());
                    element.Parse(t.c_str());
                    array.PushBack(rapidjson::Value(element, d.GetAllocator()), d.GetAllocator());
                }
            }
        } else if (v.IsArray()) {
            for (auto& e : v.GetArray()) visit(e);
        }
    };
    visit(d);
    return text_of(d);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A cache file whose one entry names the servers (host name, address) for `zone`, valid for a day.
void write_cache(const std::string& file, const std::string& zone,
                 const std::vector<std::pair<std::string, std::string>>& servers) {
    Network_tools::Logger logger;
    Network_tools::Namewalk::Cache cache(logger, file, 1000);
    std::vector<Network_tools::Namewalk::ServerInfo> entry;
    for (const auto& [host, address] : servers) entry.push_back({host, Network_tools::IP::Address(address.c_str()), 0});
    cache.set_cache_answer(zone, entry, 86400, "", "");
}

void write_cache(const std::string& file, const std::string& zone, const std::string& host,
                 const std::string& address) {
    write_cache(file, zone, {{host, address}});
}

TEST(NamewalkLab, AddressWalkReportsTheVisibleLevels) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const auto r = box.run({"-j", "-t", "a", "WWW.Example.TEST"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, R"("hv-dns.results.url":"www.example.test")")) << r.out;
    EXPECT_TRUE(has(r.out, "127.0.3.10")) << r.out;
    // Two reported levels, test. and example.test, each one group asked the user's question.
    const std::regex level_id(R"("hv-dns\.results\.level-id\.number":([0-9]+))");
    std::vector<std::string> levels;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), level_id); it != std::sregex_iterator(); ++it) {
        levels.push_back((*it)[1]);
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"1", "2"})) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"re(^\{"MonitorResults":\[\{"StepResults":\[\{"Metrics":\[)re")));
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"re(\}\],"OtherData":\{"hv-dns\.results\.url":"www\.example\.test",)re"
                                                    R"re("hv-dns\.results\.duration\.ms":[0-9]+\}\}\],"OtherData":\{\}\}$)re")))
        << r.out;
    // Resolver for the root, a root server for test., a test. server, an example.test server.
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 4u) << r.out;
    EXPECT_TRUE(has(calls[0], "@127.0.0.53") && has(calls[0], "-t ns .")) << calls[0];
    EXPECT_TRUE(has(calls[1], "-t ns test.")) << calls[1];
    EXPECT_TRUE(has(calls[2], "-t a www.example.test.") && has(calls[2], "@127.0.2.")) << calls[2];
    EXPECT_TRUE(has(calls[3], "-t a www.example.test.") && has(calls[3], "@127.0.3.")) << calls[3];
    // The whole document, apart from what changes from run to run. After a deliberate change of
    // the document, the failure message holds the new normalised text for the fixture.
    EXPECT_EQ(normalised_walk(r.out),
              trimmed(hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/namewalk/lab-walk-www-a.json")));
}

TEST(NamewalkLab, AnswersThatEndTheWalkWithAnError) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    struct Case {
        std::vector<std::string> args;
        std::string key;
    } const cases[] = {
        {{"-j", "-t", "a", "nx.example.test"}, "hv-dns.results.error.nx-domain"},
        {{"-j", "-t", "a", "nodata.example.test"}, "hv-dns.results.error.no-valid-answers"},
        // A delegation to a server that never answers: one try of a second.
        {{"-j", "-r", "1", "-w", "1000", "-t", "a", "www.lame.test"}, "hv-dns.results.error.timeout"},
        // Each server of deep.test refers one label further down: more levels than a walk may have.
        {{"-j", "-t", "a", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.deep.test"}, "hv-dns.results.error.too-many-levels"},
    };
    for (const auto& c : cases) {
        const auto r = box.run(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), c.key) << r.out;
        EXPECT_TRUE(has(r.out, "common.results.error-details")) << r.out;
    }
}

TEST(NamewalkLab, NameServersWithoutGlueAreResolved) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const auto r = box.run({"-j", "-t", "a", "www.other.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, "127.0.4.10")) << r.out;
    const auto calls = box.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(has(calls.back(), "@127.0.4.1")) << calls.back();
}

TEST(NamewalkLab, ReverseLookupAsksTheResolverOnce) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const auto r = box.run({"-j", "-t", "ptr", "127.0.3.10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, "www.example.test.")) << r.out;
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(has(calls[0], "-x 127.0.3.10")) << calls[0];
}

TEST(NamewalkLab, TextReport) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const auto r = box.run({"-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("## Level 1\n##  nameserver: 127.0.2.", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\n## Level 2\n##  nameserver: 127.0.3.")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n## Test time: [0-9]+ms\n$"))) << r.out;
    EXPECT_TRUE(has(r.out, "ANSWER SECTION")) << r.out;
}

// The second run takes the root's and test.'s servers from the cache file and asks only the
// reported levels.
TEST(NamewalkLab, CacheFileSparesTheHiddenLevels) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    auto r = box.run({"-j", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t first = box.calls().size();
    EXPECT_EQ(first, 4u);
    r = box.run({"-j", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), first + 2) << r.out;
    EXPECT_TRUE(has(calls[first], "-t a www.example.test.") && has(calls[first], "@127.0.2.")) << calls[first];
    // An IPv6 run does not take the IPv4 run's servers.
    r = box.run({"-j", "-6", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.calls().size(), first + 6);
    // Named through a symbolic link (a cache kept elsewhere), the file is loaded and stored
    // through it: the IPv6 run's servers are taken from it, and the link stays a link.
    const std::string link = box.box.dir() + "/linked-cache.dat";
    std::filesystem::create_symlink(file, link);
    r = box.run({"-j", "-6", "-C", link, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_EQ(box.calls().size(), first + 8) << r.err;
    EXPECT_EQ(r.err.find("CACHE"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(NamewalkLab, TraversalAsksEveryServer) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const auto r = box.run({"-j", "-g", "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    // One resolver, two root servers, two test. servers, two example.test servers.
    EXPECT_EQ(box.calls().size(), 7u) << r.out;
}

TEST(NamewalkLab, FatalEndsOfTheWalk) {
    REQUIRE_LAB();
    DnsLab lab;
    struct Case {
        std::string resolv;
        std::string err;
    } const cases[] = {
        {"", "Fatal error: No local resolver was found. (hv-dns.results.error.no-local-resolver-available)\n"},
        {"nameserver 2001:db8::53\n",
         "Fatal error: No local resolver was found. (hv-dns.results.error.no-local-resolver-available)\n"},
        {"nameserver " + lab.refuser() + "\n",
         "Fatal error: Last Failure: hv-dns.results.error.refused. All the servers at query not shown to the user: 1 "
         "failed. Aborting the test. (hv-dns.results.error.root-server-or-tld-query-error)\n"},
    };
    for (const auto& c : cases) {
        CountingBox box(lab);
        box.box.set_resolv_conf(c.resolv);
        const auto r = box.run({"-j", "-t", "a", "www.example.test"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// A host that is no DNS name never reaches a command line; a one-label host fails at once.
TEST(NamewalkLab, HostileAndShortHosts) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    // Were the host run by a shell, the word would appear on standard error.
    auto r = box.run({"-j", "-t", "a", "x$(echo${IFS}INJECTED>&2).example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.invalid-host") << r.out;
    EXPECT_FALSE(has(r.err, "INJECTED")) << r.err;
    for (const auto& call : box.calls()) {
        EXPECT_FALSE(has(call, "INJECTED")) << call;
    }
    r = box.run({"-j", "-t", "a", "localhost"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.invalid-host") << r.out;
    EXPECT_TRUE(has(r.err, "Not enough subdomains in target hostnamelocalhost")) << r.err;
}

// Root servers cached by an earlier run that no longer answer do not break every run until the
// entry expires: the walk asks the machine's resolver for the root servers again.
TEST(NamewalkLab, StaleCachedRootServersAreAskedAfresh) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    write_cache(file, ".", "a.root-servers.test.", lab.blackhole());
    const auto r = box.run({"-j", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 5u) << r.out;
    EXPECT_TRUE(has(calls[0], "@" + lab.blackhole() + " ") && has(calls[0], "-t ns test.")) << calls[0];
    EXPECT_TRUE(has(calls[1], "@127.0.0.53") && has(calls[1], "-t ns .")) << calls[1];
    EXPECT_TRUE(has(calls[4], "-t a www.example.test.")) << calls[4];
}

// The same for cached servers of test. that time out at the first reported level: that run
// reports the time-out, and the next one asks a root server for test. again.
TEST(NamewalkLab, SilentCachedServersAreDropped) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    write_cache(file, "test.", "ns1.nic.test.", lab.blackhole());
    auto r = box.run({"-j", "-r", "1", "-w", "1000", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.timeout") << r.out;
    const std::size_t first = box.calls().size();
    ASSERT_EQ(first, 2u);
    EXPECT_TRUE(has(box.calls()[1], "@" + lab.blackhole() + " ")) << box.calls()[1];
    r = box.run({"-j", "-r", "1", "-w", "1000", "-C", file, "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    const auto calls = box.calls();
    // The root servers the first run learnt are still cached.
    ASSERT_EQ(calls.size(), first + 3);
    EXPECT_TRUE(has(calls[first], "-t ns test.") && has(calls[first], "@127.0.1.")) << calls[first];
}

// A server of a reported level that refuses, or that answers with no record at all: the level's
// error is reported, status 0, and the failed server's metric holds that error as its one status.
TEST(NamewalkLab, FailingServerAtAReportedLevel) {
    REQUIRE_LAB();
    DnsLab lab;
    struct Case {
        std::string server;
        std::string key;
    } const cases[] = {
        {lab.refuser(), "hv-dns.results.error.refused"},
        {lab.empty(), "hv-dns.results.error.no-answers-or-authorities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CountingBox box(lab);
        const std::string file = box.box.dir() + "/cache.dat";
        write_cache(file, "test.", "ns1.nic.test.", c.server);
        const auto r = box.run({"-j", "-C", file, "-t", "a", "www.example.test"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), c.key) << r.out;
        EXPECT_TRUE(has(r.out, R"("common.results.error-details":")" + c.key + " (" + c.key + ")")) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("hv-dns\.results\.server\.address":")" +
                                                        std::regex_replace(c.server, std::regex("\\."), "\\.") +
                                                        R"("[^{}]*"hv-dns\.results\.status":")" + c.key + "\"")))
            << r.out;
    }
}

// A name server whose port is closed is unreachable, in the traversal test as in the walk: the
// step of a server that could not be reached has no duration, and that is no internal error.
TEST(NamewalkLab, ClosedPortIsUnreachableInBothTestTypes) {
    REQUIRE_LAB();
    DnsLab lab;
    for (const bool traversal : {false, true}) {
        SCOPED_TRACE(traversal ? "-g" : "walk");
        CountingBox box(lab);
        std::vector<std::string> args{"-j", "-Q", "10", "-t", "a", "www.closed.test"};
        if (traversal) args.insert(args.begin() + 1, "-g");
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.nameserver-unreachable") << r.out;
        EXPECT_TRUE(has(r.out, R"("common.results.error-details":"Cannot reach name server: )")) << r.out;
        EXPECT_TRUE(has(box.calls().back(), "@" + lab.closed() + " ")) << box.calls().back();
    }
}

// In the traversal test every server of a level is asked, and one whose query failed shows the
// error that failed it as its status, as a failed query of the walk does: the port refuses, the
// reply holds no record at all, the server never answers, the server refuses. Alone at its level
// the server's failure is the test's error; beside a server that answers, its metric still
// tells, while the walk goes on to the answer.
TEST(NamewalkLab, FailedServersOfATraversalLevelShowTheirError) {
    REQUIRE_LAB();
    DnsLab lab;
    struct Case {
        std::string server;
        std::string key;
    } const cases[] = {
        {lab.closed(), "hv-dns.results.error.nameserver-unreachable"},
        {lab.empty(), "hv-dns.results.error.no-answers-or-authorities"},
        {lab.blackhole(), "hv-dns.results.error.timeout"},
        {lab.refuser(), "hv-dns.results.error.refused"},
    };
    const auto metric_of = [](const std::string& document, const std::string& name) {
        std::smatch m;
        const std::regex metric(R"(\{[^{}]*"hv-dns\.results\.server\.name":")" +
                                std::regex_replace(name, std::regex("\\."), "\\.") + R"("[^{}]*\})");
        return std::regex_search(document, m, metric) ? m.str() : "";
    };
    for (const auto& c : cases) {
        for (const bool alone : {true, false}) {
            SCOPED_TRACE(c.key + (alone ? ", alone" : ", beside a server that answers"));
            CountingBox box(lab);
            const std::string file = box.box.dir() + "/cache.dat";
            std::vector<std::pair<std::string, std::string>> servers{{"ns9.nic.test.", c.server}};
            if (!alone) servers.emplace_back("ns1.nic.test.", "127.0.2.1");
            write_cache(file, "test.", servers);
            const auto r = box.run({"-j", "-g", "-Q", "10", "-r", "1", "-w", "1000", "-C", file, "-t", "a",
                                    "www.example.test"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(error_code_of(r.out), alone ? c.key : "") << r.out;
            const std::string failed = metric_of(r.out, "ns9.nic.test.");
            EXPECT_TRUE(has(failed, R"("hv-dns.results.status":")" + c.key + "\"")) << r.out;
            if (!alone) {
                EXPECT_TRUE(has(metric_of(r.out, "ns1.nic.test."), R"("hv-dns.results.status":"hv-dns.results.error.none")"))
                    << r.out;
                EXPECT_TRUE(has(r.out, R"("hv-dns.results.answer.info":"127.0.3.10")")) << r.out;
            }
        }
    }
}

// A level with exactly five whole seconds left and a retry wait of 5000 ms asks its server and
// gets the answer; the cached servers of test. that it asked stay in the cache file.
TEST(NamewalkLab, ALevelWithTimeLeftAsksItsServer) {
    REQUIRE_LAB();
    DnsLab lab;
    for (const bool cached : {false, true}) {  // test.'s server from the cache file
        SCOPED_TRACE(cached ? "-C" : "no cache file");
        CountingBox box(lab);
        const std::string file = box.box.dir() + "/cache.dat";
        std::vector<std::string> args{"-j", "-Q", "5", "-w", "5000", "www.example.test"};
        if (cached) {
            write_cache(file, "test.", "ns1.nic.test.", "127.0.2.1");
            args.insert(args.begin(), {"-C", file});
        }
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), "") << r.out;
        EXPECT_TRUE(has(r.out, R"("hv-dns.results.answer.info":"127.0.3.10")")) << r.out;
        const auto calls = box.calls();
        EXPECT_EQ(calls.size(), cached ? 3u : 4u) << r.out;
        if (calls.size() >= 2) {
            const std::string& tld = calls[calls.size() - 2];
            EXPECT_TRUE(has(tld, "@127.0.2.") && has(tld, "www.example.test.")) << tld;
            EXPECT_TRUE(has(calls.back(), "@127.0.3.") && has(calls.back(), "www.example.test.")) << calls.back();
        }
        if (cached) {
            Network_tools::Logger logger;
            Network_tools::Namewalk::Cache cache(logger, file, 1000);
            cache.load_cache();
            std::vector<Network_tools::Namewalk::ServerInfo> servers;
            std::string raw, json;
            EXPECT_TRUE(cache.get_cached_answer("test.", Network_tools::Namewalk::Cache::output_t::servers_only,
                                                servers, raw, json));
        }
    }
}

// A cached level-3 step that names a member twice is refused like any other unusable cached
// text: the level is asked again, the document names every member once, and the file's entry
// is replaced by a sound one.
TEST(NamewalkLab, CachedStepWithARepeatedMemberIsAskedAgain) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    const std::vector<std::string> args{"-j", "-c", "-C", file, "-t", "a", "www.example.test"};
    auto r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(error_code_of(r.out), "") << r.out;
    const auto cached_steps = [&] {
        Network_tools::Logger logger;
        Network_tools::Namewalk::Cache cache(logger, file, 1000);
        cache.load_cache();
        std::vector<std::pair<std::string, Network_tools::Namewalk::Cache::AnswerData>> steps;
        for (const auto& entry : cache.get_answers()) {
            if (!entry.second.json_output.empty()) steps.push_back(entry);
        }
        return steps;
    };
    const auto steps = cached_steps();
    ASSERT_EQ(steps.size(), 1u);
    const std::regex duration(R"("hv-dns\.results\.duration\.ms":[0-9]+)");
    ASSERT_TRUE(std::regex_search(steps[0].second.json_output, duration)) << steps[0].second.json_output;
    const std::string repeated =
        std::regex_replace(steps[0].second.json_output, duration,
                           R"("hv-dns.results.duration.ms":5,"hv-dns.results.duration.ms":900007)",
                           std::regex_constants::format_first_only);
    {
        Network_tools::Logger logger;
        Network_tools::Namewalk::Cache cache(logger, file, 1000);
        cache.load_cache();
        // Later than the entry it replaces, so that it wins when the file is written.
        cache.set_cache_answer(steps[0].first, steps[0].second.name_servers, 8 * 86400, steps[0].second.raw_output,
                               repeated);
    }
    ASSERT_EQ(cached_steps()[0].second.json_output, repeated);

    // A level taken from the cache asks nobody; the refused one is asked again. The cached step
    // is the top-level domain's referral (its servers are 127.0.2.*, the next level's 127.0.3.*):
    // where a run put its first question tells which of the two it did. Not how many calls it
    // made: a query that is slow or lost is asked of the next server, and a cached level whose
    // servers fail is asked again from the level above.
    const auto first_level_asked = [&box](std::size_t from) {
        const std::regex question(R"(@(127\.0\.[0-9]+)\.[0-9]+ .*www\.example\.test\.$)");
        const auto calls = box.calls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            std::smatch level;
            if (std::regex_search(calls[i], level, question)) return level[1].str();
        }
        return std::string("none");
    };
    std::size_t before = box.calls().size();
    r = box.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    // The repeated member's value is one no query of the lab takes (15 minutes): a query that
    // took 7 ms on a busy machine printed the marker the test once used.
    EXPECT_FALSE(has(r.out, R"("hv-dns.results.duration.ms":900007)")) << r.out;
    EXPECT_EQ(first_level_asked(before), "127.0.2");
    before = box.calls().size();
    r = box.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_level_asked(before), "127.0.3");
    const auto renewed = cached_steps();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(labtest::duplicate_members(renewed[0].second.json_output), std::vector<std::string>{});
}

// A walk under a file-size limit below the length its store would write: the cache file stays as
// it was, byte for byte, and the walk still prints its whole document. Without the limit the same
// walk's store grows the file.
TEST(NamewalkLab, SizeLimitBelowTheStoreKeepsTheCacheFileAndTheDocument) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    auto r = box.run({"-j", "-C", file, "-t", "a", "www.example.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = hvtest::read_file(file);
    ASSERT_FALSE(bytes.empty());
    const std::vector<std::string> walk{namewalk, "-j", "-C", file, "-t", "a", "far.example.test"};
    std::vector<std::string> limited{"/usr/bin/prlimit", "--fsize=" + std::to_string(bytes.size())};
    limited.insert(limited.end(), walk.begin(), walk.end());
    r = CountingBox::checked(box.box.run(limited));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, R"("hv-dns.results.answer.info":"127.0.4.20")")) << r.out;
    EXPECT_TRUE(hvtest::read_file(file) == bytes) << hvtest::read_file(file).size() << " bytes, not " << bytes.size();
    r = CountingBox::checked(box.box.run(walk));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(hvtest::read_file(file).size(), bytes.size());
}

// Aliases in lab answers: where the walk of an alias target starts, what ends it, and names in
// answers that are shell syntax, which no query may ever carry (were one run by a shell, a
// file /tmp/hvnwmark-... would appear).
TEST(NamewalkLab, AliasesAndNamesFromAnswers) {
    REQUIRE_LAB();
    DnsLab lab;
    const std::string resolver = "@127.0.0.53 ", root = "@127.0.1.", tld = "@127.0.2.", auth = "@127.0.3.",
                      hoster = "@127.0.4.1 ", tld2 = "@127.0.2.3 ";
    const std::string ns_root = "-t ns .", ns_test = "-t ns test.", ns_example = "-t ns example.";
    using Call = std::pair<std::string, std::string>;  // server, question
    struct Case {
        std::string what;
        std::vector<std::string> args;  // none: the JSON document below on standard input
        std::optional<std::string> input;
        int status;
        std::string key;       // error key, "" for none
        std::string answer;    // in the document
        std::vector<Call> calls;
    } const cases[] = {
        // Not an alias: a walk for ANY ends at the first reply that holds answers, of any type.
        {"ANY stops at the first server that answers",
         {"-j", "-t", "any", "www.example.test"},
         std::nullopt,
         0,
         "",
         R"("hv-dns.results.answer.type":"TXT","hv-dns.results.answer.info":"\"lab www\"")",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t any www.example.test."}, {auth, "-t any www.example.test."}}},
        {"a chain inside one zone comes in one answer",
         {"-j", "-t", "a", "alias1.example.test"},
         std::nullopt,
         0,
         "",
         R"("hv-dns.results.answer.info":"127.0.3.10")",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t a alias1.example.test."}, {auth, "-t a alias1.example.test."}}},
        {"a chain across zones resumes at the top-level domain's servers",
         {"-j", "-t", "a", "xalias.example.test"},
         std::nullopt,
         0,
         "",
         R"("hv-dns.results.answer.info":"127.0.4.10")",
         {{resolver, ns_root},
          {root, ns_test},
          {tld, "-t a xalias.example.test."},
          {auth, "-t a xalias.example.test."},
          {tld, "-t a www.other.test."},
          {hoster, "-t a www.other.test."}}},
        {"an alias into another top-level domain starts again at the root",
         {"-j", "-t", "a", "far.example.test"},
         std::nullopt,
         0,
         "",
         R"("hv-dns.results.answer.info":"127.0.4.20")",
         {{resolver, ns_root},
          {root, ns_test},
          {tld, "-t a far.example.test."},
          {auth, "-t a far.example.test."},
          // The root servers are known from the first name.
          {root, ns_example},
          {tld2, "-t a www.hoster.example."},
          {hoster, "-t a www.hoster.example."}}},
        {"an HTTPS alias",
         {"-j", "-t", "https", "svc.example.test"},
         std::nullopt,
         0,
         "",
         R"("hv-dns.results.answer.info":"1 . alpn=\"h2\"")",
         {{resolver, ns_root},
          {root, ns_test},
          {tld, "-t https svc.example.test."},
          {auth, "-t https svc.example.test."},
          {tld, "-t https www.other.test."},
          {hoster, "-t https www.other.test."}}},
        {"an alias loop across two zones ends at the alias limit",
         {"-j", "-t", "a", "loopa.example.test"},
         std::nullopt,
         0,
         "hv-dns.results.error.too-many-cname-traversal",
         R"("hv-dns.results.answer.info":"loopb.other.test.")",
         {{resolver, ns_root},
          {root, ns_test},
          {tld, "-t a loopa.example.test."},
          {auth, "-t a loopa.example.test."},
          {tld, "-t a loopb.other.test."},
          {hoster, "-t a loopb.other.test."},
          {auth, "-t a loopa.example.test."},
          {hoster, "-t a loopb.other.test."},
          {auth, "-t a loopa.example.test."},
          {hoster, "-t a loopb.other.test."},
          {auth, "-t a loopa.example.test."},
          {hoster, "-t a loopb.other.test."},
          {auth, "-t a loopa.example.test."},
          {hoster, "-t a loopb.other.test."}}},
        {"too many aliases for the configured limit",
         {},
         R"({"Capabilities":{"test.common.url":"hv-dns-nwk://xalias.example.test"},)"
         R"("Settings":{"CnameTraversalLimit":1}})",
         0,
         "hv-dns.results.error.too-many-cname-traversal",
         R"("hv-dns.results.answer.info":"www.other.test.")",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t a xalias.example.test."}, {auth, "-t a xalias.example.test."}}},
        {"a CNAME target that is shell syntax",
         {"-j", "-t", "a", "evil.example.test"},
         std::nullopt,
         0,
         "hv-dns.results.error.invalid-host",
         R"("common.results.error-details":"Invalid host name: x`>/tmp/hvnwmark-cname`.other.test. )",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t a evil.example.test."}, {auth, "-t a evil.example.test."}}},
        {"an HTTPS alias target that is shell syntax",
         {"-j", "-t", "https", "hsvc.example.test"},
         std::nullopt,
         0,
         "hv-dns.results.error.invalid-host",
         R"("common.results.error-details":"Invalid host name: x'>/tmp/hvnwmark-https'.other.test. )",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t https hsvc.example.test."}, {auth, "-t https hsvc.example.test."}}},
        // The only name server of hostile.test cannot be resolved: no server is left to ask.
        {"a name server's name that is shell syntax",
         {"-j", "-t", "a", "www.hostile.test"},
         std::nullopt,
         1,
         "hv-dns.results.error.nameserver-resolution-failure",
         "",
         {{resolver, ns_root}, {root, ns_test}, {tld, "-t a www.hostile.test."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingBox box(lab);
        const auto r = c.input ? box.run({}, c.input) : box.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(error_code_of(r.out), c.key) << r.out;
        EXPECT_TRUE(has(r.out, c.answer)) << r.out;
        const auto calls = box.calls();
        EXPECT_EQ(calls.size(), c.calls.size()) << r.out;
        for (std::size_t i = 0; i < std::min(calls.size(), c.calls.size()); ++i) {
            EXPECT_TRUE(has(calls[i], c.calls[i].first) && has(calls[i], c.calls[i].second))
                << "call " << i << ": " << calls[i];
        }
        for (const auto& call : calls) {
            EXPECT_FALSE(has(call, "hvnwmark")) << call;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        EXPECT_NE(entry.path().filename().string().rfind("hvnwmark", 0), 0u) << entry.path();
    }

    // With the cache file, the second walk of an alias into another top-level domain takes the
    // hidden levels of both names from the cache.
    CountingBox box(lab);
    const std::string file = box.box.dir() + "/cache.dat";
    auto r = box.run({"-j", "-C", file, "-t", "a", "far.example.test"});
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    const std::size_t first = box.calls().size();
    r = box.run({"-j", "-C", file, "-t", "a", "far.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, R"("hv-dns.results.answer.info":"127.0.4.20")")) << r.out;
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), first + 4) << r.out;
    EXPECT_TRUE(has(calls[first], "-t a far.example.test.") && has(calls[first], tld)) << calls[first];
    EXPECT_TRUE(has(calls[first + 2], "-t a www.hoster.example.") && has(calls[first + 2], tld2)) << calls[first + 2];
}

}  // namespace

// The end of a walk: the hostname.bind answer of the last server asked, and the traversal
// test's pings of the servers of the last level, with a tool that answers and without any.
TEST(NamewalkLab, HostnameBindAndPingDiagnostics) {
    REQUIRE_LAB();
    DnsLab lab;
    CountingBox box(lab);

    auto r = box.run({"-j", "-H", "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, R"("hv-dns.results.hostname-bind":"\"auth.lab\"")")) << r.out;
    EXPECT_TRUE(has(box.calls().back(), "hostname.bind txt chaos") && has(box.calls().back(), "@127.0.3."))
        << box.calls().back();

    r = box.run({"-H", "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t block = r.out.find("\n## hostname.BIND query\n");
    ASSERT_NE(block, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("\"auth.lab\"", block), r.out.find("\n## Test time: ", block)) << r.out;

    // Both example.test servers are pinged, each result in its own server's metric; with IPv6
    // allowed too, the walk meets IPv4 servers only, and pings them over IPv4.
    const std::string ping_answer =
        "ping to 127.0.3.1 (127.0.3.1), 128 hops max, 60 byte packets\n 1  127.0.3.1  0.250 ms\n"
        "DestinationReached: true\nTimedout: false\nDuration: 10\n";
    const int tool = box.box.add_fake_tool("/opt/Halvorn/Tools/traceroute/HV_traceroute", {{ping_answer, 0}});
    for (const bool use_IPv6 : {false, true}) {
        SCOPED_TRACE(use_IPv6 ? "-6" : "IPv4 only");
        const std::size_t before = box.box.calls(tool).size();
        std::vector<std::string> args{"-j", "-g", "-x", "2", "-p", "1", "-t", "a", "www.example.test"};
        if (use_IPv6) args.insert(args.begin(), "-6");
        r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), "") << r.out;
        const auto calls = box.box.calls(tool);
        std::vector<std::string> pinged;
        for (std::size_t i = before; i < calls.size(); ++i) {
            pinged.push_back(calls[i].back());
            EXPECT_EQ(std::count(calls[i].begin(), calls[i].end(), "-4"), 1) << calls[i].back();
        }
        std::sort(pinged.begin(), pinged.end());
        EXPECT_EQ(pinged, (std::vector<std::string>{"127.0.3.1", "127.0.3.2"}));
        for (const std::string address : {"127.0.3.1", "127.0.3.2"}) {
            EXPECT_TRUE(has(server_metric(r.out, address), R"("hv-dns.results.server.ping.round-trip-times":"0.250")"))
                << address << "\n" << r.out;
        }
    }

    // Without the tool every ping fails on its own server; the document and the cache file stand.
    Sandbox bare;
    lab.attach(bare);
    const std::string file = bare.dir() + "/cache.dat";
    r = CountingBox::checked(bare.run({namewalk, "-j", "-g", "-C", file, "-t", "a", "www.example.test"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "Fatal error")) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    for (const std::string address : {"127.0.3.1", "127.0.3.2"}) {
        EXPECT_TRUE(has(server_metric(r.out, address),
                        R"("hv-dns.results.server.ping.error-code":"hv-ping.results.error.missing-native-tools")"))
            << address << "\n" << r.out;
    }
    EXPECT_TRUE(std::filesystem::exists(file));
}

namespace {

// The server of a dig call ("@ADDRESS"), "" when it names none.
std::string server_of(const std::string& call) {
    std::smatch m;
    return std::regex_search(call, m, std::regex("@([^ ]+) ")) ? m[1].str() : "";
}

// Of the metrics of a walk's document, in document order: the address of the last one that
// names a server, and the address and hostname.bind answer of the one that holds an answer.
struct Server_metrics {
    std::string last_address;
    std::string bind_address;
    std::string bind;
};

Server_metrics server_metrics(const std::string& document) {
    Server_metrics found;
    rapidjson::Document d;
    d.Parse(document.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("MonitorResults")) return found;
    const auto text = [](const rapidjson::Value& data, const char* key) {
        const auto m = data.FindMember(key);
        return m != data.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString()) : std::string();
    };
    for (const auto& result : d["MonitorResults"].GetArray()) {
        for (const auto& step : result["StepResults"].GetArray()) {
            for (const auto& metric : step["Metrics"].GetArray()) {
                const auto& data = metric["MetricData"];
                const std::string address = text(data, "hv-dns.results.server.address");
                if (address.empty()) continue;
                found.last_address = address;
                if (data.HasMember("hv-dns.results.hostname-bind")) {
                    found.bind_address = address;
                    found.bind = text(data, "hv-dns.results.hostname-bind");
                }
            }
        }
    }
    return found;
}

}  // namespace

// The readers that check every lab document for repeated members see them at any depth, and
// only within one object.
TEST(NamewalkLabDocuments, RepeatedMembersAreSeen) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", {}},
        {R"({"a":1,"b":2,"a":3})", {"a"}},
        {R"({"s":[{"m":{"k":1,"x":{},"k":"2"}}]})", {"k"}},
        {R"({"a":1,"a":2,"a":3})", {"a", "a"}},
        {R"({"a":)", {"<not JSON>"}},
    };
    for (const auto& [text, repeated] : cases) {
        EXPECT_EQ(labtest::duplicate_members(text), repeated) << text;
    }
}

// The hostname.bind query goes to the last server the walk asked, however the walk ended, and
// its answer stands in that server's metric: never a server chosen for a level the walk did
// not reach.
TEST(NamewalkLab, HostnameBindAsksTheLastServerQueried) {
    REQUIRE_LAB();
    DnsLab lab;
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> cached_tld;  // servers of test. in the cache
        std::string key;          // the walk's error key
        std::string last_server;  // the last server asked, and the one whose metric comes last
        std::string bind;         // its answer in the document; "" for none (it refuses, or no time is left)
    } const cases[] = {
        {"the answer ends the walk", {"-j", "-H", "-t", "a", "www.hoster.example"}, {}, "", "127.0.4.1",
         R"("hoster.lab")"},
        // The alias leads back to example.test, whose server is chosen before the limit ends it.
        {"too many aliases", {"-j", "-H", "-t", "a", "loopa.example.test"}, {},
         "hv-dns.results.error.too-many-cname-traversal", "127.0.4.1", R"("hoster.lab")"},
        // The level after the sixteenth has its server chosen, but is never asked.
        {"too many levels", {"-j", "-H", "-t", "a", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.deep.test"}, {},
         "hv-dns.results.error.too-many-levels", "127.0.10.15", ""},
        // test.'s silent server, asked last, spends the test's second: the walk ends before it asks
        // the example.test server it chose, and no time is left for hostname.bind.
        {"the test's time is spent",
         {"-j", "-d", "-H", "-g", "-Q", "1", "-r", "1", "-w", "1000", "-t", "a", "www.example.test"},
         {{"ns9.nic.test.", lab.blackhole()}, {"ns1.nic.test.", "127.0.2.1"}},
         "hv-dns.results.error.nameserver-resolution-timeout", lab.blackhole(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingBox box(lab);
        std::vector<std::string> args = c.args;
        if (!c.cached_tld.empty()) {
            const std::string file = box.box.dir() + "/cache.dat";
            write_cache(file, "test.", c.cached_tld);
            args.insert(args.begin(), {"-C", file});
        }
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), c.key) << r.out;
        auto calls = box.calls();
        ASSERT_FALSE(calls.empty());
        const bool asked = has(calls.back(), "hostname.bind txt chaos");
        if (asked) {
            EXPECT_EQ(server_of(calls.back()), c.last_server) << calls.back();
            calls.pop_back();
        } else {
            // Only a spent budget keeps the query from going out; the warning names the server.
            EXPECT_TRUE(has(r.err, ", with name server: " + c.last_server + " error: Global timeout")) << r.err;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(server_of(calls.back()), c.last_server) << calls.back();
        const Server_metrics metrics = server_metrics(r.out);
        EXPECT_EQ(metrics.last_address, c.last_server) << r.out;
        if (c.bind.empty()) {
            EXPECT_EQ(metrics.bind, "") << r.out;
        } else {
            EXPECT_TRUE(asked);
            EXPECT_EQ(metrics.bind_address, c.last_server) << r.out;
            EXPECT_EQ(metrics.bind, c.bind) << r.out;
        }
    }
}

// Walks through a DNS hierarchy that misbehaves on purpose: the lab's fixture servers (every
// answer a file of tests/fixtures/namewalk/hostile), with their own resolver, root and
// top-level domain t.
#include "namewalk/walk/LabSupport.hpp"

#include <gtest/gtest.h>

#include "namewalk/cache/Cache.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

using hvtest::DnsLab;
using namewalklab::CountingBox;
using namewalklab::error_code_of;
using namewalklab::has;
using namewalklab::server_metric;

const std::string hostile_resolv = "nameserver 127.0.20.53\n";
const std::string evil = "@127.0.20.66";  // the address that planted records point to
const std::string ping_tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";

// A box whose machine resolver is the hostile hierarchy's.
struct HostileBox : CountingBox {
    explicit HostileBox(const DnsLab& lab, const std::string& resolv = hostile_resolv) : CountingBox(lab) {
        box.set_resolv_conf(resolv);
    }
    std::size_t calls_to(const std::string& server) const {
        const auto all = calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& c) { return has(c, server + " "); }));
    }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A root's referral for one top-level domain that also claims t. (or the root zone itself)
// for a server of its own: the next walks of a t. name, from the same cache file, still go
// through the root and t.'s own server, and nothing is ever sent to the planted address.
TEST(NamewalkHostileLab, ReferralsPlantNothingInTheCache) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    for (const std::string tld : {"poison", "dotpoison"}) {
        SCOPED_TRACE(tld);
        HostileBox box(lab);
        const std::string file = box.box.dir() + "/cache.dat";
        auto r = box.run({"-j", "-C", file, "www.x." + tld});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), "") << r.out;
        EXPECT_TRUE(has(r.out, "127.0.20.101")) << r.out;
        for (int run = 0; run < 2; ++run) {
            const std::size_t before = box.calls().size();
            r = box.run({"-j", "-C", file, "www.ok.t"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(error_code_of(r.out), "") << r.out;
            EXPECT_TRUE(has(r.out, "127.0.20.100")) << r.out;
            EXPECT_FALSE(has(r.out, "poison.")) << r.out;
            const auto calls = box.calls();
            ASSERT_GT(calls.size(), before);
            // The first run asks the root for t.; the second finds it in the cache and starts
            // at t.'s own server.
            const std::string first = calls[before];
            EXPECT_TRUE(run == 0 ? has(first, "@127.0.20.1 ") : has(first, "@127.0.20.3 ")) << first;
        }
        EXPECT_EQ(box.calls_to(evil), 0u);
    }
}

// Asked for one name, a server answers with another name's record: a failure of that level, not
// the answer.
TEST(NamewalkHostileLab, AnAnswerForAnotherNameIsNoAnswer) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    HostileBox box(lab);
    const auto r = box.run({"-j", "www.wrongowner.t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.no-valid-answers") << r.out;
}

// t. refers many.t. to a thousand name servers at one address: the traversal test asks that
// address once and pings it once, and every server gets the shared result.
TEST(NamewalkHostileLab, OneAddressUnderManyNamesIsAskedAndPingedOnce) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    HostileBox box(lab);
    const std::string ping_answer =
        "ping to 127.0.20.5 (127.0.20.5), 128 hops max, 60 byte packets\n 1  127.0.20.5  0.250 ms\n"
        "DestinationReached: true\nTimedout: false\nDuration: 10\n";
    const int tool = box.box.add_fake_tool(ping_tool, {{ping_answer, 0}});
    const auto r = box.run({"-j", "-g", "-Q", "20", "-p", "1", "www.many.t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    // The resolver, the root, t. and the one address of many.t.
    EXPECT_EQ(box.calls().size(), 4u);
    EXPECT_EQ(box.calls_to("@127.0.20.5"), 1u);
    EXPECT_EQ(box.box.calls(tool).size(), 1u);
    EXPECT_EQ(occurrences(r.out, R"("hv-dns.results.server.ping.round-trip-times":"0.250")"), 1000u);
}

// The pings end with the test: a ping whose own time-out (ten probes of 2 s) is longer than
// what is left of the test's is given only what is left; with one ping at a time and a first
// ping that outlasts what it was given (by a second, well within the 5 s the ping wrapper adds
// before it stops its tool), the other server is not pinged, and its metric says so. The
// test's time-out leaves the walk ample time on a busy machine, and is below the default (15 s):
// a ping given what is left of the default instead would get more than 11 s (after a walk of
// less than 4 s, as on a machine that is not overloaded).
TEST(NamewalkHostileLab, PingsEndWithTheTestTimeout) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    CountingBox box(lab);
    const std::string ping_answer =
        "ping to 127.0.3.1 (127.0.3.1), 128 hops max, 60 byte packets\n 1  127.0.3.1  0.250 ms\n"
        "DestinationReached: true\nTimedout: false\nDuration: 10\n";
    hvtest::FakeAnswer slow{ping_answer, 0};
    slow.outlast_own_timeout = true;
    const int tool = box.box.add_fake_tool(ping_tool, {slow});
    const auto r = box.run({"-j", "-g", "-Q", "12", "-x", "1", "-p", "10", "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(error_code_of(r.out), "") << r.out;
    const std::vector<hvtest::Argv> calls = box.box.calls(tool);
    ASSERT_EQ(calls.size(), 1u);
    const auto q = std::find(calls[0].begin(), calls[0].end(), "-Q");
    ASSERT_TRUE(q != calls[0].end() && q + 1 != calls[0].end()) << ::testing::PrintToString(calls[0]);
    const int given = std::atoi(q[1].c_str());
    EXPECT_GE(given, 1) << ::testing::PrintToString(calls[0]);
    EXPECT_LE(given, 11) << ::testing::PrintToString(calls[0]);
    const std::string not_pinged = R"("hv-dns.results.server.ping.error-code":"hv-ping.results.error.timeout")";
    const bool first = has(server_metric(r.out, "127.0.3.1"), not_pinged);
    const bool second = has(server_metric(r.out, "127.0.3.2"), not_pinged);
    EXPECT_NE(first, second) << r.out;
}

// Name servers without glue whose names the resolver never resolves: the user's time-out ends
// the walk with the time-out error, on a hidden level (the root refers manyg. to fifteen such
// servers) and on a reported one (t. refers noglue.t. to fifteen), also when the budget runs out
// in the middle of a lookup; names the resolver says do not exist are error 1012.
TEST(NamewalkHostileLab, TimeoutBoundsTheHiddenLevels) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    struct Case {
        std::string name;
        std::string key;
    } const cases[] = {
        {"www.x.manyg", "hv-dns.results.error.nameserver-resolution-timeout"},
        {"www.x.noglue.t", "hv-dns.results.error.nameserver-resolution-timeout"},
        {"www.x.nxglue.t", "hv-dns.results.error.nameserver-resolution-failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileBox box(lab, hostile_resolv + "options timeout:2 attempts:1\n");
        const auto r = box.run({"-j", "-Q", "3", c.name});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(error_code_of(r.out), c.key) << r.out;
        // Fifteen lookups of two seconds each before; now the time-out and one lookup, with room
        // for a busy machine.
        EXPECT_LT(r.elapsed, std::chrono::seconds(15));
    }
}

// In the traversal test, a server whose referral came back keeps the status of its reply when
// what fails afterwards is the lookup of the names that referral gives (t. refers noglue.t. to
// fifteen servers the resolver never resolves): the walk's time-out is the test's error, not a
// failure of that server's query.
TEST(NamewalkHostileLab, AServerThatRepliedKeepsItsStatusWhenItsNamesCannotBeLookedUp) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    HostileBox box(lab, hostile_resolv + "options timeout:2 attempts:1\n");
    const auto r = box.run({"-j", "-g", "-Q", "3", "www.noglue.t"});
    EXPECT_EQ(error_code_of(r.out), "hv-dns.results.error.nameserver-resolution-timeout") << r.out;
    EXPECT_TRUE(has(r.out, R"("hv-dns.results.status":"hv-dns.results.error.none")")) << r.out;
    EXPECT_FALSE(has(r.out, R"("hv-dns.results.status":"hv-dns.results.error.nameserver-resolution-timeout")"))
        << r.out;
}

// TTLs with the top bit set, in an answer, in a referral's name-server records, in its glue,
// on a reported level and on a hidden one (the root's referral): both test types write a
// document with the answer and the TTL as dig printed it. For the cache such a TTL counts as 0:
// the level that carried it is kept for the shortest time the cache keeps anything (an hour),
// and nothing is kept longer than the longest sound TTL on the path (two days).
TEST(NamewalkHostileLab, TopBitTtlsLeaveADocumentAndNoLongCache) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    struct Case {
        std::string name;
        std::string address;  // of the answer
        std::string printed;  // the TTL as dig printed it
        std::string entry;    // the cache entry of the level that carried it ("": not cached)
    };
    const std::vector<Case> cases = {
        {"www.ttlans.t", "127.0.20.106", R"("hv-dns.results.answer.ttl":2147483648)", ""},
        {"www.ttlns.t", "127.0.20.103", R"("hv-dns.results.authority.ttl":4294967295)", "www.ttlns.t. a"},
        {"www.ttlglue.t", "127.0.20.104", R"("hv-dns.results.additional.ttl":4294967295)", "www.ttlglue.t. a"},
        {"www.bigttl", "127.0.20.105", R"("hv-dns.results.answer.ttl":2147483648)", "bigttl."},
    };
    constexpr std::int64_t an_hour = 3600;
    constexpr std::int64_t two_days = 172800;
    constexpr std::int64_t slack = 120;  // seconds between the run's store and this check
    for (const Case& c : cases) {
        for (const bool traversal : {false, true}) {
            SCOPED_TRACE(c.name + (traversal ? " -g" : ""));
            HostileBox box(lab);
            const std::string file = box.box.dir() + "/cache.dat";
            std::vector<std::string> args{"-j", "-Q", "20", "-C", file, c.name};
            if (traversal) args.insert(args.begin() + 1, "-g");
            const auto r = box.run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(error_code_of(r.out), "") << r.out;
            EXPECT_TRUE(has(r.out, "\"" + c.address + "\"")) << r.out;
            EXPECT_TRUE(has(r.out, c.printed)) << r.out;
            Network_tools::Logger logger;
            Network_tools::Namewalk::Cache cache(logger, file, 1000);
            cache.load_cache();
            const std::int64_t now = Network_tools::Namewalk::Cache::system_now_seconds();
            bool found = c.entry.empty();
            for (const auto& [key, answer] : cache.get_answers()) {
                EXPECT_LE(answer.expiration, now + two_days + slack) << key;
                if (!c.entry.empty() && key.rfind(c.entry, 0) == 0) {
                    found = true;
                    EXPECT_LE(answer.expiration, now + an_hour + slack) << key;
                }
            }
            EXPECT_TRUE(found) << c.entry;
        }
    }
}

// t. refers mixed.t. to NS1.Mixed.t. and ns1.MIXED.t. with glue owned by ns1.mixed.t.: one server,
// asked at the glue's address, without a lookup through the machine's resolver (which never
// answers here). The first spelling names the server; each record keeps its own in the document.
TEST(NamewalkHostileLab, GlueAndNameServersMatchInAnyCase) {
    REQUIRE_DNS_LAB();
    DnsLab lab;
    for (const bool traversal : {false, true}) {
        SCOPED_TRACE(traversal ? "-g" : "walk");
        HostileBox box(lab, hostile_resolv + "options timeout:1 attempts:1\n");
        std::vector<std::string> args{"-j", "-d", "-Q", "10", "www.mixed.t"};
        if (traversal) args.insert(args.begin(), "-g");
        const auto r = box.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_code_of(r.out), "") << r.out;
        EXPECT_TRUE(has(r.out, R"("hv-dns.results.answer.info":"127.0.20.107")")) << r.out;
        EXPECT_FALSE(has(r.err, "ocal resolution of") || has(r.err, "Unable to locally resolve")) << r.err;
        // The resolver, the root, t. and mixed.t.'s one server, once.
        const auto calls = box.calls();
        EXPECT_EQ(calls.size(), 4u) << r.out;
        EXPECT_TRUE(!calls.empty() && has(calls.back(), "@127.0.20.4 ") && has(calls.back(), "www.mixed.t.")) << r.out;
        EXPECT_TRUE(has(r.out, R"("hv-dns.results.authority.info":"NS1.Mixed.t.")")) << r.out;
        EXPECT_TRUE(has(r.out, R"("hv-dns.results.authority.info":"ns1.MIXED.t.")")) << r.out;
        EXPECT_TRUE(has(r.out, R"("hv-dns.results.additional.name":"ns1.mixed.t.")")) << r.out;
        EXPECT_EQ(occurrences(r.out, R"("hv-dns.results.server.name":"NS1.Mixed.t.")"), 1u) << r.out;
        EXPECT_FALSE(has(r.out, R"("hv-dns.results.server.name":"ns1.MIXED.t.")")) << r.out;
        if (traversal) {
            EXPECT_EQ(occurrences(r.out, R"("hv-dns.results.server.address":"127.0.20.4")"), 1u) << r.out;
        }
    }
}

}  // namespace

// The cache's two tables in memory: what is returned, when entries expire, and the size bound.
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cachetest;
using output_t = Cache::output_t;

// Each test gets a cache with an empty path and a bound of 10000 entries. Its clock is replaced by
// fixed_now, so expirations depend only on fixed_time, which tests move forward by hand.
class CacheMemory : public testing::Test {
protected:
    Network_tools::Logger logger = debug_logger();
    // With an empty path nothing is stored; the destruction test below shows the warning logged in
    // that case.
    Cache cache{logger, "", 10000};

    void SetUp() override {
        fixed_time = 2000000000;
        // The clock is swapped before any entry is set, because an expiration is computed from it
        // when the entry is stored.
        cache.now_seconds = fixed_now;
    }
};

TEST_F(CacheMemory, AnswerDeliversWhatWasCachedForEachOutputKind) {
    const std::vector<ServerInfo> servers = {server("ns1.example.test", "192.0.2.1", 3),
                                             server("ns2.example.test", "2001:db8::2", -1)};
    // Three entries cover the storage forms: both texts, no texts given, and raw text with an
    // empty JSON text.
    cache.set_cache_answer("full.test.", servers, 3600, "raw text", "{\"json\":1}");
    cache.set_cache_answer("plain.test.", servers, 3600);
    cache.set_cache_answer("raw-only.test.", servers, 3600, "raw text", "");

    struct Case {
        std::string host;
        output_t what;
        bool found;
        // The "keep" sentinel shows whether get_cached_answer wrote an output at all.
        std::string raw;   // what the raw output holds afterwards ("keep" when untouched)
        std::string json;  // likewise
        std::string warning;
    } const cases[] = {
        {"full.test.", output_t::raw_and_json, true, "raw text", "{\"json\":1}", ""},
        {"full.test.", output_t::json, true, "keep", "{\"json\":1}", ""},
        {"full.test.", output_t::servers_only, true, "keep", "keep", ""},
        {"plain.test.", output_t::servers_only, true, "keep", "keep", ""},
        {"plain.test.", output_t::json, false, "keep", "keep",
         "Cached entry does not have json output cached (cache is corrupted?)"},
        {"plain.test.", output_t::raw_and_json, false, "keep", "keep",
         "Cached entry does not have requested raw output cached (cache is corrupted?)"},
        // The raw text is handed over before the missing JSON text is noticed.
        {"raw-only.test.", output_t::raw_and_json, false, "raw text", "keep",
         "Cached entry does not have json output cached (cache is corrupted?)"},
    };
    for (const auto& c : cases) {
        std::vector<ServerInfo> got;
        std::string raw = "keep";
        std::string json = "keep";
        bool found = false;
        // logged runs the lambda and returns what the logger printed meanwhile, so the log can be
        // checked along with the result.
        const std::string log = logged([&] { found = cache.get_cached_answer(c.host, c.what, got, raw, json); });
        SCOPED_TRACE(c.host + " " + std::to_string(static_cast<int>(c.what)));
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(json, c.json);
        // Servers come back only on a hit. A miss for missing text leaves the list empty even when
        // the raw text was already written, as in the raw-only case.
        ASSERT_EQ(got.size(), c.found ? 2u : 0u);
        if (c.found) {
            EXPECT_EQ(got[0].host_name, "ns1.example.test");
            EXPECT_EQ(got[0].address.to_string(), "192.0.2.1");
            // A resolution time of -1 is stored and returned unchanged.
            EXPECT_EQ(got[1].resolution_time_ms, -1);
        }
        // The found message appears even for misses caused by missing text, since the entry is
        // located before its texts are checked.
        EXPECT_NE(log.find("Answer cache found for target host: " + c.host), std::string::npos) << log;
        if (!c.warning.empty()) {
            EXPECT_NE(log.find("[CACHE WARNING] "), std::string::npos) << log;
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
}

TEST_F(CacheMemory, AnswerIsValidUpToItsExpirationSecond) {
    // A TTL of 0 expires at the storing second itself. With the clock at 2000000000 the entry
    // still hits, and at 2000000001 it misses.
    cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 0);
    std::vector<ServerInfo> got;
    std::string raw, json;
    EXPECT_TRUE(cache.get_cached_answer("a.test.", output_t::servers_only, got, raw, json));

    fixed_time += 1;
    got.clear();
    // An expired entry reports a miss and leaves got empty, but the lookup does not remove it from
    // the table.
    std::string log = logged([&] { EXPECT_FALSE(cache.get_cached_answer("a.test.", output_t::servers_only, got, raw, json)); });
    EXPECT_NE(log.find("[CACHE] "), std::string::npos);
    EXPECT_NE(log.find("Expired answer cache entry for: a.test."), std::string::npos) << log;
    EXPECT_TRUE(got.empty());
    // The expired entry stays until the file is written.
    EXPECT_EQ(cache.get_answers().count("a.test."), 1u);
}

TEST_F(CacheMemory, NewAnswerReplacesOldOneEvenWhenTheOldExpiresLater) {
    // The later call wins outright: its expiration, fixed_time + 60, replaces the old one at
    // fixed_time + 86400.
    cache.set_cache_answer("a.test.", {server("old.a.test", "192.0.2.9", 1)}, 86400);
    cache.set_cache_answer("a.test.", {server("new.a.test", "192.0.2.9", 1)}, 60);
    ASSERT_EQ(cache.get_answers().at("a.test.").name_servers.size(), 1u);
    EXPECT_EQ(cache.get_answers().at("a.test.").name_servers[0].host_name, "new.a.test");
    EXPECT_EQ(cache.get_answers().at("a.test.").expiration, fixed_time + 60);
}

// A server without an address cannot be asked: it is never cached, and an answer left without a
// server is no answer (one already cached for the name goes too), so that it cannot make every
// run that reads it fail.
TEST_F(CacheMemory, ServersWithoutAddressAreNeverCached) {
    // Only ns2 is kept. The dump shows its expiration 2000003600, which is fixed_time plus the
    // 3600-second TTL.
    cache.set_cache_answer("mixed.test.", {server("ns1.mixed.test", "", -1), server("ns2.mixed.test", "192.0.2.2", 4)},
                           3600, "raw", "{}");
    cache.set_cache_answer("replaced.test.", {server("ns.replaced.test", "192.0.2.3", 1)}, 86400, "raw", "{}");
    // Storing only addressless servers for an already cached name deletes the earlier 86400-second
    // entry rather than leaving it.
    cache.set_cache_answer("replaced.test.", {server("ns.hoster.example.", "", -1)}, 3600, "raw", "{}");
    cache.set_cache_answer("unresolved.test.", {server("ns.hoster.example.", "", -1)}, 3600);
    EXPECT_EQ(dump(cache),
              "answer mixed.test. expires 2000003600 servers ns2.mixed.test/2:192.0.2.2/4 raw [raw] json [{}]\n");
    // Both names must now read as plain misses, not as hits with no server.
    for (const std::string host : {"replaced.test.", "unresolved.test."}) {
        std::vector<ServerInfo> got;
        std::string raw, json;
        const std::string log =
            logged([&] { EXPECT_FALSE(cache.get_cached_answer(host, output_t::servers_only, got, raw, json)); });
        EXPECT_NE(log.find("Answer cache miss for target host: " + host), std::string::npos) << log;
    }
}

TEST_F(CacheMemory, AnswerWithoutServersOrNoAnswerIsAMiss) {
    // An empty server list is a miss, like an unknown name, and the raw and JSON outputs stay
    // untouched.
    cache.set_cache_answer("bare.test.", {}, 3600, "raw", "{}");
    for (const std::string host : {"bare.test.", "unknown.test."}) {
        std::vector<ServerInfo> got;
        std::string raw = "keep", json = "keep";
        bool found = true;
        const std::string log =
            logged([&] { found = cache.get_cached_answer(host, output_t::raw_and_json, got, raw, json); });
        EXPECT_FALSE(found) << host;
        EXPECT_EQ(raw, "keep") << host;
        EXPECT_NE(log.find("Answer cache miss for target host: " + host), std::string::npos) << log;
    }
}

TEST_F(CacheMemory, QueryTimeOfFailedQueryAndUnknownServer) {
    // A negative duration marks a failed query. It is logged and stored as 2147483647, the largest
    // int, so a failed server ranks as the slowest.
    const std::string log = logged([&] { cache.set_last_query_time("bad.test", -1); });
    EXPECT_NE(log.find("Setting query stats cache for: bad.test duration: -1"), std::string::npos) << log;
    EXPECT_NE(log.find("[CACHE] "), std::string::npos);
    EXPECT_NE(log.find("Query duration for: bad.test is negative (indicating a resolution error), turned into very "
                       "query time"),
              std::string::npos)
        << log;
    cache.set_last_query_time("good.test", 42);

    int ms = 0;
    // The failed server is still a hit, returning the largest duration.
    EXPECT_TRUE(cache.get_last_query_time("bad.test", ms));
    EXPECT_EQ(ms, 2147483647);
    EXPECT_TRUE(cache.get_last_query_time("good.test", ms));
    EXPECT_EQ(ms, 42);
    // Each statistic is stamped with the clock at the moment it was set.
    EXPECT_EQ(cache.get_query_stats().at("good.test").timestamp, fixed_time);
    ms = 0;
    // A miss returns false but still sets the duration to the largest int, so an unknown server
    // reads like a failed one.
    const std::string miss = logged([&] { EXPECT_FALSE(cache.get_last_query_time("other.test", ms)); });
    EXPECT_EQ(ms, 2147483647);
    EXPECT_NE(miss.find("Answer query stats miss for name server: other.test"), std::string::npos) << miss;
    // Setting statistics marks the cache as changed.
    EXPECT_TRUE(cache.is_changed());
}

TEST_F(CacheMemory, WithoutPathDestructionWarnsAndStoresNothing) {
    Network_tools::Logger quiet;
    quiet.threshold = 4;
    // The warning is printed when unstored is destroyed at the end of the lambda, which is why
    // logged still captures it.
    const std::string log = logged([&] {
        Cache unstored(quiet, "", 10000);
        unstored.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
    });
    EXPECT_NE(log.find("[CACHE WARNING] "), std::string::npos) << log;
    EXPECT_NE(log.find("Root is not a valid storage location for the cache. Cache storage is disabled"),
              std::string::npos)
        << log;
}

// Trimming: expired answers go first; a table over the bound loses half the bound's worth of
// entries, the answers that expire first and the statistics with the shortest durations.
TEST_F(CacheMemory, TrimmingDropsExpiredThenHalfTheBound) {
    // With a bound of 1000, the 100 expired answers are dropped first. That leaves 1100, which is
    // over the bound, so half the bound (500) goes: those expiring 1 to 500 seconds ahead. 600
    // remain.
    Cache bounded(logger, "", 1000);
    bounded.now_seconds = fixed_now;
    for (int i = 0; i < 1200; ++i) {
        // 100 already expired (ttl -1 .. -100), the others expiring 1 .. 1100 seconds ahead.
        const int ttl = i < 100 ? -(i + 1) : i - 99;
        bounded.set_cache_answer("host" + std::to_string(i) + ".test.", {server("ns.test", "192.0.2.9", 1)}, ttl);
    }
    // Of the 1001 statistics, each i divisible by ten (0 to 1000, 101 in all) is a failure stored
    // at the largest int. The other 900 use i as the duration.
    for (int i = 0; i < 1001; ++i) {
        // Every tenth one failed: those are not the first to go.
        bounded.set_last_query_time("ns" + std::to_string(i) + ".test", i % 10 == 0 ? -1 : i);
    }
    bounded.filter_expired_entries();

    ASSERT_EQ(bounded.get_answers().size(), 600u);
    for (const auto& [name, answer] : bounded.get_answers()) {
        // The 500 earliest of the 1100 valid ones are gone.
        EXPECT_GT(answer.expiration, fixed_time + 500) << name;
    }
    // The statistics table, at 1001 over its bound of 1000, loses the 500 shortest durations: 1 to
    // 555 without multiples of ten. That leaves 400 timed servers and all 101 failed ones.
    ASSERT_EQ(bounded.get_query_stats().size(), 501u);
    int failed_kept = 0;
    for (const auto& [name, stats] : bounded.get_query_stats()) {
        failed_kept += stats.duration_ms == 2147483647 ? 1 : 0;
        if (stats.duration_ms != 2147483647) {
            // The last removed duration is 555, so every remaining timed duration is at least 556.
            EXPECT_GT(stats.duration_ms, 550) << name;
        }
    }
    EXPECT_EQ(failed_kept, 101);
}

// Being exactly at the bound is not being over it, so all 1000 valid answers and all 1000
// statistics stay.
TEST_F(CacheMemory, TrimmingLeavesTablesAtOrUnderTheBound) {
    Cache bounded(logger, "", 1000);
    bounded.now_seconds = fixed_now;
    for (int i = 0; i < 1000; ++i) {
        bounded.set_cache_answer("host" + std::to_string(i) + ".test.", {server("ns.test", "192.0.2.9", 1)}, 60);
        bounded.set_last_query_time("ns" + std::to_string(i) + ".test", i);
    }
    bounded.filter_expired_entries();
    EXPECT_EQ(bounded.get_answers().size(), 1000u);
    EXPECT_EQ(bounded.get_query_stats().size(), 1000u);
}

}  // namespace

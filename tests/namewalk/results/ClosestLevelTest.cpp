// Where the resolution of an alias starts: the servers of the longest zone already met that
// the alias lies in.

#include "namewalk/results/Support.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::Namewalk::Results;
using Network_tools::Namewalk::ServerInfo;

// One group per zone at the given level, named by its only server "<tag>.<zone>".
void add_zone(Results& results, int level, const std::string& zone, const std::string& tag) {
    const std::vector<ServerInfo> servers = {{tag + "." + zone, {}, -1}};
    if (level <= 2) {
        results.add_level(zone, Network_tools::json::Document(), servers, level, true);
        return;
    }
    // Distinct answers, so that groups of one level stay apart.
    results.add_level(zone,
                      nwtest::json(R"({"Metrics":[{"MetricData":{"hv-dns.results.answer.info":")" + tag +
                                   R"("}}],"OtherData":{}})"),
                      servers, level, false);
}

// The target's walk: ., com. and example.com.
void target_walk(Results& results) {
    add_zone(results, 1, ".", "root");
    add_zone(results, 2, "com.", "tld");
    add_zone(results, 3, "example.com.", "auth");
}

struct Found {
    std::string name;    // the host name afterwards
    std::string server;  // the first server handed back, "" for none
};

// The name is copied because get_closest_level takes it by reference and, as the cases below
// expect, replaces it with the zone it matched; a name that matches nothing comes back unchanged.
Found closest(const Results& results, const std::string& alias) {
    std::string name = alias;
    const auto servers = results.get_closest_level(name);
    // An empty server list, as when only the root or nothing at all is known, maps to "".
    return {name, servers.empty() ? "" : servers.front().host_name};
}

TEST(ResultsClosestLevel, LongestZoneThatEndsTheName) {
    struct Case {
        std::string alias;
        Found found;
    };
    // A zone matches only when the name ends with "." plus the zone. So "a.b.cdn.example.com."
    // matches example.com., while "xexample.com." and "example.com." itself fall back to com.
    // "com." matches nothing, because the root is never taken and com. would need ".com.".
    const std::vector<Case> cases = {
        {"cdn.example.com.", {"example.com.", "auth.example.com."}},
        {"a.b.cdn.example.com.", {"example.com.", "auth.example.com."}},
        {"example.com.", {"com.", "tld.com."}},  // the dot before the zone is needed
        {"xexample.com.", {"com.", "tld.com."}},
        {"host.other.net.", {"host.other.net.", ""}},
        {"cdn.example.com", {"cdn.example.com", ""}},    // trailing dots must agree
        {"CDN.EXAMPLE.COM.", {"CDN.EXAMPLE.COM.", ""}},  // byte-exact
        {"com.", {"com.", ""}},
        {"", {"", ""}},
    };
    Network_tools::Logger logger;
    Results results(logger);
    target_walk(results);
    // Zones recorded before this call still count for the alias.
    results.start_alias_traversal();  // as the alias handling calls it: still empty
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        const Found found = closest(results, c.alias);
        EXPECT_EQ(found.name, c.found.name);
        EXPECT_EQ(found.server, c.found.server);
    }
}

TEST(ResultsClosestLevel, LaterGroupOfTheSameZoneWinsWhereverItIs) {
    Network_tools::Logger logger;
    Results results(logger);
    target_walk(results);
    // The same zone at the same level with a different answer makes a second group, and the later
    // group's server is the one returned.
    add_zone(results, 3, "example.com.", "second");  // a second group of the same level
    EXPECT_EQ(closest(results, "cdn.example.com.").server, "second.example.com.");

    // Groups recorded after this call belong to the alias's resolution and are searched along with
    // the target's. example.com. found again there gives "third", and other.net. exists only
    // there.
    results.start_alias_traversal();
    add_zone(results, 3, "other.net.", "alias");
    add_zone(results, 4, "example.com.", "third");
    EXPECT_EQ(closest(results, "cdn.example.com.").server, "third.example.com.");
    EXPECT_EQ(closest(results, "www.other.net.").server, "alias.other.net.");
}

TEST(ResultsClosestLevel, LogTellsWhatWasSkippedAndChosen) {
    // The debug lines checked below are written only by a verbose logger, and they go to stderr,
    // hence the capture.
    Network_tools::Logger logger = nwtest::verbose_logger();
    Results results(logger);
    target_walk(results);
    results.start_alias_traversal();
    add_zone(results, 3, "net.", "alias");
    testing::internal::CaptureStderr();
    // net. is added after example.com., yet it must be logged as skipped because example.com. is
    // already the match.
    EXPECT_EQ(closest(results, "a.example.com.").server, "auth.example.com.");
    std::string log = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"[DNS RESULTS] ", " - Searching for authoritative nameservers of the longest common domain between "
                            "previously resolved hostnames and a.example.com.\n",
          " - Skipping checks on root since is always common\n", " - Found common domain com. better than .\n",
          " - Found common domain example.com. better than com.\n",
          " - Skipping net. since our current match example.com. is better\n",
          " - Next hostname resolution can start with example.com. nameservers\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }

    // At threshold 2 the final verdict is still written, but the per-zone "Skipping" lines must
    // not be.
    logger.threshold = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(closest(results, "www.example.org.").server, "");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" - Next hostname resolution must start from root servers\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Skipping"), std::string::npos) << "debug lines at the info threshold: " << log;
}

TEST(ResultsClosestLevel, RootAloneIsNoMatch) {
    Network_tools::Logger logger;
    Results results(logger);
    add_zone(results, 1, ".", "root");
    // A walk holding only the root level still yields no server; an empty Results behaves the same
    // way.
    EXPECT_EQ(closest(results, "www.example.com.").server, "");
    Results empty(logger);
    EXPECT_EQ(closest(empty, "www.example.com.").server, "");
}

}  // namespace

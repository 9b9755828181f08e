/*
 * Tests the name-service helpers: read_nameservers over resolv.conf fixtures and inline text,
 * compute_duration's milliseconds and its overflow error, and host_to_IP. host_to_IP is tested on
 * names that need no lookup and through host_to_ip_probe inside a sandbox with its own hosts file;
 * the probe prints the family number and the address, or 0 and nothing.
 */
#include "blackbox/Require.hpp"
#include "wrapper/Exception.hpp"
#include "wrapper/NameServices.hpp"

#include <fstream>
#include <sstream>
#include <gtest/gtest.h>

namespace {

using Network_tools::resolution_strategy_t;

// A fixture that fails to open is flagged here but still passed to read_nameservers.
std::vector<std::string> nameservers_of(const std::string& fixture) {
    std::ifstream in(std::string(HV_FIXTURES_DIR) + "/resolv/" + fixture);
    EXPECT_TRUE(in) << fixture;
    return Network_tools::read_nameservers(in);
}

TEST(NameServices, ResolvConfEntries) {
    EXPECT_EQ(nameservers_of("comment.conf"), (std::vector<std::string>{"192.0.2.1"}));
    // Lines opened by "#" or ";" are comments, a tab separates as a blank does, a keyword
    // with nothing after it gives an empty entry.
    EXPECT_EQ(nameservers_of("mixed.conf"),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.3", "2001:db8::53", ""}));
}

// The lines the C library takes, and those it does not.
TEST(NameServices, ResolvConfLinesAsTheCLibraryReadsThem) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } const cases[] = {
        {"nameserver\t127.0.5.53\n", {"127.0.5.53"}},
        {"nameserver 127.0.5.53\r\nnameserver 127.0.5.54\r\n", {"127.0.5.53", "127.0.5.54"}},
        {"nameserver fe80::1%eth0\n", {"fe80::1%eth0"}},
        {"nameserver \t 192.0.2.1\ttrailing words\n", {"192.0.2.1"}},
        {"; nameserver 192.0.2.1\n;nameserver 192.0.2.2\n", {}},
        {"nameservers 192.0.2.1\nsearch nameserver 192.0.2.2\n", {}},
        {"nameserver 192.0.2.1", {"192.0.2.1"}},  // a last line without its line feed
    };
    // Each text goes through an istringstream, so CRLF endings and a last line without a line feed
    // reach the parser as a file's would.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(Network_tools::read_nameservers(in), c.expected) << c.text;
    }
}

TEST(NameServices, ComputeDuration) {
    struct Case {
        Network_tools::time_point_t start, end;
        int expected;
    } const cases[] = {
        {{10, 999999999}, {11, 0}, 1},
        {{10, 0}, {10, 999999}, 0},
        {{10, 0}, {12, 500000000}, 2500},
        {{12, 0}, {10, 0}, -2000},
        {{0, 0}, {2147483, 647000000}, 2147483647},
    };
    // The expected values fit seconds times 1000 plus each side's nanoseconds cut to whole
    // milliseconds: the first case is 1000 + (0 − 999) = 1, and 999999 ns alone gives 0.
    for (const auto& c : cases) {
        EXPECT_EQ(Network_tools::compute_duration(c.start, c.end), c.expected);
    }
    // 2147483 s plus 647 ms is exactly INT_MAX milliseconds; one millisecond more must throw with
    // code 0.
    try {
        Network_tools::compute_duration({0, 0}, {2147483, 648000000});
        ADD_FAILURE() << "no overflow";
    } catch (const Network_tools::exception& e) {
        EXPECT_STREQ(e.what(), "Time duration overflow.");
        EXPECT_EQ(e.error_code(), 0);
    }
    // The seconds difference of the int64 extremes overflows before any conversion to
    // milliseconds.
    EXPECT_THROW(Network_tools::compute_duration({INT64_MIN, 0}, {INT64_MAX, 0}), Network_tools::exception);
}

TEST(NameServices, EmptyAndDigitOnlyNamesNeedNoLookup) {
    // Family 0 means no address came back.
    EXPECT_EQ(Network_tools::host_to_IP("", resolution_strategy_t::any).family, 0);
    EXPECT_EQ(Network_tools::host_to_IP("3232235777", resolution_strategy_t::ipv4).family, 0);
}

// Names come from the sandbox's own /etc/hosts; nothing reaches a real resolver.
TEST(NameServices, StrategiesOnHostsNames) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    box.set_hosts(
        "127.0.0.1 localhost\n"
        "192.0.2.4 only4.test\n"
        "2001:db8::6 only6.test\n"
        "192.0.2.46 both.test\n"
        "2001:db8::46 both.test\n");
    const std::string probe = std::string(HV_TEST_BIN_DIR) + "/host_to_ip_probe";
    // By these cases, strategy 0 yields only IPv4, and 1 tries IPv6 first and then falls back to
    // IPv4; a literal address comes back unchanged when the strategy takes its family.
    struct Case {
        std::string name;
        int strategy;
        std::string expected;
    } const cases[] = {
        {"only4.test", 0, "2 192.0.2.4\n"},
        {"only4.test", 1, "2 192.0.2.4\n"},  // IPv6 finds nothing: IPv4 next
        {"only6.test", 0, "0 \n"},
        {"only6.test", 1, "10 2001:db8::6\n"},
        {"both.test", 1, "10 2001:db8::46\n"},
        {"both.test", 0, "2 192.0.2.46\n"},
        {"missing.test", 1, "0 \n"},
        {"missing.test", 2, "0 \n"},
        {"192.0.2.1", 0, "2 192.0.2.1\n"},
        {"2001:db8::1", 2, "10 2001:db8::1\n"},
        {"2001:db8::1", 0, "0 \n"},
    };
    for (const auto& c : cases) {
        auto r = box.run({probe, c.name, std::to_string(c.strategy)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected) << c.name << " strategy " << c.strategy;
    }
}

}  // namespace

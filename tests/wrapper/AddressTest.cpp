/*
 * Table-driven tests of the Address and Subnet classes: parsing, canonical printing, exact error
 * texts, subnet equality and ordering, and the IPv4 network and broadcast helpers. error_of builds
 * a value from text and returns either the exception's message or the printed value behind a "no
 * error: " prefix. That lets each table row compare one string, and a parse that succeeds can
 * never match an expected error.
 */
#include "wrapper/Address.hpp"
#include "wrapper/Exception.hpp"
#include "wrapper/Subnet.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using Network_tools::IP::Address;
using Network_tools::IP::Subnet;

// Every failure must carry error code 0 and no JSON-output flag, whatever its message.
template <typename T>
std::string error_of(const std::string& text) {
    errno = 0;  // inet_pton leaves errno alone; the message quotes whatever is there
    try {
        T value(text);
        return "no error: " + value.to_string();
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 0);
        EXPECT_FALSE(e.need_JSON_output());
        return e.what();
    }
}

// Printing is canonical: "2001:0db8:0000::0001" comes back as "2001:db8::1". A default Address
// prints as empty with family 0.
TEST(Address, ParsesAndPrints) {
    struct Case {
        std::string text;
        int family;
        std::string printed;
    } const cases[] = {
        {"192.0.2.1", 2, "192.0.2.1"},
        {"2001:db8::1", 10, "2001:db8::1"},
        {"::1", 10, "::1"},
        {"fe80::1", 10, "fe80::1"},
        {"2001:0db8:0000::0001", 10, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        Address a(c.text);
        EXPECT_EQ(a.family, c.family) << c.text;
        EXPECT_EQ(a.to_string(), c.printed);
    }
    EXPECT_EQ(Address().to_string(), "");
    EXPECT_EQ(Address().family, 0);
}

// The expected texts fall into groups: empty input; "Malformed" for "ab" and "abc"; "Wrong" for
// "localhost" and "abcd"; and inet_pton rejections, which quote an errno of 0.
TEST(Address, ErrorTexts) {
    const std::string p = "Network_tools::IP::Address() - ";
    struct Case {
        std::string text, error;
    } const cases[] = {
        {"", p + "Constructor error - Empty IP"},
        {"ab", p + "Constructor error - Malformed IP: [ab]"},
        {"abc", p + "Constructor error - Malformed IP: [abc]"},
        {"localhost", p + "Constructor error - Wrong IP: [localhost]"},
        {"abcd", p + "Constructor error - Wrong IP: [abcd]"},
        {"1.2.3", p + "inet_pton() error - Error found: 0 (Success)"},
        {"192.0.2.1;id", p + "inet_pton() error - Error found: 0 (Success)"},
        {"2001:db8::g", p + "inet_pton() error - Error found: 0 (Success)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Address>(c.text), c.error) << c.text;
    }
    // A null C string throws rather than giving an empty address.
    EXPECT_THROW(Address(static_cast<const char*>(nullptr)), Network_tools::exception);
}

// Host bits below the prefix are cleared. "2001:db8:ffff::1/33" keeps the first 32 bits plus the
// top bit of ffff, giving 2001:db8:8000::. A missing prefix means the full length, 32 or 128, and
// a leading space or plus in the prefix is accepted.
TEST(Subnet, ParsesAndClearsHostBits) {
    struct Case {
        std::string text, printed;
        int length;
    } const cases[] = {
        {"192.0.2.77/24", "192.0.2.0/24", 24},
        {"192.0.2.1", "192.0.2.1/32", 32},
        {"192.0.2.77/32", "192.0.2.77/32", 32},
        {"2001:db8::1", "2001:db8::1/128", 128},
        {"2001:db8::77/128", "2001:db8::77/128", 128},
        {"2001:db8:ffff::1/33", "2001:db8:8000::/33", 33},
        {"2001:db8:ffff::1/0", "::/0", 0},
        {"192.0.2.255/0", "0.0.0.0/0", 0},
        {"192.0.2.255/31", "192.0.2.254/31", 31},
        {"192.0.2.1/ 8", "192.0.0.0/8", 8},
        {"192.0.2.1/+8", "192.0.0.0/8", 8},
    };
    for (const auto& c : cases) {
        Subnet s(c.text);
        EXPECT_EQ(s.to_string(), c.printed) << c.text;
        EXPECT_EQ(s.prefix_length, c.length) << c.text;
    }
    // Empty text and a null pointer both give an empty subnet.
    EXPECT_EQ(Subnet("").to_string(), "");
    EXPECT_EQ(Subnet(static_cast<const char*>(nullptr)).family, 0);
    // Prints the cleared address without the prefix.
    EXPECT_EQ(Subnet("192.0.2.77/24").to_address_string(), "192.0.2.0");
}

// A prefix above the family's width or below zero is an invalid bitlen. "33x" fails on its range,
// but "2x" fails on the trailing character. A trailing slash reports an unexpected end with value
// 0.
TEST(Subnet, ErrorTexts) {
    const std::string p = "Network_tools::IP::Subnet() - ";
    struct Case {
        std::string text, error;
    } const cases[] = {
        {"192.0.2.0/33", p + "Constructor error - Invalid bitlen value 33 [192.0.2.0/33]"},
        {"192.0.2.0/288", p + "Constructor error - Invalid bitlen value 288 [192.0.2.0/288]"},
        {"192.0.2.0/-1", p + "Constructor error - Invalid bitlen value -1 [192.0.2.0/-1]"},
        {"2001:db8::/129", p + "Constructor error - Invalid bitlen value 129 [2001:db8::/129]"},
        {"192.0.2.0/33x", p + "Constructor error - Invalid bitlen value 33 [192.0.2.0/33x]"},
        {"192.0.2.0/", p + "Constructor error - Unexpected end while parsing bitlen value 0 [192.0.2.0/]"},
        {"192.0.2.0/2x", p + "Constructor error - Unexpected end while parsing bitlen value 2 [192.0.2.0/2x]"},
        {"10/8", p + "Constructor error - Wrong subnet: [10/8]"},
        {"1/", p + "Constructor error - Malformed subnet: [1/]"},
        {"1.2.3/8", p + "inet_pton() error - Error found: 0 (Success)"},
        {"2001:db8:0000:0000:0000:0000:0000:0000:0000:1/64", p + "inet_pton() error - Error found: 0 (Success)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Subnet>(c.text), c.error) << c.text;
    }
}

TEST(Subnet, Equality) {
    EXPECT_EQ(Subnet("192.0.2.77/24"), Subnet("192.0.2.0/24"));
    EXPECT_FALSE(Subnet("192.0.2.0/24") == Subnet("192.0.2.0/25"));
    EXPECT_EQ(Subnet(""), Subnet());
    EXPECT_FALSE(Subnet("") == Subnet("0.0.0.0/0"));
}

// The order puts empty first and IPv4 before IPv6, then compares address bytes, then takes the
// shorter prefix first.
TEST(Subnet, Ordering) {
    EXPECT_FALSE(Subnet("") < Subnet(""));
    EXPECT_TRUE(Subnet("") < Subnet("192.0.2.0/24"));
    EXPECT_TRUE(Subnet("192.0.2.0/24") < Subnet("2001:db8::/32"));
    EXPECT_TRUE(Subnet("192.0.2.0/24") < Subnet("192.0.3.0/24"));
    EXPECT_FALSE(Subnet("192.0.3.0/24") < Subnet("192.0.2.0/24"));
    // Same leading bytes: the shorter prefix first.
    EXPECT_TRUE(Subnet("192.0.2.0/23") < Subnet("192.0.2.0/24"));
    EXPECT_TRUE(Subnet("10.0.0.0/8") < Subnet("11.0.0.0/16"));
}

TEST(Address, Ipv4Helpers) {
    Address net("192.0.2.0"), host("192.0.2.77"), bcast("192.0.2.255");
    EXPECT_TRUE(net.is_network_address(24));
    EXPECT_FALSE(host.is_network_address(24));
    EXPECT_TRUE(Address("0.0.0.0").is_network_address(0));
    EXPECT_EQ(host.get_network_address(24).to_string(), "192.0.2.0");
    EXPECT_EQ(host.get_network_address(0).to_string(), "0.0.0.0");
    EXPECT_TRUE(bcast.is_broadcast_address(24));
    EXPECT_FALSE(bcast.is_broadcast_address(0));
    // An IPv6 address gives false here rather than throwing as get_network_address does.
    EXPECT_FALSE(Address("2001:db8::").is_network_address(32));
    EXPECT_TRUE(host.bitcompare(net, 24));
    // The addresses share their first 24 bits but differ in the last 8.
    EXPECT_FALSE(host.bitcompare(net, 32));

    // Returns the exception's message, or "no error" if f returns normally.
    auto error = [](auto&& f) {
        try {
            f();
        } catch (const Network_tools::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Both IPv6 and empty addresses are refused, and the message names which.
    EXPECT_EQ(error([] { Address("2001:db8::1").get_network_address(8); }),
              "Network_tools::IP::Address::get_network_address() - Logic error - Cannot get network mask in a non "
              "IPv4 environment (v6)");
    EXPECT_EQ(error([] { Address().get_network_address(8); }),
              "Network_tools::IP::Address::get_network_address() - Logic error - Cannot get network mask in a non "
              "IPv4 environment (empty)");
    EXPECT_EQ(error([&] { host.bitcompare(Address("::1"), 8); }),
              "Network_tools::IP::Address::bitcompare() - Parameter error - Comparing two addresses of different "
              "type");
    EXPECT_EQ(error([] { Address().bitcompare(Address(), 8); }),
              "Network_tools::IP::Address::bitcompare() - Parameter error - Comparing bits belonging to two empty "
              "addresses");
    // 33 exceeds the 32 bits of an IPv4 address.
    EXPECT_EQ(error([&] { host.bitcompare(net, 33); }),
              "Network_tools::IP::Address::bitcompare() - Parameter error - Invalid mask 33");
}

// Only exact address text passes: hostnames, a trailing space and empty text are all false.
TEST(Address, IsAddress) {
    EXPECT_TRUE(Network_tools::IP::is_address("192.0.2.1"));
    EXPECT_TRUE(Network_tools::IP::is_address("2001:db8::53"));
    EXPECT_FALSE(Network_tools::IP::is_address("ns1.example.test"));
    EXPECT_FALSE(Network_tools::IP::is_address("192.0.2.1 "));
    EXPECT_FALSE(Network_tools::IP::is_address(""));
}

}  // namespace

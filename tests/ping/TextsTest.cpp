// The texts of the ping wrapper that other programs and monitors read: error keys, fall-back
// reasons, unreachable details, the help text and the ping-style text form.

#include "blackbox/Sandbox.hpp"
#include "ping/Wrapper.hpp"
#include "wrapper/Program.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::fall_back_reason_t;
using Network_tools::Ping::err_t;

// Each row pairs a numeric err_t value with the key err_to_string gives for it; 2 and -1, which
// name no row of their own here, both come back as the unknown key.
TEST(PingTexts, ErrorKeys) {
    struct Case {
        int code;
        const char* key;
    } const cases[] = {
        {0, "hv-ping.results.error.none"},
        {3, "hv-ping.results.error.resolution-failed"},
        {6, "hv-ping.results.error.missing-host"},
        {12, "hv-ping.results.error.destination-unreachable"},
        {101, "hv-ping.results.error.trace-mode-not-specified"},
        {1001, "hv-ping.results.error.duplicate-host"},
        {1002, "hv-ping.results.error.internal-error"},
        {1003, "hv-ping.results.error.missing-argument-value"},
        {1004, "hv-ping.results.error.unrecognized-argument"},
        {1005, "hv-ping.results.error.address-failure"},
        {1006, "hv-ping.results.error.network-unreachable"},
        {1007, "hv-ping.results.error.wrong-argument-value"},
        {1008, "hv-ping.results.error.destination-unrecognized"},
        {1009, "hv-ping.results.error.out-of-bounds-argument"},
        {1010, "hv-ping.results.error.missing-native-tools"},
        {1011, "hv-ping.results.error.missing-privileges"},
        {1012, "hv-ping.results.error.malformed-json"},
        {1013, "hv-ping.results.error.sack-issue"},
        {1014, "hv-ping.results.error.packet-loss-threshold-violation"},
        {11010, "hv-ping.results.error.timeout"},
        {2, "hv-ping.results.error.unknown"},
        {-1, "hv-ping.results.error.unknown"},
    };
    for (const auto& c : cases) {
        // The cast lets plain numbers reach err_to_string, including values no enumerator names;
        // streaming c.code labels the failing row.
        EXPECT_EQ(Network_tools::Ping::err_to_string(static_cast<err_t>(c.code)), c.key) << c.code;
    }
}

// find_fall_back_reason returns a numeric reason for the first known tool text found in the
// output, 0 when none is found. fall_back_reason_to_string names only values 1 to 5: the reason 6
// found for "SACK block beyond the window" still words as unknown, as do 0 and 7.
TEST(PingTexts, FallBackReasonsFromToolTextsAndTheirWords) {
    struct Case {
        const char* tool_text;
        int value;
        const char* word;
    } const cases[] = {
        {"TCP SACK not permitted from destination", 1, "fall-back-reason.tcp-sack-not-permitted"},
        {"Malformed SACK option", 2, "fall-back-reason.malformed-sack-option"},
        {"Unexpected overlap of SACK intervals", 3, "fall-back-reason.unexpected-overlap-of-sack-intervals"},
        {"Cannot complete initial TCP handshake", 4, "fall-back-reason.cannot-complete-initial-tcp-handshake"},
        {"Missing SACK options", 5, "fall-back-reason.missing-sack-option"},
        {"SACK block beyond the window", 6, "fall-back-reason.unknown"},
        {"Network is unreachable", 0, "fall-back-reason.unknown"},
    };
    for (const auto& c : cases) {
        // The "error: " prefix and trailing newline show that the tool text is found inside a
        // longer output, not only as the whole of it.
        auto reason = Network_tools::find_fall_back_reason(std::string("error: ") + c.tool_text + "\n");
        EXPECT_EQ(static_cast<int>(reason), c.value) << c.tool_text;
        EXPECT_EQ(Network_tools::fall_back_reason_to_string(reason), c.word) << c.tool_text;
    }
    // A value beyond every reason found above still words as unknown rather than failing.
    EXPECT_EQ(Network_tools::fall_back_reason_to_string(static_cast<fall_back_reason_t>(7)),
              "fall-back-reason.unknown");
    // The first text in the table's order decides, wherever it stands.
    EXPECT_EQ(Network_tools::find_fall_back_reason("Missing SACK options\nMalformed SACK option"),
              fall_back_reason_t::malformed_sack_option);
}

// logger is declared before wrapper because members are built in declaration order, and the
// wrapper is constructed with the logger already in place; default Parameters give a wrapper with
// no host.
class PingWrapperTexts : public ::testing::Test {
protected:
    Network_tools::Logger logger;
    Network_tools::Ping::Wrapper wrapper{logger, Network_tools::Ping::Parameters()};
};

// One-letter traceroute annotations map to fixed texts; a decimal number of any value, 0 included,
// maps to "ICMP unreachable code N".
TEST_F(PingWrapperTexts, UnreachableDetails) {
    struct Case {
        const char* code;
        const char* text;
    } const cases[] = {
        {"H", "Host unreachable"},          {"N", "Network unreachable"},
        {"P", "Protocol unreachable"},      {"S", "Source route failed"},
        {"F", "Fragmentation needed"},      {"X", "Communication administratively prohibited"},
        {"V", "Host precedence violation"}, {"C", "Precedence cutoff in effect"},
        {"13", "ICMP unreachable code 13"}, {"0", "ICMP unreachable code 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapper.destination_unreachable_details(c.code), c.text) << c.code;
    }
    // An empty code, digits mixed with letters, two letters, a negative sign and a number too
    // large to hold all throw std::invalid_argument, whose message quotes the input in brackets;
    // ADD_FAILURE is reached only when nothing is thrown.
    for (const char* malformed : {"", "1a", "HH", "-1", "99999999999999999999999"}) {
        try {
            wrapper.destination_unreachable_details(malformed);
            ADD_FAILURE() << "accepted " << malformed;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("ICMP error code malformed: Expected number, got [") + malformed + "]");
        }
    }
}

// pingify turns "traceroute" into "ping" and "hops max" into "ttl" and keeps the header and the
// second line only, dropping later hops. In the first case "1  0.512 ms" loses its leading "1"; an
// indented " 1  ..." line is kept as it is. "one line\n" gains an empty second line and a newline,
// input without a newline only has its words replaced, and empty input stays empty.
TEST_F(PingWrapperTexts, Pingify) {
    struct Case {
        const char* tool_text;
        const char* ping_text;
    } const cases[] = {
        {"traceroute to x (192.0.2.1), 128 hops max, 60 byte packets\n1  0.512 ms\n2  0.6 ms\n",
         "ping to x (192.0.2.1), 128 ttl, 60 byte packets\n  0.512 ms\n"},
        {"ping to x (192.0.2.1), 128 hops max\n 1  192.0.2.1  0.512 ms\n 2  *\n",
         "ping to x (192.0.2.1), 128 ttl\n 1  192.0.2.1  0.512 ms\n"},
        {"no newline traceroute", "no newline ping"},
        {"one line\n", "one line\n\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapper.pingify(c.tool_text), c.ping_text);
    }
}

// help_message reads program().usage_name when it is called, so setting the global before each
// call decides the name in the text. The fixture holds the "Ping" form; the "Traceroute" form is
// "Usage:\nTraceroute" followed by the fixture from " [ -6dfh" onward, so only the name may
// differ. The test leaves usage_name set to "Traceroute".
TEST_F(PingWrapperTexts, HelpTextCarriesTheProgramsUsageName) {
    const std::string help = hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/ping/help.txt");
    Network_tools::program().usage_name = "Ping";
    EXPECT_EQ(wrapper.help_message(), help);
    Network_tools::program().usage_name = "Traceroute";
    EXPECT_EQ(wrapper.help_message(), "Usage:\nTraceroute" + help.substr(help.find(" [ -6dfh")));
}

}  // namespace

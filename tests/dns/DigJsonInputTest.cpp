/*
 * Tests that the Dig wrapper turns a JSON input line with a Capabilities object and a Settings
 * object into its parameters, its logger fields and the request echo it keeps in test_result. The
 * helpers wrap two fragments of members into that line and feed it to the Wrapper constructor
 * through a stream buffer. The tests check each field, that settings override capabilities, which
 * setting each capability is related to, and the error keys. They also check that a bad value ends
 * the process with exit code 1 and a "Fatal error:" message.
 */
#include "dns/Dig/Wrapper.hpp"
#include "dns/Support.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using Network_tools::Logger;
using Network_tools::protocol_t;
using Network_tools::Dig::query_kind_t;
using Network_tools::Dig::Wrapper;

// logger is declared before wrapper, so it is built before and destroyed after the wrapper that
// receives it.
struct FromJson {
    Logger logger;
    std::unique_ptr<Wrapper> wrapper;
};

// Builds the line as {"Capabilities":{...},"Settings":{...}}; for example, capabilities "\"a\":1"
// with no settings give {"Capabilities":{"a":1},"Settings":{}}. The buffer is local to this call,
// so callers only see what the constructor read from it.
std::unique_ptr<FromJson> from_json(const std::string& capabilities, const std::string& settings = "") {
    auto built = std::make_unique<FromJson>();
    std::stringbuf line("{\"Capabilities\":{" + capabilities + "},\"Settings\":{" + settings + "}}");
    built->wrapper = std::make_unique<Wrapper>(built->logger, "", &line);
    return built;
}

// The static keeps the last wrapper alive, so the returned reference is valid only until the next
// call replaces it; do not hold a result across a second call.
const Network_tools::Dig::Parameters& parameters_of(const std::string& capabilities,
                                                    const std::string& settings = "") {
    static std::unique_ptr<FromJson> last;
    last = from_json(capabilities, settings);
    return last->wrapper->parameters;
}

// A port set before stays unless the server text names one.
TEST(DigJsonInput, ServerTexts) {
    // Each text is given both as the server capability and as the DNSSEC override setting, and
    // both fields must end up the same. A preset port of 7 survives a text without a port, but the
    // bracketed form without a port yields 0.
    struct Case {
        std::string text, server;
        int port;
    } const cases[] = {
        {"192.0.2.53", "192.0.2.53", 7},
        {"2001:db8::35", "2001:db8::35", 7},
        {"ns.example.test", "ns.example.test", 7},
        {"[2001:db8::35]:5353", "2001:db8::35", 5353},
        {"ns.example.test:5300", "ns.example.test", 5300},
        {"[2001:db8::35]", "2001:db8::35", 0},
    };
    for (const auto& c : cases) {
        Logger logger;
        Network_tools::Dig::Parameters preset;
        preset.server_port = 7;
        preset.DNSSEC_server_port = 7;
        Wrapper w(logger, preset);
        Network_tools::json::Document d;
        // The first member goes to handle_option and the second to handle_setting, so the key
        // order in this text matters.
        d.Parse(("{\"hv-dns.test.server\":\"" + c.text + "\",\"DnssecServerOverride\":\"" + c.text + "\"}").c_str());
        w.handle_option(*d.MemberBegin());
        w.handle_setting(*(d.MemberBegin() + 1));
        EXPECT_EQ(w.parameters.server, c.server) << c.text;
        EXPECT_EQ(w.parameters.server_port, c.port) << c.text;
        EXPECT_EQ(w.parameters.DNSSEC_server, c.server) << c.text;
        EXPECT_EQ(w.parameters.DNSSEC_server_port, c.port) << c.text;
    }
}

TEST(DigJsonInput, CapabilitiesAndSettingsSetTheirFields) {
    // Each capability sets one field; the unknown key "other" is accepted without error.
    auto built = from_json(
        R"("hv-dns.test.disable-recursion":true,"hv-dns.test.enable-dnssec":true,)"
        R"("hv-dns.test.enable-hostname-bind-mode":true,"hv-dns.test.nsid":true,"hv-dns.test.query-type":"MX",)"
        R"("hv-dns.test.query-retry-count":4,"hv-dns.test.query-retry-timeout":2500,)"
        R"("hv-dns.test.subnet":"192.0.2.1/24","common.test.test-id":"T-1","common.test.max-step-time":300,)"
        R"("test.common.use-ipv6":true,"test.common.actual-runtime":"x","common.test.send-data-bytes":1,)"
        R"("hv-dns.test.dns-via-tcp":true,"test.common.url":"hv-dns-direct://Example.COM:8053/x","other":1)",
        R"("DisableEdns":true,"UseOsIpVersion":false,"DnssecServerOverride":"[2001:db8::1]:853")");
    const auto& w = *built->wrapper;
    const auto& p = w.parameters;
    EXPECT_FALSE(p.use_recursion);
    EXPECT_TRUE(p.use_DNSSEC);
    EXPECT_TRUE(w.hostname_bind_mode);
    EXPECT_EQ(p.query_kind, query_kind_t::nsid);
    // The query type is stored lower-cased: "MX" becomes "mx".
    EXPECT_EQ(p.query_type, "mx");
    EXPECT_EQ(p.tries, 4);
    EXPECT_EQ(p.retry_timeout, 2500);
    EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
    EXPECT_EQ(built->logger.test_id, "T-1");
    // max-step-time sets timeout (300 here, the highest value the death test accepts).
    EXPECT_EQ(p.timeout, 300);
    EXPECT_TRUE(p.use_IPv6);
    EXPECT_EQ(p.protocol, protocol_t::tcp);  // the URL leaves TCP alone
    // Only the host of the URL is taken and lower-cased; the URL itself is kept verbatim on the
    // wrapper.
    EXPECT_EQ(p.name, "example.com");
    EXPECT_EQ(w.url, "hv-dns-direct://Example.COM:8053/x");
    EXPECT_EQ(p.server_port, 0);  // the URL's port is not the server's
    EXPECT_FALSE(p.use_EDNS);
    EXPECT_TRUE(p.force_OS_behavior);
    EXPECT_EQ(p.DNSSEC_server, "2001:db8::1");
    EXPECT_EQ(p.DNSSEC_server_port, 853);
    EXPECT_TRUE(p.JSON_output);

    // Settings come after every capability and win.
    const auto& q = parameters_of(
        R"("hv-dns.test.nsid":true,"hv-dns.test.query-retry-count":4,"hv-dns.test.disable-recursion":true,)"
        R"("hv-dns.test.enable-dnssec":false,"test.common.url":"hv-dns-direct://h")",
        R"("Nsid":false,"Tries":2,"DisableRecursion":false,"Dnssec":true,"UseOsIpVersion":true,)"
        R"("RetryTimeout":600,"Timeout":5,"EdnsSubnet":"2001:db8::/32","DebugModeOn":true)");
    // Each setting replaces the capability it relates to: "Nsid":false undoes the nsid capability,
    // so the kind falls back to normal.
    EXPECT_EQ(q.query_kind, query_kind_t::normal);
    EXPECT_EQ(q.tries, 2);
    // DisableRecursion false overrides the capability's true, so recursion is used.
    EXPECT_TRUE(q.use_recursion);
    EXPECT_TRUE(q.use_DNSSEC);
    // UseOsIpVersion maps inverted: false gave force_OS_behavior true above, and true gives false
    // here.
    EXPECT_FALSE(q.force_OS_behavior);
    EXPECT_EQ(q.retry_timeout, 600);
    EXPECT_EQ(q.timeout, 5);
    EXPECT_EQ(q.EDNS_client_subnet.to_string(), "2001:db8::/32");
    // Without dns-via-tcp the protocol stays UDP.
    EXPECT_EQ(q.protocol, protocol_t::udp);

    // DebugModeOn picks the logger threshold: false gives 2 and true gives 1.
    EXPECT_EQ(from_json("", R"("DebugModeOn":false)")->logger.threshold, 2);
    EXPECT_EQ(from_json("", R"("DebugModeOn":true)")->logger.threshold, 1);
    EXPECT_EQ(parameters_of(R"("hv-dns.test.nsid":false)").query_kind, query_kind_t::normal);
}

// A capability with an unusable value ("ns:x" has no integer port; "3" is a string for an Int)
// does not stop the run when its related setting supplies the field. The setting's value is used,
// and no error code is recorded.
TEST(DigJsonInput, ForgivenCapabilityTakesTheSetting) {
    auto built = from_json(R"("hv-dns.test.server":"ns:x","hv-dns.test.query-retry-count":"3")",
                           R"("Server":"192.0.2.8:5353","RetryCount":2)");
    EXPECT_EQ(built->wrapper->parameters.server, "192.0.2.8");
    EXPECT_EQ(built->wrapper->parameters.server_port, 5353);
    EXPECT_EQ(built->wrapper->parameters.tries, 2);
    // The absence of an error-code entry shows that the forgiven capability left no error in the
    // result.
    EXPECT_FALSE(built->wrapper->test_result.check_other_data_presence("common.results.error-code", 0, -1));
}

// Echo for an empty input: port 53, UDP and class IN by default, empty type and name, and no
// server.name because no server was given.
const std::string echo_of_defaults =
    R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{"hv-dns.results.server.port":53,)"
    R"("hv-dns.results.protocol":"UDP","hv-dns.results.question.class":"IN","hv-dns.results.question.type":"",)"
    R"("hv-dns.results.question.name":""},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";

TEST(DigJsonInput, RequestEchoAndParameterReplacement) {
    EXPECT_EQ(from_json("")->wrapper->test_result.to_string(), echo_of_defaults);

    // The echo upper-cases the type ("aaaa" becomes "AAAA"), splits "ns.example.test:5300" into
    // name and port, and puts the URL in the monitor-level OtherData.
    auto built = from_json(R"("test.common.url":"hv-dns-direct://www.example.test","hv-dns.test.query-type":"aaaa",)"
                           R"("hv-dns.test.server":"ns.example.test:5300")");
    auto& w = *built->wrapper;
    EXPECT_EQ(w.test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
              R"("hv-dns.results.server.name":"ns.example.test","hv-dns.results.server.port":5300,)"
              R"("hv-dns.results.protocol":"UDP","hv-dns.results.question.class":"IN",)"
              R"("hv-dns.results.question.type":"AAAA","hv-dns.results.question.name":"www.example.test"},)"
              R"("PageResults":{}}],"OtherData":{"hv-dns.results.url":"hv-dns-direct://www.example.test"}}],)"
              R"("OtherData":{}})");

    // The Namewalk engine's cycle: replace, reinitialise, echo again. The wrapper's own
    // members stay; every parameter is replaced, unchecked.
    Network_tools::Dig::Parameters next("/elsewhere/");
    // set_parameters replaces the whole Parameters, tool_dir included. JSON_output falls back to
    // false because next was built with it unset.
    next.name = "ns1.example.test";
    next.server = "2001:db8::53";
    next.query_type = "ns";
    next.protocol = protocol_t::tcp;
    next.tries = 9;
    next.timeout = 1;
    // hostname_bind_mode is a wrapper member, so it keeps this value across set_parameters.
    w.hostname_bind_mode = true;
    w.set_parameters(next);
    // The result must be reinitialised before add_min_options, otherwise the new echo would be
    // added to the old one.
    w.test_result.initialize_JSON_object();
    w.add_min_options();
    EXPECT_EQ(w.parameters.tries, 9);
    EXPECT_EQ(w.parameters.timeout, 1);
    EXPECT_EQ(w.parameters.tool_dir, "/elsewhere/");
    EXPECT_FALSE(w.parameters.JSON_output);
    EXPECT_TRUE(w.hostname_bind_mode);
    // With an address literal as server, the echo also carries server.address; the URL still comes
    // from the wrapper's own member, not from next.
    EXPECT_EQ(w.test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
              R"("hv-dns.results.server.name":"2001:db8::53","hv-dns.results.server.address":"2001:db8::53",)"
              R"("hv-dns.results.server.port":53,"hv-dns.results.protocol":"TCP",)"
              R"("hv-dns.results.question.class":"IN","hv-dns.results.question.type":"NS",)"
              R"("hv-dns.results.question.name":"ns1.example.test"},"PageResults":{}}],)"
              R"("OtherData":{"hv-dns.results.url":"hv-dns-direct://www.example.test"}}],"OtherData":{}})");
}

// Only settings with a capability counterpart map to a name; the rest give an empty string.
// Matching is case-sensitive, so "server" gets none.
TEST(DigJsonInput, RelatedCapabilities) {
    Logger logger;
    Network_tools::Dig::Wrapper w(logger, Network_tools::Dig::Parameters());
    const std::pair<const char*, const char*> related[] = {
        {"DisableRecursion", "hv-dns.test.disable-recursion"},
        {"Dnssec", "hv-dns.test.enable-dnssec"},
        {"Nsid", "hv-dns.test.nsid"},
        {"RetryCount", "hv-dns.test.query-retry-count"},
        {"RetryTimeout", "hv-dns.test.query-retry-timeout"},
        {"Server", "hv-dns.test.server"},
        {"Timeout", "common.test.max-step-time"},
        {"EdnsSubnet", "hv-dns.test.subnet"},
        {"Tries", ""},
        {"DisableEdns", ""},
        {"DnssecServerOverride", ""},
        {"UseOsIpVersion", ""},
        {"DebugModeOn", ""},
        {"server", ""},
    };
    // Tries has no related capability, which is why "Tries":3 cannot rescue a bad
    // query-retry-count in the death test.
    for (const auto& [setting, capability] : related) {
        EXPECT_EQ(w.get_capability_related_to_setting(setting), capability) << setting;
    }
}

// With JSON_output set, throw_exception carries a JSON error message: the status at step level and
// the error-code at monitor level.
TEST(DigJsonInput, TimeoutErrorRecordsItsStatus) {
    Logger logger;
    Network_tools::Dig::Parameters p;
    p.JSON_output = true;
    Network_tools::Dig::Wrapper w(logger, p);
    try {
        w.throw_exception(Network_tools::Dig::err_t::timeout, "Timedout");
        ADD_FAILURE();
    } catch (const Network_tools::exception& e) {
        // what() is the text followed by the error key in parentheses.
        EXPECT_STREQ(e.what(), "Timedout (hv-dns.results.error.timeout)");
        // error_code() is the numeric value of err_t::timeout, 12 per the key table below.
        EXPECT_EQ(e.error_code(), 12);
        EXPECT_EQ(e.error_message(),
                  R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
                  R"("hv-dns.results.status":"hv-dns.results.error.timeout"},"PageResults":{}}],)"
                  R"("OtherData":{"common.results.error-code":"hv-dns.results.error.timeout"}}],"OtherData":{}})");
    }
}

// Each code maps to "hv-dns.results.error." plus a word; codes without a named word, such as 11,
// 13, 1006, 1008, 1019 and -1, map to "unknown".
TEST(DigErrors, Keys) {
    using Network_tools::Dig::err_t;
    const std::pair<int, const char*> keys[] = {
        {0, "none"}, {1, "form-err"}, {2, "serv-fail"}, {3, "nx-domain"}, {4, "not-imp"}, {5, "refused"},
        {6, "yx-domain"}, {7, "yxrr-set"}, {8, "nxrr-set"}, {9, "not-auth"}, {10, "not-zone"}, {12, "timeout"},
        {14, "missing-query-type"}, {1001, "duplicate-host"}, {1002, "invalid-host"}, {1003, "internal-error"},
        {1004, "missing-argument-value"}, {1005, "unrecognized-argument"}, {1007, "wrong-argument-value"},
        {1009, "out-of-bounds-argument"}, {1010, "missing-native-tools"}, {1011, "missing-privileges"},
        {1012, "nameserver-resolution-failure"}, {1013, "malformed-json"}, {1014, "nameserver-unreachable"},
        {1015, "dnssec-resolution-failure"}, {1016, "dnssec-answer-unsigned"}, {1017, "dnssec-unknown"},
        {1018, "no-answers-or-authorities"}, {11, "unknown"}, {13, "unknown"}, {1006, "unknown"},
        {1008, "unknown"}, {1019, "unknown"}, {-1, "unknown"},
    };
    for (const auto& [code, word] : keys) {
        EXPECT_EQ(Network_tools::Dig::err_to_string(static_cast<err_t>(code)),
                  std::string("hv-dns.results.error.") + word)
            << code;
    }
}

TEST(DigJsonInputDeathTest, ErrorsWithTheirTextsAndKeys) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary
    // rather than a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case's input must make the wrapper exit with code 1, and its stderr must end with
    // "Fatal error: ", the message and a newline.
    struct Case {
        std::string capabilities, settings, message;
    } const cases[] = {
        {R"("test.common.url":"hv-dns-nwk://x.test")", "",
         "Invalid mode [hv-dns-nwk] in url [hv-dns-nwk://x.test] (hv-dns.results.error.wrong-argument-value)"},
        {R"("test.common.url":"hv-dns-direct://a.test","test.common.url":"hv-dns-direct://b.test")", "",
         "Duplicate destination hosts: [a.test] and [hv-dns-direct://b.test] "
         "(hv-dns.results.error.duplicate-host)"},
        {R"("test.common.url":"a.test")", "",
         "Capability test.common.url is not a properly formatted url: Missing :// "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-retry-count":"3")", "",
         "Capability hv-dns.test.query-retry-count is supposed to be Int and not String "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-retry-count":2.0)", "",
         "Capability hv-dns.test.query-retry-count is supposed to be Int and not Number "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-retry-count":"3")", R"("Tries":3)",
         "Capability hv-dns.test.query-retry-count is supposed to be Int and not String "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.enable-dnssec":null)", "",
         "Capability hv-dns.test.enable-dnssec is supposed to be Bool and not Null "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-retry-timeout":100)", "",
         "Retry timeout of 100 under the limit of 500 (hv-dns.results.error.out-of-bounds-argument)"},
        {R"("hv-dns.test.server":"ns.test:99999")", "",
         "Port 99999 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {R"("hv-dns.test.server":"ns.test:5x")", "",
         "Capability hv-dns.test.server is not a properly formatted url: Port is not totally integer "
         "(hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.subnet":"192.0.2.0/40")", "",
         "Invalid subnet: 192.0.2.0/40 (hv-dns.results.error.wrong-argument-value)"},
        {R"("hv-dns.test.query-type":"a;id")", "",
         "Invalid query type: a;id (hv-dns.results.error.wrong-argument-value)"},
        {R"("common.test.max-step-time":[])", "",
         "Capability common.test.max-step-time is supposed to be Int and not Array "
         "(hv-dns.results.error.wrong-argument-value)"},
        {"", R"("Timeout":400)", "Timeout of 400 over the limit of 300 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("Dnssec":"yes")",
         "Setting Dnssec is supposed to be Bool and not String (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("Server":"ns.test:x")",
         "Setting Server is not a properly formatted url: Port is not integer "
         "(hv-dns.results.error.wrong-argument-value)"},
        {"", R"("DnssecServerOverride":"ns.test:70000")",
         "DNSSEC Port 70000 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {"", R"("EdnsSubnet":"nope")", "Invalid subnet: nope (hv-dns.results.error.wrong-argument-value)"},
        {"", R"("Tries":{})", "Setting Tries is supposed to be Int and not Object (hv-dns.results.error.wrong-argument-value)"},
    };
    // Among the cases: duplicate URLs name the first by host and the second in full, a retry
    // timeout below 500 and a timeout above 300 are out of bounds, and ports above 65535 fail for
    // both the server and the DNSSEC override.
    for (const auto& c : cases) {
        EXPECT_EXIT(from_json(c.capabilities, c.settings), testing::ExitedWithCode(1),
                    dnstest::ends_with("Fatal error: " + c.message + "\n"))
            << c.capabilities << c.settings;
    }
}

}  // namespace

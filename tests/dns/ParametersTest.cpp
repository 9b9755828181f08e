/*
 * These tests check the Dig and Delv parameter objects: their defaults, the range checks in their
 * setters, how each field becomes an option on the shell command line, the Dig-to-Delv conversion,
 * and what argv the tools actually receive once a shell parses those lines. The dig_cases table is
 * shared by the string comparisons and the sandbox run, so both follow one list in one order. Each
 * case starts from fresh Parameters, sets name and query type, applies its change, and then reads
 * get_cmd_line.
 */
#include "blackbox/Require.hpp"
#include "dns/Dig/Parameters.hpp"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Network_tools::protocol_t;
using Network_tools::Dig::query_kind_t;
namespace Dig = Network_tools::Dig;
namespace Delv = Network_tools::Delv;

// Default executable of Dig::Parameters; every expected dig command line starts with it, and the
// sandbox places a fake tool at this path.
const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
// Default Delv executable; to_delv and the sandbox test depend on it in the same way.
const std::string delv_tool = "/opt/Halvorn/Tools/bind/HV_delv";

TEST(DigParameters, Defaults) {
    Dig::Parameters p;
    EXPECT_EQ(p.tool_path, dig_tool);
    EXPECT_EQ(p.tool_dir, "");
    EXPECT_EQ(p.timeout, 10);
    EXPECT_FALSE(p.JSON_output);
    EXPECT_EQ(p.run_mode, 1);
    EXPECT_EQ(p.query_kind, query_kind_t::normal);
    EXPECT_EQ(p.query_type, "");
    EXPECT_EQ(p.protocol, protocol_t::unset);
    EXPECT_EQ(p.tries, 3);
    EXPECT_EQ(p.retry_timeout, 1500);
    EXPECT_TRUE(p.use_recursion);
    EXPECT_TRUE(p.use_EDNS);
    // All three flags default to false, so a single check covers them.
    EXPECT_FALSE(p.use_DNSSEC || p.use_IPv6 || p.force_OS_behavior);
    // A family of 0 means no client subnet is set; with no subnet, no +subnet option is emitted.
    EXPECT_EQ(p.EDNS_client_subnet.family, 0);

    // The directory argument is joined directly with the tool name, so "/tools/" gives
    // "/tools/HV_delv". Delv also defaults query_type to "a", while Dig leaves it empty.
    Delv::Parameters d("/tools/");
    EXPECT_EQ(d.get_native_tool_executable(), "/tools/HV_delv");
    EXPECT_EQ(d.timeout, 10);
    EXPECT_EQ(d.query_type, "a");
}

// Each refused value leaves the field as it was.
TEST(DigParameters, SetterLimits) {
    using setter = std::function<void(Dig::Parameters&, int)>;
    using getter = std::function<int(const Dig::Parameters&)>;
    // One setter probe: a null error means the value must be stored; otherwise the exact exception
    // text must match and the field must keep its earlier value.
    struct Case {
        const char* what;
        setter set;
        getter get;
        int value;
        const char* error;  // null: accepted
    };
    const setter port = [](Dig::Parameters& p, int v) { p.set_server_port(v); };
    // Each getter widens its field to int, so one Case type can serve all four fields.
    const getter port_of = [](const Dig::Parameters& p) { return int{p.server_port}; };
    const setter dnssec_port = [](Dig::Parameters& p, int v) { p.set_DNSSEC_server_port(v); };
    const getter dnssec_port_of = [](const Dig::Parameters& p) { return int{p.DNSSEC_server_port}; };
    const setter tries = [](Dig::Parameters& p, int v) { p.set_tries(v); };
    const getter tries_of = [](const Dig::Parameters& p) { return int{p.tries}; };
    const setter retry = [](Dig::Parameters& p, int v) { p.set_retry_timeout(v); };
    const getter retry_of = [](const Dig::Parameters& p) { return int{p.retry_timeout}; };
    // Each range is probed at both ends and one step past each end: ports 0 to 65535, tries 1 to
    // 5, retry timeout 500 to 5000.
    const Case cases[] = {
        {"port", port, port_of, 0, nullptr},
        {"port", port, port_of, 65535, nullptr},
        {"port", port, port_of, 65536, "Port 65536 over the limit of 65535"},
        {"port", port, port_of, -1, "Port -1 under the limit of 0"},
        {"dnssec port", dnssec_port, dnssec_port_of, 53, nullptr},
        {"dnssec port", dnssec_port, dnssec_port_of, 70000, "DNSSEC Port 70000 over the limit of 65535"},
        {"dnssec port", dnssec_port, dnssec_port_of, -7, "DNSSEC Port -7 under the limit of 0"},
        {"tries", tries, tries_of, 1, nullptr},
        {"tries", tries, tries_of, 5, nullptr},
        {"tries", tries, tries_of, 0, "Tries of 0 under the limit of 1"},
        {"tries", tries, tries_of, 6, "Tries of 6 over the limit of 5"},
        {"retry", retry, retry_of, 500, nullptr},
        {"retry", retry, retry_of, 5000, nullptr},
        {"retry", retry, retry_of, 499, "Retry timeout of 499 under the limit of 500"},
        {"retry", retry, retry_of, 5001, "Retry timeout of 5001 over the limit of 5000"},
    };
    for (const auto& c : cases) {
        Dig::Parameters p;
        // The fields are preset to values that no probe uses, so the unchanged check below cannot
        // pass just because a refused value matched the old one.
        p.server_port = 7;
        p.DNSSEC_server_port = 7;
        p.tries = 2;
        p.retry_timeout = 777;
        const int before = c.get(p);
        if (c.error == nullptr) {
            c.set(p, c.value);
            EXPECT_EQ(c.get(p), c.value) << c.what << " " << c.value;
            continue;
        }
        try {
            c.set(p, c.value);
            // This line is reached only if the setter returned without throwing.
            ADD_FAILURE() << c.what << " " << c.value << " accepted";
        } catch (const Network_tools::Parameters::exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A refused value must leave the field at its preset, for example tries stays 2 after
        // set_tries(6).
        EXPECT_EQ(c.get(p), before) << c.what;
    }

    // The Delv port setter has the same upper limit of 65535.
    Delv::Parameters d;
    d.set_server_port(65535);
    EXPECT_EQ(d.server_port, 65535);
    EXPECT_THROW(d.set_server_port(65536), Network_tools::Parameters::exception);
}

TEST(DigParameters, ProtocolSubnetAndQueryType) {
    Dig::Parameters p;
    // The loop ends on udp, which is why the refused cases below expect udp to remain.
    for (auto accepted : {protocol_t::unset, protocol_t::tcp, protocol_t::udp}) {
        p.set_protocol(accepted);
        EXPECT_EQ(p.protocol, accepted);
    }
    for (int refused : {1, 4, 5}) {
        try {
            p.set_protocol(static_cast<protocol_t>(refused));
            ADD_FAILURE() << refused;
        } catch (const Network_tools::Parameters::exception& e) {
            EXPECT_EQ(e.what(), "Protocol type " + std::to_string(refused) + " is not supported in this wrapper");
        }
        EXPECT_EQ(p.protocol, protocol_t::udp);
    }

    p.set_EDNS_client_subnet("192.0.2.77/24");
    EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
    try {
        p.set_EDNS_client_subnet("192.0.2.0/33");
        ADD_FAILURE();
    } catch (const Network_tools::Parameters::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid subnet: 192.0.2.0/33");
    }
    // A refused prefix length leaves the earlier subnet in place.
    EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
    // An empty text clears the subnet and sets family back to 0.
    p.set_EDNS_client_subnet("");
    EXPECT_EQ(p.EDNS_client_subnet.family, 0);

    // Query types are stored in lower case, and the generic TYPEnnn form is accepted.
    p.set_query_type("AAAA");
    EXPECT_EQ(p.query_type, "aaaa");
    p.set_query_type("TYPE65534");
    EXPECT_EQ(p.query_type, "type65534");
    // The refused texts contain a separator, a space, command substitution, a leading dash and a
    // quote; each must leave the last accepted type in place.
    for (const char* refused : {"a;id", "a b", "$(id)", "-x", "a'"}) {
        try {
            p.set_query_type(refused);
            ADD_FAILURE() << refused;
        } catch (const Network_tools::Parameters::exception& e) {
            EXPECT_EQ(e.what(), std::string("Invalid query type: ") + refused);
        }
        EXPECT_EQ(p.query_type, "type65534");
    }
}

struct CmdCase {
    const char* what;
    std::function<void(Dig::Parameters&)> change;
    std::string options;  // between the executable and " 2>&1"
};

// Queries for name N of type "a" unless a case changes them.
const std::vector<CmdCase>& dig_cases() {
    // The static table is built once, so the sandbox test can index dig_cases()[i] alongside
    // expected_dig. The timeout is retry_timeout in seconds: 1500 gives 1.500, 500 gives 0.500 and
    // 2750 gives 2.750, while whole seconds drop the fraction, as in 1000 giving 1. +tries=1
    // appears whatever tries holds.
    static const std::vector<CmdCase> cases = {
        {"defaults", [](Dig::Parameters&) {}, " -u +comment +question -4 +cd +tries=1 +timeout=1.500 -t 'a' 'N'"},
        {"tcp", [](Dig::Parameters& p) { p.protocol = protocol_t::tcp; },
         " -u +comment +question +tcp -4 +cd +tries=1 +timeout=1.500 -t 'a' 'N'"},
        {"udp", [](Dig::Parameters& p) { p.protocol = protocol_t::udp; },
         " -u +comment +question +notcp +ignore -4 +cd +tries=1 +timeout=1.500 -t 'a' 'N'"},
        {"ipv6", [](Dig::Parameters& p) { p.use_IPv6 = true; },
         " -u +comment +question +cd +tries=1 +timeout=1.500 -t 'a' 'N'"},
        {"subnet", [](Dig::Parameters& p) { p.set_EDNS_client_subnet("2001:db8::1/48"); },
         " -u +comment +question -4 +subnet='2001:db8::/48' +cd +tries=1 +timeout=1.500 -t 'a' 'N'"},
        {"subnet without edns",
         [](Dig::Parameters& p) {
             // The subnet is set but EDNS is off, so +noedns is emitted and no +subnet appears.
             p.set_EDNS_client_subnet("192.0.2.0/24");
             p.use_EDNS = false;
         },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 +noedns -t 'a' 'N'"},
        {"dnssec", [](Dig::Parameters& p) { p.use_DNSSEC = true; },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 +dnssec -t 'a' 'N'"},
        {"no recursion", [](Dig::Parameters& p) { p.use_recursion = false; },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 +norecurse -t 'a' 'N'"},
        {"server and port",
         [](Dig::Parameters& p) {
             // The server is quoted after @, and the port follows as a separate -p option.
             p.server = "192.0.2.53";
             p.server_port = 5353;
         },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 @'192.0.2.53' -p 5353 -t 'a' 'N'"},
        {"nsid", [](Dig::Parameters& p) { p.query_kind = query_kind_t::nsid; },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 +nsid -t 'a' 'N'"},
        {"nsid without edns",
         [](Dig::Parameters& p) {
             // With EDNS off, +nsid is dropped and only +noedns remains.
             p.query_kind = query_kind_t::nsid;
             p.use_EDNS = false;
         },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 +noedns -t 'a' 'N'"},
        {"reverse",
         [](Dig::Parameters& p) {
             // A reverse query replaces "-t type name" with "-x address", so the ptr type does not
             // appear on the line.
             p.query_kind = query_kind_t::reverse;
             p.query_type = "ptr";
             p.name = "192.0.2.1";
         },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 -x '192.0.2.1'"},
        {"hostname.bind", [](Dig::Parameters& p) { p.query_kind = query_kind_t::hostname_bind; },
         " -u +comment +question -4 +cd +tries=1 +timeout=1.500 hostname.bind txt chaos"},
        {"half a second", [](Dig::Parameters& p) { p.set_retry_timeout(500); },
         " -u +comment +question -4 +cd +tries=1 +timeout=0.500 -t 'a' 'N'"},
        {"one second", [](Dig::Parameters& p) { p.set_retry_timeout(1000); },
         " -u +comment +question -4 +cd +tries=1 +timeout=1 -t 'a' 'N'"},
        {"odd milliseconds", [](Dig::Parameters& p) { p.set_retry_timeout(2750); },
         " -u +comment +question -4 +cd +tries=1 +timeout=2.750 -t 'a' 'N'"},
        {"five seconds", [](Dig::Parameters& p) { p.set_retry_timeout(5000); },
         " -u +comment +question -4 +cd +tries=1 +timeout=5 -t 'a' 'N'"},
        {"everything",
         [](Dig::Parameters& p) {
             // This case fixes the option order: protocol, subnet, +cd, tries, timeout, +dnssec,
             // +norecurse, server, port, then type and name. With use_IPv6 set, -4 is left out.
             p.protocol = protocol_t::tcp;
             p.use_IPv6 = true;
             p.set_EDNS_client_subnet("192.0.2.0/24");
             p.use_DNSSEC = true;
             p.use_recursion = false;
             p.server = "ns.example.test";
             p.server_port = 53;
         },
         " -u +comment +question +tcp +subnet='192.0.2.0/24' +cd +tries=1 +timeout=1.500 +dnssec +norecurse "
         "@'ns.example.test' -p 53 -t 'a' 'N'"},
    };
    return cases;
}

// A fresh Parameters for each case keeps one case's changes from leaking into the next.
TEST(DigParameters, CommandLines) {
    for (const auto& c : dig_cases()) {
        Dig::Parameters p;
        p.name = "N";
        p.query_type = "a";
        c.change(p);
        EXPECT_EQ(p.get_cmd_line(), dig_tool + c.options + " 2>&1") << c.what;
    }
    // A directory given to the constructor replaces the default location, and the tool name is
    // appended to it.
    Dig::Parameters moved("/usr/local/bin/");
    moved.query_type = "a";
    moved.name = "N";
    EXPECT_EQ(moved.get_cmd_line(),
              "/usr/local/bin/HV_dig -u +comment +question -4 +cd +tries=1 +timeout=1.500 -t 'a' 'N' 2>&1");
}

TEST(DelvParameters, CommandLines) {
    // The Delv line has no -u, tries or timeout options, and it puts +cd +mtrace +vtrace after the
    // name. An empty query type leaves -t followed only by a space, not an empty quoted argument.
    struct Case {
        std::function<void(Delv::Parameters&)> change;
        std::string options;
    } const cases[] = {
        {[](Delv::Parameters&) {}, " -4 -t 'a' 'N' +cd +mtrace +vtrace"},
        {[](Delv::Parameters& p) { p.protocol = protocol_t::tcp; }, " +tcp -4 -t 'a' 'N' +cd +mtrace +vtrace"},
        {[](Delv::Parameters& p) { p.protocol = protocol_t::udp; }, " +notcp -4 -t 'a' 'N' +cd +mtrace +vtrace"},
        {[](Delv::Parameters& p) { p.use_IPv6 = true; }, " -t 'a' 'N' +cd +mtrace +vtrace"},
        {[](Delv::Parameters& p) {
             // An IPv6 server address does not remove -4; only use_IPv6 controls that option.
             p.server = "2001:db8::53";
             p.server_port = 5353;
             p.query_type = "ds";
         },
         " -4 @'2001:db8::53' -p 5353 -t 'ds' 'N' +cd +mtrace +vtrace"},
        {[](Delv::Parameters& p) { p.query_type = ""; }, " -4 -t  'N' +cd +mtrace +vtrace"},
    };
    for (const auto& c : cases) {
        Delv::Parameters p;
        p.name = "N";
        c.change(p);
        EXPECT_EQ(p.get_cmd_line(), delv_tool + c.options + " 2>&1") << c.options;
    }
}

TEST(DigParameters, ToDelv) {
    Dig::Parameters p("/tools/");
    p.name = "WWW.Example.TEST";
    p.query_type = "AAAA";
    p.DNSSEC_server = "192.0.2.53";
    p.DNSSEC_server_port = 5300;
    p.server = "192.0.2.1";
    p.protocol = protocol_t::tcp;
    p.use_IPv6 = true;
    p.JSON_output = true;
    // timeout and run_mode are set away from their defaults to show that to_delv does not carry
    // them over.
    p.timeout = 100;
    p.run_mode = 2;
    p.use_DNSSEC = true;
    p.set_EDNS_client_subnet("192.0.2.0/24");
    const Delv::Parameters d = p.to_delv();
    EXPECT_EQ(d.get_native_tool_executable(), "/tools/HV_delv");
    EXPECT_EQ(d.name, "www.example.test");
    EXPECT_EQ(d.query_type, "aaaa");
    EXPECT_EQ(d.server, "192.0.2.53");
    EXPECT_EQ(d.server_port, 5300);
    EXPECT_EQ(d.protocol, protocol_t::tcp);
    EXPECT_TRUE(d.use_IPv6);
    EXPECT_TRUE(d.JSON_output);
    EXPECT_EQ(d.timeout, 10);
    EXPECT_EQ(d.run_mode, 1);
    EXPECT_EQ(d.get_cmd_line(),
              "/tools/HV_delv +tcp @'192.0.2.53' -p 5300 -t 'aaaa' 'www.example.test' +cd +mtrace +vtrace 2>&1");

    // An empty Dig query type stays empty rather than taking Delv's default of "a".
    Dig::Parameters untyped;
    untyped.name = "n";
    EXPECT_EQ(untyped.to_delv().query_type, "");

    // The conversion checks the protocol and throws with the same message as set_protocol.
    Dig::Parameters icmp;
    icmp.protocol = protocol_t::icmp;
    try {
        (void)icmp.to_delv();
        ADD_FAILURE();
    } catch (const Network_tools::Parameters::exception& e) {
        EXPECT_STREQ(e.what(), "Protocol type 1 is not supported in this wrapper");
    }
}

// The command lines go through the shell: what the tools receive is the argv the options
// name, and no text from input can add a command or an option.
TEST(DigParameters, ToolsReceiveTheirArgvThroughTheShell) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    // Each fake tool sits at a real tool path, and the returned id is later used to read back the
    // argv of every call it received.
    const int dig = box.add_fake_tool(dig_tool, {{"", 0}});
    const int delv = box.add_fake_tool(delv_tool, {{"", 0}});
    // This file can exist only if some hostile text got the shell to run touch.
    const std::string marker = box.dir() + "/injected";

    // All commands go into one script run by a single shell. Tool output is sent to /dev/null, so
    // stdout can only receive the INJECTED line.
    std::string script;
    std::vector<hvtest::Argv> expected_dig;
    for (const auto& c : dig_cases()) {
        Dig::Parameters p;
        p.name = "N";
        p.query_type = "a";
        c.change(p);
        script += p.get_cmd_line() + " >/dev/null;\n";
    }
    // These are the expected argv lists, in dig_cases order; the single quotes from the command
    // lines are gone after the shell parses them.
    expected_dig = {
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "-t", "a", "N"},
        {"-u", "+comment", "+question", "+tcp", "-4", "+cd", "+tries=1", "+timeout=1.500", "-t", "a", "N"},
        {"-u", "+comment", "+question", "+notcp", "+ignore", "-4", "+cd", "+tries=1", "+timeout=1.500", "-t", "a",
         "N"},
        {"-u", "+comment", "+question", "+cd", "+tries=1", "+timeout=1.500", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+subnet=2001:db8::/48", "+cd", "+tries=1", "+timeout=1.500", "-t",
         "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "+noedns", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "+dnssec", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "+norecurse", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "@192.0.2.53", "-p", "5353",
         "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "+nsid", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "+noedns", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "-x", "192.0.2.1"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "hostname.bind", "txt", "chaos"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=0.500", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=2.750", "-t", "a", "N"},
        {"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=5", "-t", "a", "N"},
        {"-u", "+comment", "+question", "+tcp", "+subnet=192.0.2.0/24", "+cd", "+tries=1", "+timeout=1.500",
         "+dnssec", "+norecurse", "@ns.example.test", "-p", "53", "-t", "a", "N"},
    };

    // Hostile texts in every field that comes from input or from the network.
    const std::string touch = "touch " + marker;
    // These texts try command separators, command substitution, backticks, breaking out of quotes,
    // word splitting, and values that look like an option or a server.
    const std::vector<std::string> hostile = {"x;" + touch, "$(" + touch + ")", "`" + touch + "`",
                                              "a'b;" + touch + ";'", "two words", "+short", "-f/etc/passwd",
                                              "@192.0.2.66"};
    for (const auto& text : hostile) {
        Dig::Parameters p;
        // The same text goes into every field, so it reaches Dig's server and, through to_delv,
        // Delv's server as well.
        p.name = text;
        p.query_type = text;
        p.server = text;
        p.DNSSEC_server = text;
        script += p.get_cmd_line() + " >/dev/null;\n";
        script += p.to_delv().get_cmd_line() + " >/dev/null;\n";
    }
    // The trailing true keeps the exit status at 0 when test -e fails, so status and stdout report
    // different things.
    script += "test -e " + marker + " && echo INJECTED; true";

    auto r = box.run({"/bin/sh", "-c", script});
    // A status of 0 shows the script ran to the end, and empty stdout shows the marker was never
    // created.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const auto dig_calls = box.calls(dig);
    const auto delv_calls = box.calls(delv);
    // Dig is called once per table case and once per hostile text; Delv is called only once per
    // hostile text.
    ASSERT_EQ(dig_calls.size(), expected_dig.size() + hostile.size());
    ASSERT_EQ(delv_calls.size(), hostile.size());
    for (std::size_t i = 0; i < expected_dig.size(); ++i) {
        EXPECT_EQ(dig_calls[i], expected_dig[i]) << dig_cases()[i].what;
    }
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const std::string& t = hostile[i];
        // A leading '+', '-' or '@' would turn the name into an option or a server.
        const std::string name = (t[0] == '+' || t[0] == '-' || t[0] == '@') ? "\\" + t : t;
        // Hostile calls follow the table calls. "@" + t must arrive as a single argument even when
        // t contains spaces or quotes.
        EXPECT_EQ(dig_calls[expected_dig.size() + i],
                  (hvtest::Argv{"-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500", "@" + t,
                                "-t", t, name}))
            << t;
        // The delv query asks for the name and type in lower case.
        std::string lower_t = t, lower_name = name;
        for (auto* s : {&lower_t, &lower_name}) {
            for (char& ch : *s) {
                // The cast to unsigned char keeps tolower defined for bytes above 127; here
                // "+short" becomes "\+short" as the name.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
        }
        // The Delv server comes from DNSSEC_server, so it carries the same hostile text as "@" +
        // t.
        EXPECT_EQ(delv_calls[i],
                  (hvtest::Argv{"-4", "@" + t, "-t", lower_t, lower_name, "+cd", "+mtrace", "+vtrace"}))
            << t;
    }
}

}  // namespace

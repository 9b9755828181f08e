/*
 * Tests of the dig wrapper's command-line constructor: parse turns words into argc/argv with
 * dnstest::Args and builds a Wrapper with a Logger, after which a case inspects parameters, logger
 * fields or the echoed request in test_result. Help is thrown as help_or_version with code 0,
 * while every command-line error ends the process with exit code 1 and a "Fatal error:" line,
 * which the death tests match. The cases together show that options are taken in order and that a
 * later option overrides an earlier one.
 */
#include "dns/Dig/Wrapper.hpp"
#include "dns/Support.hpp"
#include "wrapper/Program.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using dnstest::Args;
using Network_tools::Logger;
using Network_tools::protocol_t;
using Network_tools::Dig::query_kind_t;
using Network_tools::Dig::Wrapper;

// The logger is passed to the Wrapper constructor; holding both in one heap object keeps the
// logger at a fixed address for as long as the wrapper lives.
struct Parsed {
    Logger logger;
    std::unique_ptr<Wrapper> wrapper;
};

std::unique_ptr<Parsed> parse(std::vector<std::string> words) {
    auto parsed = std::make_unique<Parsed>();
    Args args(std::move(words));
    parsed->wrapper = std::make_unique<Wrapper>(args.argc(), args.argv(), parsed->logger, "");
    return parsed;
}

TEST(DigCommandLine, OptionsSetTheirFields) {
    using check_t = std::function<void(const Wrapper&, const Logger&)>;
    struct Case {
        std::vector<std::string> words;
        check_t check;
    } const cases[] = {
        {{"Example.COM/path"},
         [](const Wrapper& w, const Logger& l) {
             // The name is lowercased with its path removed, threshold is 5 without -d, and
             // query_type stays empty when -t is absent.
             EXPECT_EQ(w.parameters.name, "example.com");
             EXPECT_EQ(l.threshold, 5);
             EXPECT_EQ(w.parameters.query_type, "");
         }},
        {{"-t", "MX", "x"}, [](const Wrapper& w, const Logger&) { EXPECT_EQ(w.parameters.query_type, "mx"); }},
        {{"-t", "MX", "-x", "192.0.2.1"},
         [](const Wrapper& w, const Logger&) { EXPECT_EQ(w.parameters.query_type, "ptr"); }},
        {{"--reverse-lookup", "--query-type=aaaa"},
         [](const Wrapper& w, const Logger&) { EXPECT_EQ(w.parameters.query_type, "aaaa"); }},
        {{"-T", "-U"}, [](const Wrapper& w, const Logger&) { EXPECT_EQ(w.parameters.protocol, protocol_t::udp); }},
        {{"--udp", "--tcp"},
         [](const Wrapper& w, const Logger&) { EXPECT_EQ(w.parameters.protocol, protocol_t::tcp); }},
        // Letters in a group, non-options among the options, abbreviated long names.
        {{"-6DHjNoRSd", "host", "--serv=192.0.2.53", "--dnssec-s", "ns.test", "--po", "5300"},
         [](const Wrapper& w, const Logger& l) {
             const auto& p = w.parameters;
             // The grouped letters set these flags together; the debug letter gives threshold 1,
             // as --debug does below.
             EXPECT_TRUE(p.use_IPv6 && p.use_DNSSEC && w.hostname_bind_mode && p.JSON_output && !p.use_EDNS &&
                         p.force_OS_behavior && !p.use_recursion);
             EXPECT_EQ(p.query_kind, query_kind_t::nsid);
             EXPECT_EQ(l.threshold, 1);
             EXPECT_EQ(p.name, "host");
             // Abbreviated long names are accepted: --serv, --dnssec-s and --po.
             EXPECT_EQ(p.server, "192.0.2.53");
             EXPECT_EQ(p.DNSSEC_server, "ns.test");
             EXPECT_EQ(p.server_port, 5300);
         }},
        {{"-p", "65535", "-P", "0", "-Q", "300", "-r", "5", "-w", "500", "-s", "192.0.2.9/24", "-X", "id-7"},
         [](const Wrapper& w, const Logger& l) {
             const auto& p = w.parameters;
             // Each value sits at a bound that the death test shows is inclusive: port 65535,
             // DNSSEC port 0, timeout above the minimum of 5, tries at the maximum of 5, and retry
             // timeout at the minimum of 500.
             EXPECT_EQ(p.server_port, 65535);
             EXPECT_EQ(p.DNSSEC_server_port, 0);
             EXPECT_EQ(p.timeout, 300);
             EXPECT_EQ(p.tries, 5);
             EXPECT_EQ(p.retry_timeout, 500);
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
             EXPECT_EQ(l.test_id, "id-7");
             // Without a host word, name stays empty and construction does not fail.
             EXPECT_EQ(p.name, "");
         }},
        {{"--timeout", "5", "--tries=1", "--retry-timeout", "5000", "--subnet=2001:db8::/32", "--test-id=t",
          "--dnssec-port", "853", "--nsid", "--6", "--debug"},
         [](const Wrapper& w, const Logger& l) {
             const auto& p = w.parameters;
             EXPECT_EQ(p.timeout, 5);
             EXPECT_EQ(p.tries, 1);
             EXPECT_EQ(p.retry_timeout, 5000);
             EXPECT_EQ(p.EDNS_client_subnet.to_string(), "2001:db8::/32");
             EXPECT_EQ(l.test_id, "t");
             EXPECT_EQ(p.DNSSEC_server_port, 853);
             // --nsid sets query_kind to nsid, and --6 works like -6.
             EXPECT_EQ(p.query_kind, query_kind_t::nsid);
             EXPECT_TRUE(p.use_IPv6);
             EXPECT_EQ(l.threshold, 1);
         }},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.words);
        c.check(*parsed->wrapper, parsed->logger);
    }
}

TEST(DigCommandLine, RequestIsEchoed) {
    auto parsed = parse({"-n", "192.0.2.53", "-t", "aaaa", "-T", "www.example.test"});
    // The constructor already echoes the request: the server address fills both name and address,
    // the port defaults to 53, -T gives "TCP", the class is IN, the type is uppercased, and
    // Metrics stays empty because nothing has run.
    EXPECT_EQ(parsed->wrapper->test_result.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
              R"("hv-dns.results.server.name":"192.0.2.53","hv-dns.results.server.address":"192.0.2.53",)"
              R"("hv-dns.results.server.port":53,"hv-dns.results.protocol":"TCP",)"
              R"("hv-dns.results.question.class":"IN","hv-dns.results.question.type":"AAAA",)"
              R"("hv-dns.results.question.name":"www.example.test"},"PageResults":{}}],)"
              R"("OtherData":{"hv-dns.results.url":"www.example.test"}}],"OtherData":{}})");
}

TEST(DigCommandLine, HelpTravelsAsHelpText) {
    // Sets the program name that starts the usage line checked below.
    Network_tools::program() = {"Dig", "1.16.7.1"};
    // In the second word list, help is acted on before the unknown -l is reached, so help wins.
    for (const auto& words : std::vector<std::vector<std::string>>{{"-h"}, {"-j", "--help", "-l"}}) {
        try {
            parse(words);
            ADD_FAILURE() << "no help";
        } catch (const Network_tools::help_or_version& e) {
            EXPECT_EQ(e.error_code(), 0);
            EXPECT_EQ(std::string(e.what()).substr(0, 11), "Usage:\nDig ");
        }
    }
}

// The threadsafe style re-runs the test binary for each death check, instead of forking the
// current process.
TEST(DigCommandLineDeathTest, ErrorsAreFatalWithTheirKeys) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } const cases[] = {
        {{"-l"}, "Unrecognized option -l (hv-dns.results.error.unrecognized-argument)"},
        {{"--bogus=1"}, "Unrecognized option --bogus (hv-dns.results.error.unrecognized-argument)"},
        {{"--json=yes"}, "Unrecognized option --json (hv-dns.results.error.unrecognized-argument)"},
        {{"-6z"}, "Unrecognized option -6z (hv-dns.results.error.unrecognized-argument)"},
        {{"-z6"}, "Unrecognized option -z6 (hv-dns.results.error.unrecognized-argument)"},
        {{"-Xz", "-zq"}, "Unrecognized option -zq (hv-dns.results.error.unrecognized-argument)"},
        {{"host", "-6", "-lq"}, "Unrecognized option -lq (hv-dns.results.error.unrecognized-argument)"},
        {{"--t", "x"}, "Unrecognized option --t (hv-dns.results.error.unrecognized-argument)"},
        {{"-p"}, "Option -p requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-6p"}, "Option -6p requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"--port"}, "Option --port requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-n", "-t"}, "Option -n requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-s", "", "x"}, "Option -s requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-p", "-x"}, "Option -p requires an argument (hv-dns.results.error.missing-argument-value)"},
        {{"-p", "-3"}, "Port -3 under the limit of 0 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"--port=abc"}, "Option --port value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"--po=abc"}, "Option --port value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"-p", "12x"}, "Option -p value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"-s", "192.0.2.0/33"}, "Option -s value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"--subnet", "bogus"}, "Option --subnet value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"-t", "a;id", "x"}, "Option -t value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"--query-type=$(id)", "x"},
         "Option --query-type value is invalid (hv-dns.results.error.wrong-argument-value)"},
        {{"-Q", "4"}, "Timeout of 4 under the limit of 5 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-p", "65536"}, "Port 65536 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-P", "-1"}, "DNSSEC Port -1 under the limit of 0 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-P", "70000"},
         "DNSSEC Port 70000 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-r", "6"}, "Tries of 6 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-w", "499"}, "Retry timeout of 499 under the limit of 500 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"-p", "70000", "-h"}, "Port 70000 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)"},
        {{"a", "b"}, "Duplicate host (hv-dns.results.error.duplicate-host)"},
        {{"a", "--", "-b"}, "Duplicate host (hv-dns.results.error.duplicate-host)"},
    };
    for (const auto& c : cases) {
        // ends_with allows other stderr output before the fatal line. Notable cases: an unknown
        // letter anywhere in a group rejects the whole word; -X takes "z" as its value, so -zq is
        // the next word to fail; an empty value or one like "-x" counts as missing, but "-3" is
        // taken as a value and range-checked; --po=abc is reported under the full name --port;
        // words after "--" are hosts; and "-p 70000 -h" fails before help is reached.
        EXPECT_EXIT(parse(c.words), testing::ExitedWithCode(1), dnstest::ends_with("Fatal error: " + c.message + "\n"))
            << c.words[0];
    }
    Logger logger;
    // Even with no arguments at all, construction is fatal and reports the missing query type.
    EXPECT_EXIT(Wrapper(0, nullptr, logger, ""), testing::ExitedWithCode(1),
                dnstest::ends_with("Fatal error: Missing query type (hv-dns.results.error.missing-query-type)\n"));
}

}  // namespace

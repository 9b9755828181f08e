// The dig program end to end: the real dig and delv behind the adapters, against the DNS lab,
// inside the lab's namespace.

#include "dns/CannedTools.hpp"
#include "lab/dns/LabTest.hpp"

#include <functional>
#include <optional>

namespace {

using dnstest::Document;
using std::chrono::milliseconds;

// Path of the dig program under test, built from HV_BIN_DIR; every run puts it first in argv.
const std::string dig = std::string(HV_BIN_DIR) + "/dig";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// One run of dig. The arguments follow the program path, status is the expected exit status, and
// check inspects the output document.
struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::optional<std::string> input;  // standard input: the program runs without arguments
    int status;
    std::function<void(const Document&)> check;
};

// The last metric: the DNSSEC trace follows the records.
std::string trace_key(const Document& d, const std::string& key) { return d.metric(d.metrics() - 1, key); }

// Each case gets a fresh sandbox attached to the shared lab, so one case's setup cannot reach the
// next. The output must not be empty, since even failing runs are expected to print a document.
void run_cases(const hvtest::DnsLab& lab, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The scenario text labels any failure, so a report shows which case broke.
        SCOPED_TRACE(c.what);
        hvtest::Sandbox box;
        lab.attach(box);
        std::vector<std::string> argv = {dig};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto r = box.run(lab.inside(argv), c.input);
        // Output and errors go into the failure message, so a wrong status shows what dig printed.
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A fatal failure here returns from run_cases, so the remaining cases of that call are not
        // run.
        ASSERT_FALSE(r.out.empty()) << r.err;
        c.check(Document(r.out));
    }
}

// Covers the default resolver, an explicit server with its ID, JSON on standard input in place of
// arguments, and a reverse lookup. Also covers the error codes for a missing name, an empty reply,
// a refused port and the DNSSEC outcomes.
TEST(DigInLab, AnswersAndErrors) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    run_cases(lab, {
        {"through the machine's name server", {"-j", "-t", "a", "www.example.test"}, std::nullopt, 0,
         [](const Document& d) {
             // Without -n, the machine's name server from resolv.conf answers, and its address is
             // reported as the server name.
             EXPECT_EQ(d.step("hv-dns.results.server.name"), quoted("127.0.0.53"));
             EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.none"));
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("127.0.3.10"));
             // A successful lookup leaves no error code in the result section at all.
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
         }},
        {"a server by name, with its ID", {"-j", "-S", "-n", "ns1.example.test", "-t", "a", "www.example.test"}, std::nullopt,
         0,
         [](const Document& d) {
             EXPECT_EQ(d.step("hv-dns.results.server.address"), quoted("127.0.3.1"));
             EXPECT_NE(d.step("hv-dns.results.server.duration.ms"), "<absent>");
             EXPECT_EQ(d.step("hv-dns.results.nsid"), quoted("auth-nsid"));
             // The aa flag shows the answer came straight from the authoritative server named with
             // -n.
             EXPECT_EQ(d.step("hv-dns.results.flags"), quoted("qr aa rd cd"));
         }},
        {"standard input", {},
         R"({"Capabilities":{"test.common.url":"hv-dns-direct://www.example.test","hv-dns.test.query-type":"AAAA",)"
         R"("hv-dns.test.server":"127.0.0.53"},"Settings":{}})",
         0,
         [](const Document& d) {
             // The input carries the URL, the query type and the server, while the empty Settings
             // object leaves defaults. The AAAA answer proves the query type was taken from the
             // input.
             EXPECT_EQ(d.result("hv-dns.results.url"), quoted("hv-dns-direct://www.example.test"));
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("2001:db8::10"));
         }},
        {"reverse lookup", {"-j", "-t", "ptr", "127.0.3.10"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.step("hv-dns.results.question.name"), quoted("10.3.0.127.in-addr.arpa."));
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("www.example.test."));
         }},
        {"no such name", {"-j", "-t", "a", "nx.example.test"}, std::nullopt, 0,
         [](const Document& d) { EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nx-domain")); }},
        {"a server that answers nothing", {"-j", "-n", "127.0.9.11", "-t", "a", "www.example.test"}, std::nullopt, 0,
         [](const Document& d) {
             // Unlike the refused port below, a reply with nothing in it still exits with status
             // 0.
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.no-answers-or-authorities"));
         }},
        {"a port that refuses", {"-j", "-n", "127.0.9.10", "-t", "a", "www.example.test"}, std::nullopt, 1,
         [](const Document& d) {
             // A refused connection gives exit status 1, with the system's error text as the
             // details.
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
             EXPECT_EQ(d.result("common.results.error-details"), quoted("Connection refused"));
         }},
        {"signed and validated", {"-j", "-D", "-t", "a", "www.secure.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
             EXPECT_NE(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
             // rfind with position 0 returns 0 only when the trust chain starts with that prefix.
             // The escaped \n inside shows the value is JSON-encoded text.
             EXPECT_EQ(trace_key(d, "hv-dns.results.dnssec-trust-chain")
                           .rfind("\"www.secure.test\\n    RRSIG on www.secure.test. (A) signed by secure.test.", 0),
                       0u);
         }},
        {"broken chain", {"-j", "-D", "-t", "a", "www.broken.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.dnssec-resolution-failure"));
             // The details are read from the step, while the code is read from the result.
             EXPECT_EQ(d.step("common.results.error-details"), quoted("broken trust chain"));
         }},
        {"unsigned, with the server's name", {"-j", "-D", "-H", "-t", "a", "www.example.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.dnssec-answer-unsigned"));
             // -H adds the server's hostname.bind answer, a quoted TXT string, hence the escaped
             // quotes inside the JSON string.
             EXPECT_EQ(d.step("hv-dns.results.hostname-bind"), quoted("\\\"resolver.lab\\\""));
         }},
    });
}

// Records that quote the tools' own phrases are answers like any other.
TEST(DigInLab, ZoneDataDecidesNothing) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // The outcome every case here must have, whatever the record text says: no error code and a
    // clean status.
    const auto answered = [](const Document& d) {
        EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
        EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.none"));
    };
    run_cases(lab, {
        {"a TXT saying the connection timed out", {"-j", "-t", "txt", "ct.example.test"}, std::nullopt, 0,
         [&](const Document& d) {
             answered(d);
             // The TXT reads like a tool's error message, but it must come through as plain answer
             // data.
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("\\\"connection timed out\\\""));
         }},
        {"a HINFO saying a try failed", {"-j", "-t", "hinfo", "ct.example.test"}, std::nullopt, 0, answered},
        {"validated TXTs quoting delv", {"-j", "-D", "-t", "txt", "evil.secure.test"}, std::nullopt, 0,
         [&](const Document& d) {
             answered(d);
             EXPECT_EQ(d.step("common.results.error-code"), "<absent>");
             EXPECT_NE(d.step("hv-dns.results.dnssec-duration.ms"), "123456");
             // The trace must still report full validation even though the records quote delv.
             EXPECT_NE(trace_key(d, "hv-dns.results.dnssec-trace").find("; fully validated"), std::string::npos);
         }},
    });
}

// The trust chain traced is that of the question dig asked; an extra that fails keeps the
// answer.
TEST(DigInLab, TheTrustChainOfTheQuestion) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    run_cases(lab, {
        {"reverse lookup", {"-j", "-x", "-D", "127.0.3.10"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("www.example.test."));
             // With -x, dig asks for the PTR of the reversed name. The trace must fetch that name,
             // and no lookup of the raw address may appear.
             const std::string trace = trace_key(d, "hv-dns.results.dnssec-trace");
             EXPECT_NE(trace.find("fetch: 10.3.0.127.in-addr.arpa/PTR"), std::string::npos) << trace;
             EXPECT_EQ(trace.find("127.0.3.10/"), std::string::npos) << trace;
         }},
        {"the server's name only", {"-j", "-D", "-H"}, std::nullopt, 0,
         [](const Document& d) {
             // -H alone asks no question, so the only answer is the server's name. No chain is
             // traced, so there is no DNSSEC duration and no error.
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("\\\"resolver.lab\\\""));
             EXPECT_EQ(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
         }},
        {"a transfer, which delv cannot trace", {"-j", "-D", "-n", "127.0.3.1", "-t", "axfr", "secure.test"}, std::nullopt, 0,
         [](const Document& d) {
             // The transfer's records are kept (the first is the SOA), while the DNSSEC part
             // reports dnssec-unknown with delv's own error code in the details.
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.type"), quoted("SOA"));
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.dnssec-unknown"));
             EXPECT_EQ(d.result("common.results.error-details"),
                       quoted("Transfer not supported (hv-delv.results.error.transfer-not-supported)"));
         }},
    });
}

// A server that cannot be reached, however that shows, is a measurement with its document.
TEST(DigInLab, UnreachableServersAreMeasurements) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    run_cases(lab, {
        {"truncated, then TCP closed", {"-j", "-H", "-n", lab.hostile()}, std::nullopt, 1,
         [](const Document& d) {
             // Per the case name, lab.hostile() truncates the reply and then closes the TCP
             // connection. Both the code and the details must name the closed connection, with
             // status 1.
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
             EXPECT_EQ(d.result("common.results.error-details"), quoted("Connection closed"));
         }},
        {"the answer stands when only its server's name fails", {"-j", "-H", "-n", lab.hostile(), "-t", "a", "www.example.test"},
         std::nullopt, 0,
         [](const Document& d) {
             // The A lookup itself succeeded and only the hostname.bind query failed. So the step
             // status stays none and the exit status is 0, while the result carries the error.
             EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.none"));
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
             EXPECT_EQ(d.result("common.results.error-details"), quoted("Error triggered while querying hostname BIND"));
         }},
    });

    // No route to the server's host: the route goes into this test's own lab, where nothing
    // else uses 198.51.100.0/24.
    hvtest::Sandbox box;
    lab.attach(box);
    // The shell installs the route and then execs dig in the same namespace: $0 becomes dig and $@
    // its options, so the route holds only for this run.
    auto r = box.run(lab.inside({"/bin/sh", "-c", "ip route replace unreachable 198.51.100.0/24 && exec \"$0\" \"$@\"", dig,
                                 "-j", "-n", "198.51.100.1", "-t", "a", "www.example.test"}));
    // An unreachable host still exits with status 1 and prints a document.
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_FALSE(r.out.empty()) << r.err;
    const Document d(r.out);
    EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
    EXPECT_EQ(d.result("common.results.error-details"), quoted("Host unreachable"));
}

// The time-out ends the run whatever it is doing: here, a zone transfer that never ends.
TEST(DigInLab, TheTimeOutEndsAnEndlessTransfer) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    hvtest::Sandbox box;
    lab.attach(box);
    hvtest::RunOptions options;
    // -Q 5 gives dig a five-second run time-out. The sandbox's own limit is set far above it.
    options.argv = lab.inside({dig, "-j", "-Q", "5", "-n", lab.hostile(), "-t", "axfr", "x.test"});
    options.timeout = std::chrono::seconds(120);  // the transfer itself would never end
    auto r = box.run(options);
    EXPECT_EQ(r.status, 1) << r.err;
    // The run must last the whole five seconds but end within the bound hvtest::hang_limit gives
    // for them, so dig's time-out, not the sandbox, ended it.
    EXPECT_GE(r.elapsed, milliseconds(5000));
    EXPECT_LT(r.elapsed, hvtest::hang_limit(milliseconds(5000)));
    ASSERT_FALSE(r.out.empty()) << r.err;
    const Document d(r.out);
    EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.timeout"));
}

// delv asks the machine's resolver wherever dig does, however resolv.conf spells it.
TEST(DigInLab, TheMachinesResolverServesTheTrustChain) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // A tab after the keyword, a comment after the address: both tools and the C library take it.
    for (const std::string& conf : {"nameserver\t" + lab.resolver() + "\n", "nameserver\t" + lab.resolver() + "\t# lab\n"}) {
        SCOPED_TRACE(conf);
        hvtest::Sandbox box;
        lab.attach(box);
        box.set_resolv_conf(conf);
        auto r = box.run(lab.inside({dig, "-j", "-D", "-n", lab.resolver(), "-t", "a", "www.secure.test"}));
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.out.empty()) << r.err;
        const Document d(r.out);
        EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
        EXPECT_NE(trace_key(d, "hv-dns.results.dnssec-trace").find("received packet from 127.0.0.53#53"),
                  std::string::npos);
    }
}

// Server names, with the machine's resolver silent (it never answers) or answering. The name
// of the trust chain's server costs nothing unless the chain is traced, and then no more than
// the run has left; a lookup that the run's time-out cuts short is a time-out.
TEST(DigInLab, ServerNamesAndASilentResolver) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // The C library waits for it far longer than any run here may last.
    const std::string silent = "nameserver " + lab.blackhole() + "\noptions timeout:30 attempts:5\n";
    const auto stdin_query = [&](const std::string& name, int seconds, const std::string& settings) {
        return R"({"Capabilities":{"test.common.url":"hv-dns-direct://)" + name +
               R"(","hv-dns.test.query-type":"A","hv-dns.test.server":")" + lab.resolver() + R"("},"Settings":{"Timeout":)" +
               std::to_string(seconds) + "," + settings + "}}";
    };
    const auto answered = [](const Document& d, const std::string& address) {
        EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.none"));
        EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted(address));
    };
    // The chain could not be traced: its error at both levels, the answer kept.
    const auto chain_failed = [&](const Document& d, const std::string& name) {
        answered(d, "127.0.3.20");
        for (const auto& level : {d.result("common.results.error-code"), d.step("common.results.error-code")}) {
            EXPECT_EQ(level, quoted("hv-dns.results.error.dnssec-unknown"));
        }
        EXPECT_EQ(d.result("common.results.error-details"), quoted("Cannot resolve DNSSEC Server: " + name));
        EXPECT_EQ(d.step("common.results.error-details"), quoted("Cannot resolve DNSSEC Server: " + name));
        // There is no trace, yet a DNSSEC duration is still reported for the attempt.
        EXPECT_EQ(d.step("hv-dns.results.dnssec-trace"), "<absent>");
        EXPECT_NE(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
    };
    struct Case {
        std::string what;
        std::string resolv_conf;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        int seconds;  // the run's time-out, as the arguments or the input give it
        int status;
        bool runs_out_of_time;  // true: the run lasts its whole time-out; false: far less
        std::function<void(const Document&)> check;
    };
    // Without DNSSEC (no -D, or no Dnssec in the input), the -E or override name must not be
    // looked up, so the silent resolver costs nothing. With DNSSEC, the name's lookup meets the
    // silent resolver and is cut at the run's time-out.
    const std::vector<Case> cases = {
        {"a DNSSEC server by name, DNSSEC not asked", silent,
         {"-j", "-E", "ns1.example.test", "-n", lab.resolver(), "-Q", "30", "-t", "a", "www.example.test"}, std::nullopt, 30,
         0, false,
         [&](const Document& d) {
             answered(d, "127.0.3.10");
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
         }},
        {"standard input, DNSSEC not asked", silent, {},
         stdin_query("www.example.test", 30, R"("DnssecServerOverride":"ns1.example.test")"), 30, 0, false,
         [&](const Document& d) {
             answered(d, "127.0.3.10");
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
         }},
        {"a DNSSEC server by name, its lookup cut by the time-out", silent,
         {"-j", "-D", "-E", "ns1.example.test", "-n", lab.resolver(), "-Q", "5", "-t", "a", "www.secure.test"}, std::nullopt,
         5, 0, true, [&](const Document& d) { chain_failed(d, "ns1.example.test"); }},
        {"standard input, the lookup cut by the time-out", silent, {},
         stdin_query("www.secure.test", 5, R"("Dnssec":true,"DnssecServerOverride":"ns1.example.test")"), 5, 0, true,
         [&](const Document& d) { chain_failed(d, "ns1.example.test"); }},
        {"a DNSSEC server name that does not exist", lab.resolv_conf(),
         {"-j", "-D", "-E", "nowhere.example.test", "-n", lab.resolver(), "-t", "a", "www.secure.test"}, std::nullopt, 10, 0,
         false, [&](const Document& d) { chain_failed(d, "nowhere.example.test"); }},
        // dig asks the zone's own server; delv the resolver, named by its name.
        {"a DNSSEC server name, resolved when the chain is traced", lab.resolv_conf(),
         {"-j", "-D", "-E", "resolver.nic.test", "-n", lab.auth_servers()[0], "-t", "a", "www.secure.test"}, std::nullopt, 10,
         0, false,
         [&](const Document& d) {
             answered(d, "127.0.3.20");
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
             EXPECT_NE(trace_key(d, "hv-dns.results.dnssec-trace").find("received packet from 127.0.0.53#53"),
                       std::string::npos);
         }},
        {"a server by name, its lookup cut by the time-out", silent,
         {"-j", "-n", "ns1.example.test", "-Q", "5", "-t", "a", "www.example.test"}, std::nullopt, 5, 1, true,
         [](const Document& d) {
             // Without DNSSEC, a server named with -n that cannot be resolved in time is a plain
             // time-out. It exits with status 1, the code on both levels and no details.
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.timeout"));
             EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.timeout"));
             EXPECT_EQ(d.result("common.results.error-details"), "<absent>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::Sandbox box;
        lab.attach(box);
        // Each case sets its own resolv.conf: the silent one or the lab's, as the case needs.
        box.set_resolv_conf(c.resolv_conf);
        std::vector<std::string> argv = {dig};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto r = box.run(lab.inside(argv), c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Seconds become milliseconds for the comparison with elapsed, e.g. 5 becomes 5000 ms.
        const milliseconds time_out = std::chrono::seconds(c.seconds);
        if (c.runs_out_of_time) {
            // A cut-short run must last at least its whole time-out and end within hang_limit's
            // bound over it.
            EXPECT_GE(r.elapsed, time_out);
            EXPECT_LT(r.elapsed, hvtest::hang_limit(time_out));
        } else {
            // Nothing waits for a silent resolver: the run ends well within its time-out.
            EXPECT_LT(r.elapsed, time_out);
        }
        ASSERT_FALSE(r.out.empty()) << r.err;
        c.check(Document(r.out));
    }
}

TEST(DigInLab, TimeOutsAndTheNextServer) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // Two tries of half a second each (the adapter waits a whole second for each).
    hvtest::Sandbox box;
    lab.attach(box);
    // -w 500 sets each try to half a second and -r 2 asks for two tries. The reported duration
    // checked below is 1000.
    auto r = box.run(lab.inside({dig, "-j", "-n", lab.blackhole(), "-w", "500", "-r", "2", "-t", "a", "www.example.test"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.elapsed, hvtest::hang_limit(milliseconds(2000)));
    Document timed_out(r.out);
    EXPECT_EQ(timed_out.result("common.results.error-code"), quoted("hv-dns.results.error.timeout"));
    EXPECT_EQ(timed_out.step("hv-dns.results.status"), quoted("hv-dns.results.error.timeout"));
    // The duration is a bare number in the document, not a quoted string.
    EXPECT_EQ(timed_out.result("hv-dns.results.duration.ms"), "1000");

    // The machine's first name server never answers: the second one does, and the DNSSEC trace
    // asks that one.
    box.set_resolv_conf("nameserver " + lab.blackhole() + "\nnameserver " + lab.resolver() + "\n");
    // The same sandbox is reused, so this resolv.conf also holds for the plain-text run below.
    // Without -n, dig goes through the list: the blackhole times out, then the lab resolver
    // answers and must be reported as the server.
    r = box.run(lab.inside({dig, "-j", "-D", "-w", "500", "-t", "a", "www.secure.test"}));
    EXPECT_EQ(r.status, 0) << r.err;
    Document answered(r.out);
    EXPECT_EQ(answered.step("hv-dns.results.server.name"), quoted(lab.resolver()));
    EXPECT_EQ(answered.result("common.results.error-code"), "<absent>");
    EXPECT_NE(trace_key(answered, "hv-dns.results.dnssec-trace").find("received packet from 127.0.0.53#53"),
              std::string::npos);

    // Plain text: the tool's answer, then the server's name.
    r = box.run(lab.inside({dig, "-H", "-n", lab.resolver(), "-t", "a", "www.example.test"}));
    EXPECT_EQ(r.status, 0);
    // The pattern requires dig's own banner for the A query first. After it come the
    // "Hostname.bind results:" heading and a second banner for the hostname.bind TXT CHAOS query,
    // ending in the resolver.lab record.
    EXPECT_TRUE(labtest::contains(r.out, R"(^\n; <<>> DiG .* -t a www\.example\.test\n(.*\n)*Hostname\.bind results:\n\n; <<>> DiG .* hostname\.bind txt chaos\n(.*\n)*hostname\.bind\.\s+0\s+CH\s+TXT\s+"resolver\.lab"\n)"))
        << r.out;
}

}  // namespace

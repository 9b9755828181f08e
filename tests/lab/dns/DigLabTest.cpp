// The dig program end to end: the real dig and delv behind the adapters, against the DNS lab,
// inside the lab's namespace.

#include "dns/CannedTools.hpp"
#include "lab/dns/LabTest.hpp"

#include <functional>
#include <optional>

namespace {

using dnstest::Document;
using std::chrono::milliseconds;

const std::string dig = std::string(HV_BIN_DIR) + "/dig";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct Case {
    std::string what;
    std::vector<std::string> arguments;
    std::optional<std::string> input;  // standard input: the program runs without arguments
    int status;
    std::function<void(const Document&)> check;
};

// The last metric: the DNSSEC trace follows the records.
std::string trace_key(const Document& d, const std::string& key) { return d.metric(d.metrics() - 1, key); }

void run_cases(const hvtest::DnsLab& lab, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hvtest::Sandbox box;
        lab.attach(box);
        std::vector<std::string> argv = {dig};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto r = box.run(lab.inside(argv), c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ASSERT_FALSE(r.out.empty()) << r.err;
        c.check(Document(r.out));
    }
}

TEST(DigInLab, AnswersAndErrors) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    run_cases(lab, {
        {"through the machine's name server", {"-j", "-t", "a", "www.example.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.step("hv-dns.results.server.name"), quoted("127.0.0.53"));
             EXPECT_EQ(d.step("hv-dns.results.status"), quoted("hv-dns.results.error.none"));
             EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), quoted("127.0.3.10"));
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
         }},
        {"a server by name, with its ID", {"-j", "-S", "-n", "ns1.example.test", "-t", "a", "www.example.test"}, std::nullopt,
         0,
         [](const Document& d) {
             EXPECT_EQ(d.step("hv-dns.results.server.address"), quoted("127.0.3.1"));
             EXPECT_NE(d.step("hv-dns.results.server.duration.ms"), "<absent>");
             EXPECT_EQ(d.step("hv-dns.results.nsid"), quoted("auth-nsid"));
             EXPECT_EQ(d.step("hv-dns.results.flags"), quoted("qr aa rd cd"));
         }},
        {"standard input", {},
         R"({"Capabilities":{"test.common.url":"hv-dns-direct://www.example.test","hv-dns.test.query-type":"AAAA",)"
         R"("hv-dns.test.server":"127.0.0.53"},"Settings":{}})",
         0,
         [](const Document& d) {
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
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.no-answers-or-authorities"));
         }},
        {"a port that refuses", {"-j", "-n", "127.0.9.10", "-t", "a", "www.example.test"}, std::nullopt, 1,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
             EXPECT_EQ(d.result("common.results.error-details"), quoted("Connection refused"));
         }},
        {"signed and validated", {"-j", "-D", "-t", "a", "www.secure.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
             EXPECT_NE(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
             EXPECT_EQ(trace_key(d, "hv-dns.results.dnssec-trust-chain")
                           .rfind("\"www.secure.test\\n    RRSIG on www.secure.test. (A) signed by secure.test.", 0),
                       0u);
         }},
        {"broken chain", {"-j", "-D", "-t", "a", "www.broken.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.dnssec-resolution-failure"));
             EXPECT_EQ(d.step("common.results.error-details"), quoted("broken trust chain"));
         }},
        {"unsigned, with the server's name", {"-j", "-D", "-H", "-t", "a", "www.example.test"}, std::nullopt, 0,
         [](const Document& d) {
             EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.dnssec-answer-unsigned"));
             EXPECT_EQ(d.step("hv-dns.results.hostname-bind"), quoted("\\\"resolver.lab\\\""));
         }},
    });
}

TEST(DigInLab, TimeOutsAndTheNextServer) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // Two tries of half a second each (the adapter waits a whole second for each).
    hvtest::Sandbox box;
    lab.attach(box);
    auto r = box.run(lab.inside({dig, "-j", "-n", lab.blackhole(), "-w", "500", "-r", "2", "-t", "a", "www.example.test"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.elapsed, hvtest::hang_limit(milliseconds(2000)));
    Document timed_out(r.out);
    EXPECT_EQ(timed_out.result("common.results.error-code"), quoted("hv-dns.results.error.timeout"));
    EXPECT_EQ(timed_out.step("hv-dns.results.status"), quoted("hv-dns.results.error.timeout"));
    EXPECT_EQ(timed_out.result("hv-dns.results.duration.ms"), "1000");

    // The machine's first name server never answers: the second one does, and the DNSSEC trace
    // asks that one.
    box.set_resolv_conf("nameserver " + lab.blackhole() + "\nnameserver " + lab.resolver() + "\n");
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
    EXPECT_TRUE(labtest::contains(r.out, R"(^\n; <<>> DiG .* -t a www\.example\.test\n(.*\n)*Hostname\.bind results:\n\n; <<>> DiG .* hostname\.bind txt chaos\n(.*\n)*hostname\.bind\.\s+0\s+CH\s+TXT\s+"resolver\.lab"\n)"))
        << r.out;
}

}  // namespace

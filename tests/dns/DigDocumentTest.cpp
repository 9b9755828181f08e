// Outputs of the real dig (through HV_dig, captured against the DNS lab) give exactly the
// documents saved beside them in tests/fixtures/dig/*.json. With HV_UPDATE_DOCUMENTS set in
// the environment the test writes those documents instead (check the difference before
// keeping them): the captures change at every capture-fixtures.

#include "dns/CannedTools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>

namespace {

using dnstest::Canned;
using dnstest::fixture;
namespace Dig = Network_tools::Dig;

Canned dig_output(const std::string& file, int status = 0) { return {fixture("dig/" + file), status}; }

// A document with the times that no capture fixes (the DNSSEC run's, measured by the delv
// wrapper around its tool) set to 0. The result's duration follows the step's, the DNSSEC
// run's added.
std::string without_measured_DNSSEC_time(const std::string& document) {
    const dnstest::Document d(document);
    EXPECT_EQ(std::stoi(d.result("hv-dns.results.duration.ms")),
              std::stoi(d.step("hv-dns.results.duration.ms")) + std::stoi(d.step("hv-dns.results.dnssec-duration.ms")));
    std::string text = std::regex_replace(document, std::regex(R"(("hv-dns.results.dnssec-duration.ms"):\d+)"), "$1:0");
    // The result's "OtherData" comes after the steps: the last duration is the result's.
    const std::string key = "\"hv-dns.results.duration.ms\":";
    const auto at = text.rfind(key) + key.size();
    return text.replace(at, text.find_first_not_of("0123456789", at) - at, "0");
}

struct Case {
    std::string name;  // of the expected document
    std::vector<Canned> dig;
    std::vector<Canned> delv;
    std::function<void(Dig::Parameters&, bool& hostname_bind)> query;
    int code;  // 0: the run returns the document; else the error that carries it
};

TEST(DigDocuments, CapturedOutputsGiveExactDocuments) {
    const auto server = [](const char* address) {
        return [address](Dig::Parameters& p, bool&) { p.server = address; };
    };
    const auto machine = [](Dig::Parameters&, bool&) {};
    const std::vector<Case> cases = {
        {"noerror", {dig_output("noerror.txt")}, {}, machine, 0},
        {"nxdomain", {dig_output("nxdomain.txt")}, {}, [](Dig::Parameters& p, bool&) { p.name = "nx.example.test"; }, 0},
        {"no-sections", {dig_output("no-sections.txt")}, {}, server("127.0.9.11"), 0},
        {"nsid", {dig_output("nsid.txt")}, {},
         [](Dig::Parameters& p, bool&) {
             p.server = "127.0.3.1";
             p.query_kind = Dig::query_kind_t::nsid;
         },
         0},
        {"subnet-ede", {dig_output("subnet-ede.txt")}, {},
         [](Dig::Parameters& p, bool&) {
             p.server = "127.0.0.54";
             p.set_EDNS_client_subnet("192.0.2.0/24");
         },
         0},
        {"refused", {dig_output("refused.txt")}, {}, server("127.0.0.54"), 0},
        // Only the server's name is asked.
        {"hostname-bind", {dig_output("hostname-bind.txt")}, {},
         [](Dig::Parameters& p, bool& hostname_bind) {
             p.server = "127.0.0.53";
             p.name.clear();
             p.query_type.clear();
             hostname_bind = true;
         },
         0},
        // The query, then the server's name.
        {"noerror-hostname-bind", {dig_output("noerror-server.txt"), dig_output("hostname-bind.txt")}, {},
         [](Dig::Parameters& p, bool& hostname_bind) {
             p.server = "127.0.0.53";
             hostname_bind = true;
         },
         0},
        {"reverse", {dig_output("reverse.txt")}, {},
         [](Dig::Parameters& p, bool&) {
             p.name = "127.0.3.10";
             p.query_type = "ptr";
         },
         0},
        {"ipv6", {dig_output("ipv6.txt")}, {},
         [](Dig::Parameters& p, bool&) {
             p.server = "::1";
             p.use_IPv6 = true;
             p.query_type = "aaaa";
         },
         0},
        {"dnssec", {dig_output("dnssec.txt")}, {{fixture("delv/fully-validated.txt")}},
         [](Dig::Parameters& p, bool&) {
             p.name = "www.secure.test";
             p.use_DNSSEC = true;
         },
         0},
        {"timeout", {dig_output("timeout.txt", 9)}, {}, server("127.0.9.9"), 12},
        {"connection-refused", {dig_output("connection-refused.txt", 9)}, {}, server("127.0.9.10"), 1014},
        {"bad-name-label", {dig_output("bad-name-label.txt", 10)}, {},
         [](Dig::Parameters& p, bool&) { p.name = std::string(64, 'a') + ".example.test"; }, 1002},
        {"bad-name-long", {dig_output("bad-name-long.txt", 10)}, {},
         [](Dig::Parameters& p, bool&) {
             p.name.clear();
             for (int i = 0; i < 5; ++i) {
                 p.name += "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk.";
             }
             p.name += "test";
         },
         1002},
    };
    const bool update = std::getenv("HV_UPDATE_DOCUMENTS") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Network_tools::Logger logger;
        logger.threshold = 5;
        dnstest::CannedTools tools;
        tools.resolv_conf = "nameserver 127.0.0.53\n";
        tools.dig(c.dig);
        tools.delv(c.delv);
        Dig::Parameters p = tools.query("www.example.test");
        bool hostname_bind = false;
        c.query(p, hostname_bind);
        // As the dig program does: the request echoed, the input checked, one run.
        Dig::Wrapper wrapper(logger, p);
        wrapper.hostname_bind_mode = hostname_bind;
        tools.install(wrapper);
        wrapper.add_min_options();
        wrapper.input_sanity_check();
        std::string document;
        int code = 0;
        try {
            document = wrapper.run();
        } catch (const Network_tools::exception& e) {
            code = e.error_code();
            document = e.error_message();
        }
        EXPECT_EQ(code, c.code);
        if (p.use_DNSSEC) {
            document = without_measured_DNSSEC_time(document);
        }
        const std::string file = std::string(HV_FIXTURES_DIR) + "/dig/" + c.name + ".json";
        if (update) {
            std::ofstream(file) << document << '\n';
            continue;
        }
        EXPECT_EQ(document + '\n', fixture("dig/" + c.name + ".json"));
    }
}

}  // namespace

#include "blackbox/Sandbox.hpp"
#include "dns/Delv/Algorithm.hpp"
#include "dns/Delv/Wrapper.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::Logger;
namespace Delv = Network_tools::Delv;

std::string fixture(const std::string& name) { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/delv/" + name); }

// What one parse leaves in the delv document.
struct Parsed {
    std::string document;
    std::string host, trace, chain, error, details;
    bool has_duration = false;
    int duration = 0;
};

std::string text_member(const rapidjson::Value& object, const char* key) {
    auto m = object.FindMember(key);
    return m == object.MemberEnd() ? std::string("<absent>") : std::string(m->value.GetString());
}

Parsed parse(const std::string& output, const std::string& host = "www.signed.test") {
    Logger logger;
    Delv::Parameters parameters;
    parameters.name = host;
    parameters.JSON_output = true;
    Delv::Wrapper wrapper(logger, parameters);
    Parsed p;
    p.document = wrapper.output_to_JSON(output);
    rapidjson::Document d;
    d.Parse(p.document.c_str());
    const auto& step = d["MonitorResults"][0]["StepResults"][0];
    const auto& other = step["OtherData"];
    const auto& metric = step["Metrics"][0]["MetricData"];
    p.host = text_member(other, "hv-delv.test.host");
    p.error = text_member(other, "common.results.error-code");
    p.details = text_member(other, "common.results.error-details");
    p.trace = text_member(metric, "hv-delv.test.trace");
    p.chain = text_member(metric, "hv-delv.test.trust-chain");
    auto duration = other.FindMember("hv-delv.test.duration.ms");
    p.has_duration = duration != other.MemberEnd();
    p.duration = p.has_duration ? duration->value.GetInt() : 0;
    return p;
}

// Trust-chain lines of the lab's zones: every key is ECDSAP256SHA256, every signature has the
// same validity period.
std::string rrsig(const std::string& owner, const std::string& covered, const std::string& signer,
                  const std::string& key_tag) {
    return "    RRSIG on " + owner + " (" + covered + ") signed by " + signer +
           " with algorithm ECDSAP256SHA256 (13) and key tag " + key_tag +
           " (expiration: 20270113045052, injection: 20261214045052)\n";
}
std::string dnskey(const std::string& owner, const std::string& role, const std::string& key_tag,
                   const std::string& flags) {
    return "    DNSKEY on " + owner + " public portion of " + role + " (key tag " + key_tag +
           ") created with algorithm ECDSAP256SHA256 (13) and flags " + flags + "\n";
}
std::string ds(const std::string& owner, const std::string& key_tag, const std::string& role) {
    return "    DS on " + owner + " with digest of key tag " + key_tag + " (" + role +
           ") created with algorithm ECDSAP256SHA256 (13)\n";
}

// The delegations from the root down to test. as delv fetches them after a child's keys.
const std::string test_and_root_keys =
    "test\n" + dnskey("test.", "KSK", "64029", "257") + dnskey("test.", "ZSK", "64647", "256") +
    rrsig("test.", "DNSKEY", "test.", "64029") + ds("test.", "64029", "KSK") + rrsig("test.", "DS", ".", "17179") +
    ".\n" + dnskey(".", "KSK", "47603", "257") + dnskey(".", "ZSK", "17179", "256") +
    rrsig(".", "DNSKEY", ".", "47603");

TEST(DelvOutput, CapturedTraces) {
    struct Case {
        std::string file, host, chain, error, details;
    } const cases[] = {
        {"capture-validated.txt", "www.signed.test",
         "www.signed.test\n" + rrsig("www.signed.test.", "A", "signed.test.", "24607") + "signed.test\n" +
             dnskey("signed.test.", "KSK", "6829", "257") + dnskey("signed.test.", "ZSK", "24607", "256") +
             rrsig("signed.test.", "DNSKEY", "signed.test.", "6829") + ds("signed.test.", "6829", "KSK") +
             rrsig("signed.test.", "DS", "test.", "64647") + test_and_root_keys,
         "<absent>", "<absent>"},
        // The parent's digest names a key that the child does not publish.
        {"capture-broken.txt", "www.broken.test",
         "www.broken.test\n" + rrsig("www.broken.test.", "A", "broken.test.", "13586") + "broken.test\n" +
             dnskey("broken.test.", "ZSK", "13586", "256") + dnskey("broken.test.", "KSK", "47032", "257") +
             rrsig("broken.test.", "DNSKEY", "broken.test.", "47032") + ds("broken.test.", "14537", "Unknown") +
             rrsig("broken.test.", "DS", "test.", "64647") + "test\n" + dnskey("test.", "ZSK", "64647", "256") +
             dnskey("test.", "KSK", "64029", "257") + rrsig("test.", "DNSKEY", "test.", "64029") +
             ds("test.", "64029", "KSK") + rrsig("test.", "DS", ".", "17179") + ".\n" +
             dnskey(".", "ZSK", "17179", "256") + dnskey(".", "KSK", "47603", "257") +
             rrsig(".", "DNSKEY", ".", "47603"),
         "hv-delv.results.error.resolution-failure", "broken trust chain"},
        // An insecure delegation: the answer has no signature, the parent proves there is no DS.
        {"capture-unsigned.txt", "www.unsigned.test",
         "www.unsigned.test\n    RRSIG missing for record A\ntest\n" + ds("test.", "64029", "Unknown") +
             rrsig("test.", "DS", ".", "17179") + ".\n" + dnskey(".", "ZSK", "17179", "256") +
             dnskey(".", "KSK", "47603", "257") + rrsig(".", "DNSKEY", ".", "47603") + "unsigned.test\n" +
             rrsig("test.", "SOA", "test.", "64647") + "    NSEC on unsigned.test.\n" +
             rrsig("unsigned.test.", "NSEC", "test.", "64647") + "test\n" + dnskey("test.", "ZSK", "64647", "256") +
             dnskey("test.", "KSK", "64029", "257") + rrsig("test.", "DNSKEY", "test.", "64029"),
         "hv-delv.results.error.answer-unsigned", "<absent>"},
        // A name that does not exist in the insecure zone: the failure line, then the status.
        {"capture-negative.txt", "nothere.unsigned.test",
         "nothere.unsigned.test\n    RRSIG missing for record A\ntest\n" + ds("test.", "64029", "Unknown") +
             rrsig("test.", "DS", ".", "17179") + ".\n" + dnskey(".", "ZSK", "17179", "256") +
             dnskey(".", "KSK", "47603", "257") + rrsig(".", "DNSKEY", ".", "47603") + "unsigned.test\n" +
             rrsig("test.", "SOA", "test.", "64647") + "    NSEC on unsigned.test.\n" +
             rrsig("unsigned.test.", "NSEC", "test.", "64647") + "test\n" + dnskey("test.", "KSK", "64029", "257") +
             dnskey("test.", "ZSK", "64647", "256") + rrsig("test.", "DNSKEY", "test.", "64029"),
         "hv-delv.results.error.answer-unsigned", "<absent>"},
        // A validated denial is not a status the trace knows: the failure line stays.
        {"capture-negsigned.txt", "nothere.signed.test",
         "nothere.signed.test\n" + rrsig("signed.test.", "SOA", "signed.test.", "24607") +
             "    NSEC on signed.test.\n" + rrsig("signed.test.", "NSEC", "signed.test.", "24607") +
             "    NSEC on alias.signed.test.\n" + rrsig("alias.signed.test.", "NSEC", "signed.test.", "24607") +
             "signed.test\n" + dnskey("signed.test.", "KSK", "6829", "257") +
             dnskey("signed.test.", "ZSK", "24607", "256") + rrsig("signed.test.", "DNSKEY", "signed.test.", "6829") +
             ds("signed.test.", "6829", "KSK") + rrsig("signed.test.", "DS", "test.", "64647") + test_and_root_keys,
         "hv-delv.results.error.resolution-failure", "ncache nxdomain"},
        {"capture-nsec3.txt", "nothere.nsec3.test",
         "nothere.nsec3.test\n" + rrsig("nsec3.test.", "SOA", "nsec3.test.", "47712") +
             "    NSEC3 on 0MADR2C2O78CQSOQUIEJTBEH6GFGB0FF.nsec3.test. with hash algorithm 1 and SALT field -\n" +
             rrsig("0MADR2C2O78CQSOQUIEJTBEH6GFGB0FF.nsec3.test.", "NSEC3", "nsec3.test.", "47712") +
             "    NSEC3 on P8BV8VFL48K8N4TO2RF54OPOG5BTJPI5.nsec3.test. with hash algorithm 1 and SALT field -\n" +
             rrsig("P8BV8VFL48K8N4TO2RF54OPOG5BTJPI5.nsec3.test.", "NSEC3", "nsec3.test.", "47712") +
             "    NSEC3 on 35JTMRQEFFGOH561OJGVUN7V8EPBQV8B.nsec3.test. with hash algorithm 1 and SALT field -\n" +
             rrsig("35JTMRQEFFGOH561OJGVUN7V8EPBQV8B.nsec3.test.", "NSEC3", "nsec3.test.", "47712") +
             "nsec3.test\n" + dnskey("nsec3.test.", "KSK", "12732", "257") +
             dnskey("nsec3.test.", "ZSK", "47712", "256") + rrsig("nsec3.test.", "DNSKEY", "nsec3.test.", "12732") +
             ds("nsec3.test.", "12732", "KSK") + rrsig("nsec3.test.", "DS", "test.", "64647") + "test\n" +
             dnskey("test.", "ZSK", "64647", "256") + dnskey("test.", "KSK", "64029", "257") +
             rrsig("test.", "DNSKEY", "test.", "64029") + ds("test.", "64029", "KSK") +
             rrsig("test.", "DS", ".", "17179") + ".\n" + dnskey(".", "KSK", "47603", "257") +
             dnskey(".", "ZSK", "17179", "256") + rrsig(".", "DNSKEY", ".", "47603"),
         "hv-delv.results.error.resolution-failure", "ncache nxdomain"},
        // The server refused the connection: nothing was received.
        {"capture-failed.txt", "www.nowhere.invalid", "www.nowhere.invalid\n",
         "hv-delv.results.error.resolution-failure", "failure"},
    };
    for (const auto& c : cases) {
        const std::string output = fixture(c.file);
        const Parsed p = parse(output, c.host);
        EXPECT_EQ(p.chain, c.chain) << c.file;
        EXPECT_EQ(p.error, c.error) << c.file;
        EXPECT_EQ(p.details, c.details) << c.file;
        EXPECT_EQ(p.host, c.host) << c.file;
        EXPECT_EQ(p.trace, output) << c.file;
        EXPECT_FALSE(p.has_duration) << c.file;  // this delv reports no time
    }
}

TEST(DelvOutput, EveryRecordKind) {
    const Parsed p = parse(fixture("handmade-records.txt"));
    EXPECT_EQ(p.chain,
              "Example.TEST\n"
              "    RRSIG on example.test. (A) signed by example.test. with algorithm RSASHA256 (8) and key tag 4242 "
              "(expiration: 20300101000000, injection: 20291201000000)\n"
              "    DNSKEY on example.test. public portion of KSK (key tag 4242) created with algorithm ED25519 (15) "
              "and flags 257\n"
              "    DNSKEY on example.test. public portion of  (key tag ) created with algorithm RSASHA256 (264) "
              "and flags 256\n"
              "    DS on example.test. with digest of key tag 4242 (KSK) created with algorithm ED25519 (15)\n"
              "    DS on example.test. with digest of key tag 999 (Unknown) created with algorithm DELETE (abc)\n"
              "sub.example.test\n"
              "    NSEC on sub.example.test.\n"
              "    RRSIG missing for record NSEC\n"
              "nsec3.example.test\n"
              "    NSEC3 on abc.example.test. with hash algorithm 1 and SALT field AABBCCDD\n"
              "last.example.test\n");
    EXPECT_EQ(p.error, "<absent>");
    EXPECT_TRUE(p.has_duration);
    EXPECT_EQ(p.duration, 17);
}

TEST(DelvOutput, RecordsCutShort) {
    const Parsed p = parse(fixture("handmade-cut-short.txt"));
    EXPECT_EQ(p.chain,
              "cut.test\n"
              "    RRSIG missing for record DNSKEY\n"
              "other.test\n"
              "    RRSIG on other.test. (DS) signed by test. with algorithm ECDSAP256SHA256 (13) and key tag 77 "
              "(expiration: 20300101000000, injection: 20291201000000)\n");
    EXPECT_EQ(p.error, "hv-delv.results.error.resolution-failure");
    EXPECT_EQ(p.details, "timed out");
}

TEST(DelvOutput, StatusLinesAndFailures) {
    struct Case {
        std::string output, chain, error, details;
        int duration;  // -1: none reported
    } const cases[] = {
        {"", "", "<absent>", "<absent>", -1},
        {"; fully validated\n", "", "<absent>", "<absent>", -1},
        {"; negative response, unsigned answer\n;; fetch: a.test/A\n", "", "hv-delv.results.error.answer-unsigned",
         "<absent>", -1},
        {"; unsigned answer\n;; resolution failed: SERVFAIL\n", "", "hv-delv.results.error.resolution-failure",
         "SERVFAIL", -1},
        {";; resolution failed: no valid RRSIG\n; unsigned answer\n", "", "hv-delv.results.error.answer-unsigned",
         "<absent>", -1},
        // After a status, fetches and records are ignored; time and failures still count.
        {"; fully validated\n;; fetch: a.test/A\n;a.test. 1 IN DS 1 13 2 AA\n;; time: 9 ms\n"
         ";; resolution failed: late",
         "", "hv-delv.results.error.resolution-failure", "late", 9},
        {"x;; resolution failed:\n", "", "hv-delv.results.error.resolution-failure", "<absent>", -1},
        {";; resolution failed: \n", "", "hv-delv.results.error.resolution-failure", "<absent>", -1},
        {";; fetch: a.test/A\n;; fetch: a.test/AAAA\n;; fetch: b.test/A\n",
         "a.test\n    RRSIG missing for record AAAA\nb.test\n", "<absent>", "<absent>", -1},
        {";; time: soon\n", "", "<absent>", "<absent>", 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.output);
        EXPECT_EQ(p.chain, c.chain) << c.output;
        EXPECT_EQ(p.error, c.error) << c.output;
        EXPECT_EQ(p.details, c.details) << c.output;
        EXPECT_EQ(p.has_duration, c.duration >= 0) << c.output;
        if (c.duration >= 0) {
            EXPECT_EQ(p.duration, c.duration) << c.output;
        }
    }
    EXPECT_EQ(parse("; unsigned answer\n", "h").document,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-delv.test.trace":)"
              R"("; unsigned answer\n","hv-delv.test.trust-chain":""}}],"OtherData":{"hv-delv.test.host":"h",)"
              R"("common.results.error-code":"hv-delv.results.error.answer-unsigned"},"PageResults":{}}],)"
              R"("OtherData":{}}],"OtherData":{}})");
}

TEST(DelvAlgorithm, Names) {
    const std::pair<const char*, const char*> names[] = {
        {"0", "DELETE"}, {"1", "RSAMD5"}, {"2", "DH"}, {"3", "DSA"}, {"4", "Unknown"}, {"5", "RSASHA1"},
        {"6", "DSA-NSEC3-SHA1"}, {"7", "RSASHA1-NSEC3-SHA1"}, {"8", "RSASHA256"}, {"9", "Unknown"},
        {"10", "RSASHA512"}, {"11", "Unknown"}, {"12", "ECCGOST"}, {"13", "ECDSAP256SHA256"},
        {"14", "ECDSAP384SHA384"}, {"15", "ED25519"}, {"16", "ED448"}, {"17", "Unknown"}, {"251", "Unknown"},
        {"252", "INDIRECT"}, {"253", "PRIVATEDNS"}, {"254", "PRIVATEOID"}, {"255", "Unknown"},
        {"264", "RSASHA256"}, {" 13", "ECDSAP256SHA256"}, {"+8", "RSASHA256"}, {"13)", "ECDSAP256SHA256"},
        {"-1", "Unknown"}, {"abc", "DELETE"}, {"", "DELETE"}, {"99999999999999999999", "Unknown"},
    };
    for (const auto& [text, name] : names) {
        EXPECT_EQ(Delv::Algorithm::to_string(text), name) << '"' << text << '"';
    }
}

TEST(DelvErrors, Keys) {
    const std::pair<int, const char*> keys[] = {
        {0, "none"}, {14, "missing-query-type"}, {1001, "duplicate-host"}, {1002, "invalid-host"},
        {1003, "internal-error"}, {1004, "missing-argument-value"}, {1005, "unrecognized-argument"},
        {1007, "wrong-argument-value"}, {1009, "out-of-bounds-argument"}, {1010, "missing-native-tools"},
        {1011, "missing-privileges"}, {1012, "resolution-failure"}, {1013, "answer-unsigned"},
        {1014, "transfer-not-supported"}, {1006, "unknown"}, {1008, "unknown"}, {12, "unknown"}, {-3, "unknown"},
    };
    for (const auto& [code, word] : keys) {
        EXPECT_EQ(Delv::err_to_string(static_cast<Delv::err_t>(code)), std::string("hv-delv.results.error.") + word)
            << code;
    }
}

}  // namespace

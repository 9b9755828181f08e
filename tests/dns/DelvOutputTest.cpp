/*
 * Checks how the delv wrapper turns delv's text output into its JSON document without running
 * delv: parse feeds a text to output_to_JSON and reads back the host, the error code and details,
 * the verbatim trace, the rebuilt trust chain and the reported time. Expected chains are built
 * from small builders for RRSIG, DNSKEY, DS and NSEC3 lines and from the lab zones' key constants.
 * The cases cover lab captures, handmade fixtures, status and failure lines, record text that
 * quotes delv's reports, the algorithm name table and the error-code keys.
 */
#include "blackbox/Sandbox.hpp"
#include "dns/Delv/Algorithm.hpp"
#include "dns/Delv/Wrapper.hpp"

#include <gtest/gtest.h>

namespace {

using Network_tools::Logger;
namespace Delv = Network_tools::Delv;

// Paths here are relative to the delv subdirectory of the fixtures.
std::string fixture(const std::string& name) { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/delv/" + name); }

// What one parse leaves in the delv document.
struct Parsed {
    std::string document;
    // Each text field holds "<absent>" when the document lacks its key.
    std::string host, trace, chain, error, details;
    // duration stays 0 when no time is reported, so only has_duration tells a missing time from a
    // reported 0.
    bool has_duration = false;
    int duration = 0;
};

// Only for string members: a present value is read with GetString.
std::string text_member(const Network_tools::json::Value& object, const char* key) {
    auto m = object.FindMember(key);
    return m == object.MemberEnd() ? std::string("<absent>") : std::string(m->value.GetString());
}

// host goes into the parameters and is expected back as hv-delv.test.host; the captures pass their
// own query name.
Parsed parse(const std::string& output, const std::string& host = "www.signed.test") {
    Logger logger;
    Delv::Parameters parameters;
    parameters.name = host;
    parameters.JSON_output = true;
    Delv::Wrapper wrapper(logger, parameters);
    Parsed p;
    p.document = wrapper.output_to_JSON(output);
    Network_tools::json::Document d;
    d.Parse(p.document.c_str());
    // Every field comes from the first step: host, error and details from its OtherData, trace and
    // trust chain from its first metric.
    const auto& step = d["MonitorResults"][0]["StepResults"][0];
    const auto& other = step["OtherData"];
    const auto& metric = step["Metrics"][0]["MetricData"];
    p.host = text_member(other, "hv-delv.test.host");
    p.error = text_member(other, "common.results.error-code");
    p.details = text_member(other, "common.results.error-details");
    p.trace = text_member(metric, "hv-delv.test.trace");
    p.chain = text_member(metric, "hv-delv.test.trust-chain");
    // The time is read as an int, and only when its key exists.
    auto duration = other.FindMember("hv-delv.test.duration.ms");
    p.has_duration = duration != other.MemberEnd();
    p.duration = p.has_duration ? duration->value.GetInt() : 0;
    return p;
}

// Trust-chain lines of the lab's zones: every key is ECDSAP256SHA256, every signature has the
// same validity period.
std::string rrsig(const std::string& owner, const std::string& covered, const std::string& signer,
                  const std::string& key_tag) {
    // Each builder returns one indented line ending in a newline, so a whole chain is built by
    // plain concatenation.
    return "    RRSIG on " + owner + " (" + covered + ") signed by " + signer +
           " with algorithm ECDSAP256SHA256 (13) and key tag " + key_tag +
           " (expiration: 20270113051432, injection: 20261214051432)\n";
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
// An NSEC3 line follows its own signature, made by test.'s ZSK 19832.
std::string nsec3(const std::string& hash) {
    return rrsig(hash + ".test.", "NSEC3", "test.", "19832") + "    NSEC3 on " + hash +
           ".test. with hash algorithm 1 and SALT field 5CA1AB1E\n";
}

// The keys of the lab's root, of test. and of secure.test, as delv received them (the order of
// a key set varies from one answer to the next), with the signatures over them and the
// delegation digests from the parent.
const std::string root_zsk = dnskey(".", "ZSK", "22352", "256");
const std::string root_ksk = dnskey(".", "KSK", "42375", "257");
const std::string root_signatures = rrsig(".", "DNSKEY", ".", "22352") + rrsig(".", "DNSKEY", ".", "42375");
const std::string test_zsk = dnskey("test.", "ZSK", "19832", "256");
const std::string test_ksk = dnskey("test.", "KSK", "62645", "257");
const std::string test_signatures = rrsig("test.", "DNSKEY", "test.", "19832") + rrsig("test.", "DNSKEY", "test.", "62645");
// A delegation is the parent's DS for the child's KSK plus the parent's signature over it: test.'s
// DS is signed by the root's ZSK 22352, and secure.test.'s by test.'s ZSK 19832.
const std::string test_delegation = ds("test.", "62645", "KSK") + rrsig("test.", "DS", ".", "22352");
const std::string secure_zsk = dnskey("secure.test.", "ZSK", "65449", "256");
const std::string secure_ksk = dnskey("secure.test.", "KSK", "64291", "257");
const std::string secure_signatures =
    rrsig("secure.test.", "DNSKEY", "secure.test.", "64291") + rrsig("secure.test.", "DNSKEY", "secure.test.", "65449");
const std::string secure_delegation = ds("secure.test.", "64291", "KSK") + rrsig("secure.test.", "DS", "test.", "19832");

// An insecure delegation under test.: no signature on the answer, the root's keys and test.'s
// signed denial of a DS for example.test.
const std::string insecure_delegation =
    "    RRSIG missing for record A\ntest\n" + ds("test.", "62645", "Unknown") + rrsig("test.", "DS", ".", "22352") +
    ".\n" + root_zsk + root_ksk + root_signatures + "example.test\n" + rrsig("test.", "SOA", "test.", "19832") +
    rrsig("1EBR79UV4JOG0DJQED54U7QG7ONQPRTI.test.", "NSEC3", "test.", "19832") +
    "    NSEC3 on 1EBR79UV4JOG0DJQED54U7QG7ONQPRTI.test. with hash algorithm 1 and SALT field 5CA1AB1E\n" + "test\n" +
    test_zsk + test_ksk + test_signatures;

// The lab's captures (tests/lab/dns/capture-fixtures).
TEST(DelvOutput, CapturedTraces) {
    // Key order in each expected chain follows its capture: the validated capture lists
    // secure.test's KSK before its ZSK, while the broken and negative ones list test.'s ZSK first.
    struct Case {
        std::string file, host, chain, error, details;
    } const cases[] = {
        {"fully-validated.txt", "www.secure.test",
         "www.secure.test\n" + rrsig("www.secure.test.", "A", "secure.test.", "65449") +
             rrsig("secure.test.", "NS", "secure.test.", "65449") + "secure.test\n" + secure_ksk + secure_zsk +
             secure_signatures + secure_delegation + "test\n" + test_ksk + test_zsk + test_signatures +
             test_delegation + ".\n" + root_zsk + root_ksk + root_signatures,
         "<absent>", "<absent>"},
        // The parent's digest names a key that the child does not publish.
        {"broken-chain.txt", "www.broken.test",
         "www.broken.test\n" + rrsig("www.broken.test.", "A", "broken.test.", "31704") +
             rrsig("broken.test.", "NS", "broken.test.", "31704") + "broken.test\n" +
             dnskey("broken.test.", "KSK", "61593", "257") + dnskey("broken.test.", "ZSK", "31704", "256") +
             rrsig("broken.test.", "DNSKEY", "broken.test.", "31704") +
             rrsig("broken.test.", "DNSKEY", "broken.test.", "61593") + ds("broken.test.", "53673", "Unknown") +
             rrsig("broken.test.", "DS", "test.", "19832") + "test\n" + test_zsk + test_ksk + test_signatures +
             test_delegation + ".\n" + root_zsk + root_ksk + root_signatures,
         "hv-delv.results.error.resolution-failure", "broken trust chain"},
        {"unsigned.txt", "www.example.test", "www.example.test\n" + insecure_delegation,
         "hv-delv.results.error.answer-unsigned", "<absent>"},
        // A name that does not exist in the insecure zone: the failure line, then the status.
        {"negative-unsigned.txt", "nx.example.test", "nx.example.test\n" + insecure_delegation,
         "hv-delv.results.error.answer-unsigned", "<absent>"},
        // A proven denial: delv's failure line first, then the validation of the proof clears it.
        {"negative-validated.txt", "nx.secure.test",
         "nx.secure.test\n" + rrsig("alias.secure.test.", "NSEC", "secure.test.", "65449") +
             "    NSEC on alias.secure.test.\n" + rrsig("secure.test.", "SOA", "secure.test.", "65449") +
             rrsig("secure.test.", "NSEC", "secure.test.", "65449") + "    NSEC on secure.test.\n" +
             "secure.test\n" + secure_zsk + secure_ksk + secure_signatures + secure_delegation + "test\n" +
             test_zsk + test_ksk + test_signatures + test_delegation + ".\n" + root_ksk + root_zsk + root_signatures,
         "<absent>", "<absent>"},
        {"negative-nsec3.txt", "nx.test",
         "nx.test\n" + rrsig("test.", "SOA", "test.", "19832") + nsec3("38JG937ORE4QOETT1L9C6TDCDCE6MCTQ") +
             nsec3("BAE7D3BI7T3B0B0LC9BSGDNV94FG3HGU") + nsec3("FGT242V0UCNNLTC7K2DEISDMO7GF6MQ0") + "test\n" +
             test_zsk + test_ksk + test_signatures + test_delegation + ".\n" + root_ksk + root_zsk + root_signatures,
         "<absent>", "<absent>"},
        // The zone's server refuses: nothing was received.
        {"resolution-failed.txt", "www.closed.test", "www.closed.test\n", "hv-delv.results.error.resolution-failure",
         "failure"},
    };
    for (const auto& c : cases) {
        const std::string output = fixture(c.file);
        const Parsed p = parse(output, c.host);
        EXPECT_EQ(p.chain, c.chain) << c.file;
        EXPECT_EQ(p.error, c.error) << c.file;
        EXPECT_EQ(p.details, c.details) << c.file;
        EXPECT_EQ(p.host, c.host) << c.file;
        // The trace is delv's whole output, copied unchanged.
        EXPECT_EQ(p.trace, output) << c.file;
        EXPECT_FALSE(p.has_duration) << c.file;  // this delv reports no time
    }
}

TEST(DelvOutput, EveryRecordKind) {
    // Runs with the default host; the chain's blocks come from the names in the fixture.
    const Parsed p = parse(fixture("handmade-records.txt"));
    // The expected chain shows the wrapper keeping an owner's case (Example.TEST), leaving a role
    // and key tag empty where none was read, naming algorithm 264 as RSASHA256 like 8, showing the
    // non-numeric algorithm abc as DELETE, and listing a block with no records (last.example.test)
    // by its name alone.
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
              // Key roles belong to their block: 4242 is a KSK of example.test, not known here.
              "child.example.test\n"
              "    DS on child.example.test. with digest of key tag 4242 (Unknown) created with algorithm ED25519 (15)\n"
              "last.example.test\n");
    EXPECT_EQ(p.error, "<absent>");
    EXPECT_TRUE(p.has_duration);
    // Unlike the captures, this fixture reports a time, read as 17 ms.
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
    // The cut-short fixture ends as a resolution failure, with the reason "timed out" as its
    // details.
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
        // A proven denial clears the failure line before it; a later failure still counts.
        {";; resolution failed: ncache nxrrset\n; negative response, fully validated\n", "", "<absent>", "<absent>",
         -1},
        {"; negative response, fully validated\n;; resolution failed: late\n", "",
         "hv-delv.results.error.resolution-failure", "late", -1},
        // delv's reports open their line: anywhere else the words are data.
        {"x;; resolution failed:\n", "", "<absent>", "<absent>", -1},
        {";; resolution failed: \n", "", "hv-delv.results.error.resolution-failure", "<absent>", -1},
        {";; fetch: a.test/A\n;; fetch: a.test/AAAA\n;; fetch: b.test/A\n",
         "a.test\n    RRSIG missing for record AAAA\nb.test\n", "<absent>", "<absent>", -1},
        {";; time: soon\n", "", "<absent>", "<absent>", 0},
    };
    // Going by the cases: an empty output gives no error and no time; between the unsigned status
    // and a failure line the later one wins, so SERVFAIL after "; unsigned answer" is a failure
    // while an unsigned status after a failure is answer-unsigned; an empty failure reason gives
    // the error without details; three fetches give blocks for a.test and b.test, with a
    // missing-signature line only for the AAAA type; and a time that is not a number reads as 0.
    for (const auto& c : cases) {
        const Parsed p = parse(c.output);
        EXPECT_EQ(p.chain, c.chain) << c.output;
        EXPECT_EQ(p.error, c.error) << c.output;
        EXPECT_EQ(p.details, c.details) << c.output;
        // -1 in the table means no time key; any other value must be present and equal.
        EXPECT_EQ(p.has_duration, c.duration >= 0) << c.output;
        if (c.duration >= 0) {
            EXPECT_EQ(p.duration, c.duration) << c.output;
        }
    }
    // Pins the whole compact document: key order, the trace copied with its newline escaped, an
    // empty trust chain, no error-details key for an unsigned answer, and empty OtherData at both
    // outer levels.
    EXPECT_EQ(parse("; unsigned answer\n", "h").document,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-delv.test.trace":)"
              R"("; unsigned answer\n","hv-delv.test.trust-chain":""}}],"OtherData":{"hv-delv.test.host":"h",)"
              R"("common.results.error-code":"hv-delv.results.error.answer-unsigned"},"PageResults":{}}],)"
              R"("OtherData":{}}],"OtherData":{}})");
}

// Validated records that quote delv's own reports: as delv prints them in a traced message
// (";" and the owner) and in the final answer. They are the zone's data, never a verdict.
TEST(DelvOutput, RecordsQuotingTheReportsAreData) {
    // One record quotes a whole failure line, the other quotes a time report after other text.
    const std::string records[] = {
        "evil.secure.test.\t300\tIN\tTXT\t\";; resolution failed: forged\"\n",
        "evil.secure.test.\t300\tIN\tTXT\t\"x ;; time: 123456\"\n",
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record);
        // The trace is a fetch, a received packet, the answer section with the record behind ";",
        // the status and then the bare record; neither copy may set an error or a time.
        const std::string output = ";; fetch: evil.secure.test/TXT\n;; received packet from 127.0.0.53#53\n"
                                   ";; ANSWER SECTION:\n;" + record + "\n; fully validated\n" + record;
        const Parsed p = parse(output);
        EXPECT_EQ(p.error, "<absent>");
        EXPECT_EQ(p.details, "<absent>");
        EXPECT_FALSE(p.has_duration);
    }
}

TEST(DelvAlgorithm, Names) {
    // Gaps such as 4, 9, 11, 17, 251 and 255 are Unknown; leading spaces, a plus sign and trailing
    // text are allowed, so " 13", "+8" and "13)" still resolve; "abc" and "" read as DELETE like
    // 0; 264 names the same algorithm as 8; -1 and a number too large for 64 bits are Unknown.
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
    // Each listed code maps to a key under hv-delv.results.error.; 1006, 1008, 12 and -3 all give
    // unknown.
    const std::pair<int, const char*> keys[] = {
        {0, "none"}, {14, "missing-query-type"}, {1001, "duplicate-host"}, {1002, "invalid-host"},
        {1003, "internal-error"}, {1004, "missing-argument-value"}, {1005, "unrecognized-argument"},
        {1007, "wrong-argument-value"}, {1009, "out-of-bounds-argument"}, {1010, "missing-native-tools"},
        {1011, "missing-privileges"}, {1012, "resolution-failure"}, {1013, "answer-unsigned"},
        {1014, "transfer-not-supported"}, {1006, "unknown"}, {1008, "unknown"}, {12, "unknown"}, {-3, "unknown"},
    };
    // The cast lets codes with no listed name, such as 12 and -3, reach err_to_string.
    for (const auto& [code, word] : keys) {
        EXPECT_EQ(Delv::err_to_string(static_cast<Delv::err_t>(code)), std::string("hv-delv.results.error.") + word)
            << code;
    }
}

}  // namespace

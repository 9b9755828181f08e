// The adapters in front of the system's dig and delv: dig gets whole-second time-outs, a
// time-out is reported in the words the dig wrapper knows, and everything else passes
// through unchanged.

#include "lab/dns/LabTest.hpp"

namespace {

using labtest::contains;
using labtest::dig_line;
using labtest::hv_delv;
using labtest::hv_dig;
using std::chrono::milliseconds;

const std::string added = ";; connection timed out; no servers could be reached\n";

TEST(HvDig, TimeOutIsReportedInTheWordsTheWrapperKnows) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    const std::string server = "@" + lab.blackhole();
    struct Case {
        std::vector<std::string> argv;
        milliseconds wait;  // the rounded time-out dig really waited
    };
    for (const auto& c : std::vector<Case>{
             {{hv_dig, "-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=0.500", server, "-t", "a", "www.example.test"}, milliseconds(1000)},
             {{hv_dig, "-u", "+comment", "+question", "+tcp", "-4", "+cd", "+tries=1", "+timeout=1.500", server, "-t", "a", "www.example.test"}, milliseconds(2000)},
         }) {
        SCOPED_TRACE(c.argv[4]);
        auto r = lab.run(c.argv);
        EXPECT_EQ(r.status, 9);
        EXPECT_TRUE(contains(r.out, "^;; communications error to 127\\.0\\.9\\.9#53: timed out\n")) << r.out;
        // The added line stands where the old wording stood: just before dig's last line.
        EXPECT_TRUE(contains(r.out, "\n;; global options: \\+cmd\n" + added + ";; no servers could be reached\n$")) << r.out;
        // The lower bound shows the wait; the upper one only catches a hang (the rounding
        // itself shows in dig's echo of its arguments, tested below).
        EXPECT_GE(r.elapsed, c.wait - milliseconds(100));
        EXPECT_LT(r.elapsed, hvtest::hang_limit(c.wait));
    }
}

TEST(HvDig, AnswerAfterATimedOutServerIsLeftAsItIs) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    hvtest::Sandbox box;
    lab.attach(box);
    const std::vector<std::string> query = {hv_dig, "-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=0.500", "-t", "a", "www.example.test"};
    box.set_resolv_conf("nameserver " + lab.blackhole() + "\nnameserver " + lab.resolver() + "\n");
    auto r = box.run(query);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, ";; communications error to 127\\.0\\.9\\.9#53: timed out\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "status: NOERROR")) << r.out;
    EXPECT_FALSE(contains(r.out, "connection timed out")) << r.out;

    // Every server timed out: one added line, before the closing one.
    box.set_resolv_conf("nameserver " + lab.blackhole() + "\nnameserver " + lab.blackhole() + "\n");
    auto both = box.run(query);
    EXPECT_EQ(both.status, 9);
    EXPECT_TRUE(contains(both.out, "timed out\n(.*\n)*" + added + ";; no servers could be reached\n$")) << both.out;
    EXPECT_FALSE(contains(both.out, added + "(.*\n)*" + added)) << both.out;
}

TEST(HvDig, OnlyFractionalTimeOutsChangeOnTheirWayToDig) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    const std::string server = "@" + lab.resolver();
    struct Case {
        std::string given;
        int status;
        std::string seen;  // in dig's echo of its arguments, or in its complaint
    };
    for (const auto& c : std::vector<Case>{
             {"+timeout=1.500", 0, " \\+timeout=2 @"},
             {"+timeout=0.500", 0, " \\+timeout=1 @"},
             {"+timeout=0.000", 0, " \\+timeout=1 @"},
             {"+timeout=2.000", 0, " \\+timeout=2 @"},
             {"+timeout=2.001", 0, " \\+timeout=3 @"},
             {"+timeout=5", 0, " \\+timeout=5 @"},
             {"+timeout=0", 0, " \\+timeout=0 @"},
             // Not a plain decimal fraction: dig gets it as given and refuses it itself.
             {"+timeout=1.5.0", 10, "invalid timeout '1\\.5\\.0'"},
             {"+timeout=.5", 10, "invalid timeout '\\.5'"},
             {"+time=1.5", 10, "invalid timeout '1\\.5'"},
         }) {
        SCOPED_TRACE(c.given);
        auto r = lab.run({hv_dig, "+tries=1", c.given, server, "-t", "a", "www.example.test"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.seen)) << r.out << r.err;
    }
}

TEST(HvDig, ArgumentsStreamsAndStatusPassThrough) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // A name that a shell would expand reaches dig as one word.
    auto odd = lab.run(dig_line({"@" + lab.resolver(), "-t", "a", "x y$(id);`id`"}));
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_TRUE(contains(odd.out, R"(<<>> -u \+comment \+question -4 \+cd \+tries=1 \+timeout=2 @127\.0\.0\.53 -t a x y\$\(id\);`id`\n)")) << odd.out;
    EXPECT_TRUE(contains(odd.out, "status: NXDOMAIN")) << odd.out;
    EXPECT_FALSE(contains(odd.out + odd.err, "uid=")) << odd.out;

    // dig's complaints stay on standard error, with dig's status, under dig's own name.
    auto bad = lab.run(dig_line({"-t", "a", std::string(64, 'a') + ".example.test"}));
    EXPECT_EQ(bad.status, 10);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(contains(bad.err, "^dig: 'a+\\.example\\.test' is not a legal name \\(label too long\\)\n$")) << bad.err;
}

TEST(HvDig, VersionCommandGivesTheToolVersion) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    box.add_real_tool(hv_dig, std::string(HV_BIN_DIR) + "/HV_dig");
    box.add_real_tool(hv_delv, std::string(HV_SOURCE_DIR) + "/tools/HV_delv");
    struct Case {
        std::string tool;
        std::string name;  // the first word of the tool's version line
    };
    for (const auto& c : std::vector<Case>{{hv_dig, "DiG"}, {hv_delv, "delv"}}) {
        SCOPED_TRACE(c.tool);
        auto plain = box.run({c.tool, "-v"});
        EXPECT_EQ(plain.status, 0);
        EXPECT_TRUE(contains(plain.out + plain.err, "^" + c.name + " 9\\.\\d+\\.\\d+\\S*\n$")) << plain.out << plain.err;
        // The wrappers' version command keeps the second word of each line.
        auto version = box.run({"/bin/sh", "-c", c.tool + " -v 2>&1 | awk '{print $2}'"});
        EXPECT_TRUE(contains(version.out, "^9\\.\\d+\\.\\d+\\S*\n$")) << version.out;
    }
}

}  // namespace

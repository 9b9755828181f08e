// The DNS lab answers every kind of name as its zones say, through the adapters and inside
// its namespace, its signed zones validate with its own trust anchor, and labs run side by
// side and leave nothing behind.

#include "lab/dns/LabTest.hpp"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using labtest::contains;
using labtest::dig_line;

// One query in the lab: a label for the failure trace, the command, dig's expected exit status,
// and the patterns to check in the output.
struct Case {
    std::string what;
    std::vector<std::string> argv;
    int status;
    std::vector<std::string> present;  // regular expressions the output must match
    std::vector<std::string> absent;
};

// Runs each case through lab.run, so every case gets a fresh attached sandbox and starts from the
// namespace's own resolv.conf; EXPECT rather than ASSERT lets later cases still run after a
// failure.
void check(const hvtest::DnsLab& lab, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = lab.run(c.argv);
        // As the wrappers read them: delv writes its trace on standard error.
        const std::string text = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << text;
        for (const auto& pattern : c.present) {
            // contains is a regex search, so a pattern matches anywhere in the text unless it
            // anchors itself, as the "(^|\n)" patterns of the delv cases do.
            EXPECT_TRUE(contains(text, pattern)) << pattern << " not in\n" << text;
        }
        for (const auto& pattern : c.absent) {
            // An absent pattern proves a section is missing: in the referral without glue, no
            // "ADDITIONAL SECTION" header may appear even though the count line reads "ADDITIONAL:
            // 1".
            EXPECT_FALSE(contains(text, pattern)) << pattern << " in\n" << text;
        }
    }
}

TEST(DnsLab, EveryKindOfNameAnswersAsDesigned) {
    // The requirement is checked before the lab is built, so a machine without root or named skips
    // (or, in CI, fails) instead of the constructor throwing.
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // The lists come back by value, and binding them to const references extends their life to the
    // end of the test; the cases below index root[0..1], tld[0..1] and auth[0..1], so the lab must
    // list at least two servers of each.
    const auto& root = lab.root_servers();
    const auto& tld = lab.tld_servers();
    const auto& auth = lab.auth_servers();
    const std::string noerror = "status: NOERROR";
    // Most cases expect dig's exit status 0 even for SERVFAIL or REFUSED, since a reply arrived;
    // only the port that refuses expects 9, dig's status when no server replied.
    check(lab, {
        // Through the namespace's resolv.conf: the lab resolver, recursing from the lab root.
        {"address", dig_line({"-t", "a", "www.example.test"}), 0,
         {noerror, R"(www\.example\.test\.\s+\d+\s+IN\s+A\s+127\.0\.3\.10)", R"(SERVER: 127\.0\.0\.53#53\(127\.0\.0\.53\) \(UDP\))"}, {}},
        {"nxdomain", dig_line({"-t", "a", "nx.example.test"}), 0, {"status: NXDOMAIN", R"(AUTHORITY SECTION:\nexample\.test\.\s+\d+\s+IN\s+SOA)"}, {}},
        {"nodata", dig_line({"-t", "a", "nodata.example.test"}), 0, {noerror, "ANSWER: 0, AUTHORITY: 1,"}, {}},
        {"cname chain in the zone", dig_line({"-t", "a", "alias1.example.test"}), 0,
         {R"(alias1\.example\.test\.\s+\d+\s+IN\s+CNAME\s+alias2\.example\.test\.\nalias2\.example\.test\.\s+\d+\s+IN\s+CNAME\s+www\.example\.test\.\nwww\.example\.test\.\s+\d+\s+IN\s+A\s+127\.0\.3\.10)"}, {}},
        {"cname into a zone without glue", dig_line({"-t", "a", "xalias.example.test"}), 0,
         {R"(CNAME\s+www\.other\.test\.\nwww\.other\.test\.\s+\d+\s+IN\s+A\s+127\.0\.4\.10)"}, {}},
        {"cname back across zones", dig_line({"-t", "a", "back.other.test"}), 0,
         {R"(back\.other\.test\.\s+\d+\s+IN\s+CNAME\s+alias1\.example\.test\.)", R"(IN\s+A\s+127\.0\.3\.10)"}, {}},
        {"cname loop", dig_line({"-t", "a", "loop1.example.test"}), 0, {"status: SERVFAIL"}, {}},
        {"https alias form", dig_line({"-t", "https", "svc.example.test"}), 0, {R"(IN\s+HTTPS\s+0 www\.other\.test\.)"}, {}},
        {"https service form", dig_line({"-t", "https", "svc2.example.test"}), 0,
         {R"(IN\s+HTTPS\s+1 \. alpn="h2" port=8443 ipv4hint=127\.0\.3\.10)"}, {}},
        {"svcb alias form", dig_line({"-t", "svcb", "_dns.example.test"}), 0, {R"(IN\s+SVCB\s+0 www\.example\.test\.)"}, {}},
        {"reverse", dig_line({"-x", "127.0.3.10"}), 0, {R"(10\.3\.0\.127\.in-addr\.arpa\.\s+\d+\s+IN\s+PTR\s+www\.example\.test\.)"}, {}},
        {"reverse of a root server", dig_line({"-x", root[0]}), 0, {R"(IN\s+PTR\s+a\.root-servers\.test\.)"}, {}},
        {"signed zone", dig_line({"+dnssec", "-t", "a", "www.secure.test"}), 0,
         {R"(IN\s+A\s+127\.0\.3\.20)", R"(IN\s+RRSIG\s+A 13 3 300)"}, {}},
        {"delegation to a refusing port", dig_line({"-t", "a", "www.closed.test"}), 0, {"status: SERVFAIL"}, {}},
        {"tcp", dig_line({"+tcp", "-t", "a", "www.example.test"}), 0, {noerror, R"(\(TCP\))"}, {}},
        {"ipv6 resolver",
         {labtest::hv_dig, "-u", "+comment", "+question", "+cd", "+tries=1", "+timeout=1.500", "@" + lab.resolver6(), "-t", "aaaa", "www.example.test"},
         0, {R"(IN\s+AAAA\s+2001:db8::10)", R"(SERVER: ::1#53\(::1\) \(UDP\))"}, {}},
        {"client subnet echoed",
         {labtest::hv_dig, "-u", "+comment", "+question", "-4", "+subnet=192.0.2.0/24", "+cd", "+tries=1", "+timeout=1.500", "-t", "a", "www.example.test"},
         0, {"; CLIENT-SUBNET: 192.0.2.0/24/0"}, {}},
        // The walk from the root: referrals with glue, and one without.
        {"root servers from the resolver", dig_line({"-t", "ns", "."}), 0,
         {R"(\.\s+\d+\s+IN\s+NS\s+a\.root-servers\.test\.)", R"(a\.root-servers\.test\.\s+\d+\s+IN\s+A\s+127\.0\.1\.1)",
          R"(b\.root-servers\.test\.\s+\d+\s+IN\s+A\s+127\.0\.1\.2)"}, {}},
        {"root refers to the tld", dig_line({"+norecurse", "@" + root[1], "-t", "a", "www.example.test"}), 0,
         {"ANSWER: 0,", R"(test\.\s+86400\s+IN\s+NS\s+ns1\.nic\.test\.)", R"(ns2\.nic\.test\.\s+86400\s+IN\s+A\s+127\.0\.2\.2)"}, {}},
        {"tld refers with glue", dig_line({"+norecurse", "@" + tld[0], "-t", "a", "www.example.test"}), 0,
         {R"(example\.test\.\s+3600\s+IN\s+NS\s+ns1\.example\.test\.)", R"(ns1\.example\.test\.\s+3600\s+IN\s+A\s+127\.0\.3\.1)"}, {}},
        {"tld refers without glue", dig_line({"+norecurse", "@" + tld[1], "-t", "a", "www.other.test"}), 0,
         {R"(other\.test\.\s+3600\s+IN\s+NS\s+ns\.hoster\.example\.)", "ADDITIONAL: 1\n"}, {"ADDITIONAL SECTION"}},
        {"second tld refers to the hoster", dig_line({"+norecurse", "@" + lab.tld2_server(), "-t", "a", "ns.hoster.example"}), 0,
         {R"(ns\.hoster\.example\.\s+3600\s+IN\s+A\s+127\.0\.4\.1)"}, {}},
        // deep.test: the third of its servers refers three labels below the zone, to the fourth.
        {"deep delegation", dig_line({"+norecurse", "@127.0.10.3", "-t", "a", "a.b.c.d.deep.test"}), 0,
         {R"(b\.c\.d\.deep\.test\.\s+300\s+IN\s+NS\s+ns\.b\.c\.d\.deep\.test\.)",
          R"(ns\.b\.c\.d\.deep\.test\.\s+300\s+IN\s+A\s+127\.0\.10\.4)"},
         {}},
        {"deep delegation: a name too short to refer", dig_line({"+norecurse", "@127.0.10.3", "-t", "a", "c.d.deep.test"}), 0,
         {"status: REFUSED"}, {}},
        {"authoritative answer", dig_line({"+norecurse", "@" + auth[1], "-t", "a", "www.example.test"}), 0,
         {R"(flags: qr aa cd;)", R"(IN\s+A\s+127\.0\.3\.10)"}, {}},
        // Server identities.
        {"hostname.bind", dig_line({"@" + lab.resolver(), "hostname.bind", "txt", "chaos"}), 0,
         {R"(hostname\.bind\.\s+0\s+CH\s+TXT\s+"resolver\.lab")"}, {}},
        {"nsid", dig_line({"@" + auth[0], "+nsid", "-t", "a", "www.example.test"}), 0, {R"(; NSID: .* \("auth-nsid"\))"}, {}},
        {"root identity", dig_line({"@" + root[0], "hostname.bind", "txt", "chaos"}), 0, {R"(TXT\s+"root\.lab")"}, {}},
        {"tld identity", dig_line({"@" + tld[1], "hostname.bind", "txt", "chaos"}), 0, {R"(TXT\s+"tld\.lab")"}, {}},
        {"hoster identity", dig_line({"@" + lab.hoster_server(), "+nsid", "-t", "a", "www.other.test"}), 0, {R"(\("hoster-nsid"\))"}, {}},
        // Servers that misbehave.
        {"refused", dig_line({"@" + lab.refuser(), "-t", "a", "www.example.test"}), 0, {"status: REFUSED", "; EDE: 18 \\(Prohibited\\)"}, {}},
        {"answer without any record", dig_line({"@" + lab.empty(), "-t", "a", "www.example.test"}), 0,
         {noerror, "ANSWER: 0, AUTHORITY: 0, ADDITIONAL: 0"}, {"SECTION:\n[^;]"}},
        {"port that refuses", dig_line({"@" + lab.closed(), "-t", "a", "www.example.test"}), 9,
         {R"(;; communications error to 127\.0\.9\.10#53: connection refused)"}, {}},
    });
}

// Without +cd the lab resolver validates and answers SERVFAIL for the zone with the DS mismatch;
// with +cd it hands the same data back as NOERROR. The signed zone's answer carries ad, rd being
// dig's default and ra the resolver's.
TEST(DnsLab, BrokenZoneFailsValidationOnlyWithoutCheckingDisabled) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    check(lab, {
        {"validating resolver", {"/usr/bin/dig", "+tries=1", "+time=2", "www.broken.test"}, 0, {"status: SERVFAIL"}, {}},
        {"checking disabled", {"/usr/bin/dig", "+tries=1", "+time=2", "+cd", "www.broken.test"}, 0, {"status: NOERROR"}, {}},
        {"signed zone validates", {"/usr/bin/dig", "+tries=1", "+time=2", "www.secure.test"}, 0, {R"(flags: qr rd ra ad;)"}, {}},
    });
}

// delv_line asks for +mtrace and +vtrace, so the first case can also match the trace line of the
// root DNSKEY fetch.
TEST(DnsLab, DelvValidatesWithTheLabAnchor) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    using labtest::delv_line;
    // Each verdict pattern is a whole line: "(^|\n); fully validated\n" does not match "; negative
    // response, fully validated", so the two validated cases stay distinct.
    check(lab, {
        {"fully validated", delv_line("www.secure.test"), 0, {"(^|\n); fully validated\n", R"(;; fetch: \./DNSKEY)"}, {}},
        {"broken chain", delv_line("www.broken.test"), 0, {";; resolution failed: broken trust chain"}, {"; fully validated"}},
        {"unsigned", delv_line("www.example.test"), 0, {"(^|\n); unsigned answer\n"}, {}},
        {"negative, validated", delv_line("nx.secure.test"), 0, {"(^|\n); negative response, fully validated\n"}, {}},
        {"negative, unsigned", delv_line("nx.example.test"), 0, {"(^|\n); negative response, unsigned answer\n"}, {}},
        {"resolution failed", delv_line("www.closed.test"), 0, {";; resolution failed: failure"}, {}},
    });

    // The anchor file serves "delv -a" as it stands, without the default-anchor mount.
    hvtest::Sandbox box;
    // attach gives the namespace, the resolv.conf and the adapters, but these runs skip inside(),
    // so delv sees no lab anchor unless -a names it.
    lab.attach(box);
    auto anchored = box.run({labtest::hv_delv, "-a", lab.anchor_file(), "+root", "-t", "a", "www.secure.test"});
    EXPECT_TRUE(contains(anchored.out, "; fully validated")) << anchored.out << anchored.err;
    // Without it delv trusts the machine's root key, which never signed the lab's root.
    auto unanchored = box.run({labtest::hv_delv, "-t", "a", "www.secure.test"});
    EXPECT_FALSE(contains(unanchored.out, "; fully validated")) << unanchored.out;
}

// Collects the PID written in every .pid file anywhere under the lab directory; std::stoi skips
// leading space and stops at the trailing newline, so "1234\n" gives 1234, and a file without a
// leading number throws and fails the test.
std::vector<int> pids_of(const std::string& dir) {
    std::vector<int> pids;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".pid") {
            pids.push_back(std::stoi(hvtest::read_file(entry.path())));
        }
    }
    return pids;
}

// Names, directories and PIDs are copied out while the labs exist, because each getter reads the
// env_ of a lab that is gone once the block ends.
TEST(DnsLab, LabsRunSideBySideAndLeaveNothingBehind) {
    REQUIRE_DNS_LAB();
    std::vector<std::string> netns, dirs;
    std::vector<int> pids;
    {
        hvtest::DnsLab first;
        hvtest::DnsLab second;
        // Two labs at once must differ in namespace and in directory.
        EXPECT_NE(first.netns(), second.netns());
        EXPECT_NE(first.dir(), second.dir());
        for (const auto* lab : {&first, &second}) {
            auto r = lab->run(dig_line({"+short", "-t", "a", "www.example.test"}));
            // +short leaves only the address, so each lab must give exactly this line, its servers
            // answering independently of the other lab's.
            EXPECT_EQ(r.out, "127.0.3.10\n") << r.err;
            netns.push_back(lab->netns());
            dirs.push_back(lab->dir());
            auto own = pids_of(lab->dir());
            // six named, the silent, the empty, the hostile, the deep and the fixture server
            EXPECT_EQ(own.size(), 11u);
            pids.insert(pids.end(), own.begin(), own.end());
        }
    }
    for (const auto& name : netns) {
        // /run/netns holds named namespaces and /etc/netns their per-namespace files, as iproute2
        // keeps them.
        EXPECT_FALSE(fs::exists("/run/netns/" + name)) << name;
        EXPECT_FALSE(fs::exists("/etc/netns/" + name)) << name;
    }
    for (const auto& dir : dirs) {
        EXPECT_FALSE(fs::exists(dir)) << dir;
    }
    // No server PID recorded from either lab may still run.
    for (int pid : pids) {
        EXPECT_FALSE(hvtest::group_alive(pid)) << "process " << pid << " still runs";
    }
}

}  // namespace

namespace {

// Returns the value of the error-code member from compact JSON (no space after the colon), or ""
// when there is none, so two runs that both lack the key compare equal.
std::string error_code_in(const std::string& document) {
    std::smatch m;
    return std::regex_search(document, m, std::regex(R"re("common\.results\.error-code":"([^"]*)")re")) ? m.str(1)
                                                                                                        : "";
}

// A machine resolver that never answers holds no probe past its overall time-out: the run ends
// as it does for a name that does not resolve, where a lookup used to take the resolver's own
// time-outs (twice, for a run that may use either family).
TEST(NameLookups, EndWithTheProbesTimeOut) {
    REQUIRE_DNS_LAB();
    hvtest::DnsLab lab;
    // Both programs ask for IPv6 only, so a run waits on a single lookup family.
    const std::vector<std::vector<std::string>> runs = {
        {HV_BIN_DIR "/ping", "-j", "-Q", "1", "-6", "-I", "nonexist.test"},
        {HV_BIN_DIR "/traceroute", "-j", "-Q", "1", "-6", "nonexist.test"},
    };
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv[0]);
        hvtest::Sandbox box;
        lab.attach(box);
        box.add_fake_tool("/opt/Halvorn/Tools/traceroute/HV_traceroute", {{"", 0}});
        // The same box serves both runs and only its resolv.conf changes, first to the refuser,
        // which answers REFUSED at once and so gives the outcome of a name that cannot resolve.
        box.set_resolv_conf("nameserver " + lab.refuser() + "\n");
        const auto refused = box.run(argv);
        // The blackhole never answers, and timeout:10 with attempts:1 would let the libc resolver
        // wait ten seconds; finishing in under ten seconds shows the probe's own time-out ended
        // the lookup.
        box.set_resolv_conf("nameserver " + lab.blackhole() + "\noptions timeout:10 attempts:1\n");
        const auto silent = box.run(argv);
        EXPECT_EQ(silent.status, refused.status) << silent.err;
        // Same status and same error code as the refused run: a silent server ends the run just as
        // a refusing one does.
        EXPECT_EQ(error_code_in(silent.out), error_code_in(refused.out)) << silent.out << "\n" << refused.out;
        EXPECT_LT(silent.elapsed, std::chrono::seconds(10));
    }
}

}  // namespace

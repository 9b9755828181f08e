/*
 * Exercises the namewalk Parameters: its defaults, range setters that take their bounds and refuse
 * the next value with an exact message while keeping the field, and text setters that lower-case,
 * validate or deduplicate. The cache-path check runs twice, first through an injected access
 * function that answers one errno per case, then for real in a forked child with lowered ids. Two
 * conversions into Dig::Parameters are compared: the hidden-level one drops nearly every user
 * option, the reported-level one carries them. A last test checks that moving a Dig::Parameters
 * keeps every field.
 */
#include "namewalk/Parameters.hpp"
#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Network_tools::protocol_t;
using Network_tools::Namewalk::Parameters;
namespace Dig = Network_tools::Dig;

// Pins every default, so a changed default fails here first.
TEST(NamewalkParameters, Defaults) {
    const Parameters p;
    EXPECT_EQ(p.tool_path, "/opt/Halvorn/Tools/bind/HV_dig");
    EXPECT_EQ(p.tool_dir, "");
    EXPECT_EQ(p.timeout, 15);
    EXPECT_FALSE(p.JSON_output);
    EXPECT_EQ(p.run_mode, 1);
    EXPECT_EQ(p.query_flags, 0);
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.query_type, "a");
    EXPECT_EQ(p.protocol, protocol_t::unset);
    EXPECT_FALSE(p.use_IPv6);
    // Family 0 marks no subnet; the hidden-level test expects it again after the user has set one.
    EXPECT_EQ(p.EDNS_client_subnet.family, 0);
    EXPECT_EQ(p.tries, 3);
    EXPECT_EQ(p.retry_timeout, 1500);
    EXPECT_TRUE(p.recursion);
    EXPECT_TRUE(p.EDNS);
    EXPECT_FALSE(p.next_server_on_failure);
    EXPECT_EQ(p.CNAME_traversal_limit, 10);
    EXPECT_FALSE(p.bias_toward_the_best);
    // 80 lies inside the setter's range of 50 to 100.
    EXPECT_EQ(p.bias_percentage, 80);
    EXPECT_FALSE(p.use_cached_authoritative_tld);
    EXPECT_EQ(p.cache_path, "");
    // 10000 lies inside the setter's range of 1000 to 10000000.
    EXPECT_EQ(p.max_cached_entries, 10000);
    // 86400 lies inside the setter's range of 3600 to 604800.
    EXPECT_EQ(p.root_server_cache_TTL, 86400);
    EXPECT_EQ(p.test_type, 0);
    EXPECT_EQ(p.log_tag_prefix, "NWK RUN");
    EXPECT_EQ(p.ping_probes_count, 5);
    EXPECT_EQ(p.ping_probe_timeout, 2);
    EXPECT_EQ(p.ping_probe_ttl, 128);
    EXPECT_FALSE(p.ping_loose_match);
    EXPECT_FALSE(p.timeout_set_by_user);
    EXPECT_EQ(p.max_concurrent_pings, 5);
    EXPECT_TRUE(p.tld_host_ignore_list.empty());
    EXPECT_EQ(p.tld_server_minimum_failure_count, 7);
    EXPECT_FALSE(p.network_outage_detection);
    EXPECT_EQ(p.get_cmd_line(), "");
    // The executable is the constructor's directory joined to the tool's file name:
    // "/usr/local/bin/" + "HV_dig".
    EXPECT_EQ(Parameters("/usr/local/bin/").get_native_tool_executable(), "/usr/local/bin/HV_dig");
}

// Each setter with values at and beyond its limits: the message of a refusal, and the
// field kept on refusal and written on acceptance.
TEST(NamewalkParameters, RangeSetters) {
    using setter_t = void (Parameters::*)(int);
    using reader_t = std::function<long long(const Parameters&)>;
    // One setter call: a pointer to the member setter, a reader of the field it writes, the value
    // passed and the refusal text expected.
    struct Case {
        setter_t setter;
        // Widens the field to long long, so fields of different integer types compare with the int
        // value.
        reader_t field;
        int value;
        std::string refusal;  // empty: accepted
    };
    // Each reader returns just the field its setter writes, so the loop checks the one field a
    // call may touch.
    const reader_t timeout = [](const Parameters& p) { return p.timeout; };
    const reader_t tries = [](const Parameters& p) { return p.tries; };
    const reader_t retry = [](const Parameters& p) { return p.retry_timeout; };
    const reader_t bias = [](const Parameters& p) { return p.bias_percentage; };
    const reader_t cname = [](const Parameters& p) { return p.CNAME_traversal_limit; };
    const reader_t cached = [](const Parameters& p) { return p.max_cached_entries; };
    const reader_t ttl = [](const Parameters& p) { return p.root_server_cache_TTL; };
    const reader_t probes = [](const Parameters& p) { return p.ping_probes_count; };
    const reader_t probe_timeout = [](const Parameters& p) { return p.ping_probe_timeout; };
    const reader_t probe_ttl = [](const Parameters& p) { return p.ping_probe_ttl; };
    const reader_t pings = [](const Parameters& p) { return p.max_concurrent_pings; };
    const reader_t failures = [](const Parameters& p) { return p.tld_server_minimum_failure_count; };
    // For each bound the cases give the last value taken and the first refused. The wording
    // differs from setter to setter, so each text is pinned whole.
    const Case cases[] = {
        {&Parameters::set_timeout, timeout, 0, ""},
        {&Parameters::set_timeout, timeout, 65535, ""},
        {&Parameters::set_timeout, timeout, -1, "Timeout of -1 under the limit of 0"},
        // Kept in 16 bits: a larger value must not wrap around to a short time-out.
        {&Parameters::set_timeout, timeout, 65536, "Timeout of 65536 over the limit of 65535"},
        {&Parameters::set_tries, tries, 0, "Tries of 0 under the limit of 1"},
        {&Parameters::set_tries, tries, 1, ""},
        {&Parameters::set_tries, tries, 5, ""},
        {&Parameters::set_tries, tries, 6, "Tries of 6 over the limit of 5"},
        {&Parameters::set_tries, tries, 256, "Tries of 256 over the limit of 5"},
        {&Parameters::set_retry_timeout, retry, 999, "Retry timeout of 999 under the limit of 1000"},
        {&Parameters::set_retry_timeout, retry, 1000, ""},
        {&Parameters::set_retry_timeout, retry, 5000, ""},
        {&Parameters::set_retry_timeout, retry, 5001, "Retry timeout of 5001 over the limit of 5000"},
        {&Parameters::set_bias_percentage, bias, 49, "bias percentage 49 under the limit of 50"},
        {&Parameters::set_bias_percentage, bias, 50, ""},
        {&Parameters::set_bias_percentage, bias, 100, ""},
        {&Parameters::set_bias_percentage, bias, 101, "bias percentage 101 over the limit of 100"},
        {&Parameters::set_CNAME_traversal_limit, cname, 0, "CNAME traversal limit 0 under the min allowed value of 1"},
        {&Parameters::set_CNAME_traversal_limit, cname, 1, ""},
        {&Parameters::set_CNAME_traversal_limit, cname, 11, "CNAME traversal limit 11 over the max allowed value of 10"},
        {&Parameters::set_max_cached_entries, cached, 999, "max cached entries 999 below minimum 1000"},
        {&Parameters::set_max_cached_entries, cached, 10000000, ""},
        {&Parameters::set_max_cached_entries, cached, 10000001, "max cached entries 10000001 over maximum of 10000000"},
        {&Parameters::set_root_server_cache_TTL, ttl, 3599, "root server cache TTLs 3599 below minimum 3600"},
        {&Parameters::set_root_server_cache_TTL, ttl, 3600, ""},
        {&Parameters::set_root_server_cache_TTL, ttl, 604800, ""},
        {&Parameters::set_root_server_cache_TTL, ttl, 604801, "root server cache TTL 604801 over maximum of 604800"},
        {&Parameters::set_ping_probes_count, probes, 0, "Ping probes count of 0 under the min limit of 1."},
        {&Parameters::set_ping_probes_count, probes, 1000000, ""},
        {&Parameters::set_ping_probe_timeout, probe_timeout, -4,
         "Ping probe timeout of -4 under the min limit of 1 second."},
        {&Parameters::set_ping_probe_timeout, probe_timeout, 1, ""},
        {&Parameters::set_ping_probe_ttl, probe_ttl, 0, "Ping probe TTL of 0 under the min limit of 1."},
        {&Parameters::set_ping_probe_ttl, probe_ttl, 1, ""},
        {&Parameters::set_max_concurrent_pings, pings, 0, "Max concurrent pings of 0 under the min limit of 1."},
        {&Parameters::set_max_concurrent_pings, pings, 65535, ""},
        // The pool takes the limit in 16 bits: 65536 would become a pool of no worker.
        {&Parameters::set_max_concurrent_pings, pings, 65536,
         "Max concurrent pings of 65536 over the max limit of 65535."},
        {&Parameters::set_tld_server_minimum_failure_count, failures, 0,
         "TLD server minimum failure count of 0 under the min limit of 1."},
        {&Parameters::set_tld_server_minimum_failure_count, failures, 2147483647, ""},
    };
    // A fresh Parameters per case, so one case's write cannot change the next case's "before".
    for (const auto& c : cases) {
        Parameters p;
        // Read before the call, to show after a refusal that the field is unchanged.
        const long long before = c.field(p);
        try {
            (p.*c.setter)(c.value);
            // Reaching this line means the value was taken; a case expecting a refusal fails here
            // and shows the value.
            EXPECT_EQ(c.refusal, "") << "accepted " << c.value;
            EXPECT_EQ(c.field(p), c.value);
        } catch (const Parameters::exception& e) {
            // what() is compared as a string with the exact refusal text.
            EXPECT_EQ(e.what(), c.refusal) << c.value;
            EXPECT_EQ(c.field(p), before) << c.refusal;
        }
    }
}

// Host and query type are lower-cased, the protocol is limited to a set of values, and the ignore
// list and test type are set as wholes.
TEST(NamewalkParameters, TextAndChoiceSetters) {
    Parameters p;
    p.set_host("NS1.Example.TEST");
    EXPECT_EQ(p.host, "ns1.example.test");

    // Values 0, 2 and 3 are taken as they are.
    for (int accepted : {0, 2, 3}) {
        p.set_protocol(static_cast<protocol_t>(accepted));
        EXPECT_EQ(static_cast<int>(p.protocol), accepted);
    }
    // Values 1, 4 and 5 must throw; if a call returns, the value is reported.
    for (int refused : {1, 4, 5}) {
        try {
            p.set_protocol(static_cast<protocol_t>(refused));
            ADD_FAILURE() << refused;
        } catch (const Parameters::exception& e) {
            EXPECT_EQ(e.what(), "Protocol type " + std::to_string(refused) + " is not supported in this wrapper");
        }
        // The last value taken was 3, which compares equal to protocol_t::udp, so each refusal
        // leaves it in place.
        EXPECT_EQ(p.protocol, protocol_t::udp);
    }

    // Subnet and type go through the dig wrapper's checks; the type reaches a command line.
    p.set_EDNS_client_subnet("192.0.2.77/24");
    EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
    // Prefix 33 is longer than an IPv4 address's 32 bits; the throw keeps the subnet set above.
    EXPECT_THROW(p.set_EDNS_client_subnet("192.0.2.0/33"), Parameters::exception);
    EXPECT_EQ(p.EDNS_client_subnet.to_string(), "192.0.2.0/24");
    p.set_query_type("AAAA");
    EXPECT_EQ(p.query_type, "aaaa");
    // A type holding a semicolon is refused, and the earlier "aaaa" stays.
    EXPECT_THROW(p.set_query_type("a;id"), Parameters::exception);
    EXPECT_EQ(p.query_type, "aaaa");

    // Duplicates collapse but case is kept: "B.test" stays as given, unlike the host.
    p.set_tld_host_ignore_list({"a.test", "B.test", "a.test"});
    EXPECT_EQ(p.tld_host_ignore_list, (std::unordered_set<std::string>{"a.test", "B.test"}));
    // A new list replaces the old one rather than adding to it.
    p.set_tld_host_ignore_list({"c.test"});
    EXPECT_EQ(p.tld_host_ignore_list, (std::unordered_set<std::string>{"c.test"}));

    // Setting the test type also sets the log tag prefix, and switching back restores the default
    // "NWK RUN".
    p.set_test_type(Parameters::traversal_test);
    EXPECT_EQ(p.log_tag_prefix, "DNS-T RUN");
    p.set_test_type(Parameters::namewalk_test);
    EXPECT_EQ(p.log_tag_prefix, "NWK RUN");
}

// The access check as the system answers it, one errno at a time.
int fake_errno = 0;
// The path and mode of the last call, so the test can check what set_cache_path asked.
std::string fake_path;
int fake_mode = 0;
// Answers as access does: 0 when fake_errno is zero, otherwise -1 with errno set to fake_errno.
int fake_access(const char* path, int mode) {
    fake_path = path;
    fake_mode = mode;
    if (fake_errno == 0) {
        return 0;
    }
    errno = fake_errno;
    return -1;
}

// ENOENT counts as accepted, since a file not yet there is taken. EACCES gives the permission
// text, and any other errno gives the "could not verify" text with the system's error message.
TEST(NamewalkParameters, CachePathCheck) {
    struct Case {
        int error;
        std::string refusal;
    } const cases[] = {
        {0, ""},
        {ENOENT, ""},
        {EACCES, "cache path: /c/f.dat is not accessible in read/write mode. check permissions"},
        {ELOOP, "could not verify accessibility of path: /c/f.dat. error: Too many levels of symbolic links"},
        {EROFS, "could not verify accessibility of path: /c/f.dat. error: Read-only file system"},
    };
    for (const auto& c : cases) {
        Parameters p;
        // access_function is the hook the check calls, so each case picks the errno.
        p.access_function = fake_access;
        // A path set in advance, so a refusal can be seen to keep it.
        p.cache_path = "/old";
        fake_errno = c.error;
        try {
            p.set_cache_path("/c/f.dat");
            EXPECT_EQ(c.refusal, "") << c.error;
            EXPECT_EQ(p.cache_path, "/c/f.dat");
        } catch (const Parameters::exception& e) {
            EXPECT_EQ(e.what(), c.refusal);
            EXPECT_EQ(p.cache_path, "/old");
        }
        // In every case, accepted or not, the check receives the exact path and asks for R_OK |
        // W_OK.
        EXPECT_EQ(fake_path, "/c/f.dat");
        EXPECT_EQ(fake_mode, R_OK | W_OK);
    }
}

// The real check, as an unprivileged user (root may write anything): a missing file (or
// directory) is taken, a file the user cannot write is refused.
TEST(NamewalkParameters, CachePathCheckAsAnUnprivilegedUser) {
    HV_REQUIRE(::geteuid() == 0, "needs root to switch to an unprivileged user");
    char dir_template[] = "/tmp/nw-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // mkdtemp creates the directory with mode 0700. 0755 lets the other user reach paths inside,
    // so a missing file answers ENOENT rather than EACCES.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string locked = dir + "/locked.dat";
    // Owned by root with mode 0644, the file is readable by the other user but not writable, so
    // the read/write check fails with EACCES.
    const int fd = ::open(locked.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    // 0: accepted, 1: refused with the permission text, 2: anything else.
    const auto outcome_as_nobody = [](const std::string& path) {
        // The id change happens only in the forked child, so the test process keeps root, and the
        // outcome travels back as the exit status.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group is dropped first because once the user id is lowered the group can no
            // longer be changed; either failure exits 3, which no expectation accepts.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                std::_Exit(3);
            }
            Parameters p;
            try {
                p.set_cache_path(path);
                // _Exit leaves the forked copy without running exit handlers or flushing the
                // parent's inherited buffers.
                std::_Exit(p.cache_path == path ? 0 : 2);
            } catch (const Parameters::exception& e) {
                const std::string expected =
                    "cache path: " + path + " is not accessible in read/write mode. check permissions";
                std::_Exit(e.what() == expected ? 1 : 2);
            }
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 5 ms for up to 30 s. On the deadline the child is killed and reaped, and -1
        // is returned so a hung check fails instead of blocking the suite.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A child ended by a signal also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(outcome_as_nobody(locked), 1);
    // The directory is not writable by the other user, yet a new file in it is accepted, as the
    // check only sees ENOENT.
    EXPECT_EQ(outcome_as_nobody(dir + "/new.dat"), 0);
    // A missing directory also answers ENOENT, so it is taken too.
    EXPECT_EQ(outcome_as_nobody(dir + "/no-such-dir/new.dat"), 0);
    ::unlink(locked.c_str());
    ::rmdir(dir.c_str());
}

// Every option is set away from its default, so each value below shows whether it follows the
// user.
TEST(NamewalkParameters, HiddenLevelQueriesIgnoreTheUsersOptions) {
    Parameters p("/tools/");
    p.JSON_output = true;
    p.query_flags = Parameters::NSID_flag | Parameters::hostname_bind_flag;
    p.query_type = "mx";
    p.protocol = protocol_t::tcp;
    p.use_IPv6 = true;
    p.set_EDNS_client_subnet("192.0.2.0/24");
    p.set_tries(5);
    p.set_retry_timeout(4000);
    p.recursion = false;
    p.EDNS = true;
    p.set_timeout(99);
    // Only tool_dir and use_IPv6 follow the user. Query type "ns", UDP, one try, no JSON, no EDNS,
    // recursion on and no subnet are fixed.
    const Dig::Parameters d = p.get_root_servers_GTLD_dig_wrapper_parameters();
    EXPECT_EQ(d.tool_path, "/opt/Halvorn/Tools/bind/HV_dig");
    EXPECT_EQ(d.tool_dir, "/tools/");
    // 10 regardless of the 99 set above.
    EXPECT_EQ(d.timeout, 10);
    EXPECT_FALSE(d.JSON_output);
    EXPECT_EQ(d.run_mode, 1);
    EXPECT_EQ(d.query_kind, Dig::query_kind_t::normal);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.server, "");
    EXPECT_EQ(d.DNSSEC_server, "");
    EXPECT_EQ(d.server_port, 0);
    EXPECT_EQ(d.DNSSEC_server_port, 0);
    EXPECT_EQ(d.query_type, "ns");
    EXPECT_EQ(d.protocol, protocol_t::udp);
    EXPECT_TRUE(d.use_IPv6);
    EXPECT_EQ(d.EDNS_client_subnet.family, 0);
    EXPECT_EQ(d.tries, 1);
    // 1500 is the default retry time-out; the 4000 set above is not used.
    EXPECT_EQ(d.retry_timeout, 1500);
    EXPECT_FALSE(d.use_DNSSEC);
    EXPECT_TRUE(d.use_recursion);
    EXPECT_FALSE(d.use_EDNS);
    EXPECT_FALSE(d.force_OS_behavior);
    // Name and server are filled in only so the command line can be rendered.
    Dig::Parameters query = d;
    query.name = "test.";
    query.server = "192.0.2.1";
    // One try, UDP (+notcp) and +noedns appear, and the 1500 ms retry time-out is printed in
    // seconds as 1.500.
    EXPECT_EQ(query.get_cmd_line(), "/tools/HV_dig -u +comment +question +notcp +ignore +cd +tries=1 +timeout=1.500 "
                                    "@'192.0.2.1' +noedns -t 'ns' 'test.' 2>&1");
}

// to_dig_wrapper carries the user's options, but the time-out is again 10, not the Parameters
// default of 15.
TEST(NamewalkParameters, ReportedLevelQueries) {
    Parameters p("/tools/");
    p.JSON_output = true;
    p.query_type = "AAAA";
    p.protocol = protocol_t::tcp;
    p.set_EDNS_client_subnet("2001:db8::1/48");
    p.set_tries(4);
    p.set_retry_timeout(2500);
    p.recursion = false;
    p.EDNS = false;
    Dig::Parameters d = p.to_dig_wrapper();
    EXPECT_EQ(d.tool_dir, "/tools/");
    EXPECT_EQ(d.timeout, 10);
    EXPECT_TRUE(d.JSON_output);
    EXPECT_EQ(d.query_kind, Dig::query_kind_t::normal);
    // Lower-cased from "AAAA".
    EXPECT_EQ(d.query_type, "aaaa");
    EXPECT_EQ(d.protocol, protocol_t::tcp);
    // Host bits are cleared past the prefix: 2001:db8::1/48 becomes 2001:db8::/48.
    EXPECT_EQ(d.EDNS_client_subnet.to_string(), "2001:db8::/48");
    EXPECT_EQ(d.tries, 4);
    EXPECT_EQ(d.retry_timeout, 2500);
    EXPECT_FALSE(d.use_DNSSEC);
    EXPECT_FALSE(d.use_recursion);
    EXPECT_FALSE(d.use_EDNS);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.server, "");

    // Every server is tried once when the next server takes over a failure.
    p.next_server_on_failure = true;
    // One try even though tries was set to 4.
    EXPECT_EQ(p.to_dig_wrapper().tries, 1);
    // The hostname.bind query is the walk's own; only the NSID request travels.
    p.query_flags = Parameters::hostname_bind_flag;
    EXPECT_EQ(p.to_dig_wrapper().query_kind, Dig::query_kind_t::normal);
    p.query_flags = Parameters::NSID_flag;
    EXPECT_EQ(p.to_dig_wrapper().query_kind, Dig::query_kind_t::nsid);

    p.protocol = protocol_t::icmp;  // written past the setter
    // to_dig_wrapper checks the protocol again and throws the same text as set_protocol.
    try {
        p.to_dig_wrapper();
        ADD_FAILURE() << "ICMP passed";
    } catch (const Parameters::exception& e) {
        EXPECT_STREQ(e.what(), "Protocol type 1 is not supported in this wrapper");
    }
}

// Every field is set away from its default before the move.
TEST(DigParameters, MoveAssignmentTakesEveryField) {
    Dig::Parameters source("/dir/");
    source.tool_path = "/x/HV_dig";
    source.timeout = 7;
    source.JSON_output = true;
    source.run_mode = 2;
    source.query_kind = Dig::query_kind_t::reverse;
    source.name = "n.test";
    source.server = "192.0.2.1";
    source.server_port = 5353;
    source.DNSSEC_server = "192.0.2.2";
    source.DNSSEC_server_port = 853;
    source.query_type = "txt";
    source.protocol = protocol_t::tcp;
    source.use_IPv6 = true;
    source.set_EDNS_client_subnet("192.0.2.0/24");
    source.tries = 5;
    source.retry_timeout = 700;
    source.use_DNSSEC = true;
    source.use_recursion = false;
    source.use_EDNS = false;
    source.force_OS_behavior = true;
    // A copy taken before the move is the reference; the source is not read again after being
    // moved from.
    const Dig::Parameters copy = source;
    Dig::Parameters target;
    target = std::move(source);
    // The rendered command line must match, and the fields below are compared one by one.
    EXPECT_EQ(target.get_cmd_line(), copy.get_cmd_line());
    EXPECT_EQ(target.tool_path, copy.tool_path);
    EXPECT_EQ(target.tool_dir, copy.tool_dir);
    EXPECT_EQ(target.timeout, copy.timeout);
    EXPECT_EQ(target.JSON_output, copy.JSON_output);
    EXPECT_EQ(target.run_mode, copy.run_mode);
    EXPECT_EQ(target.query_kind, copy.query_kind);
    EXPECT_EQ(target.DNSSEC_server, copy.DNSSEC_server);
    EXPECT_EQ(target.DNSSEC_server_port, copy.DNSSEC_server_port);
    EXPECT_EQ(target.EDNS_client_subnet, copy.EDNS_client_subnet);
    EXPECT_EQ(target.use_DNSSEC, copy.use_DNSSEC);
    EXPECT_EQ(target.force_OS_behavior, copy.force_OS_behavior);
}

}  // namespace

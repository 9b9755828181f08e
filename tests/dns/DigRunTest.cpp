// The dig wrapper's input check and run, in process, against canned tool outputs: the failure
// table, the tries over the machine's name servers, the time budget, the DNSSEC and
// hostname.bind sub-runs, text output, and a wrapper that runs many queries.

#include "dns/CannedTools.hpp"
#include "blackbox/Sandbox.hpp"
#include "dns/Delv/Wrapper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>

namespace {

using dnstest::Canned;
using dnstest::CannedTools;
using dnstest::Document;
using dnstest::fixture;
namespace Dig = Network_tools::Dig;
using Network_tools::resolution_strategy_t;

// One line of tool output that the failure table reads as a time-out (code 12 in the tests below).
const std::string timed_out = ";; connection timed out; no servers could be reached\n";
// Loaded once when the tests start; `noerror_with` and most cases build on it, and its query time
// (2 ms) enters the duration sums below.
const std::string noerror = fixture("dig/noerror.txt");
// What the tool prints for a server behind a route that is unreachable, and for a server that
// sends a truncated answer and then closes TCP without one.
const std::string host_unreachable =
    ";; UDP setup with 192.0.2.1#53(192.0.2.1) for www.example.test failed: host unreachable.\n"
    ";; no servers could be reached\n";
// The truncated-answer text alone is no failure; the end-of-file line after it decides the
// connection-closed case.
const std::string truncated_then_closed =
    ";; Truncated, retrying in TCP mode.\n"
    ";; communications error to 192.0.2.1#53: end of file\n"
    ";; no servers could be reached\n";

// `text` with the answer of noerror.txt's ANSWER section replaced by `records`.
std::string noerror_with(const std::string& records) {
    // The fixture must hold this exact record line: if `find` returns npos, `replace` throws
    // `std::out_of_range`. Only the first occurrence is replaced.
    const std::string answer = "www.example.test.\t300\tIN\tA\t127.0.3.10\n";
    std::string text = noerror;
    const auto at = text.find(answer);
    return text.replace(at, answer.size(), records);
}

// What a run ends with: the document it returns or the error that carries it.
struct Outcome {
    // 0 means `run` returned normally; otherwise this holds the exception's error code, and
    // `document` holds the exception's document.
    int code = 0;  // 0: returned
    std::string message;
    std::string document;
};

class DigRun : public ::testing::Test {
protected:
    // Level 5 keeps the log quiet; tests lower it to 3 or 4 around a step to capture log lines on
    // standard error, then set it back.
    DigRun() { logger.threshold = 5; }

    // A wrapper built as its callers build it: from a parameter set, the request echoed.
    std::unique_ptr<Dig::Wrapper> wrapper(const Dig::Parameters& p, bool hostname_bind = false) {
        // Each call builds a fresh wrapper, so between cases only `tools` and `logger` carry
        // anything over.
        auto w = std::make_unique<Dig::Wrapper>(logger, p);
        w->hostname_bind_mode = hostname_bind;
        tools.install(*w);
        w->add_min_options();
        return w;
    }

    // One run of a fresh wrapper (kept in `last`) with these answers, the commands recorded anew.
    Outcome answer(const Dig::Parameters& p, const std::vector<Canned>& dig, const std::vector<Canned>& delv = {},
                   bool hostname_bind = false) {
        // Clearing first means `servers_asked` and `commands_of` see this run's commands only;
        // successive tool starts take successive canned answers, so a list such as {time-out,
        // answer} serves two tries.
        tools.commands.clear();
        tools.dig(dig);
        tools.delv(delv);
        // Kept in `last` so that a test can still read wrapper fields such as `retry_time_ms`
        // after the run.
        last = wrapper(p, hostname_bind);
        // The input check is not run here; tests that need it, such as reverse lookups, call
        // `input_sanity_check` themselves.
        return run(*last);
    }

    // Catches only `Network_tools::exception`; failures that end the process are checked instead
    // with `EXPECT_RUN_ENDS`, which runs the statement in a child process.
    static Outcome run(Dig::Wrapper& w) {
        Outcome o;
        try {
            o.document = w.run();
        } catch (const Network_tools::exception& e) {
            o.code = e.error_code();
            o.message = e.what();
            o.document = e.error_message();
        }
        return o;
    }

    // The servers that the dig commands asked, in order ("" for none named).
    std::vector<std::string> servers_asked(const std::string& tool = "HV_dig") const {
        std::vector<std::string> servers;
        for (const auto& command : tools.commands_of(tool)) {
            std::smatch m;
            servers.push_back(std::regex_search(command, m, std::regex(" @'([^']*)'")) ? m[1].str() : "");
        }
        return servers;
    }

    Network_tools::Logger logger;
    CannedTools tools;
    std::unique_ptr<Dig::Wrapper> last;
};

// A run that must end the process: its message on standard error, status 1.
#define EXPECT_RUN_ENDS(statement, text) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), "^" + std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n$")

TEST_F(DigRun, FailureTableOfAFailedTry) {
    // Each case gives the tool's output, the expected error code, the message without its error
    // name, and the details ("<absent>" when the document has none).
    struct Case {
        std::string output;
        int code;
        std::string message, details;
    } const cases[] = {
        {";; connection timed out; network unreachable\n", 1014, "Cannot reach name server: 192.0.2.1", "Network unreachable"},
        {"dig: address family not supported\n", 1014, "Cannot reach name server: 192.0.2.1", "Address family not supported"},
        {fixture("dig/connection-refused.txt"), 1014, "Cannot reach name server: 192.0.2.1", "Connection refused"},
        {fixture("dig/connection-refused-tcp.txt"), 1014, "Cannot reach name server: 192.0.2.1", "Connection refused"},
        {";; connection reset\n", 1014, "Cannot reach name server because of connection reset: 192.0.2.1", "Connection reset"},
        {host_unreachable, 1014, "Cannot reach name server: 192.0.2.1", "Host unreachable"},
        {truncated_then_closed, 1014, "Cannot reach name server because of connection closed: 192.0.2.1",
         "Connection closed"},
        // The queried name, not the server.
        {fixture("dig/bad-name-label.txt"), 1002, "Host name too long: www.example.test", "Host name too long"},
        {fixture("dig/bad-name-long.txt"), 1002, "Host name is not legal: www.example.test", "Host name is not legal"},
        // Table order: the first text found wins.
        {"connection refused; label too long\n", 1014, "Cannot reach name server: 192.0.2.1", "Connection refused"},
        {fixture("dig/timeout.txt"), 12, "Measurement timed out", "<absent>"},
        {fixture("dig/timeout-tcp.txt"), 12, "Measurement timed out", "<absent>"},
        {";; failed: timed out.\n", 12, "Measurement timed out", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Dig::Parameters p = tools.query("www.example.test");
        p.server = "192.0.2.1";
        const Outcome o = answer(p, {{c.output, 9}});
        EXPECT_EQ(o.code, c.code);
        // The exception text is the message followed by the error name in parentheses, as
        // `err_to_string` gives it for the code.
        EXPECT_EQ(o.message, c.message + " (" + Dig::err_to_string(static_cast<Dig::err_t>(c.code)) + ")");
        const Document d(o.document);
        // `Document` returns "<absent>" for a missing entry and the JSON text, quotes included,
        // for one that is present; time-outs carry no details.
        EXPECT_EQ(d.result("common.results.error-details"),
                  c.details == "<absent>" ? c.details : "\"" + c.details + "\"");
        EXPECT_EQ(d.result("common.results.error-code"), "\"" + Dig::err_to_string(static_cast<Dig::err_t>(c.code)) + "\"");
    }
}

TEST_F(DigRun, FailuresThatEndTheProcess) {
    struct Case {
        Canned answer;
        std::string err;
    };
    // The path is built from `tools.dir()`, so the message names the tool actually installed.
    const std::string privileges =
        "Fatal error: Missing privileges. Please check permissions of " + tools.dir() +
        "HV_dig (hv-dns.results.error.missing-privileges)";
    // Each case ends the process with this exact line. In the first case the shell's "Permission
    // denied" outranks the "connection refused" that follows it. Exit 10 and 1 carry the tool's
    // own text after "dig: ", with or without a final newline; other text gives only the status.
    const std::vector<Case> cases = {
        {{"sh: HV_dig: Permission denied\n;; communications error: connection refused\n", 126}, privileges},
        {{"dig: couldn't get address for 'ns.example.test': not found\n", 10},
         "Internal error: Original tool returned 10: couldn't get address for 'ns.example.test': not found"},
        {{"dig: no newline after this", 1}, "Internal error: Original tool returned 1: no newline after this"},
        {{"something else\n", 3}, "Internal error: Original tool returned 3"},
        // An answer that is no answer: not a time-out.
        {{"", 0}, "Internal error: Original tool returned nothing"},
        // A tool that was never started: what failed is said, not that the tool returned nothing.
        {{"", 0, false},
         "Internal error: Native tool " + tools.dir() + "HV_dig cannot be started. Error: 24 - Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // The macro escapes every regex metacharacter in the text and anchors both ends, so
        // standard error must be exactly this one line.
        EXPECT_RUN_ENDS(answer(tools.query("www.example.test"), {c.answer}), c.err);
    }
    // A tool that cannot be started is also logged.
    logger.threshold = 4;
    // With the lower threshold, a warning about the null `FILE*`, with errno 24, comes before the
    // fatal message.
    EXPECT_EXIT(answer(tools.query("www.example.test"), {{"", 0, false}}), ::testing::ExitedWithCode(1),
                R"(\[WARNING\] .* - FILE\* was nullptr\. Error: 24 - Too many open files.*cannot be started\. Error: 24)");

    Dig::Parameters missing = tools.query("www.example.test");
    // The tool directory does not exist, so errno 2 makes this a fatal missing-native-tools error
    // before any command is recorded.
    missing.tool_dir = tools.dir() + "nowhere/";
    EXPECT_RUN_ENDS(answer(missing, {}), "Fatal error: Native tool " + tools.dir() +
                                            "nowhere/HV_dig problem. Error: 2 - No such file or directory "
                                            "(hv-dns.results.error.missing-native-tools)");
}

TEST_F(DigRun, NoServerNamedAnywhereIsTheDefault) {
    // No server is given in the parameters, so the command carries no `@` argument and the message
    // names the server "default".
    const Outcome o = answer(tools.query("www.example.test"), {{fixture("dig/connection-refused.txt"), 9}});
    EXPECT_EQ(o.message, "Cannot reach name server: default (hv-dns.results.error.nameserver-unreachable)");
    EXPECT_EQ(servers_asked(), std::vector<std::string>{""});
}

TEST_F(DigRun, TriesRotateOverTheMachinesNameServers) {
    // As the framework reads it: 192.0.2.1, 192.0.2.3 (after a tab) and 2001:db8::53.
    tools.resolv_conf = fixture("resolv/mixed.conf");
    struct Case {
        bool IPv6;
        int tries;
        std::vector<std::string> asked;
    } const cases[] = {
        {false, 3, {"192.0.2.1", "192.0.2.3", "192.0.2.1"}},
        {true, 3, {"192.0.2.1", "192.0.2.3", "2001:db8::53"}},
        {true, 5, {"192.0.2.1", "192.0.2.3", "2001:db8::53", "192.0.2.1", "192.0.2.3"}},
    };
    // Without IPv6 the IPv6 server is skipped and three tries wrap back to the first server; with
    // IPv6 all three are used in order, and five tries wrap as 1, 3, v6, 1, 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.size());
        Dig::Parameters p = tools.query("www.example.test");
        p.use_IPv6 = c.IPv6;
        p.set_tries(c.tries);
        // A 1000 ms wait per try makes the duration 1000 × tries, for example 3000 for three
        // tries.
        p.set_retry_timeout(1000);
        const Outcome o = answer(p, {{fixture("dig/timeout.txt"), 9}});
        EXPECT_EQ(o.code, 12);
        EXPECT_EQ(servers_asked(), c.asked);
        const Document d(o.document);
        // The step shows the last server tried; the duration counts the waits.
        EXPECT_EQ(d.step("hv-dns.results.server.name"), "\"" + c.asked.back() + "\"");
        EXPECT_EQ(d.step("hv-dns.results.server.address"), "\"" + c.asked.back() + "\"");
        // The duration counts the waits of the tries, not the wall time the canned tools took.
        EXPECT_EQ(d.step("hv-dns.results.duration.ms"), std::to_string(1000 * c.tries));
        EXPECT_EQ(d.result("hv-dns.results.duration.ms"), std::to_string(1000 * c.tries));
        EXPECT_EQ(d.step("hv-dns.results.status"), "\"hv-dns.results.error.timeout\"");
    }

    // The second server answers after the first timed out.
    const Outcome o = answer(tools.query("www.example.test"), {{fixture("dig/timeout.txt"), 9}, {noerror}});
    // Default tries: the first server times out, the second gets the next canned answer and
    // succeeds.
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(servers_asked(), (std::vector<std::string>{"192.0.2.1", "192.0.2.3"}));
    const Document d(o.document);
    EXPECT_EQ(d.step("hv-dns.results.server.name"), "\"192.0.2.3\"");
    // The answer's own server line has the last word on the address.
    EXPECT_EQ(d.step("hv-dns.results.server.address"), "\"127.0.0.53\"");
    EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
}

TEST_F(DigRun, TheBudgetIsCheckedBeforeEveryTry) {
    // The traced rule is that a try starts only while the time used plus one wait stays below the
    // budget. With 5 s and 2000 ms, two tries use 4000 ms and a third would reach 6000, so it is
    // not started. With 6 s, 6000 equals the budget and still stops. With 7 s, all three tries
    // fit, and the message is the ordinary time-out.
    struct Case {
        int timeout_s, retry_ms, tries;
        std::size_t tried;  // before the budget ran out
        std::string message;
    } const cases[] = {
        // A single wait as long as the whole budget: nothing is tried.
        {5, 5000, 3, 0, "Timedout"},
        {5, 2000, 5, 2, "Timedout"},
        {6, 2000, 5, 2, "Timedout"},
        {7, 2000, 3, 3, "Measurement timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout_s) + " s, " + std::to_string(c.retry_ms) + " ms");
        Dig::Parameters p = tools.query("www.example.test");
        p.server = "192.0.2.1";
        p.set_timeout(c.timeout_s, 5, 300);
        p.set_retry_timeout(c.retry_ms);
        p.set_tries(c.tries);
        const Outcome o = answer(p, {{timed_out, 9}});
        EXPECT_EQ(o.code, 12);
        EXPECT_EQ(o.message, c.message + " (hv-dns.results.error.timeout)");
        EXPECT_EQ(tools.commands.size(), c.tried);
        // Each try started adds one wait, for example 2 × 2000 = 4000 ms.
        EXPECT_EQ(last->retry_time_ms, static_cast<int>(c.tried) * c.retry_ms);
        const Document d(o.document);
        EXPECT_EQ(d.result("common.results.error-code"), "\"hv-dns.results.error.timeout\"");
        EXPECT_EQ(d.step("hv-dns.results.status"), "\"hv-dns.results.error.timeout\"");
    }
}

TEST_F(DigRun, InputCheck) {
    // The canned resolver answers from `hosts` and records in `strategies` the address-family
    // strategy of each lookup.
    tools.hosts = {{"ns.example.test", "192.0.2.53"}, {"ns6.example.test", "2001:db8::53"}};
    struct Case {
        std::string what;
        std::function<void(Dig::Parameters&)> query;
        Dig::query_kind_t kind;
        std::string server, DNSSEC_server;
        std::vector<resolution_strategy_t> strategies;
    };
    // An address stays as given, and a server name is resolved by the query's strategy
    // (`ipv6_then_ipv4` for IPv6, `any` when the OS decides). The DNSSEC server stays a name, and
    // its port is kept. Only a lower-case `ptr` of an IP address becomes a reverse query.
    const std::vector<Case> cases = {
        {"addresses stay", [](Dig::Parameters& p) { p.server = "192.0.2.1"; p.DNSSEC_server = "2001:db8::1"; },
         Dig::query_kind_t::normal, "192.0.2.1", "2001:db8::1", {}},
        // The DNSSEC server's name waits for the trust chain, known or not.
        {"names are resolved, IPv4", [](Dig::Parameters& p) { p.server = "ns.example.test"; p.DNSSEC_server = "ns6.example.test"; },
         Dig::query_kind_t::normal, "192.0.2.53", "ns6.example.test", {resolution_strategy_t::ipv4}},
        {"IPv6 first", [](Dig::Parameters& p) { p.server = "ns.example.test"; p.use_IPv6 = true; },
         Dig::query_kind_t::normal, "192.0.2.53", "", {resolution_strategy_t::ipv6_then_ipv4}},
        {"as the system prefers", [](Dig::Parameters& p) { p.server = "ns.example.test"; p.use_IPv6 = true; p.force_OS_behavior = true; },
         Dig::query_kind_t::normal, "192.0.2.53", "", {resolution_strategy_t::any}},
        {"unresolvable DNSSEC server", [](Dig::Parameters& p) { p.DNSSEC_server = "nowhere.test"; p.set_DNSSEC_server_port(5353); },
         Dig::query_kind_t::normal, "", "nowhere.test", {}},
        {"ptr of an address", [](Dig::Parameters& p) { p.name = "2001:db8::10"; p.query_type = "ptr"; },
         Dig::query_kind_t::reverse, "", "", {}},
        {"ptr of a name", [](Dig::Parameters& p) { p.query_type = "ptr"; }, Dig::query_kind_t::normal, "", "", {}},
        {"PTR is no ptr", [](Dig::Parameters& p) { p.name = "192.0.2.10"; p.query_type = "PTR"; },
         Dig::query_kind_t::normal, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tools.strategies.clear();
        Dig::Parameters p = tools.query("www.example.test");
        // Each case edits only the fields it tests on top of a plain A query.
        c.query(p);
        auto w = wrapper(p);
        // Log lines go to standard error, which is captured around the input check only.
        logger.threshold = 3;
        testing::internal::CaptureStderr();
        w->input_sanity_check();
        const std::string log = testing::internal::GetCapturedStderr();
        logger.threshold = 5;
        EXPECT_EQ(w->parameters.query_kind, c.kind);
        EXPECT_EQ(w->parameters.server, c.server);
        EXPECT_EQ(w->parameters.DNSSEC_server, c.DNSSEC_server);
        EXPECT_EQ(tools.strategies, c.strategies);
        // Only a resolved server is logged as an input change with its time, and its address and
        // lookup duration are written into the step.
        if (c.what == "names are resolved, IPv4") {
            EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[INPUT CHANGE\] .* - Server ns\.example\.test resolved as 192\.0\.2\.53 in \d+ms\n)"))) << log;
            EXPECT_EQ(log.find("DNSSEC Server"), std::string::npos) << log;
            const Document d(w->test_result.to_string());
            EXPECT_EQ(d.step("hv-dns.results.server.address"), "\"192.0.2.53\"");
            EXPECT_TRUE(std::regex_match(d.step("hv-dns.results.server.duration.ms"), std::regex(R"(\d+)")));
        }
        // An unresolvable DNSSEC server is no input-check error: its port stays 5353 and nothing
        // about it is logged.
        if (c.what == "unresolvable DNSSEC server") {
            EXPECT_EQ(w->parameters.DNSSEC_server_port, 5353);
            EXPECT_EQ(log.find("DNSSEC Server"), std::string::npos) << log;
        }
        if (c.kind == Dig::query_kind_t::reverse) {
            EXPECT_TRUE(std::regex_search(log, std::regex("Digging with reverse lookup because type is ptr and host is an IP address\n"))) << log;
        }
    }
}

TEST_F(DigRun, InputCheckFailures) {
    // The expected error, details and status are JSON text or "<absent>".
    struct Case {
        std::string what;
        int timeout;  // seconds
        int code;
        std::string message, error, details, status;
    };
    const std::vector<Case> cases = {
        {"an unknown server", 10, 1012,
         "Cannot resolve name server: nowhere.test (hv-dns.results.error.nameserver-resolution-failure)",
         "\"hv-dns.results.error.nameserver-resolution-failure\"", "\"Cannot resolve name server\"", "<absent>"},
        // The resolver gave no address because the run's time-out came first (here: no time at
        // all): the run timed out, which says nothing about the name.
        {"a lookup cut short by the time-out", 0, 12, "Timedout (hv-dns.results.error.timeout)",
         "\"hv-dns.results.error.timeout\"", "<absent>", "\"hv-dns.results.error.timeout\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dig::Parameters p = tools.query("www.example.test");
        p.server = "nowhere.test";
        // A time-out of 0 gives the lookup no time, so the run reports a time-out (code 12)
        // instead of a resolution failure.
        p.timeout = static_cast<std::uint16_t>(c.timeout);
        auto w = wrapper(p);
        try {
            w->input_sanity_check();
            // Reached only if the check accepted the unresolvable server.
            FAIL() << "an unresolved server passed";
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.error_code(), c.code);
            EXPECT_STREQ(e.what(), c.message.c_str());
            const Document d(e.error_message());
            EXPECT_EQ(d.result("common.results.error-code"), c.error);
            EXPECT_EQ(d.result("common.results.error-details"), c.details);
            EXPECT_EQ(d.step("hv-dns.results.status"), c.status);
        }
    }

    // An empty query type ends the process in the check itself.
    auto untyped = wrapper(tools.query("www.example.test", ""));
    EXPECT_RUN_ENDS(untyped->input_sanity_check(), "Fatal error: Missing query type (hv-dns.results.error.missing-query-type)");

    // Only the server's name: a single hostname.bind query, no second wrapper, no name resolved.
    tools.strategies.clear();
    // Empty name and type with only a server and hostname.bind mode: the check turns the run into
    // a single hostname.bind query, clears the mode so that no second sub-run follows, and leaves
    // the server's name unresolved.
    Dig::Parameters only = tools.query("", "");
    only.server = "ns.example.test";
    auto hostname_bind = wrapper(only, true);
    hostname_bind->input_sanity_check();
    EXPECT_FALSE(hostname_bind->hostname_bind_mode);
    EXPECT_EQ(hostname_bind->parameters.query_kind, Dig::query_kind_t::hostname_bind);
    EXPECT_EQ(hostname_bind->parameters.server, "ns.example.test");
    EXPECT_TRUE(tools.strategies.empty());
}

TEST_F(DigRun, DNSSECServerFollowsTheServerThatAnswered) {
    // Two machine servers, so a try can move from the first to the second.
    tools.resolv_conf = "nameserver 192.0.2.1\nnameserver 192.0.2.2\n";
    struct Case {
        std::vector<Canned> dig;
        std::string configured, asked;
    } const cases[] = {
        // After the first of the machine's servers, delv asks the machine's resolver itself.
        {{{noerror}}, "", ""},
        {{{timed_out, 9}, {noerror}}, "", "192.0.2.2"},
        {{{timed_out, 9}, {noerror}}, "192.0.2.99", "192.0.2.99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Dig::Parameters p = tools.query("www.secure.test");
        p.use_DNSSEC = true;
        p.DNSSEC_server = c.configured;
        // When the first machine server answers, delv gets no `@` and uses the machine's resolver;
        // when the second answers, delv asks that server; a configured DNSSEC server overrides
        // both.
        EXPECT_EQ(answer(p, c.dig, {{fixture("delv/fully-validated.txt")}}).code, 0);
        EXPECT_EQ(servers_asked("HV_delv"), std::vector<std::string>{c.asked});
    }
}

TEST_F(DigRun, PublicResolverOnlyWhenTheMachineHasNone) {
    // The public resolver is used only when resolv.conf gives no usable name server. A tab, a CRLF
    // ending, an IPv6 address and a scoped link-local address all count as usable, while
    // "not-an-address" does not. The resolver's family follows `use_IPv6`.
    struct Case {
        std::string resolv_conf;
        bool IPv6;
        std::string asked;
    } const cases[] = {
        {"", false, Dig::Wrapper::public_DNSSEC_resolver.IPv4},
        {"", true, Dig::Wrapper::public_DNSSEC_resolver.IPv6},
        {"nameserver 192.0.2.7\n", false, ""},
        // The machine's resolver of any family serves delv, which reads resolv.conf itself.
        {"nameserver\t192.0.2.7\r\n", false, ""},
        {"nameserver 2001:db8::53\n", false, ""},
        {"nameserver fe80::1%eth0\n", false, ""},
        {"nameserver fe80::1%eth0\n", true, ""},
        {"nameserver not-an-address\n", false, Dig::Wrapper::public_DNSSEC_resolver.IPv4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        tools.resolv_conf = c.resolv_conf;
        Dig::Parameters p = tools.query("www.secure.test");
        p.server = "192.0.2.1";
        p.use_DNSSEC = true;
        p.use_IPv6 = c.IPv6;
        logger.threshold = 3;
        testing::internal::CaptureStderr();
        EXPECT_EQ(answer(p, {{noerror}}, {{fixture("delv/fully-validated.txt")}}).code, 0);
        const std::string log = testing::internal::GetCapturedStderr();
        logger.threshold = 5;
        EXPECT_EQ(servers_asked("HV_delv"), std::vector<std::string>{c.asked});
        // The input-change log line appears exactly when the public resolver was chosen.
        EXPECT_EQ(log.find("[INPUT CHANGE]") != std::string::npos &&
                      log.find(" - DNSSEC Server set to " + c.asked + "\n") != std::string::npos,
                  !c.asked.empty())
            << log;
    }
    // Pins the two public resolver addresses that the cases above compare against.
    EXPECT_STREQ(Dig::Wrapper::public_DNSSEC_resolver.IPv4, "9.9.9.9");
    EXPECT_STREQ(Dig::Wrapper::public_DNSSEC_resolver.IPv6, "2620:fe::fe");
}

TEST_F(DigRun, DNSSECResultsAndErrors) {
    // `answer` is the dig output and `duration` is the expected DNSSEC time; "" skips the duration
    // check.
    struct Case {
        std::string answer;  // of the dig query
        Canned delv;
        std::string error, details, duration;
    } const cases[] = {
        {noerror, {fixture("delv/fully-validated.txt") + ";; time: 25 ms\n"}, "<absent>", "<absent>", "25"},
        {noerror, {fixture("delv/broken-chain.txt")}, "\"hv-dns.results.error.dnssec-resolution-failure\"",
         "\"broken trust chain\"", ""},
        {noerror, {fixture("delv/unsigned.txt")}, "\"hv-dns.results.error.dnssec-answer-unsigned\"", "<absent>", ""},
        {noerror, {fixture("delv/resolution-failed.txt")}, "\"hv-dns.results.error.dnssec-resolution-failure\"",
         "\"failure\"", ""},
        // No trace could be made: an error, not an empty chain without one.
        {noerror, {"", 0, false}, "\"hv-dns.results.error.dnssec-unknown\"", "\"Cannot start native tool " + tools.dir() + "HV_delv\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Dig::Parameters p = tools.query("www.secure.test");
        p.use_DNSSEC = true;
        const Outcome o = answer(p, {{c.answer}}, {c.delv});
        // DNSSEC failures never fail the run; they show up only in the document.
        ASSERT_EQ(o.code, 0);
        const Document d(o.document);
        EXPECT_EQ(d.result("common.results.error-code"), c.error);
        EXPECT_EQ(d.step("common.results.error-code"), c.error);
        EXPECT_EQ(d.result("common.results.error-details"), c.details);
        EXPECT_EQ(d.step("common.results.error-details"), c.details);
        // The trace takes the next record number.
        EXPECT_EQ(d.metrics(), 6);
        EXPECT_EQ(d.metric(5, "hv-dns.results.dnssec-trust-chain").substr(0, 1), "\"");
        EXPECT_EQ(d.metric(5, "hv-delv.test.trace"), "<absent>");
        if (!c.duration.empty()) {
            EXPECT_EQ(d.step("hv-dns.results.dnssec-duration.ms"), c.duration);
            // The result duration is the query time plus the trace time: 2 + 25 = 27 ms.
            EXPECT_EQ(d.result("hv-dns.results.duration.ms"), std::to_string(2 + 25));  // query time 2 ms
        }
        EXPECT_EQ(tools.commands_of("HV_delv").size(), 1u);
    }

    // Only an answer with status NOERROR is traced.
    Dig::Parameters p = tools.query("nx.example.test");
    p.use_DNSSEC = true;
    const Document d(answer(p, {{fixture("dig/nxdomain.txt")}}, {{fixture("delv/fully-validated.txt")}}).document);
    EXPECT_TRUE(tools.commands_of("HV_delv").empty());
    EXPECT_EQ(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
    EXPECT_EQ(d.result("common.results.error-code"), "\"hv-dns.results.error.nx-domain\"");
}

// The DNSSEC server's name is looked up only for a trust chain that is traced, by the query's
// address-family strategy, and delv asks the address found.
TEST_F(DigRun, TheDNSSECServerNameIsLookedUpForTheChainOnly) {
    // Only the IPv6 address is known, and the canned lookup returns it whatever the strategy, so
    // only the strategy asked is checked.
    tools.hosts = {{"ns6.example.test", "2001:db8::53"}};
    struct Case {
        std::string what;
        bool DNSSEC;
        std::string answer;  // of the dig query
        bool IPv6;
        std::string name;
        std::vector<resolution_strategy_t> strategies;
        std::vector<std::string> delv_asked;
        std::string error;
        std::string logged;  // a line of the log, as a pattern ("" none about the DNSSEC server)
    };
    const std::string resolved = R"(\[INPUT CHANGE\] .* - DNSSEC Server ns6\.example\.test resolved as 2001:db8::53 in \d+ms\n)";
    // No lookup happens without DNSSEC or without a NOERROR answer. A name that cannot be resolved
    // is logged as a warning and becomes the chain's dnssec-unknown error, while the run still
    // returns.
    const std::vector<Case> cases = {
        {"DNSSEC not asked", false, noerror, false, "ns6.example.test", {}, {}, "<absent>", ""},
        {"no answer to trace", true, fixture("dig/nxdomain.txt"), false, "ns6.example.test", {}, {},
         "\"hv-dns.results.error.nx-domain\"", ""},
        {"traced, IPv4", true, noerror, false, "ns6.example.test", {resolution_strategy_t::ipv4}, {"2001:db8::53"},
         "<absent>", resolved},
        {"traced, IPv6 first", true, noerror, true, "ns6.example.test", {resolution_strategy_t::ipv6_then_ipv4},
         {"2001:db8::53"}, "<absent>", resolved},
        // The rest of this failure's document: AFailingTrustChainKeepsTheAnswer.
        {"unknown", true, noerror, false, "nowhere.test", {resolution_strategy_t::ipv4}, {},
         "\"hv-dns.results.error.dnssec-unknown\"", R"(\[WARNING\] .* - Cannot resolve DNSSEC Server: nowhere\.test\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tools.strategies.clear();
        Dig::Parameters p = tools.query("www.secure.test");
        p.server = "192.0.2.1";
        p.use_DNSSEC = c.DNSSEC;
        p.use_IPv6 = c.IPv6;
        p.DNSSEC_server = c.name;
        logger.threshold = 3;
        testing::internal::CaptureStderr();
        const Outcome o = answer(p, {{c.answer}}, {{fixture("delv/fully-validated.txt")}});
        const std::string log = testing::internal::GetCapturedStderr();
        logger.threshold = 5;
        ASSERT_EQ(o.code, 0) << o.message;
        // Each case clears `strategies` first, so this compares only the lookups of this run.
        EXPECT_EQ(tools.strategies, c.strategies);
        EXPECT_EQ(servers_asked("HV_delv"), c.delv_asked);
        EXPECT_EQ(Document(o.document).result("common.results.error-code"), c.error);
        if (c.logged.empty()) {
            EXPECT_EQ(log.find("DNSSEC Server"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(std::regex_search(log, std::regex(c.logged))) << log;
        }
    }
}

// The trust chain is an extra: whatever keeps delv from tracing it is the chain's error, and
// the answer's document stands.
TEST_F(DigRun, AFailingTrustChainKeepsTheAnswer) {
    // `DNSSEC_server` defaults to "", so delv uses the servers chosen by the run.
    struct Case {
        Canned delv;
        std::string details;
        bool tool_missing = false;
        std::string DNSSEC_server = "";  // a name that does not resolve: delv never runs
    };
    // Each case is a different reason the chain cannot be traced; each ends as dnssec-unknown with
    // the reason as details, and the answer is kept.
    const std::vector<Case> cases = {
        {{fixture("delv/fully-validated.txt")}, "Cannot resolve DNSSEC Server: nowhere.test", false, "nowhere.test"},
        {{fixture("delv/transfer-not-supported.txt"), 1},
         "Transfer not supported (hv-delv.results.error.transfer-not-supported)"},
        {{"delv: Permission denied\n", 1},
         "Missing privileges. Please check permissions of " + tools.dir() +
             "HV_delv (hv-delv.results.error.missing-privileges)"},
        {{"delv: something went wrong\n", 3}, "Original tool returned 3"},
        {{}, "Native tool " + tools.dir() + "HV_delv problem. Error: 2 - No such file or directory "
                                            "(hv-delv.results.error.missing-native-tools)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.details);
        if (c.tool_missing) {
            // The last case deletes the installed delv, so no earlier case sees it missing.
            std::remove((tools.dir() + "HV_delv").c_str());
        }
        Dig::Parameters p = tools.query("www.secure.test", "axfr");
        p.use_DNSSEC = true;
        p.DNSSEC_server = c.DNSSEC_server;
        const Outcome o = answer(p, {{noerror}}, {c.delv});
        ASSERT_EQ(o.code, 0) << o.message;
        // delv is started only when the DNSSEC server needs no failing lookup and the tool file
        // exists.
        EXPECT_EQ(tools.commands_of("HV_delv").size(), c.DNSSEC_server.empty() && !c.tool_missing ? 1u : 0u);
        const Document d(o.document);
        EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), "\"127.0.3.10\"");
        // Five records from the answer; a failed chain adds no record.
        EXPECT_EQ(d.metrics(), 5);  // the records, and no trace
        for (const auto& level : {d.result("common.results.error-code"), d.step("common.results.error-code")}) {
            EXPECT_EQ(level, "\"hv-dns.results.error.dnssec-unknown\"");
        }
        EXPECT_EQ(d.result("common.results.error-details"), "\"" + c.details + "\"");
        EXPECT_EQ(d.step("common.results.error-details"), "\"" + c.details + "\"");
        // The DNSSEC duration is written even when the chain failed.
        EXPECT_NE(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
        // The step's own status remains "none"; only the error fields carry the chain's failure.
        EXPECT_EQ(d.step("hv-dns.results.status"), "\"hv-dns.results.error.none\"");
    }
}

// Zone data decides nothing about how the query went: the tool's phrases count only on the
// lines it writes itself.
TEST_F(DigRun, PhrasesInRecordsDecideNothing) {
    // Each case puts failure phrases inside record data of an otherwise normal answer.
    struct Case {
        std::string what;
        std::string records;
    } const cases[] = {
        {"a time-out in a TXT", "ct.example.test.\t300\tIN\tTXT\t\"connection timed out\"\n"},
        {"a time-out in a HINFO", "ct.example.test.\t300\tIN\tHINFO\t\"failed: timed out\" \"x\"\n"},
        {"refused and unreachable", "ct.example.test.\t300\tIN\tTXT\t\"connection refused\" \"network unreachable\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dig::Parameters p = tools.query("ct.example.test", "txt");
        // Exit status 0 with a NOERROR header: the run must return success and make no retry.
        const Outcome o = answer(p, {{noerror_with(c.records)}});
        ASSERT_EQ(o.code, 0) << o.message;
        const Document d(o.document);
        EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
        EXPECT_EQ(d.step("hv-dns.results.status"), "\"hv-dns.results.error.none\"");
        // A single dig command shows that no phrase in the records started a retry.
        EXPECT_EQ(tools.commands_of("HV_dig").size(), 1u);
    }

    // A server's NSID and EDE texts are no status lines either.
    Dig::Parameters nsid = tools.query("www.example.test");
    // The NSID kind is set directly, with no input check.
    nsid.query_kind = Dig::query_kind_t::nsid;
    const std::string pseudo = "; NSID: 63 6f 6e (\"connection timed out\")\n; EDE: 0: (failed: timed out)\n";
    std::string with_pseudo = noerror;
    // The NSID and EDE pseudo-lines go before the question section, where the tool prints them.
    with_pseudo.insert(with_pseudo.find(";; QUESTION SECTION:"), pseudo);
    EXPECT_EQ(answer(nsid, {{with_pseudo}}).code, 0);

    // A failed try whose records hold the failure texts is judged by the tool's own lines.
    EXPECT_RUN_ENDS(
        answer(tools.query("ct.example.test", "txt"),
               {{"ct.example.test.\t300\tIN\tTXT\t\"connection refused\"\n;; Got bad packet: bad label type\n", 9}}),
        "Internal error: Original tool returned 9");

    // Only the header's status asks for a trust chain, not a record that quotes it.
    std::string nxdomain = fixture("dig/nxdomain.txt");
    // A TXT record quoting "status: NOERROR" is added before the query time, but the header still
    // says NXDOMAIN, so no trace must start.
    nxdomain.insert(nxdomain.find(";; Query time"),
                    ";; ADDITIONAL SECTION:\nx.example.test.\t300\tIN\tTXT\t\"status: NOERROR\"\n\n");
    Dig::Parameters p = tools.query("nx.example.test");
    p.use_DNSSEC = true;
    EXPECT_EQ(answer(p, {{nxdomain}}, {{fixture("delv/fully-validated.txt")}}).code, 0);
    EXPECT_TRUE(tools.commands_of("HV_delv").empty());
}

// delv traces the name and type that dig asked; a CHAOS query has no chain to trace.
TEST_F(DigRun, TheTrustChainOfWhatDigAsked) {
    // A machine resolver exists, so the delv commands below carry no `@` argument.
    tools.resolv_conf = "nameserver 192.0.2.7\n";
    struct Case {
        std::string name;
        std::string delv;  // the question of the delv command
    } const cases[] = {
        {"127.0.7.1", "-t 'ptr' '1.7.0.127.in-addr.arpa'"},
        {"2001:db8::1",
         "-t 'ptr' '1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dig::Parameters p = tools.query(c.name, "ptr");
        p.use_DNSSEC = true;
        tools.commands.clear();
        tools.dig({{fixture("dig/reverse.txt")}});
        tools.delv({{fixture("delv/unsigned.txt")}});
        last = wrapper(p);
        // Called explicitly because `run` alone does not make a `ptr` query of an address into a
        // reverse query.
        last->input_sanity_check();
        ASSERT_EQ(run(*last).code, 0);
        const auto delv = tools.commands_of("HV_delv");
        ASSERT_EQ(delv.size(), 1u);
        // The whole command: `-4`, the question in quotes, `+cd +mtrace +vtrace`, with standard
        // error merged into the output.
        EXPECT_EQ(delv[0], tools.dir() + "HV_delv -4 " + c.delv + " +cd +mtrace +vtrace 2>&1");
    }

    // The server's name only, with -D: one CHAOS query and no trace at all.
    Dig::Parameters p = tools.query("", "");
    p.use_DNSSEC = true;
    tools.commands.clear();
    tools.dig({{fixture("dig/hostname-bind.txt")}});
    tools.delv({{fixture("delv/fully-validated.txt")}});
    // No name and no type in hostname.bind mode: after the check, only the CHAOS query is left,
    // and it has no trust chain.
    last = wrapper(p, true);
    last->input_sanity_check();
    const Outcome o = run(*last);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(tools.commands_of("HV_dig").size(), 1u);
    EXPECT_TRUE(tools.commands_of("HV_delv").empty());
    const Document d(o.document);
    EXPECT_EQ(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
    EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
}

// The time-out bounds the whole run: a tool still running at the deadline is stopped there,
// whichever phase it serves.
TEST_F(DigRun, TheTimeOutStopsEveryPhase) {
    using clock = std::chrono::steady_clock;
    // A canned tool that is started and keeps running until it is stopped.
    const Canned hanging{"", 0, true, true};
    struct Case {
        std::string what;
        std::vector<Canned> dig;
        std::vector<Canned> delv;
        bool hostname_bind;
        int code;
        std::string error, details;
    } const cases[] = {
        {"the query", {hanging}, {}, false, 12, "\"hv-dns.results.error.timeout\"", "<absent>"},
        {"a transfer that never ends", {{noerror_with(std::string(400, 'x') + ".test. 300 IN A 192.0.2.1\n"), 0, true, true}},
         {}, false, 12, "\"hv-dns.results.error.timeout\"", "<absent>"},
        {"the trust chain", {{noerror}}, {{fixture("delv/fully-validated.txt").substr(0, 2000), 0, true, true}}, false, 0,
         "\"hv-dns.results.error.timeout\"", "\"DNSSEC trust chain stopped at the time-out\""},
        {"the server's name", {{noerror}, hanging}, {}, true, 0, "\"hv-dns.results.error.timeout\"",
         "\"Error triggered while querying hostname BIND\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dig::Parameters p = tools.query("www.secure.test");
        p.server = "192.0.2.1";
        p.timeout = 1;  // below what the input takes: a short test
        p.retry_timeout = 500;
        // delv runs only in the case that gives it an answer.
        p.use_DNSSEC = !c.delv.empty();
        const auto started = clock::now();
        const Outcome o = answer(p, c.dig, c.delv, c.hostname_bind);
        const auto took = clock::now() - started;
        // At least 900 ms shows that the run waited for its deadline and did not end early.
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, hvtest::hang_limit(std::chrono::seconds(1)));  // the tools would run 300 s
        EXPECT_EQ(o.code, c.code) << o.message;
        const Document d(o.document);
        EXPECT_EQ(d.result("common.results.error-code"), c.error);
        EXPECT_EQ(d.result("common.results.error-details"), c.details);
        if (c.code == 0) {
            // A sub-run stopped at the deadline still leaves the answer's first record in the
            // document.
            EXPECT_EQ(d.metric(0, "hv-dns.results.answer.info"), "\"127.0.3.10\"");
        } else {
            EXPECT_EQ(d.step("hv-dns.results.status"), "\"hv-dns.results.error.timeout\"");
            EXPECT_NE(d.result("hv-dns.results.duration.ms"), "<absent>");
            // One dig command: no try is started after the deadline.
            EXPECT_EQ(tools.commands_of("HV_dig").size(), 1u);  // no try after the deadline
        }
    }
}

TEST_F(DigRun, HostnameBindRun) {
    // A successful hostname.bind query yields the TXT value, quotes included, as a JSON string.
    const std::string hostname_bind = fixture("dig/hostname-bind.txt");
    struct Case {
        std::vector<Canned> dig;
        Canned delv;
        std::string hostname, error, details;
    } const cases[] = {
        {{{noerror}, {hostname_bind}}, {}, "\"\\\"resolver.lab\\\"\"", "<absent>", "<absent>"},
        // Its failure outranks the answer's status...
        {{{fixture("dig/nxdomain.txt")}, {fixture("dig/refused.txt")}}, {}, "<absent>",
         "\"hv-dns.results.error.refused\"", "\"Error triggered while querying hostname BIND\""},
        {{{noerror}, {timed_out, 9}}, {}, "<absent>", "\"hv-dns.results.error.timeout\"",
         "\"Error triggered while querying hostname BIND\""},
        // A server that closes TCP for it, and a failure the tool does not explain: the
        // answer stands with the extra's error.
        {{{noerror}, {truncated_then_closed, 9}}, {}, "<absent>", "\"hv-dns.results.error.nameserver-unreachable\"",
         "\"Error triggered while querying hostname BIND\""},
        {{{noerror}, {"something else\n", 3}}, {}, "<absent>", "\"hv-dns.results.error.internal-error\"",
         "\"Error triggered while querying hostname BIND\""},
        // ...and a DNSSEC error outranks it.
        {{{noerror}, {fixture("dig/refused.txt")}}, {fixture("delv/unsigned.txt")}, "<absent>",
         "\"hv-dns.results.error.dnssec-answer-unsigned\"", "\"Error triggered while querying hostname BIND\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Dig::Parameters p = tools.query("www.example.test");
        p.server = "192.0.2.1";
        p.set_tries(1);
        // DNSSEC is asked only in the case that gives delv an answer.
        p.use_DNSSEC = !c.delv.output.empty();
        const Outcome o = answer(p, c.dig, {c.delv}, true);
        EXPECT_EQ(o.code, 0);
        const Document d(o.document);
        EXPECT_EQ(d.step("hv-dns.results.hostname-bind"), c.hostname);
        EXPECT_EQ(d.result("common.results.error-code"), c.error);
        EXPECT_EQ(d.result("common.results.error-details"), c.details);
        const auto dig = tools.commands_of("HV_dig");
        ASSERT_EQ(dig.size(), 2u);
        // The second dig command is a TXT query in class CHAOS for hostname.bind, asked of the
        // same server as the query.
        EXPECT_NE(dig[1].find(" @'192.0.2.1' hostname.bind txt chaos 2>&1"), std::string::npos) << dig[1];
        // A CHAOS TXT query has no trust chain: delv runs for the query only.
        EXPECT_EQ(dig[1].find("+dnssec"), std::string::npos) << dig[1];
        // delv runs only for the main query, never for the hostname.bind query.
        EXPECT_EQ(tools.commands_of("HV_delv").size(), p.use_DNSSEC ? 1u : 0u);
    }

    // Every try timed out: the server's name is still asked before the time-out is reported.
    Dig::Parameters p = tools.query("www.example.test");
    // Default tries: three time-outs use the first three canned answers, and the fourth serves
    // hostname.bind. The run still ends with code 12 and no hostname in the document.
    p.server = "192.0.2.1";
    const Outcome o = answer(p, {{timed_out, 9}, {timed_out, 9}, {timed_out, 9}, {hostname_bind}}, {}, true);
    EXPECT_EQ(o.code, 12);
    EXPECT_EQ(tools.commands_of("HV_dig").size(), 4u);
    EXPECT_EQ(Document(o.document).step("hv-dns.results.hostname-bind"), "<absent>");
}

// The raw outputs are joined in order: the answer, then each sub-run after its header line.
TEST_F(DigRun, TextOutputAppendsTheSubRuns) {
    const std::string hostname_bind = fixture("dig/hostname-bind.txt");
    const std::string trace = fixture("delv/fully-validated.txt");
    tools.dig({{noerror}, {hostname_bind}});
    tools.delv({{trace}});
    Dig::Parameters p = tools.query("www.secure.test");
    p.JSON_output = false;
    p.use_DNSSEC = true;
    auto w = wrapper(p, true);
    // The result must be exactly these parts joined, with no extra separators between them.
    EXPECT_EQ(w->run(), noerror + "Hostname.bind results:\n" + hostname_bind + "Delv results:\n" + trace);

    // The same `tools` get new canned answers; setting `JSON_output` after construction still
    // gives text output.
    tools.dig({{noerror}});
    auto plain = wrapper(tools.query("www.example.test"));
    plain->parameters.JSON_output = false;
    EXPECT_EQ(plain->run(), noerror);
}

// The Namewalk engine runs one dig wrapper for query after query, replacing its parameters.
TEST_F(DigRun, AReusedWrapperKeepsNothingOfEarlierQueries) {
    auto w = wrapper(tools.query("www.secure.test"), true);
    // Before each run, the wrapper gets new parameters and a new JSON document, its minimum
    // options again, and zeroed retry time and record count, in this order.
    const auto next_query = [&](Dig::Parameters p) {
        w->set_parameters(p);
        w->test_result.initialize_JSON_object();
        w->add_min_options();
        w->retry_time_ms = 0;
        w->record_count = 0;
        tools.commands.clear();
        return run(*w);
    };

    Dig::Parameters first = tools.query("www.secure.test");
    first.server = "192.0.2.1";
    first.use_DNSSEC = true;
    tools.dig({{noerror}, {fixture("dig/hostname-bind.txt")}});
    tools.delv({{fixture("delv/broken-chain.txt")}});
    // The first query leaves a DNSSEC error, a hostname and five records plus a trace that later
    // queries must not inherit.
    Document d(next_query(first).document);
    EXPECT_EQ(d.result("common.results.error-code"), "\"hv-dns.results.error.dnssec-resolution-failure\"");
    EXPECT_EQ(d.step("hv-dns.results.hostname-bind"), "\"\\\"resolver.lab\\\"\"");

    // No trace for this answer: the earlier one is not merged. The server's name is asked of
    // this query's server.
    Dig::Parameters second = tools.query("nx.example.test");
    // The second query gets NXDOMAIN and then a refused hostname.bind answer, so no trace runs and
    // the error comes from hostname.bind.
    second.server = "192.0.2.2";
    second.use_DNSSEC = true;
    tools.dig({{fixture("dig/nxdomain.txt")}, {fixture("dig/refused.txt")}});
    d = Document(next_query(second).document);
    EXPECT_TRUE(tools.commands_of("HV_delv").empty());
    EXPECT_EQ(d.step("hv-dns.results.dnssec-duration.ms"), "<absent>");
    EXPECT_EQ(d.step("common.results.error-code"), "<absent>");
    // One record: nothing remains of the first query's records or trace.
    EXPECT_EQ(d.metrics(), 1);
    EXPECT_EQ(d.result("common.results.error-code"), "\"hv-dns.results.error.refused\"");
    // Both commands of this query asked its own server, not the first query's.
    EXPECT_EQ(servers_asked(), (std::vector<std::string>{"192.0.2.2", "192.0.2.2"}));

    // The kept delv wrapper traces this query, and its earlier error is gone.
    Dig::Parameters third = tools.query("www.example.test", "aaaa");
    // A DNSSEC server given as an address goes into delv's `@` argument without any lookup.
    third.server = "192.0.2.3";
    third.DNSSEC_server = "192.0.2.53";
    third.use_DNSSEC = true;
    tools.dig({{noerror}, {fixture("dig/hostname-bind.txt")}});
    tools.delv({{"; fully validated\n"}});
    d = Document(next_query(third).document);
    ASSERT_EQ(tools.commands_of("HV_delv").size(), 1u);
    EXPECT_EQ(tools.commands_of("HV_delv")[0],
              tools.dir() + "HV_delv -4 @'192.0.2.53' -t 'aaaa' 'www.example.test' +cd +mtrace +vtrace 2>&1");
    EXPECT_EQ(d.result("common.results.error-code"), "<absent>");
    EXPECT_EQ(d.step("hv-dns.results.hostname-bind"), "\"\\\"resolver.lab\\\"\"");
    EXPECT_EQ(servers_asked(), (std::vector<std::string>{"192.0.2.3", "192.0.2.3"}));
    // The trace's one line is stored as a JSON string, with the newline escaped, at record 5.
    EXPECT_EQ(d.metric(5, "hv-dns.results.dnssec-trace"), "\"; fully validated\\n\"");
}

}  // namespace

// The parser of dig's output, line by line: header, flags, timing, question, record sections,
// server line, EDNS lines and the lines it refuses.

#include "dns/CannedTools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using dnstest::Document;
namespace Dig = Network_tools::Dig;

// A minimal header with status NOERROR and id 4242, prepended wherever a case needs a status line.
const std::string header = ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 4242\n";
// One A record in an ANSWER section. It gives the output a record section, so parses do not end in
// no-answers-or-authorities.
const std::string answer = ";; ANSWER SECTION:\na.test.\t\t300\tIN\tA\t192.0.2.10\n\n";

// One wrapper with default parameters is shared by all parses in a test, so cases reset
// test_result or record_count where they need a fresh start.
class DigOutput : public ::testing::Test {
protected:
    DigOutput() : wrapper(logger, Dig::Parameters()) { logger.threshold = 5; }

    // The document of one parse, and the warnings it logged.
    Document parse(const std::string& output) {
        // The threshold is lowered only while stderr is captured, so the warnings logged by this
        // parse land in warnings, and 5 is restored afterwards.
        logger.threshold = 4;
        testing::internal::CaptureStderr();
        // The wrapper's own time is measured from start_time, so resetting it here keeps the
        // fallback duration close to retry_time_ms.
        wrapper.start_time = Network_tools::system_now();
        const std::string text = wrapper.output_to_JSON(output);
        warnings = testing::internal::GetCapturedStderr();
        logger.threshold = 5;
        // Document reads values back as raw JSON text: strings keep their quotes, numbers are
        // bare, and a missing key reads "<absent>".
        return Document(text);
    }

    Network_tools::Logger logger;
    Dig::Wrapper wrapper;
    std::string warnings;
};

// Wraps text in quotes to match how Document returns string values.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST_F(DigOutput, StatusWords) {
    const std::pair<const char*, const char*> words[] = {
        {"NOERROR", "none"},         {"FORMERR", "form-err"}, {"SERVFAIL", "serv-fail"}, {"NXDOMAIN", "nx-domain"},
        {"NOTIMP", "not-imp"},       {"REFUSED", "refused"},  {"YXDOMAIN", "yx-domain"}, {"YXRRSET", "yxrr-set"},
        {"NXRRSET", "nxrr-set"},     {"NOTAUTH", "not-auth"}, {"NOTZONE", "not-zone"},
    };
    for (const auto& [word, key] : words) {
        SCOPED_TRACE(word);
        // The wrapper is shared, so each case clears the result before parsing.
        wrapper.test_result.initialize_JSON_object();
        const Document d = parse(";; ->>HEADER<<- opcode: QUERY, status: " + std::string(word) + ", id: 7\n" + answer);
        const std::string status = quoted(std::string("hv-dns.results.error.") + key);
        EXPECT_EQ(d.step("hv-dns.results.status"), status);
        EXPECT_EQ(d.step("hv-dns.results.id"), "7");
        // NOERROR is no error.
        EXPECT_EQ(d.result("common.results.error-code"), std::string(word) == "NOERROR" ? "<absent>" : status);
    }
    wrapper.test_result.initialize_JSON_object();
    // An unknown status word sets no status but records the "unknown" error and a warning. The
    // warning shows the word with its trailing comma, "[BADCOOKIE,]".
    const Document unknown = parse(";; ->>HEADER<<- opcode: QUERY, status: BADCOOKIE, id: 7\n" + answer);
    EXPECT_EQ(unknown.step("hv-dns.results.status"), "<absent>");
    EXPECT_EQ(unknown.result("common.results.error-code"), quoted("hv-dns.results.error.unknown"));
    EXPECT_NE(warnings.find("[WARNING] "), std::string::npos);
    EXPECT_NE(warnings.find(" - Unrecognized error from server: [BADCOOKIE,]\n"), std::string::npos) << warnings;

    // A header cut short: no id.
    EXPECT_EQ(parse(";; ->>HEADER<<- opcode: QUERY, status: NOERROR,\n" + answer).step("hv-dns.results.id"), "0");
}

// A record section header is enough to count as an answer, even when empty, last in the output
// without a newline, or followed by more text. "ANSWERS SECTION:" does not count.
TEST_F(DigOutput, AnAnswerNeedsARecordSection) {
    struct Case {
        std::string output, error;
    } const cases[] = {
        {header, quoted("hv-dns.results.error.no-answers-or-authorities")},
        // An empty section counts; so does one at the very end.
        {header + ";; ANSWER SECTION:\n\n", "<absent>"},
        {header + ";; AUTHORITY SECTION:\n", "<absent>"},
        {header + ";; ADDITIONAL SECTION:\nns.test. 60 IN A 192.0.2.1", "<absent>"},
        {header + ";; ANSWER SECTION: (hidden)\n\n", "<absent>"},
        {header + ";; ANSWERS SECTION:\n\n", quoted("hv-dns.results.error.no-answers-or-authorities")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        wrapper.test_result.initialize_JSON_object();
        EXPECT_EQ(parse(c.output).result("common.results.error-code"), c.error);
    }
}

// The subnet pseudo-record and the records of every section share one index: subnet 0, answers 1
// and 2, authority 3, additional 4.
TEST_F(DigOutput, RecordsShareOneNumbering) {
    // Setting the subnet makes the step echo edns-client-subnet, checked below.
    wrapper.parameters.set_EDNS_client_subnet("192.0.2.0/24");
    const Document d = parse(header +
                             "; CLIENT-SUBNET: 192.0.2.0/24/0\n"
                             ";; ANSWER SECTION:\n"
                             "a.test.\t\t300\tIN\tTXT\t\t\"two tabs\"\n"
                             "a.test.\t300\tIN\tTXT\t\"one tab\"\n"
                             "\n"
                             ";; AUTHORITY SECTION:\n"
                             "test. 86400 IN SOA ns.test. host.test. 1 2 3 4 5\n"
                             "\n"
                             ";; ADDITIONAL SECTION:\n"
                             "ns.test.   60 IN A  192.0.2.1\n");
    ASSERT_EQ(d.metrics(), 5);
    EXPECT_EQ(d.metric(0, "hv-dns.results.additional.name"), quoted("Client subnet"));
    EXPECT_EQ(d.metric(0, "hv-dns.results.additional.type"), quoted("OPT"));
    EXPECT_EQ(d.metric(0, "hv-dns.results.additional.info"), quoted("192.0.2.0/24 (scope prefix-length: 0)"));
    // Exactly one separator after the type is dropped and the rest is kept. Two tabs before "two
    // tabs" leave one tab in the info, escaped as \t in JSON.
    EXPECT_EQ(d.metric(1, "hv-dns.results.answer.info"), quoted("\\t\\\"two tabs\\\""));
    EXPECT_EQ(d.metric(2, "hv-dns.results.answer.info"), quoted("\\\"one tab\\\""));
    EXPECT_EQ(d.metric(2, "hv-dns.results.answer.ttl"), "300");
    EXPECT_EQ(d.metric(3, "hv-dns.results.authority.name"), quoted("test."));
    EXPECT_EQ(d.metric(3, "hv-dns.results.authority.type"), quoted("SOA"));
    EXPECT_EQ(d.metric(3, "hv-dns.results.authority.info"), quoted("ns.test. host.test. 1 2 3 4 5"));
    EXPECT_EQ(d.metric(4, "hv-dns.results.additional.class"), quoted("IN"));
    EXPECT_EQ(d.metric(4, "hv-dns.results.additional.info"), quoted(" 192.0.2.1"));
    EXPECT_EQ(d.step("hv-dns.results.edns-client-subnet"), quoted("192.0.2.0/24"));
    EXPECT_EQ(wrapper.record_count, 5u);

    // A second parse in the same wrapper appends.
    const Document again = parse(header + answer);
    // Without initialize_JSON_object, the second parse appends its record as index 5 after the
    // first parse's five.
    EXPECT_EQ(again.metrics(), 6);
    EXPECT_EQ(again.metric(5, "hv-dns.results.answer.info"), quoted("192.0.2.10"));

    // The hostname.bind query's records have no time to live.
    wrapper.parameters.query_kind = Dig::query_kind_t::hostname_bind;
    // record_count and the result are reset, so the chaos record is numbered 0 again.
    wrapper.record_count = 0;
    wrapper.test_result.initialize_JSON_object();
    const Document chaos = parse(header + ";; ANSWER SECTION:\nhostname.bind.\t\t0\tCH\tTXT\t\"ns1\"\n");
    EXPECT_EQ(chaos.metric(0, "hv-dns.results.answer.info"), quoted("\\\"ns1\\\""));
    EXPECT_EQ(chaos.metric(0, "hv-dns.results.answer.ttl"), "<absent>");
}

// A TTL is an unsigned 32-bit number: written as the tool printed it, never wrapped.
TEST_F(DigOutput, TimesToLiveOfTheWholeRange) {
    // Values above 2147483647, up to 4294967295, must come out as printed, not as negative
    // numbers.
    const Document d = parse(header +
                             ";; ANSWER SECTION:\n"
                             "a.test.\t4294967295\tIN\tA\t192.0.2.1\n"
                             "a.test.\t2147483648\tIN\tA\t192.0.2.2\n"
                             "a.test.\t2147483647\tIN\tA\t192.0.2.3\n"
                             "a.test.\t0\tIN\tA\t192.0.2.4\n");
    ASSERT_EQ(d.metrics(), 4);
    EXPECT_EQ(d.metric(0, "hv-dns.results.answer.ttl"), "4294967295");
    EXPECT_EQ(d.metric(1, "hv-dns.results.answer.ttl"), "2147483648");
    EXPECT_EQ(d.metric(2, "hv-dns.results.answer.ttl"), "2147483647");
    EXPECT_EQ(d.metric(3, "hv-dns.results.answer.ttl"), "0");
}

// Each case puts its lines before the answer and checks the additional info of record 0. An EDE
// line before the subnet line becomes the subnet record's info; an EDE line alone adds no record,
// so record 0 is the answer and has no additional info.
TEST_F(DigOutput, ClientSubnetAndExtendedError) {
    struct Case {
        std::string lines, info;
    } const cases[] = {
        {"; CLIENT-SUBNET: 192.0.2.0/24/0\n", "192.0.2.0/24 (scope prefix-length: 0)"},
        {"; CLIENT-SUBNET: 2001:db8::/56/48\n", "2001:db8::/56 (scope prefix-length: 48)"},
        {"; EDE: 18 (Prohibited)\n; CLIENT-SUBNET: 192.0.2.0/24/0\n", "EDE: 18 (Prohibited)"},
        // As this dig prints them: the extended error after the subnet changes nothing.
        {"; CLIENT-SUBNET: 192.0.2.0/24/0\n; EDE: 18 (Prohibited)\n", "192.0.2.0/24 (scope prefix-length: 0)"},
        {"; EDE: 18 (Prohibited)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Both the numbering and the result are reset, so record 0 is the first record of this
        // case.
        wrapper.record_count = 0;
        wrapper.test_result.initialize_JSON_object();
        const Document d = parse(header + c.lines + answer);
        EXPECT_EQ(d.metric(0, "hv-dns.results.additional.info"), c.info.empty() ? "<absent>" : quoted(c.info));
    }
}

// The NSID comes only from the quoted text in parentheses, and only for the nsid kind. Bytes
// without text, an empty text, or the normal kind leave no nsid step.
TEST_F(DigOutput, NameServerId) {
    struct Case {
        Dig::query_kind_t kind;
        std::string line, nsid;
    } const cases[] = {
        {Dig::query_kind_t::nsid, "; NSID: 65 64 67 65 2d 37 (\"edge-7\")", "edge-7"},
        {Dig::query_kind_t::nsid, "; NSID: 61 (\"a\")", "a"},
        {Dig::query_kind_t::nsid, "; NSID: (\"\")", ""},
        // The text runs to the end of the line, blanks and all.
        {Dig::query_kind_t::nsid, "; NSID: 65 64 20 37 (\"ed 7\")", "ed 7"},
        // An ID without printable text: only its bytes.
        {Dig::query_kind_t::nsid, "; NSID: 01 02", ""},
        {Dig::query_kind_t::nsid, "; NSID:", ""},
        {Dig::query_kind_t::normal, "; NSID: 65 64 67 65 2d 37 (\"edge-7\")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        wrapper.parameters.query_kind = c.kind;
        wrapper.test_result.initialize_JSON_object();
        const Document d = parse(header + c.line + "\n" + answer);
        EXPECT_EQ(d.step("hv-dns.results.nsid"), c.nsid.empty() ? "<absent>" : quoted(c.nsid));
    }
}

// Flags run to the first ";" or the line end, trimmed of leading blanks; an empty flags field
// before ";" is left out, but a bare "flags:" gives "". XFR output gives its byte count as
// received-bytes. The SERVER line splits into address, "#" port and a parenthesised protocol.
TEST_F(DigOutput, CommentLines) {
    struct Case {
        std::string line, key, value;
    } const cases[] = {
        {";; flags: qr rd ra cd; QUERY: 1, ANSWER: 1", "hv-dns.results.flags", quoted("qr rd ra cd")},
        {";; flags: qr aa", "hv-dns.results.flags", quoted("qr aa")},
        {";; flags:\tqr; QUERY: 1", "hv-dns.results.flags", quoted("qr")},
        {";; flags:", "hv-dns.results.flags", quoted("")},
        {";; flags:; QUERY: 1, ANSWER: 0", "hv-dns.results.flags", "<absent>"},
        {";; MSG SIZE  rcvd: 157", "hv-dns.results.received-bytes", "157"},
        {";; XFR size: 5 records (messages 1, bytes 350)", "hv-dns.results.received-bytes", "350"},
        {";; SERVER: 192.0.2.53#53(192.0.2.53) (UDP)", "hv-dns.results.server.address", quoted("192.0.2.53")},
        {";; SERVER: 192.0.2.53#53(192.0.2.53) (UDP)", "hv-dns.results.protocol", quoted("UDP")},
        {";; SERVER: ::1#5353(::1) (TCP)", "hv-dns.results.server.port", "5353"},
        {";; SERVER: ::1#5353(::1) (TCP)", "hv-dns.results.server.address", quoted("::1")},
        {";; Query time: 2500 usec", "hv-dns.results.duration.ms", "1002"},
        {";; QUESTION SECTION:\n;a.test.\t\tIN\tMX", "hv-dns.results.question.type", quoted("MX")},
        {";; QUESTION SECTION:\n;a.test.\t\tIN\tMX", "hv-dns.results.question.name", quoted("a.test.")},
        {";; QUESTION SECTION:\n;a.test.\t\tCH\tTXT", "hv-dns.results.question.class", quoted("CH")},
        // Only the line after it is the question.
        {";; QUESTION SECTION:\n\n;b.test. IN A", "hv-dns.results.question.name", "<absent>"},
        {";; WARNING: recursion requested but not available", "hv-dns.results.flags", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // retry_time_ms is added to every duration: a query time of 2500 usec gives 2 ms, plus
        // 1000, so 1002.
        wrapper.retry_time_ms = 1000;
        wrapper.test_result.initialize_JSON_object();
        EXPECT_EQ(parse(c.line + "\n" + answer).step(c.key), c.value);
    }
}

TEST_F(DigOutput, QueryTimeAndWrapperTime) {
    wrapper.retry_time_ms = 1000;
    // Microseconds: 2500 give 2 ms, plus the waits of the tries that timed out.
    Document d = parse(";; Query time: 2500 usec\n" + answer);
    EXPECT_EQ(d.step("hv-dns.results.duration.ms"), "1002");
    // The same duration is written at step and at result level.
    EXPECT_EQ(d.result("hv-dns.results.duration.ms"), "1002");
    EXPECT_EQ(warnings, "");
    // Not a usable time: the wrapper's own measure stays.
    for (const std::string line : {";; Query time: 0 usec", ";; Query time: -5 usec", ";; Query time: soon", ";; Query time:"}) {
        SCOPED_TRACE(line);
        wrapper.test_result.initialize_JSON_object();
        d = parse(line + "\n" + answer);
        EXPECT_NE(warnings.find(" - Query time found invalid: using wrapper time instead\n"), std::string::npos) << warnings;
        const int step = std::stoi(d.step("hv-dns.results.duration.ms"));
        EXPECT_GE(step, 1000);
        EXPECT_LT(step, 1100);
        EXPECT_EQ(d.result("hv-dns.results.duration.ms"), d.step("hv-dns.results.duration.ms"));
    }
}

TEST_F(DigOutput, QuestionWithMissingEntriesIsSkipped) {
    // A question line without its type is only warned about and skipped; the answer after it is
    // still parsed as the single record.
    const Document d = parse(";; QUESTION SECTION:\n;a.test. IN\n" + answer);
    EXPECT_EQ(d.step("hv-dns.results.question.name"), "<absent>");
    EXPECT_NE(warnings.find(" - Missing entries in QUESTION [;a.test. IN]\n"), std::string::npos) << warnings;
    EXPECT_EQ(d.metrics(), 1);
    // A question that the output does not hold ends the parse.
    EXPECT_EQ(parse(header + ";; QUESTION SECTION:").result("common.results.error-code"),
              quoted("hv-dns.results.error.no-answers-or-authorities"));
}

// Each unparseable line makes output_to_JSON exit with code 1 and print exactly "Internal error: "
// and the message. A question line without a leading ";" is a weird host, the protocol must be in
// full parentheses, and a TTL beyond 32 bits or with a sign fails the record.
TEST_F(DigOutput, LinesThatCannotBeParsedEndTheProcess) {
    struct Case {
        std::string output, err;
    } const cases[] = {
        {";; QUESTION SECTION:\na.test.\tIN\tA\n", "Parsing error. Weird host found: [a.test.] in line [a.test.\tIN\tA]"},
        {";; ANSWER SECTION:\na.test. 300 IN\n", "Parsing error. Missing entries in ANSWER [a.test. 300 IN]"},
        {";; AUTHORITY SECTION:\na.test. IN NS ns.test.\n",
         "Parsing error. Missing entries in AUTHORITY [a.test. IN NS ns.test.]"},
        {";; ADDITIONAL SECTION:\na.test. 300 IN A\n", "Parsing error. Missing entries in ADDITIONAL RR info [a.test. 300 IN A]"},
        {";; SERVER: 192.0.2.53#53(192.0.2.53)\n",
         "Parsing error. Weird protocol found: [] in line [;; SERVER: 192.0.2.53#53(192.0.2.53)]"},
        {";; SERVER: 192.0.2.53#53(192.0.2.53) UDP\n",
         "Parsing error. Weird protocol found: [UDP] in line [;; SERVER: 192.0.2.53#53(192.0.2.53) UDP]"},
        {";; SERVER: 192.0.2.53#53(192.0.2.53) (UDP\n",
         "Parsing error. Weird protocol found: [(UDP] in line [;; SERVER: 192.0.2.53#53(192.0.2.53) (UDP]"},
        {header + "dig: couldn't get address for 'x': not found\n", "dig: couldn't get address for 'x': not found"},
        // No TTL the tool can print: beyond 32 bits, or signed.
        {";; ANSWER SECTION:\na.test. 4294967296 IN A 192.0.2.1\n",
         "Parsing error. Missing entries in ANSWER [a.test. 4294967296 IN A 192.0.2.1]"},
        {";; ANSWER SECTION:\na.test. -1 IN A 192.0.2.1\n", "Parsing error. Missing entries in ANSWER [a.test. -1 IN A 192.0.2.1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Escapes every regex metacharacter in the message, so the anchored pattern matches it
        // literally.
        const std::string pattern = std::regex_replace(c.err, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        EXPECT_EXIT(wrapper.output_to_JSON(c.output), ::testing::ExitedWithCode(1), "^Internal error: " + pattern + "\n$");
    }
}

TEST_F(DigOutput, RefusedConnectionInAnAnswer) {
    // A refused connection throws instead of exiting, even when a valid header and answer follow.
    // The message names the server, or "default" when none is set.
    for (const std::string server : {"", "192.0.2.1"}) {
        SCOPED_TRACE(server);
        wrapper.parameters.server = server;
        // JSON_output makes error_message a JSON document, which is parsed below for the details
        // and the error key.
        wrapper.parameters.JSON_output = true;
        try {
            wrapper.output_to_JSON(";; communications error to 192.0.2.1#53: connection refused\n" + header + answer);
            FAIL() << "a refused connection passed";
        } catch (const Network_tools::exception& e) {
            EXPECT_EQ(e.error_code(), 1014);
            EXPECT_EQ(std::string(e.what()), "Cannot reach name server: " + (server.empty() ? "default" : server) +
                                                 " (hv-dns.results.error.nameserver-unreachable)");
            const Document d(e.error_message());
            EXPECT_EQ(d.result("common.results.error-details"), quoted("Connection refused"));
            EXPECT_EQ(d.result("common.results.error-code"), quoted("hv-dns.results.error.nameserver-unreachable"));
        }
    }
}

}  // namespace

// The parser of the dig tool's output into the result document.
#include "dns/Delv/Wrapper.hpp"
#include "dns/Dig/Keys.hpp"
#include "dns/Dig/TextScan.hpp"
#include "dns/Dig/Wrapper.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Network_tools {
namespace Dig {

namespace {

// A number at the start of a word (sign allowed); false when the word does not start with one.
bool read_number(const std::string& word, long& value) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    // strtol skips leading blanks and stops at the first character that is not a digit, so "42ms"
    // reads 42; the word counts as a number when at least one character was consumed.
    return end != word.c_str();
}

// A record's TTL: an unsigned 32-bit number, as the tool prints it; false for anything else.
bool read_TTL(const std::string& word, std::uint32_t& value) {
    // strtoull itself would accept leading blanks and a minus sign, which it negates, so the word
    // must start with a digit.
    if (word.empty() || word[0] < '0' || word[0] > '9') {
        return false;
    }
    // errno is cleared first so that an ERANGE left by an earlier call is not taken as this one's
    // overflow.
    errno = 0;
    const unsigned long long number = std::strtoull(word.c_str(), nullptr, 10);
    // A value beyond 32 bits, such as 4294967296, is refused like a word that is not a number;
    // text after the digits is ignored.
    if (errno == ERANGE || number > UINT32_MAX) {
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

// Whole number or 0: for the counters that the tool prints after a fixed number of words.
int number_or_zero(const std::string& word) {
    long value = 0;
    // A word without a leading number gives 0 rather than failing, so a short or unexpected line
    // records a zero count.
    return read_number(word, value) ? static_cast<int>(value) : 0;
}

// Whitespace-only and empty lines count as blank; read_section ends a record section at the first
// one.
bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") == std::string::npos; }

// The DNS response codes by the header's status word (with its comma).
constexpr std::pair<const char*, err_t> status_words[] = {
    {"NOERROR,", err_t::none},     {"FORMERR,", err_t::form_err},   {"SERVFAIL,", err_t::serv_fail},
    {"NXDOMAIN,", err_t::nx_domain}, {"NOTIMP,", err_t::not_imp},     {"REFUSED,", err_t::refused},
    {"YXDOMAIN,", err_t::yx_domain}, {"YXRRSET,", err_t::yxrr_set},   {"NXRRSET,", err_t::nxrr_set},
    {"NOTAUTH,", err_t::not_auth},   {"NOTZONE,", err_t::not_zone},
};
// Stored in status_code when the status word matches no entry of status_words; output_to_JSON then
// records err_to_string of it as the error code, like any other nonzero status.
constexpr int unknown_status = 11;

// Record sections by the word that opens them.
constexpr std::pair<const char*, const char*> sections[] = {
    {"ANSWER", keys::answer},
    {"AUTHORITY", keys::authority},
    {"ADDITIONAL", keys::additional},
};

// Reads the lines of one tool output in a single pass: next_ is the index of the next unread line,
// and the question and section readers advance it themselves to consume the lines that follow
// their header. Everything found goes into the wrapper's test result, and each record takes its
// index from wrapper.record_count, which is advanced after every record.
class Answer_reader {
public:
    Answer_reader(Wrapper& wrapper, const std::string& output)
        : wrapper_(wrapper), result_(wrapper.test_result), lines_(lines_of(output)) {}

    // Each line is sorted by its first word: ";;" lines carry headers and summaries, ";" lines the
    // EDNS pseudo-section, and "dig:" lines the tool's own error messages; other lines are passed
    // over here, since record lines are consumed by read_section.
    void read() {
        while (next_ < lines_.size()) {
            const std::string& line = lines_[next_++];
            Tokens tokens(line);
            const std::string first = tokens.next();
            if (first == ";;") {
                // A QUESTION header on the last line leaves no question to read, and parsing ends
                // there.
                if (!read_comment(line, tokens)) {
                    return;
                }
            } else if (first == ";") {
                read_pseudo_section(line, tokens);
            } else if (first == "dig:") {
                // The whole line goes to throw_internal_error as its message.
                Wrapper::throw_internal_error(line);
            }
        }
    }

    // Set by output_to_JSON to the wall-clock duration before read and replaced by the tool's
    // query time when a valid one is found; output_to_JSON uses it afterward for the final
    // durations.
    int wrapper_time = 0;
    // 0 until a header is read; any other value makes output_to_JSON record an error code.
    int status_code = 0;
    // Set by any ANSWER, AUTHORITY or ADDITIONAL section, even one with no records.
    bool section_seen = false;

private:
    // False when the output ends where a line was expected.
    bool read_comment(const std::string& line, Tokens& tokens) {
        const std::string second = tokens.next();
        if (second == "->>HEADER<<-") {
            // In a header such as ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 4242",
            // skipping three words reaches "NOERROR," and skipping one more passes "id:", so the
            // ID read is 4242.
            tokens.skip(3);
            const std::string word = tokens.next();
            tokens.skip(1);
            result_.add_other_data(keys::id, number_or_zero(tokens.next()), 0, 0);
            read_status(word);
        } else if (second == "flags:") {
            // From after the blank that follows the word up to the ';' that closes the flags.
            const std::size_t from = std::min(line.find("flags:") + 7, line.size());
            const std::size_t end = line.find(';', from);
            // Without a closing ';' the length npos takes the text to the end of the line.
            result_.add_other_data(keys::flags, line.substr(from, end == std::string::npos ? end : end - from), 0, 0);
        } else if (second == "Query") {
            tokens.skip(1);
            long microseconds = 0;
            // A missing or non-positive time leaves the wall-clock wrapper_time from
            // output_to_JSON in place.
            if (!read_number(tokens.next(), microseconds) || microseconds <= 0) {
                wrapper_.logger->write(level_t::warning, "WARNING",
                                       "Query time found invalid: using wrapper time instead");
            } else {
                // "-u": the tool counts in microseconds.
                wrapper_time = static_cast<int>(microseconds / 1000);
                // Integer division: 1234 microseconds give 1 ms, and anything under 1000 gives 0.
                // The level-0 duration is written again with the same retry_time_ms that
                // output_to_JSON added to the wall-clock time.
                result_.add_other_data(keys::duration, wrapper_time + wrapper_.retry_time_ms, 0, 0);
            }
        } else if (second == "QUESTION") {
            // The question itself is on the line after the header, so it is consumed here and
            // never reaches read.
            if (next_ >= lines_.size()) {
                return false;
            }
            read_question(lines_[next_++]);
        } else if (const char* prefix = section_prefix(second)) {
            read_section(second, prefix);
        } else if (second == "SERVER:") {
            read_server(line, tokens);
        } else if (second == "MSG") {
            tokens.skip(2);
            result_.add_other_data(keys::received_bytes, number_or_zero(tokens.next()), 0, 0);
        } else if (second == "XFR") {
            // The byte count is the seventh word after "XFR"; since strtol stops at the first
            // non-digit, a count followed by punctuation still reads.
            tokens.skip(6);
            result_.add_other_data(keys::received_bytes, number_or_zero(tokens.next()), 0, 0);
        } else if (line.find("connection refused") != std::string::npos) {
            wrapper_.test_result.add_other_data(keys::error_details, "Connection refused", 0, -1);
            const std::string& server = wrapper_.parameters.server;
            wrapper_.throw_exception(err_t::nameserver_unreachable,
                                     "Cannot reach name server: " + (server.empty() ? std::string("default") : server));
        }
        return true;
    }

    void read_status(const std::string& word) {
        // The match is exact, comma included, so the word must be passed as the header prints it.
        for (const auto& [text, code] : status_words) {
            if (word == text) {
                status_code = static_cast<int>(code);
                result_.add_other_data(keys::status, err_to_string(code), 0, 0);
                return;
            }
        }
        // An unmatched word writes no status key, only a warning and the unknown_status code.
        status_code = unknown_status;
        wrapper_.logger->write(level_t::warning, "WARNING", "Unrecognized error from server: [" + word + "]");
    }

    void read_question(const std::string& line) {
        Tokens tokens(line);
        // A question line with fewer than three words is only logged; no question keys are
        // written.
        if (tokens.size() < 3) {
            wrapper_.logger->write(level_t::warning, "WARNING", "Missing entries in QUESTION [" + line + "]");
            return;
        }
        const std::string name = tokens.next();
        const std::string class_word = tokens.next();
        const std::string type = tokens.next();
        // The question line prints the name after a ';', which is dropped when the name is stored;
        // a name without it stops parsing.
        if (name[0] != ';') {
            Wrapper::throw_internal_error("Parsing error. Weird host found: [" + name + "] in line [" + line + "]");
        }
        result_.add_other_data(keys::question_class, class_word, 0, 0);
        result_.add_other_data(keys::question_type, type, 0, 0);
        result_.add_other_data(keys::question_name, name.substr(1), 0, 0);
    }

    static const char* section_prefix(const std::string& word) {
        for (const auto& [name, prefix] : sections) {
            if (word == name) {
                return prefix;
            }
        }
        return nullptr;
    }

    void read_section(const std::string& word, const std::string& prefix) {
        // Each line up to the first blank line, or the end of the output, is one record: name,
        // TTL, class, type, then the rest of the line as its data.
        while (next_ < lines_.size() && !blank(lines_[next_])) {
            const std::string& line = lines_[next_++];
            Tokens tokens(line);
            const std::string name = tokens.next();
            std::uint32_t ttl = 0;
            const bool has_ttl = read_TTL(tokens.next(), ttl);
            const std::string class_word = tokens.next();
            const std::string type = tokens.next();
            // A TTL that is not an unsigned 32-bit number, or a line too short to hold a type,
            // stops parsing.
            if (!has_ttl || type.empty()) {
                Wrapper::throw_internal_error("Parsing error. Missing entries in " + word + " [" + line + "]");
            }
            std::string info = line.substr(tokens.end_of_last());
            if (info.empty()) {
                Wrapper::throw_internal_error("Parsing error. Missing entries in " + word + " RR info [" + line + "]");
            }
            if (info[0] == '\t' || info[0] == ' ') {
                info.erase(0, 1);
            }
            // record_count counts across all sections and the client-subnet entries, so the
            // records of one output get consecutive indices in the order printed.
            const int record = static_cast<int>(wrapper_.record_count);
            result_.add_metric_data(prefix + ".name", name, 0, 0, record);
            result_.add_metric_data(prefix + ".class", class_word, 0, 0, record);
            result_.add_metric_data(prefix + ".type", type, 0, 0, record);
            result_.add_metric_data(prefix + ".info", info, 0, 0, record);
            // Records of a hostname.bind query are stored without their TTL.
            if (wrapper_.parameters.query_kind != query_kind_t::hostname_bind) {
                result_.add_metric_data(prefix + ".ttl", static_cast<unsigned int>(ttl), 0, 0, record);
            }
            ++wrapper_.record_count;
        }
        // Stepping past the blank line keeps read from seeing it; at the end of the output there
        // is nothing to step over.
        if (next_ < lines_.size()) {
            ++next_;  // the empty line that closes the section
        }
        section_seen = true;
    }

    void read_server(const std::string& line, Tokens& tokens) {
        const std::string where = tokens.next();
        const std::size_t hash = where.find('#');
        // Without a '#' the port text is empty, which records port 0, and the address is the whole
        // word.
        const std::string port = hash == std::string::npos ? std::string() : where.substr(hash + 1);
        result_.add_other_data(keys::server_address, where.substr(0, hash), 0, 0);
        // The cast to 16 bits wraps a larger number: 70000 is recorded as 4464.
        result_.add_other_data(keys::server_port, int{static_cast<std::uint16_t>(number_or_zero(port))}, 0, 0);
        const std::string protocol = tokens.next();
        if (protocol.size() < 2 || protocol.front() != '(' || protocol.back() != ')') {
            Wrapper::throw_internal_error("Parsing error. Weird protocol found: [" + protocol + "] in line [" + line +
                                          "]");
        }
        result_.add_other_data(keys::protocol, protocol.substr(1, protocol.size() - 2), 0, 0);
    }

    void read_pseudo_section(const std::string& line, Tokens& tokens) {
        const std::string second = tokens.next();
        // NSID lines are read only when the query asked for the NSID.
        if (second == "NSID:") {
            if (wrapper_.parameters.query_kind == query_kind_t::nsid) {
                read_NSID(line, tokens);
            }
        } else if (second == "CLIENT-SUBNET:") {
            const std::string subnet = tokens.next();
            const std::size_t slash = subnet.rfind('/');
            // Text from an EDE line read earlier in the output replaces the subnet description; an
            // EDE line that comes later has no effect on it.
            const std::string info =
                !EDE_.empty() ? EDE_
                              : subnet.substr(0, slash) + " (scope prefix-length: " +
                                    (slash == std::string::npos ? std::string() : subnet.substr(slash + 1)) + ")";
            // The subnet is stored as an additional-section record at the next record index,
            // counted like the records of read_section.
            const int record = static_cast<int>(wrapper_.record_count);
            result_.add_metric_data(std::string(keys::additional) + ".name", "Client subnet", 0, 0, record);
            result_.add_metric_data(std::string(keys::additional) + ".type", "OPT", 0, 0, record);
            result_.add_metric_data(std::string(keys::additional) + ".info", info, 0, 0, record);
            ++wrapper_.record_count;
        } else if (second == "EDE:") {
            // Drops the leading "; " and keeps the rest of the line from "EDE:".
            EDE_ = line.substr(2);
        }
    }

    // The tool prints the ID in hexadecimal, then as text in parentheses and quotes:
    // ; NSID: 61 75 74 68 ("auth"). The text may hold blanks: it runs to the end of the line.
    void read_NSID(const std::string& line, Tokens& tokens) {
        std::string word;
        // Stops at the first word that opens with '('; when none does, word holds the last word of
        // the line.
        while (tokens.more()) {
            word = tokens.next();
            if (word[0] == '(') {
                break;
            }
        }
        const std::size_t end = tokens.end_of_last();
        // Taking the rest of the line from the start of that word keeps the blanks inside the
        // quoted text.
        const std::string text = end == 0 ? std::string() : line.substr(end - word.size());
        const std::size_t last = text.find_last_not_of(" \t\r\f\v");
        const std::string trimmed = last == std::string::npos ? std::string() : text.substr(0, last + 1);
        // The text must be longer than its opening '("' and closing '")': ("auth") is eight
        // characters and gives "auth", while ("") records nothing.
        if (trimmed.size() > 4) {
            result_.add_other_data(keys::nsid, trimmed.substr(2, trimmed.size() - 4), 0, 0);
        }
    }

    Wrapper& wrapper_;
    TestResult& result_;
    std::vector<std::string> lines_;
    // Shared by read and the readers it calls; each reader that consumes lines advances it.
    std::size_t next_ = 0;
    // The text of the last EDE line read, used by a later CLIENT-SUBNET entry.
    std::string EDE_;
};

// The DNSSEC error of the dig result by the delv error.
err_t DNSSEC_error(const std::string& delv_key) {
    if (delv_key == Delv::err_to_string(Delv::err_t::resolution_failure)) {
        return err_t::dnssec_resolution_failure;
    }
    if (delv_key == Delv::err_to_string(Delv::err_t::answer_unsigned)) {
        return err_t::dnssec_answer_unsigned;
    }
    return err_t::dnssec_unknown;
}

}  // namespace

// Brings the delv run's duration, records, trace and chain error into this result; query_duration
// is the dig part of the total.
void Wrapper::merge_DNSSEC(int query_duration) {
    TestResult& theirs = delv_wrapper->test_result;
    const json::Value* step = theirs.retrieve_data_level_pointer(0, 0, -1);
    const auto other_data = step->FindMember("OtherData");
    // The externally timed dnssec_duration_ms is the fallback; a duration that delv reported as an
    // integer replaces it and is stored back, so the member then holds delv's own figure.
    int DNSSEC_duration = dnssec_duration_ms;
    if (other_data == step->MemberEnd() || !other_data->value.IsObject()) {
        logger->write(level_t::warning, "WARNING",
                      std::string("Cannot find ") + "OtherData" + " in HV_delv results, using external timer");
    } else {
        const auto reported = other_data->value.FindMember(keys::delv_duration);
        if (reported != other_data->value.MemberEnd() && reported->value.IsInt()) {
            DNSSEC_duration = reported->value.GetInt();
            dnssec_duration_ms = DNSSEC_duration;
        } else {
            logger->write(level_t::warning, "WARNING",
                          std::string("Cannot find ") + keys::delv_duration + " in HV_delv results, using external timer");
        }
    }
    test_result.add_other_data(keys::dnssec_duration, DNSSEC_duration, 0, 0);
    // The level -1 duration is the sum: 120 ms of query and 300 ms of DNSSEC give 420 ms.
    test_result.add_other_data(keys::duration, query_duration + DNSSEC_duration, 0, -1);

    test_result.merge_metric_data(theirs, 0, 0, 0, 0, 0, static_cast<int>(record_count));
    // The delv trace and trust-chain keys take the dig document's names once the merge has brought
    // them in.
    test_result.change_option_key_pattern(keys::delv_trace, keys::dnssec_trace);
    test_result.change_option_key_pattern(keys::delv_trust_chain, keys::dnssec_trust_chain);

    // A stopped run is reported as a time-out even if delv also recorded an error, since that
    // error is not read.
    if (delv_wrapper->stopped) {
        // The chain was cut short by the test's time-out: what delv traced is kept, and the
        // time-out is the chain's error.
        record_chain_error(err_to_string(err_t::timeout), "DNSSEC trust chain stopped at the time-out");
        return;
    }
    const std::string error = theirs.retrieve_error(keys::error_code, 0, 0);
    if (!error.empty()) {
        // The delv error key is mapped to a dig DNSSEC error, and delv's details are passed on.
        record_chain_error(err_to_string(DNSSEC_error(error)), theirs.retrieve_error(keys::error_details, 0, 0));
    }
}

// Used when DNSSEC_failure holds text: the duration comes from the external timer alone, and that
// text becomes the details of a dnssec_unknown error.
void Wrapper::record_DNSSEC_failure(int query_duration) {
    test_result.add_other_data(keys::dnssec_duration, dnssec_duration_ms, 0, 0);
    test_result.add_other_data(keys::duration, query_duration + dnssec_duration_ms, 0, -1);
    record_chain_error(err_to_string(err_t::dnssec_unknown), DNSSEC_failure);
}

void Wrapper::record_chain_error(const std::string& key, const std::string& details) {
    // The error is written both at level 0 and at level -1; empty details are not written.
    for (int level : {0, -1}) {
        test_result.add_other_data(keys::error_code, key, 0, level);
        if (!details.empty()) {
            test_result.add_other_data(keys::error_details, details, 0, level);
        }
    }
}

std::string Wrapper::output_to_JSON(const std::string& output) {
    return converting_framework_errors([&] {
        Answer_reader reader(*this, output);
        // The wall-clock duration is written at both levels before parsing; a valid query time
        // found by the reader replaces the level-0 value, and the level -1 value is written again
        // at the end.
        reader.wrapper_time = compute_duration(start_time, system_now());
        test_result.add_other_data(keys::duration, reader.wrapper_time + retry_time_ms, 0, 0);
        test_result.add_other_data(keys::duration, reader.wrapper_time + retry_time_ms, 0, -1);
        reader.read();

        // Only a subnet that differs from the default-constructed one is recorded.
        if (parameters.EDNS_client_subnet != IP::Subnet()) {
            test_result.add_other_data(keys::client_subnet, parameters.EDNS_client_subnet.to_string(), 0, 0);
        }
        // A status from the header takes precedence; with no status, an output without any record
        // section is an error of its own.
        if (reader.status_code != 0) {
            test_result.add_other_data(keys::error_code, err_to_string(static_cast<err_t>(reader.status_code)), 0, -1);
        } else if (!reader.section_seen) {
            test_result.add_other_data(keys::error_code, err_to_string(err_t::no_answers_or_authorities), 0, -1);
        }

        if (hostname_bind_mode) {
            // Hostname BIND mode needs a companion wrapper that has already run.
            if (!hostname_bind_wrapper || !hostname_bind_ran) {
                throw_internal_error("Hostname BIND object not found");
            }
            TestResult& theirs = hostname_bind_wrapper->test_result;
            const std::string error = theirs.retrieve_error(keys::error_code, 0, -1);
            // The companion's error is copied with fixed details, and no hostname is recorded.
            if (!error.empty()) {
                test_result.add_other_data(keys::error_code, error, 0, -1);
                test_result.add_other_data(keys::error_details, "Error triggered while querying hostname BIND", 0, -1);
            } else {
                const std::string key = std::string(keys::answer) + ".info";
                // The first of the companion's records whose answer data is a string gives the
                // hostname.bind value; later ones are ignored.
                for (unsigned int m = 0; m < hostname_bind_wrapper->record_count; ++m) {
                    const json::Value* data = theirs.retrieve_data_level_pointer(0, 0, static_cast<int>(m));
                    const auto found = data->FindMember(key.c_str());
                    if (found != data->MemberEnd() && found->value.IsString()) {
                        test_result.add_other_data(keys::hostname_bind, found->value.GetString(), 0, 0);
                        break;
                    }
                }
            }
        }

        // wrapper_time is now the tool's query time when a valid one was found, otherwise the
        // wall-clock time.
        const int duration = reader.wrapper_time + retry_time_ms;
        // A chain whose server could not be resolved ran no delv at all: only its failure is recorded.
        if (parameters.use_DNSSEC && DNSSEC_ran) {
            if (DNSSEC_failure.empty()) {
                merge_DNSSEC(duration);
            } else {
                record_DNSSEC_failure(duration);
            }
        } else {
            // Without a DNSSEC run the level -1 duration is rewritten with that figure.
            test_result.add_other_data(keys::duration, duration, 0, -1);
        }
        return test_result.to_string();
    });
}

}  // namespace Dig
}  // namespace Network_tools

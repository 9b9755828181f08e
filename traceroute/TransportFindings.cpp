/*
 * Turns the transport-level lines of the trace tool's output into result-level data. MSS and path
 * MTU values go to the TestResult as soon as each line is read. The ECN verdict and any sign of
 * bleaching are kept in the object until write_summary merges them into a single ECN key. So
 * read_ECN_line and read_hop_ECN must run before write_summary, and any malformed number ends the
 * process through whole_int and parsing_failure.
 */
#include "traceroute/TransportFindings.hpp"

#include "ping/Texts.hpp"
#include "traceroute/TraceTexts.hpp"
#include "wrapper/Wrapper.hpp"

#include <charconv>

namespace Network_tools::Traceroute {

namespace {

std::string str(std::string_view text) { return std::string(text); }

// Every ECN key is the shared prefix plus the verdict word, so the comparisons in write_summary
// only match keys built here.
std::string ecn_key(std::string_view word) { return str(texts::ecn_code_prefix) + str(word); }

}  // namespace

void parsing_failure(const std::string& message) {
    Network_tools::Wrapper::throw_internal_error(str(texts::parsing_error) + message);
}

int whole_int(const std::string& word, const std::string& line) {
    int value = 0;
    auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), value);
    // All three checks are needed: "12" gives 12; "12ms" fails because parsing stops at 'm'; ""
    // fails; a value outside int fails with result_out_of_range. A leading '-' is accepted, so
    // "-5" gives -5.
    if (word.empty() || problem != std::errc() || end != word.data() + word.size()) {
        parsing_failure(str(Ping::texts::parse_number) + word + str(texts::parse_in_line) + line);
    }
    return value;
}

void transport_findings::read_MSS_line(TestResult& result, const std::vector<std::string>& words,
                                       const std::string& line) {
    // A line with no second word passes "", which whole_int rejects, so a bare MSS line ends the
    // process.
    result.add_other_data(str(texts::key_path_mss), whole_int(words.size() > 1 ? words[1] : "", line), 0, -1);
}

void transport_findings::read_path_line(TestResult& result, const std::vector<std::string>& words,
                                        const std::string& line) {
    // Path lines whose second word is not the MTU marker are skipped without a trace.
    if (words.size() < 2 || words[1] != texts::out_mtu) {
        return;
    }
    result.add_other_data(str(texts::key_path_mtu), whole_int(words.size() > 2 ? words[2] : "", line), 0, -1);
    // Without an answer from the destination the tool cannot vouch for the value.
    const bool reliable = !(words.size() > 3 && words[3] == texts::out_potentially);
    result.add_other_data(str(texts::key_path_mtu_reliability), reliable, 0, -1);
}

void transport_findings::read_ECN_line(const std::string& line) {
    // The table order decides ties: the first verdict text found anywhere in the line wins.
    for (const auto& [text, word] : texts::ecn_verdicts) {
        if (line.find(text) != std::string::npos) {
            summary_ = ecn_key(word);
            return;
        }
    }
}

void transport_findings::read_hop_ECN(int value, std::uint8_t codepoint_sent) {
    // A hop that reports 0 while a nonzero codepoint was sent means the ECN bits were cleared on
    // the way. Once set, bleaching_ never goes back to false.
    if (value == 0 && codepoint_sent != 0) {
        bleaching_ = true;
    }
}

void transport_findings::write_summary(TestResult& result, fall_back_reason_t reason, bool destination_reached,
                                       bool ECN_set, bool acc_ECN) const {
    if (reason != fall_back_reason_t::none) {
        result.add_other_data(str(texts::key_fall_back_reason),
                              str(texts::fall_back_reason_prefix) + fall_back_reason_to_string(reason), 0, -1);
    }
    std::string summary = summary_;
    // Without any ECN verdict line, a trace that reached the destination with ECN set is reported
    // as supported.
    if (summary.empty() && destination_reached && ECN_set) {
        summary = ecn_key(texts::ecn_supported);
    }
    // Bleaching overrides the verdict. Without AccECN any summary, even an empty one, becomes
    // bleached path. With AccECN, plain ECN verdicts become bleached path, AccECN verdicts become
    // AccECN bleached path, and any other key stays as it is.
    if (bleaching_) {
        if (!acc_ECN) {
            summary = ecn_key(texts::ecn_bleached_path);
        } else if (summary == ecn_key(texts::ecn_supported) || summary == ecn_key(texts::ecn_not_supported)) {
            summary = ecn_key(texts::ecn_bleached_path);
        } else if (summary == ecn_key(texts::ecn_acc_supported) || summary == ecn_key(texts::ecn_acc_congestion)) {
            summary = ecn_key(texts::ecn_acc_bleached_path);
        }
    }
    if (!summary.empty()) {
        result.add_other_data(str(texts::key_ecn_summary), summary, 0, -1);
    }
}

}  // namespace Network_tools::Traceroute

// The parser of the native tool's ping-mode output into the result document, and its
// ping-style text form.

#include "ping/Format.hpp"
#include "ping/Texts.hpp"
#include "ping/Wrapper.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Network_tools::Ping {

namespace {

std::string str(std::string_view text) { return std::string(text); }

// True only for a non-empty word made of decimal digits alone.
bool only_digits(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Digits with at most one ".", at least one digit.
bool is_round_trip_time(const std::string& word) {
    // "12" and "12.5" pass; "." fails for lack of a digit and "1.2.3" fails because the first and
    // last '.' differ.
    return word.find_first_not_of("0123456789.") == std::string::npos &&
           word.find_first_of("0123456789") != std::string::npos && word.find('.') == word.rfind('.');
}

// Splits on any whitespace, so repeated blanks between words never produce empty words.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

[[noreturn]] void parsing_failure(const std::string& message) {
    Network_tools::Wrapper::throw_internal_error(str(texts::parsing_error) + message);
}

std::string in_line(std::string_view prefix, const std::string& word, const std::string& line) {
    return str(prefix) + word + str(texts::parse_in_line) + line;
}

// The second word must be a whole finite number: "12.5" gives 12.5, while "12ms", an empty word,
// "inf" and "nan" all fail parsing.
double number_in(const std::vector<std::string>& words, const std::string& line) {
    const std::string word = words.size() > 1 ? words[1] : std::string();
    const char* begin = word.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (word.empty() || *end != '\0' || !std::isfinite(value)) {
        parsing_failure(in_line(texts::parse_number, word, line));
    }
    return value;
}

// The second word must be a whole int: from_chars takes no leading '+', so "+5" fails, and a value
// beyond int fails with result_out_of_range.
int integer_in(const std::vector<std::string>& words, const std::string& line) {
    const std::string word = words.size() > 1 ? words[1] : std::string();
    int value = 0;
    auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || problem != std::errc() || end != word.data() + word.size()) {
        parsing_failure(in_line(texts::parse_number, word, line));
    }
    return value;
}

}  // namespace

// Counters start from the values of earlier runs (starting_RTT, timeout_count, unreachable_count),
// so a resumed measurement continues the probe indices and counts. Lines are parsed one by one
// into result 0, step 0, and the error code is decided after the whole output has been read.
std::string Wrapper::output_to_JSON(const std::string& tool_output) {
    return converting_framework_errors(err_t::internal_error, [&] {
        const int step = 0;
        const int result = 0;
        // In-session TCP that may not fall back and met a SACK problem measured nothing.
        const bool sack_issue = parameters.protocol == protocol_t::tcp_in_session && !parameters.fall_back &&
                                fall_back_reason != fall_back_reason_t::none;
        // Static, so the reference stays valid; with a SACK problem all of the tool's output is
        // ignored and only the error is reported.
        static const std::string nothing;
        const std::string& output = sack_issue ? nothing : tool_output;

        // A tool stopped for overrunning the time-out ran out of time like one that said so.
        error = tool_stopped_ ? err_t::timeout : err_t::none;
        std::string destination;
        std::string last_responder;
        std::string details;
        std::string unreachable_details;
        // Index of the next probe to record: each '*' or round-trip time takes it and moves it on,
        // and '!' annotations refer back to the one before it.
        std::uint32_t metric = parameters.starting_RTT;
        std::uint32_t lost = parameters.timeout_count;
        std::uint32_t unreachable = parameters.unreachable_count;
        bool first_line_pending = true;
        bool duration_seen = false;
        bool violation_seen = false;
        bool destination_seen = false;
        bool other_responder_seen = false;
        // Taken now and used only when the output has no duration line.
        const int elapsed = compute_duration(start_time, system_now());

        auto metric_data = [&](std::string_view key, const std::string& value, std::uint32_t index) {
            test_result.add_metric_data(str(key), value, result, step, static_cast<int>(index));
        };
        auto step_data = [&](std::string_view key, auto value) {
            test_result.add_other_data(str(key), value, result, step);
        };

        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> words = words_of(line);
            if (words.empty() || words[0] == texts::out_destination_reached || words[0] == texts::out_path) {
                continue;
            }
            const std::string& first = words[0];
            if (first_line_pending) {
                if (first != texts::out_ping) {
                    parsing_failure(in_line(texts::parse_first_word, first, line));
                }
                const std::string second = words.size() > 1 ? words[1] : std::string();
                if (second != texts::out_to) {
                    parsing_failure(in_line(texts::parse_second_word, second, line));
                }
                const std::string fourth = words.size() > 3 ? words[3] : std::string();
                const auto bracket = fourth.find(')');
                if (bracket == std::string::npos) {
                    parsing_failure(in_line(texts::parse_right_bracket, fourth, line));
                }
                destination = bracket >= 1 ? fourth.substr(1, bracket - 1) : std::string();
                step_data(texts::key_host_address, destination);
                first_line_pending = false;
                continue;
            }
            // A timed-out line counts only when its second word is out_true.
            if (first == texts::out_timed_out) {
                if (words.size() > 1 && words[1] == texts::out_true) {
                    error = err_t::timeout;
                }
                continue;
            }
            // The starting duration is added so a resumed measurement reports the total time of
            // all its runs.
            if (first == texts::out_duration) {
                step_data(texts::key_duration,
                          static_cast<float>(number_in(words, line)) + parameters.starting_duration);
                duration_seen = true;
                continue;
            }
            if (first == texts::out_mss) {
                step_data(texts::key_path_mss, integer_in(words, line));
                continue;
            }
            if (first == texts::out_ecn) {
                continue;
            }
            // Matched anywhere in the line, not just in the first word; the violation only matters
            // in run mode 0.
            if (line.find(texts::out_loss_violation) != std::string::npos) {
                violation_seen = true;
                continue;
            }
            if (!only_digits(first)) {
                parsing_failure(in_line(texts::parse_hop_number, first, line));
            }

            // A probe line: the probe number, then responders, times and annotations.
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& token = words[i];
                // Tokens starting with "F=", '<' or 'D' carry nothing that is counted and are
                // passed over.
                if ((token.size() > 2 && token.compare(0, 2, "F=") == 0) || token[0] == '<' || token[0] == 'D') {
                    continue;
                }
                if (token[0] == '(') {
                    parsing_failure(str(texts::parse_parenthesis) + line);
                }
                if (token[0] == '*') {
                    metric_data(texts::key_rtt, str(texts::rtt_lost), metric);
                    ++lost;
                    ++metric;
                    continue;
                }
                // An unreachable code annotates the probe recorded just before it, e.g. "3.1 ms
                // !H" records the time's probe as lost, then marks that same index unreachable and
                // counts it once, as unreachable.
                if (token[0] == '!') {
                    std::string annotation;
                    try {
                        annotation = destination_unreachable_details(token.substr(1));
                    } catch (const std::invalid_argument& malformed) {
                        parsing_failure(malformed.what());
                    }
                    // Zero here means no probe exists yet, in this run or in earlier ones.
                    if (metric == 0) {
                        // No probe before it to annotate: nothing to attach it to.
                        logger->write(level_t::warning, str(texts::tag_warning),
                                      str(texts::unreachable_without_probe) + line);
                        continue;
                    }
                    metric_data(texts::key_error_code, err_to_string(err_t::destination_unreachable), metric - 1);
                    unreachable_details = annotation;
                    metric_data(texts::key_error_details, unreachable_details, metric - 1);
                    ++unreachable;
                    continue;
                }
                // If another host answered last, the time is not the destination's, so the probe
                // gets no round trip and the responder's address is recorded at its index.
                if (is_round_trip_time(token)) {
                    std::string text;
                    const bool from_other = other_responder_seen && last_responder != destination;
                    if (from_other) {
                        // Answered, but not by the destination: no round trip for this measurement.
                        text = str(texts::rtt_lost);
                        metric_data(texts::key_host_address, last_responder, metric);
                    } else {
                        text = fixed3(std::strtod(token.c_str(), nullptr));
                    }
                    const std::string unit = i + 1 < words.size() ? words[i + 1] : std::string();
                    if (unit != texts::out_ms) {
                        parsing_failure(in_line(texts::parse_ms, unit, line));
                    }
                    // Steps over the unit so the next iteration starts at the token after it.
                    ++i;
                    // Each probe counts once: an unreachable code after the time counts it as
                    // unreachable (read as the next token), otherwise another responder's answer
                    // counts it as lost.
                    if (i + 1 < words.size() && words[i + 1][0] == '!') {
                        text = str(texts::rtt_lost);
                    } else if (from_other) {
                        ++lost;
                    }
                    metric_data(texts::key_rtt, text, metric);
                    ++metric;
                    continue;
                }
                // A responder: the destination only when it is exactly its address.
                if (token == destination) {
                    last_responder = destination;
                    destination_seen = true;
                } else {
                    metric_data(texts::key_host_address, token, metric);
                    last_responder = token;
                    other_responder_seen = true;
                }
            }
        }

        // Widened to 64 bits so probes plus starting_RTT cannot overflow. In run mode 0 a missing
        // probe is reported only after a violation line; in the other modes every index not yet
        // recorded is written as lost.
        const std::uint64_t expected = std::uint64_t{parameters.probes} + parameters.starting_RTT;
        std::uint64_t missing = 0;
        if (parameters.run_mode == 0) {
            if (violation_seen && expected > metric) {
                missing = expected - metric;
            }
        } else {
            for (std::uint64_t index = metric; index < expected; ++index) {
                metric_data(texts::key_rtt, str(texts::rtt_lost), static_cast<std::uint32_t>(index));
                ++lost;
            }
        }

        // A resumed measurement is judged whole: the probes of the earlier runs with their
        // counts, and this run's. Earlier probes neither lost nor unreachable were answered
        // by the destination.
        const std::uint64_t earlier_counted = std::uint64_t{parameters.timeout_count} + parameters.unreachable_count;
        // E.g. starting_RTT 10 with 3 lost and 2 unreachable before: 10 > 5, so at least one
        // earlier probe was answered.
        if (parameters.starting_RTT > earlier_counted) {
            destination_seen = true;
        }
        // Only a reply from other hosts replaces an error already set; otherwise, when no error is
        // set: all probes lost gives timeout, lost plus unreachable equal to expected gives
        // unreachable with the last annotation (e.g. 2 + 2 of 4), and a destination never seen
        // gives unreachable without details.
        if (sack_issue) {
            error = err_t::sack_issue;
            missing = 0;
        } else {
            if (!destination_seen && other_responder_seen) {
                error = err_t::destination_unrecognized;
                details = str(texts::other_address_replied);
                missing = 0;
            }
            if (error == err_t::none) {
                if (lost == expected) {
                    error = err_t::timeout;
                } else if (destination_seen) {
                    if (std::uint64_t{lost} + unreachable == expected) {
                        error = err_t::destination_unreachable;
                        details = unreachable_details;
                    }
                } else {
                    error = err_t::destination_unreachable;
                }
            }
        }

        step_data(texts::key_host_name, parameters.host);
        if (error != err_t::none) {
            step_data(texts::key_error_code, err_to_string(error));
            if (!details.empty()) {
                step_data(texts::key_error_details, details);
            }
        }
        // Without a duration line the elapsed seconds are used, truncated to an int after the
        // starting duration is added.
        if (!duration_seen) {
            step_data(texts::key_duration,
                      static_cast<int>(static_cast<float>(elapsed) + parameters.starting_duration));
        }
        if (fall_back_reason != fall_back_reason_t::none) {
            step_data(texts::key_fall_back_reason,
                      str(texts::fall_back_reason_prefix) + fall_back_reason_to_string(fall_back_reason));
        }
        // The counters saved here are the ones resume_from_monitor_state reads back, so the next
        // run continues from this probe index.
        if (missing != 0) {
            step_data(texts::key_missing_probes, static_cast<unsigned int>(missing));
            step_data(texts::key_starting_rtt, static_cast<unsigned int>(metric));
            step_data(texts::key_unreachable_count, static_cast<unsigned int>(unreachable));
            step_data(texts::key_timeout_count, static_cast<unsigned int>(lost));
            // What a later run resumes from: the document as it stands, without this key
            // and without the violation's error key.
            test_result.add_other_data(str(texts::key_monitor_state), test_result.to_string(), result, -1);
            step_data(texts::key_error_code, err_to_string(err_t::packet_loss_threshold_violation));
        }
        return test_result.to_string();
    });
}

// Delegates to the free function, which throws std::invalid_argument for a code it cannot read.
std::string Wrapper::destination_unreachable_details(const std::string& code) const {
    return unreachable_details(code);
}

// A code from texts::unreachable_codes gives its text; otherwise it must be decimal, e.g. "13" or
// "0013" both give the numbered text with 13, while an empty code, an unknown letter or a number
// beyond unsigned long long throws.
std::string unreachable_details(const std::string& code) {
    for (const auto& [letter, text] : texts::unreachable_codes) {
        if (code == letter) {
            return str(text);
        }
    }
    unsigned long long number = 0;
    auto [end, problem] = std::from_chars(code.data(), code.data() + code.size(), number);
    if (!only_digits(code) || problem != std::errc() || end != code.data() + code.size()) {
        throw std::invalid_argument(str(texts::unreachable_malformed) + code + "]");
    }
    return str(texts::unreachable_numbered) + std::to_string(number);
}

// Only the first "traceroute" and the first "hops max" are replaced. Text without a newline comes
// back as it is, without a newline added; otherwise only the first two lines are kept, and a
// newline is added.
std::string Wrapper::pingify(const std::string& text) const {
    std::string ping_text = text;
    auto replace_first = [&](std::string_view from, std::string_view to) {
        auto at = ping_text.find(from);
        if (at != std::string::npos) {
            ping_text.replace(at, from.size(), to);
        }
    };
    replace_first("traceroute", "ping");
    replace_first("hops max", "ttl");
    const auto newline = ping_text.find('\n');
    if (newline == std::string::npos) {
        return ping_text;
    }
    // The probe number of the second line and the blank after it become one blank.
    const auto not_digit = ping_text.find_first_not_of("0123456789", newline + 1);
    if (not_digit != std::string::npos) {
        // The length covers the digits plus the character after them, e.g. "h\n1 a\n2 b" becomes
        // "h\n a\n" once the third line is cut off.
        ping_text.replace(newline + 1, not_digit - newline, " ");
    }
    const auto second_newline = ping_text.find('\n', newline + 1);
    if (second_newline != std::string::npos) {
        ping_text.erase(second_newline);
    }
    return ping_text + "\n";
}

}  // namespace Network_tools::Ping

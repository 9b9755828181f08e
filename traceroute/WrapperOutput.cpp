// The parser of the native tool's trace output into the result document: one step per hop,
// one metric per probe, the trace's findings at the result level, the errors found at the
// end of the trace and the additional ping as the destination step.

#include "traceroute/TraceTexts.hpp"
#include "traceroute/TransportFindings.hpp"
#include "traceroute/Wrapper.hpp"

#include "ping/Format.hpp"
#include "ping/Texts.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Network_tools::Traceroute {

namespace {

std::string str(std::string_view text) { return std::string(text); }

bool starts_with(const std::string& text, std::string_view head) { return text.compare(0, head.size(), head) == 0; }

bool only_digits(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Digits with at most one "." (and not "." alone): a probe's round trip.
bool is_round_trip_time(const std::string& word) {
    return word != "." && word.find_first_not_of("0123456789.") == std::string::npos &&
           word.find('.') == word.rfind('.');
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// The decimal number at the start of text (0 when there is none), as a stream would read it.
int leading_int(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// What one hop line leaves behind while it is read.
struct hop_state {
    int step = 0;
    std::string address;
    std::string first_name;
    std::string current_name;
    int probe = 0;
    int lost = 0;
    float duration = 0;
    bool ECN_seen = false;
};

}  // namespace

// Reads the tool's output line by line: the header line first, then keyword lines and hop lines,
// each hop line writing its own step. After the loop it settles the trace's error, the duration,
// the findings and the merged ping, and returns the document's text.
std::string Wrapper::output_to_JSON(const std::string& tool_output) {
    // In-session TCP that may not fall back and met a SACK problem measured nothing.
    const bool sack_issue = parameters.protocol == protocol_t::tcp_in_session && !parameters.in_session_fall_back &&
                            fall_back_reason != fall_back_reason_t::none;
    // A static empty string, so that `output` can bind a reference to it; with a SACK problem the
    // loop below sees no lines and only the error and summary are written.
    static const std::string nothing;
    const std::string& output = sack_issue ? nothing : tool_output;
    // Measured before parsing, and written only when the tool printed no duration line of its own.
    const int elapsed = compute_duration(start_time, system_now());

    // A tool that had to be stopped ran out of time, whatever it printed before.
    err_t error = tool_stopped_ ? err_t::timeout : err_t::none;
    std::string details;
    bool duration_seen = false;
    bool destination_reached = false;
    bool first_line_pending = true;
    // The number of the last hop line read: it decides the too-many-hops case and the step the
    // additional ping is merged into.
    int last_hop = 0;
    // The run of trailing hops with no responder; any hop with a name or address resets it to 0.
    int silent_hops = 0;
    transport_findings findings;

    // Metrics are written for test 0 at the given step and probe index.
    auto metric_text = [&](std::string_view key, const std::string& value, int step, int metric) {
        test_result.add_metric_data(str(key), value, 0, step, metric);
    };
    auto metric_number = [&](std::string_view key, int value, int step, int metric) {
        test_result.add_metric_data(str(key), value, 0, step, metric);
    };

    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> words = words_of(line);
        if (words.empty()) {
            continue;
        }
        const std::string& first = words[0];
        if (first_line_pending) {
            if (!starts_with(first, texts::out_traceroute)) {
                break;  // not a trace: nothing of it is read
            }
            const std::string second = words.size() > 1 ? words[1] : std::string();
            if (second != texts::out_to) {
                parsing_failure(str(texts::parse_second_word) + second + str(texts::parse_in_line) + line);
            }
            const std::string fourth = words.size() > 3 ? words[3] : std::string();
            const auto bracket = fourth.find(')');
            if (bracket == std::string::npos) {
                parsing_failure(str(texts::parse_right_bracket) + fourth + str(texts::parse_in_line) + line);
            }
            test_result.add_other_data(str(texts::key_host_address),
                                       bracket >= 1 ? fourth.substr(1, bracket - 1) : std::string(), 0, -1);
            first_line_pending = false;
            continue;
        }
        // Only a "true" value sets the time-out; any other value leaves the error as it was, so a
        // stopped tool's time-out survives.
        if (first == texts::out_timed_out) {
            if (words.size() > 1 && words[1] == texts::out_true) {
                error = err_t::timeout;
            }
            continue;
        }
        if (first == texts::out_duration) {
            // Milliseconds with microseconds: read at full precision.
            const std::string value = words.size() > 1 ? words[1] : std::string();
            char* end = nullptr;
            const double duration = std::strtod(value.c_str(), &end);
            // end stops at the first character strtod cannot read, so a trailing unit or other
            // text is rejected; the empty check is needed because an empty value leaves end on its
            // '\0' and would pass as 0.
            if (value.empty() || *end != '\0') {
                parsing_failure(str(Ping::texts::parse_number) + value + str(texts::parse_in_line) + line);
            }
            test_result.add_other_data(str(texts::key_duration), duration, 0, -1);
            duration_seen = true;
            continue;
        }
        if (first == texts::out_destination_reached) {
            // The last such line wins, and a value other than true clears an earlier one.
            destination_reached = words.size() > 1 && words[1] == texts::out_true;
            continue;
        }
        if (first == texts::out_mss) {
            transport_findings::read_MSS_line(test_result, words, line);
            continue;
        }
        if (first == texts::out_path) {
            transport_findings::read_path_line(test_result, words, line);
            continue;
        }
        if (first == texts::out_ecn) {
            findings.read_ECN_line(line);
            continue;
        }
        // A hop line. Its number names the step: one outside the trace's hops would write
        // outside the document's steps (0 would be the result level itself).
        const int hop = only_digits(first) && first.size() <= 3 ? std::atoi(first.c_str()) : 0;
        if (hop < 1 || hop > parameters.max_hops) {
            parsing_failure(str(texts::parse_hop_number) + first + str(texts::parse_in_line) + line);
        }
        last_hop = hop;
        // Each hop line starts from a fresh state, so nothing carries over from the hop before.
        hop_state h;
        h.step = hop - 1;
        // Each token is recognised by its first character or prefix, in this order; a token
        // matching none of them is a name or an address.
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& token = words[i];
            // A lost probe takes a metric index just as an answered one does.
            if (token[0] == '*') {
                metric_text(texts::key_rtt, str(texts::rtt_lost), h.step, h.probe);
                ++h.lost;
                ++h.probe;
                continue;
            }
            if (token[0] == '!') {
                const std::string code = token.substr(1);
                // With MTU discovery, a token such as "!F-1400" gives the step a bottleneck of
                // 1400 and is not an error.
                if (parameters.MTU_discovery && code.size() >= 2 && starts_with(code, "F-")) {
                    test_result.add_other_data(str(texts::key_mtu_bottleneck), leading_int(code.substr(2)), 0, h.step);
                    continue;
                }
                std::string text;
                try {
                    text = destination_unreachable_details(code);
                } catch (const std::invalid_argument& malformed) {
                    parsing_failure(malformed.what());
                }
                // The last unreachable code on any hop is the one the trace reports.
                details = text;
                error = err_t::destination_unreachable;
                if (h.probe == 0) {
                    // No probe before it to annotate (the metric before the first would be the
                    // step itself): the trace's error and details stand all the same.
                    logger->write(level_t::warning, str(texts::tag_warning),
                                  str(Ping::texts::unreachable_without_probe) + line);
                    continue;
                }
                // The code follows its probe's time, so it annotates the probe just counted, at
                // index probe - 1.
                metric_text(texts::key_error_code, err_to_string(err_t::destination_unreachable), h.step, h.probe - 1);
                metric_text(texts::key_error_details, details, h.step, h.probe - 1);
                continue;
            }
            // Without MTU discovery the F= value is skipped.
            if (token.size() > 2 && starts_with(token, "F=")) {
                if (parameters.MTU_discovery) {
                    test_result.add_other_data(str(texts::key_mtu_bottleneck), leading_int(token.substr(2)), 0, h.step);
                }
                continue;
            }
            // Extension fields go to index h.probe, the index the next probe will take.
            if (token[0] == '<') {
                const auto end = token.find('>');
                if (end == std::string::npos) {
                    logger->write(level_t::info, str(texts::tag_info),
                                  str(texts::malformed_extension) + token + str(texts::in_line) + line);
                    continue;
                }
                // The text between a pattern and the closing ">", when the pattern stands before it.
                auto field = [&](std::string_view pattern, std::string& value) {
                    const auto at = token.find(pattern);
                    // The pattern must end at or before the closing ">"; a pattern found only
                    // after it counts as absent.
                    if (at == std::string::npos || at + pattern.size() > end) {
                        return false;
                    }
                    value = token.substr(at + pattern.size(), end - at - pattern.size());
                    return true;
                };
                std::string value;
                if (field(texts::out_mpls, value)) {
                    metric_text(texts::key_mpls, value, h.step, h.probe);
                }
                // DSCP and ECN are read only inside a TOS field, and only when the run set them.
                if (token.find(texts::out_tos) != std::string::npos) {
                    if (parameters.DSCP != Parameters::not_set && field(texts::out_tos_dscp, value)) {
                        metric_number(texts::key_dscp, leading_int(value), h.step, h.probe);
                    }
                    if (parameters.ECN != Parameters::not_set && field(texts::out_tos_ecn, value)) {
                        const int ECN = leading_int(value);
                        metric_number(texts::key_ecn, ECN, h.step, h.probe);
                        if (!h.ECN_seen) {
                            h.ECN_seen = true;
                            findings.read_hop_ECN(ECN, parameters.ECN);
                        }
                    }
                }
                if (field(texts::out_tcp_flags, value)) {
                    metric_number(texts::key_tcp_flags, leading_int(value), h.step, h.probe);
                }
                if (field(texts::out_ect0, value)) {
                    // The mask keeps the low eight bits: 300 is written as 44.
                    metric_number(texts::key_quic_ect0, leading_int(value) & 0xff, h.step, h.probe);
                    // ECT(1) is looked for only once ECT(0) was found, and CE only once ECT(1) was
                    // found.
                    if (field(texts::out_ect1, value)) {
                        metric_number(texts::key_quic_ect1, leading_int(value) & 0xff, h.step, h.probe);
                        if (field(texts::out_ecn_ce, value)) {
                            metric_number(texts::key_quic_ecn_ce, leading_int(value) & 0xff, h.step, h.probe);
                        }
                    }
                }
                continue;
            }
            // "D=0.0125" becomes 12.5 in the hop's duration; a D= token with other characters
            // falls through and is read as a name.
            if (token.size() > 2 && starts_with(token, "D=") &&
                token.find_first_not_of("0123456789.", 2) == std::string::npos) {
                h.duration = static_cast<float>(std::strtod(token.c_str() + 2, nullptr) * 1000.0);
                continue;
            }
            if (token[0] == '(') {
                if (!parameters.resolve_hop_names) {
                    parsing_failure(str(texts::parse_parenthesis) + line);
                }
                const auto bracket = token.find(')');
                if (bracket == std::string::npos) {
                    parsing_failure(str(texts::parse_right_bracket) + token + str(texts::parse_in_line) + line);
                }
                const std::string address = token.substr(1, bracket - 1);
                // The first address, or a repeat of it, is the hop's own, and the name read just
                // before it becomes the step's name. A different address marks another responder
                // for the next probe, labelled with the name before it unless that name equals the
                // hop's first address.
                if (h.address.empty() || h.address == address) {
                    h.first_name = h.current_name;
                    h.address = address;
                } else {
                    // Another responder, for the probe that follows.
                    metric_text(texts::key_host_address, address, h.step, h.probe);
                    if (h.current_name != h.address) {
                        metric_text(texts::key_host_name, h.current_name, h.step, h.probe);
                    }
                }
                continue;
            }
            // A time must be followed by its unit word; the pair counts as one probe, so i also
            // skips the unit.
            if (is_round_trip_time(token)) {
                metric_text(texts::key_rtt, Ping::fixed3(std::strtod(token.c_str(), nullptr)), h.step, h.probe);
                const bool unit_follows = i + 1 < words.size();
                if (!unit_follows || words[i + 1] != texts::out_ms) {
                    parsing_failure(str(texts::parse_ms) + (unit_follows ? words[i + 1] : token) +
                                    str(texts::parse_in_line) + line);
                }
                ++i;
                ++h.probe;
                continue;
            }
            // A name or an address.
            if (!parameters.resolve_hop_names) {
                h.address = token;
            }
            // The target's own address is shown as the host the user gave.
            h.current_name = token == parameters.host ? parameters.given_host : token;
            if (h.first_name.empty()) {
                h.first_name = h.current_name;
            }
        }

        // A line with no name or address had no responder, so it extends the silent run.
        if (h.first_name.empty()) {
            ++silent_hops;
        } else {
            silent_hops = 0;
            auto step_text = [&](std::string_view key, const std::string& value) {
                test_result.add_other_data(str(key), value, 0, h.step);
            };
            if (!parameters.resolve_hop_names) {
                step_text(texts::key_host_address, h.first_name);
            } else if (h.first_name != h.address && !IP::is_address(h.first_name)) {
                step_text(texts::key_host_address, h.address);
                step_text(texts::key_host_name, h.first_name);
            } else {
                step_text(texts::key_host_address, h.first_name);
                step_text(texts::key_host_name, h.first_name);
            }
        }
        // Probes the line never printed are filled in as lost, up to the configured count.
        for (int index = h.probe; index < parameters.probes_per_TTL; ++index) {
            metric_text(texts::key_rtt, str(texts::rtt_lost), h.step, index);
            ++h.lost;
        }
        // With 3 probes per TTL, "* * *" gives lost 3 >= max(3, 3) and marks the step timed out,
        // while one answer leaves lost at 2 and no step error. The max also covers lines that
        // print more probes than configured.
        if (h.lost >= std::max<int>(h.probe, parameters.probes_per_TTL)) {
            test_result.add_other_data(str(texts::key_error_code), str(texts::key_hop_timeout), 0, h.step);
        }
        // Written even without a D= token, as 0.
        test_result.add_other_data(str(texts::key_hop_duration), h.duration, 0, h.step);
    }

    // A SACK problem overrides every other error. Otherwise an unset error with the destination
    // not reached is explained by the hops: the hop limit used up, too few silent hops to blame,
    // or too many.
    if (sack_issue) {
        error = err_t::sack_issue;
    } else if (error == err_t::none && !destination_reached) {
        if (last_hop == parameters.max_hops) {
            error = err_t::too_many_hops;
        } else if (parameters.allowed_hop_failures == 0 || silent_hops < parameters.allowed_hop_failures) {
            error = err_t::destination_unrecognized;
            details = str(texts::other_address_replied);
        } else {
            error = err_t::too_many_hop_failures;
        }
    }
    // Otherwise the elapsed time measured before parsing is written.
    if (!duration_seen) {
        test_result.add_other_data(str(texts::key_duration), elapsed, 0, -1);
    }
    if (error != err_t::none) {
        test_result.add_other_data(str(texts::key_error_code), err_to_string(error), 0, -1);
        // Details are written only for these two errors, and only when there is text to write.
        if ((error == err_t::destination_unreachable || error == err_t::destination_unrecognized) &&
            !details.empty()) {
            test_result.add_other_data(str(texts::key_error_details), details, 0, -1);
        }
    }
    findings.write_summary(test_result, fall_back_reason, destination_reached, parameters.ECN != Parameters::not_set,
                           parameters.acc_ECN);

    // Hop n writes step n - 1, so the ping goes one step past the last hop: after hop 12 (step 11)
    // it fills step 12. At most the configured count of ping metrics is copied.
    if (additional_ping) {
        const int destination = last_hop;
        TestResult& ping = additional_ping->test_result;
        const int metrics =
            std::min<int>(parameters.additional_ping_probes, static_cast<int>(ping.get_metrics_count(0, 0)));
        for (int i = 0; i < metrics; ++i) {
            test_result.merge_metric_data(ping, 0, 0, i, 0, destination, i);
        }
        test_result.merge_other_data(ping, 0, 0, 0, destination);
        test_result.add_other_data(str(texts::key_is_destination_ping), true, 0, destination);
        test_result.add_other_data(str(texts::key_host_name), parameters.given_host, 0, destination);
    }
    return test_result.to_string();
}

}  // namespace Network_tools::Traceroute

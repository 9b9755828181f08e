/*
 * Builds the report text: first_line the header line, hop_line one line per hop from its probe
 * outcomes with MTU marks set between them, and summary_lines the closing lines. lost_to_callers
 * decides which ping probes count as lost. The fixed words come from the Texts.hpp constants.
 */
#include "traceroute/Report.hpp"

#include <cstdio>

#include "traceroute/Texts.hpp"

namespace hvprobe {

namespace {

std::string format(const char* pattern, double value) {
    char buffer[64];
    // snprintf writes into a 64-byte buffer, so a longer result is cut to 63 characters.
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

bool lost_to_callers(const ProbeOutcome& probe, const Address& destination) {
    // A probe answered by another address still counts as delivered when it carries an unreachable
    // mark.
    return !probe.answered || (probe.responder != destination && probe.mark.empty());
}

std::string first_line(bool ping, const std::string& host, const Address& address, int hops_or_ttl,
                       std::size_t packet_size) {
    return std::string(ping ? texts::ping_word : texts::trace_word) + " to " + host + " (" + address.text() + "), " +
           std::to_string(hops_or_ttl) + " hops max, " + std::to_string(packet_size) + " byte packets\n";
}

std::string hop_line(const HopLine& hop, const ReportStyle& style) {
    char number[16];
    // Right-aligns the hop number in two columns, e.g. " 3".
    std::snprintf(number, sizeof number, "%2d", hop.number);
    std::string line = number;
    Address previous;
    std::size_t next_mark = 0;
    for (std::size_t i = 0; i < hop.probes.size(); ++i) {
        const ProbeOutcome& p = hop.probes[i];
        // Marks must be sorted by position; a mark at position i comes before probe i, so (1,
        // 1400) puts "F=1400" between the first and second probes.
        while (next_mark < hop.mtu_marks.size() && hop.mtu_marks[next_mark].first <= i) {
            line += "  F=" + std::to_string(hop.mtu_marks[next_mark++].second);
        }
        if (!p.answered) {
            line += "  *";
            continue;
        }
        // A responder is printed only when it differs from the last one printed; unanswered probes
        // do not reset it, so answers from A, none, then A show A once.
        if (p.responder != previous) {
            previous = p.responder;
            std::string address = p.responder.text();
            // A name is looked up only when the style is not numeric and a name_of function is
            // set.
            if (style.numeric || !style.name_of) {
                line += "  " + address;
            } else {
                line += "  " + style.name_of(p.responder) + " (" + address + ")";
            }
        }
        if (style.tos && p.quoted_tos >= 0) {
            // DSCP is the upper six bits and ECN the lower two; a TOS of 0xb8 prints DSCP 46 and
            // ECN 0.
            line += "  <TOS:DSCP:" + std::to_string(p.quoted_tos >> 2) + ",ECN:" + std::to_string(p.quoted_tos & 3) + ">";
        }
        if (style.extensions && !p.mpls.empty()) {
            std::string text;
            for (const auto& e : p.mpls) {
                text += (text.empty() ? "" : "/") + std::string("L=") + std::to_string(e.label) +
                        ",E=" + std::to_string(e.exp) + ",S=" + std::to_string(e.bottom) + ",T=" + std::to_string(e.ttl);
            }
            line += "  <MPLS:" + text + ">";
        }
        if (p.tcp_flags >= 0) {
            line += "  <TCP-flags:" + std::to_string(p.tcp_flags) + ">";
        }
        line += "  " + format("%.3f", p.rtt_ms) + " ms";
        if (!p.mark.empty()) {
            line += " " + p.mark;
        }
    }
    // Marks at or past the last probe's position go after all probes, before the D= time.
    while (next_mark < hop.mtu_marks.size()) {
        line += "  F=" + std::to_string(hop.mtu_marks[next_mark++].second);
    }
    line += "  D=" + format("%.6f", hop.seconds) + "\n";
    return line;
}

std::string summary_lines(const Summary& s) {
    std::string text;
    if (s.mss >= 0) {
        text += std::string(texts::mss_line) + std::to_string(s.mss) + "\n";
    }
    if (s.path_mtu > 0) {
        // The unreliable note takes precedence over the unbounded one, so at most one is printed.
        text += std::string(texts::path_mtu_line) + std::to_string(s.path_mtu) +
                (!s.path_mtu_reliable ? texts::path_mtu_unreliable : !s.path_mtu_bounded ? texts::path_mtu_unbounded : "") +
                "\n";
    }
    if (!s.ecn.empty()) {
        text += std::string(texts::ecn_line) + s.ecn + "\n";
    }
    if (s.loss_violation) {
        text += std::string(texts::loss_violation) + "\n";
    }
    // These last three lines are printed every time, whatever the earlier lines held.
    text += std::string(texts::reached_line) + (s.reached ? "true" : "false") + "\n";
    text += std::string(texts::timedout_line) + (s.timed_out ? "true" : "false") + "\n";
    text += std::string(texts::duration_line) + format("%.3f", s.duration_ms) + "\n";
    return text;
}

}  // namespace hvprobe

#include "traceroute/Findings.hpp"

#include "traceroute/Texts.hpp"

namespace hvprobe {

bool is_synack(const Reply& r) {
    // RST is looked at before SYN: an acceptable segment with RST set is a reset, whatever
    // else it carries.
    return (r.flags & (tcp_syn | tcp_ack | tcp_rst)) == (tcp_syn | tcp_ack);
}

bool answers_syn(const Reply& segment, std::uint32_t isn, std::uint32_t data) {
    if (segment.kind != ReplyKind::tcp || !(segment.flags & tcp_ack) || !(segment.flags & (tcp_syn | tcp_rst))) {
        return false;
    }
    if (is_synack(segment)) {
        // What a stack took of the data, all or part of it, as a connecting system takes any
        // acknowledgement up to what it sent (RFC 9293, 3.10.7.3).
        return segment.ack - (isn + 1) <= data;
    }
    return segment.ack == isn + 1 || (data > 0 && segment.ack == isn + 1 + data);
}

std::string classic_ecn_verdict(const Reply& answer) {
    if (is_synack(answer) && (answer.flags & tcp_ece) && !(answer.flags & tcp_cwr)) {
        return texts::ecn::classic_supported;
    }
    return texts::ecn::classic_not_supported;
}

std::string accecn_verdict(const Reply& answer, int sent_ecn) {
    if (!is_synack(answer)) {
        return texts::ecn::acc_neither;
    }
    int ae = (answer.flags & tcp_ae) ? 1 : 0;
    int cwr = (answer.flags & tcp_cwr) ? 1 : 0;
    int ece = (answer.flags & tcp_ece) ? 1 : 0;
    int code = ae << 2 | cwr << 1 | ece;
    // An AccECN server reflects the IP ECN codepoint its SYN arrived with (Not-ECT 0,
    // ECT(1) 1, ECT(0) 2, CE 3) as AE CWR ECE = codepoint + 2, one more for CE. Of the
    // other two with AE set, 101 is reserved (the client goes on with AccECN as if the
    // codepoint arrived unchanged), and 111, our SYN's own three flags sent back, is a
    // broken server or middlebox: the client falls back to no ECN.
    // The codepoint that arrived is then held against the one sent: the invalid changes are
    // a Not-ECT codepoint that changed, an ECT codepoint turned Not-ECT (bleaching) and a CE
    // codepoint that changed. A congestion mark is only ever put on an ECN-capable packet,
    // so CE from a Not-ECT SYN is an alteration, not congestion; an ECT codepoint marked CE
    // is congestion. ECT(0) and ECT(1) both say "ECN-capable", so one swapped for the other
    // is no alteration: the client stays in AccECN mode.
    int reflected = -1;
    switch (code) {
    case 0b000: return texts::ecn::acc_neither;
    case 0b001: return texts::ecn::acc_classic;
    case 0b101: return texts::ecn::acc_reserved;
    case 0b111: return texts::ecn::acc_broken;
    case 0b010: reflected = 0; break;  // Not-ECT
    case 0b011: reflected = 1; break;  // ECT(1)
    case 0b100: reflected = 2; break;  // ECT(0)
    case 0b110: reflected = 3; break;  // CE
    }
    int sent = sent_ecn < 0 ? 0 : sent_ecn;
    const auto ect = [](int codepoint) { return codepoint == 1 || codepoint == 2; };
    if (reflected == sent || (ect(reflected) && ect(sent))) {
        return texts::ecn::acc_supported;
    }
    if (reflected == 3 && sent != 0) {
        return texts::ecn::acc_congestion;
    }
    if (reflected == 0) {
        return texts::ecn::acc_bleached;
    }
    return texts::ecn::acc_altered;
}

}  // namespace hvprobe

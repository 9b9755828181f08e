#include "traceroute/ProbeTable.hpp"

#include "traceroute/Findings.hpp"

#include <iterator>
#include <netinet/in.h>

namespace hvprobe {

std::uint16_t Identity::udp_port(std::uint32_t index) const {
    if (fixed_port) {
        return dport;
    }
    std::uint32_t span = 65536u - dport;
    return static_cast<std::uint16_t>(dport + index % span);
}

std::uint16_t Identity::ip_id(std::uint32_t index) const {
    // Never 0: the kernel would replace it.
    std::uint16_t v = static_cast<std::uint16_t>(ip_id_base + index % 65535u);
    return v == 0 ? 1 : v;
}

std::uint32_t SynData::stride(std::uint32_t length) {
    if (length == 0) {
        return 2;
    }
    // Of two numbers in a row one is even, so 2 never serves. Every number below the stride
    // divides the length or the next one, so their least common multiple divides the product
    // of the two, below 2^64: the stride stays below 48 (14 for lengths below 65536).
    const std::uint64_t next = std::uint64_t{length} + 1;
    std::uint32_t s = 3;
    while (s < 64 && (length % s == 0 || next % s == 0)) {
        ++s;
    }
    return s;
}

void SynData::note(std::uint32_t index, std::uint32_t length) {
    Stretch& last = stretches_.back();
    if (length == last.length) {
        return;
    }
    if (index <= last.first) {
        // No probe carried the last length: the new one takes its place.
        last.length = length;
        last.stride = stride(length);
        return;
    }
    const std::uint64_t last_acknowledged =
        last.base + std::uint64_t{last.stride} * (index - 1 - last.first) + 1 + last.length;
    stretches_.push_back(Stretch{index, length, stride(length), last_acknowledged + 1});
}

const SynData::Stretch& SynData::stretch_of(std::uint32_t index) const {
    // The first stretch starts at probe 0.
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), index,
                               [](std::uint32_t i, const Stretch& s) { return i < s.first; });
    return *std::prev(it);
}

const SynData::Stretch& SynData::stretch_at(std::uint32_t offset) const {
    // The first stretch starts at offset 0.
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                               [](std::uint32_t o, const Stretch& s) { return o < s.base; });
    return *std::prev(it);
}

std::uint32_t SynData::probe_in(const Stretch& stretch, std::uint64_t steps, std::uint32_t sent_end) const {
    std::uint64_t end = sent_end;
    if (&stretch != &stretches_.back()) {
        end = std::min<std::uint64_t>(end, (&stretch + 1)->first);
    }
    const std::uint64_t index = stretch.first + steps;
    return index < end ? static_cast<std::uint32_t>(index) : UINT32_MAX;
}

std::uint32_t SynData::length(std::uint32_t index) const { return stretch_of(index).length; }

std::uint32_t SynData::offset(std::uint32_t index) const {
    const Stretch& s = stretch_of(index);
    return static_cast<std::uint32_t>(s.base + std::uint64_t{s.stride} * (index - s.first));
}

std::uint32_t SynData::index_at(std::uint32_t offset, std::uint32_t sent_end) const {
    const Stretch& s = stretch_at(offset);
    const std::uint64_t past = offset - s.base;
    return past % s.stride == 0 ? probe_in(s, past / s.stride, sent_end) : UINT32_MAX;
}

std::uint32_t SynData::acknowledged(std::uint32_t offset, std::uint32_t sent_end) const {
    // The acknowledgements of a stretch lie below the next one's base, as its numbers do. The
    // stride divides neither the length nor the length + 1: at most one reading fits.
    const Stretch& s = stretch_at(offset);
    const std::uint64_t past = offset - s.base;
    if (past % s.stride == 0) {
        return probe_in(s, past / s.stride, sent_end);  // the SYN alone
    }
    if (past >= s.length && (past - s.length) % s.stride == 0) {
        return probe_in(s, (past - s.length) / s.stride, sent_end);  // the SYN and its data
    }
    return UINT32_MAX;
}

std::optional<std::uint32_t> ProbeTable::oldest() const {
    if (outstanding_.empty()) {
        return std::nullopt;
    }
    return *outstanding_.begin();
}

namespace {

// The cookie at the start of a probe payload: nothing when it is not quoted, a mismatch
// when it belongs to another run.
enum class CookieCheck { absent, ours, foreign };

CookieCheck check_cookie(const Bytes& payload, const Identity& id, std::uint32_t& index) {
    if (payload.size() < 8) {
        return CookieCheck::absent;
    }
    if (read32(payload.data()) != id.cookie) {
        return CookieCheck::foreign;
    }
    index = read32(payload.data() + 4);
    return CookieCheck::ours;
}

// QUIC probes carry the cookie in their connection IDs, after the first bytes of the header.
CookieCheck check_quic(const Bytes& payload, const Identity& id, std::uint32_t& index) {
    if (payload.size() < 14 || payload[5] != 8) {
        return payload.size() < 14 ? CookieCheck::absent : CookieCheck::foreign;
    }
    Bytes dcid(payload.begin() + 6, payload.begin() + 14);
    return check_cookie(dcid, id, index);
}

// Whether a probe other than `holder`, of those sent, was placed in session at `seq` and
// carried the IP identification `ip_id`. Probe n carries ip_id_base + n % 65535 (1 where that is 0):
// only the probes 65535 apart from one another share a number.
bool another_sent_at(const Identity& id, const ProbeTable& table, std::uint32_t seq, std::uint16_t ip_id,
                     std::uint32_t holder) {
    for (const std::uint16_t v : {ip_id, std::uint16_t{0}}) {
        if (v == 0 && ip_id != 1) {
            break;  // 0 is carried as 1
        }
        const auto first = static_cast<std::uint16_t>(v - id.ip_id_base);
        if (first == 65535) {
            continue;
        }
        for (std::uint64_t index = first; index < table.sent_end(); index += 65535) {
            const auto i = static_cast<std::uint32_t>(index);
            if (i != holder && id.ip_id(i) == ip_id && id.session.placed_at(i, seq)) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::uint32_t> match_quote(const Reply& reply, const Identity& id, const ProbeTable& table, bool loose) {
    const Quote& q = reply.quote;
    if (!q.present || q.dst != id.dst || q.protocol != wire_protocol(id.protocol, id.dst.family)) {
        return std::nullopt;
    }
    if (!loose && !id.src.empty() && q.src != id.src) {
        return std::nullopt;
    }
    if (q.tcp_flags >= 0 && (id.protocol == Protocol::tcp || id.protocol == Protocol::tcp_session) &&
        (q.tcp_flags & (tcp_rst | tcp_fin)) != 0) {
        // Our kernel's own resets and closes travel with our addresses and ports; an error
        // about one of them answers no probe, however its sequence number falls. No middle
        // box that rewrites ports turns a probe into a reset, so loose matching holds to it too.
        return std::nullopt;
    }
    const bool v4 = id.dst.family == AF_INET;
    std::uint32_t index = 0;
    CookieCheck cookie = CookieCheck::absent;
    bool marked = false;   // our ICMP identifier or source port
    bool exact = true;     // the fields every probe shares are ours too
    std::optional<std::uint32_t> found;
    bool named = false;    // the probe fields name one of our probes, waiting or settled
    // Finds the waiting probe with `key`; only when loose matching may fall back to the
    // oldest probe does it look whether a settled one has it (set the marks first).
    auto look_up = [&](auto key) {
        found = table.find(key);
        named = found || (loose && marked && cookie == CookieCheck::absent && table.sent_with(key));
    };
    switch (id.protocol) {
    case Protocol::icmp:
        if (!q.icmp_echo) {
            return std::nullopt;
        }
        marked = q.icmp_id == id.icmp_id;
        cookie = check_cookie(q.payload, id, index);
        look_up([&](std::uint32_t i) { return Identity::icmp_seq(i) == q.icmp_seq; });
        break;
    case Protocol::udp:
        marked = q.sport == id.sport;
        cookie = check_cookie(q.payload, id, index);
        if (!id.fixed_port) {
            look_up([&](std::uint32_t i) { return id.udp_port(i) == q.dport; });
        } else if (v4) {
            look_up([&](std::uint32_t i) { return id.ip_id(i) == q.ip_id; });
        }
        break;
    case Protocol::quic:
        marked = q.sport == id.sport;
        exact = q.dport == id.dport;
        cookie = check_quic(q.payload, id, index);
        if (v4) {
            look_up([&](std::uint32_t i) { return id.ip_id(i) == q.ip_id; });
        }
        break;
    case Protocol::tcp:
        marked = q.sport == id.sport;
        exact = q.dport == id.dport;
        found = table.probe(id.tcp_index(q.tcp_seq, table.sent_end()));
        named = table.sent(id.tcp_index(q.tcp_seq, table.sent_end()));
        break;
    case Protocol::tcp_session:
        marked = q.sport == id.sport;
        exact = q.dport == id.dport;
        if (auto placed = id.session.index_at(q.tcp_seq)) {
            found = table.probe(*placed);
            // A slot carries a later probe once its probe is settled: an error quoting the
            // identification of an earlier probe sent there is about that one (a late error
            // about a probe waited out, a copy of a router's answer) and answers nothing. The
            // identification only chooses among the probes sent there: a box may rewrite it
            // in what it forwards (RFC 6864 lets any box, for packets with DF), and a number
            // no probe sent there carried leaves the place to name its probe, where no
            // earlier probe there can still draw an error: one answered had its answer, but
            // one waited out may draw it late, and that cannot be told from the waiting one's.
            if (found && v4 && !loose && q.ip_id != id.ip_id(*found) &&
                (another_sent_at(id, table, q.tcp_seq, q.ip_id, *found) || id.session.waited_out_at(q.tcp_seq))) {
                found.reset();
            }
        }
        named = id.session.held(q.tcp_seq);
        break;
    }
    if (!loose && !(marked && exact)) {
        return std::nullopt;
    }
    // Another run's probe, however loosely we match: a trace and a ping of the same host
    // must never take each other's answers.
    if (cookie == CookieCheck::foreign) {
        return std::nullopt;
    }
    if (cookie == CookieCheck::ours) {
        // A second answer to a settled probe (a path that duplicates) answers nothing.
        return table.probe(index);
    }
    if (!marked) {
        return std::nullopt;
    }
    if (found || !loose || named) {
        return found;
    }
    // Nothing names a probe any more: the oldest one still waiting is the best guess.
    return table.oldest();
}

}  // namespace

std::optional<std::uint32_t> match_reply(const Reply& reply, const Identity& id, const ProbeTable& table, bool loose) {
    switch (reply.kind) {
    case ReplyKind::none:
        return std::nullopt;
    case ReplyKind::icmp_error:
        return match_quote(reply, id, table, loose);
    case ReplyKind::echo_reply: {
        if (id.protocol != Protocol::icmp || reply.echo_id != id.icmp_id) {
            return std::nullopt;
        }
        std::uint32_t index = 0;
        switch (check_cookie(reply.payload, id, index)) {
        case CookieCheck::foreign:
            return std::nullopt;
        case CookieCheck::ours:
            // One proof from every address: the cookie names the probe, and the sequence
            // number must be that probe's. A reply whose two disagree is nobody's answer,
            // whether it comes from the destination or from another address.
            if (Identity::icmp_seq(index) != reply.echo_seq || (reply.from != id.dst && !id.any_responder)) {
                return std::nullopt;
            }
            return table.probe(index);
        case CookieCheck::absent:
            // A destination that sends back less than it got: its own address and the
            // sequence number are all that is left to go by, so another address is refused.
            if (reply.from != id.dst) {
                return std::nullopt;
            }
            return table.find([&](std::uint32_t i) { return Identity::icmp_seq(i) == reply.echo_seq; });
        }
        return std::nullopt;
    }
    case ReplyKind::tcp: {
        if (reply.sport != id.dport || reply.dport != id.sport) {
            return std::nullopt;
        }
        // From another address only a plain SYN-ACK, whose acknowledgement must then name a
        // probe: the destination's resets and other segments are its own to send.
        if (reply.from != id.dst &&
            !(id.any_responder && id.protocol == Protocol::tcp && plain_syn_ack(reply.flags, id.syn_flags))) {
            return std::nullopt;
        }
        if (id.protocol == Protocol::tcp && (reply.flags & tcp_ack)) {
            // A segment with neither SYN nor RST answers no SYN (see answers_syn): a destination
            // sends such a bare ACK naming an earlier SYN whose connection request a later SYN
            // met (RFC 5961, 4), before that earlier one's own answer, maybe.
            const auto index = syn_probe_answered(reply, id, table);
            return index ? table.probe(*index) : std::nullopt;
        }
        if (id.protocol == Protocol::tcp_session && !reply.sack.empty()) {
            // The first SACK block covers the segment that arrived last (RFC 2018).
            auto index = id.session.index_at(reply.sack.front().left);
            return index ? table.probe(*index) : std::nullopt;
        }
        return std::nullopt;
    }
    case ReplyKind::quic_vn: {
        if (id.protocol != Protocol::quic || reply.from != id.dst) {
            return std::nullopt;
        }
        // The server swaps the IDs: its destination ID is our source ID.
        std::uint32_t index = 0;
        if (reply.quic_dcid.size() != 8 || check_cookie(reply.quic_dcid, id, index) != CookieCheck::ours) {
            return std::nullopt;
        }
        return table.probe(index);
    }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> syn_probe_answered(const Reply& segment, const Identity& id, const ProbeTable& table) {
    // What it acknowledges of a probe is read as a connecting system reads it.
    const auto fits = [&](std::uint32_t index) {
        return index != UINT32_MAX && answers_syn(segment, id.tcp_seq(index), id.syn_data.length(index));
    };
    if (id.syn_stamps && segment.stamped) {
        const std::uint32_t echoed = segment.stamp_echo - id.syn_stamp_base;
        if (echoed < table.sent_end() && fits(echoed)) {
            return echoed;
        }
        // An echo of a probe the acknowledgement cannot answer: a SYN cache's, which
        // acknowledges the SYN that opened its entry and echoes the latest one, or a stack's
        // that echoes the latest SYN it saw; or of none of ours (a time stamp that a box on
        // the way rewrote and did not put back). The acknowledgement names the probe.
    }
    const std::uint32_t index = id.syn_data.acknowledged(segment.ack - 1 - id.tcp_isn, table.sent_end());
    return fits(index) ? std::optional<std::uint32_t>(index) : std::nullopt;
}

bool plain_syn_ack(std::uint16_t flags, std::uint16_t syn_flags) {
    constexpr std::uint16_t syn_ack = tcp_syn | tcp_ack;
    constexpr std::uint16_t accecn = tcp_ae | tcp_cwr | tcp_ece;
    std::uint16_t allowed = syn_ack;
    if ((syn_flags & accecn) == accecn) {
        // An AccECN request may draw every combination of the three: the AccECN
        // reflections of the SYN's codepoint (010, 011, 100, 110), classic ECN (001), the
        // reserved 101, a broken server or middlebox that sends the SYN's flags back (111)
        // and a server without ECN (000).
        allowed |= accecn;
    } else if ((syn_flags & (tcp_cwr | tcp_ece)) == (tcp_cwr | tcp_ece)) {
        allowed |= tcp_ece;  // a classic ECN setup SYN-ACK (RFC 3168) carries ECE alone
    }
    return (flags & syn_ack) == syn_ack && (flags & ~allowed) == 0;
}

}  // namespace hvprobe

#pragma once

// Matching of replies to this process's own probes. Every probe carries identifiers that
// only this run uses (a reserved source port, a random ICMP identifier, a random cookie in
// the payload, a random TCP sequence base), so a trace and a ping running at the same time
// on one host never take each other's replies.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "traceroute/Reply.hpp"
#include "traceroute/SessionSpace.hpp"

namespace hvprobe {

// The bytes of data each SYN probe carries, and where its sequence number lies. Path-MTU
// discovery fills a probe up to the size it leaves at; the size only ever shrinks during a run
// and the probes leave in order, so they fall into a handful of stretches of one length each,
// one per size taken.
//
// The probes share their ports. A destination that answered a SYN holds its connection request
// until our kernel's reset of the SYN-ACK arrives, and a later SYN of ours that comes first is
// answered with a reset of its own only where it lies inside the window that request offered
// (one segment of a listener with a small buffer, at most 65535 bytes); outside it gets at most
// an ACK naming the earlier probe. So the SYNs of a stretch lie only stride(length) apart, at
// most 14: 32 probes in flight span less than 450 bytes. A peer acknowledges probe n's SYN
// alone (its number + 1) or its SYN and data (+ 1 + length), and each acknowledgement names one
// probe by arithmetic (see stride). A stretch starts one past the acknowledgement of the last
// SYN and data before it, so that its numbers and acknowledgements lie above all earlier ones.
// Its first SYN lies far from the probes before, outside their windows, which costs nothing: a
// probe of a larger size never reached the destination (a smaller MTU was learnt from one).
//
// Offsets from the first probe's number do not come round: at most 3,600,000 probes of a ping
// (a trace has 255 * 30) and those sent again smaller, one for each answer naming a smaller
// size than its probe's, 14 apart at most, plus the lengths of the stretches, which differ and
// are each below 65536 (below 2^31 in all), stay below 2^32 short of 150 million such answers.
// Past that, a later probe's number is an earlier one's, and its answers name that one.
class SynData {
public:
    // Probe `index`, the latest to leave, carries `length` bytes.
    void note(std::uint32_t index, std::uint32_t length);
    std::uint32_t length(std::uint32_t index) const;
    // How far probe `index`'s sequence number lies past the first probe's.
    std::uint32_t offset(std::uint32_t index) const;
    // The probe, of the first `sent_end`, whose sequence number lies `offset` past the first
    // probe's (UINT32_MAX for none).
    std::uint32_t index_at(std::uint32_t offset, std::uint32_t sent_end) const;
    // The probe, of the first `sent_end`, that an acknowledgement lying `offset` + 1 past the
    // first probe's number names, of its SYN alone or of its SYN and data (UINT32_MAX for none).
    std::uint32_t acknowledged(std::uint32_t offset, std::uint32_t sent_end) const;
    // The distance of SYNs carrying `length` bytes each: 2 without data; else the least
    // number that divides neither the length (no acknowledgement of a SYN alone is that of
    // another probe's SYN and data) nor the length + 1 (no acknowledgement is a probe's own
    // number, nor, with 2 at least, the SYN alone's: the resets our kernel sends for the
    // destination's SYN-ACKs carry one as their sequence number and must name no probe). At
    // most 14 for any length an IP packet holds (41040 takes 14).
    static std::uint32_t stride(std::uint32_t length);

private:
    struct Stretch {
        std::uint32_t first = 0;   // the first probe carrying `length` bytes
        std::uint32_t length = 0;
        std::uint32_t stride = 2;
        std::uint64_t base = 0;    // the first probe's offset
    };
    const Stretch& stretch_of(std::uint32_t index) const;
    // The stretch among whose numbers and acknowledgements `offset` lies.
    const Stretch& stretch_at(std::uint32_t offset) const;
    // The probe `steps` strides into `stretch`, where it is one of the first `sent_end`.
    std::uint32_t probe_in(const Stretch& stretch, std::uint64_t steps, std::uint32_t sent_end) const;

    std::vector<Stretch> stretches_{Stretch{}};  // in the order of their first probes and bases alike
};

struct Identity {
    Protocol protocol = Protocol::udp;
    Address src;
    Address dst;
    std::uint16_t sport = 0;
    std::uint16_t dport = 0;       // the first (or fixed) destination port
    bool fixed_port = true;        // false: UDP probe n goes to dport + n
    std::uint16_t icmp_id = 0;
    std::uint32_t cookie = 0;
    std::uint16_t ip_id_base = 0;
    std::uint32_t tcp_isn = 0;     // the sequence number of SYN probe 0
    SessionSpace session;          // where in-session probes lie
    std::uint16_t syn_flags = tcp_syn;  // the TCP flags of our SYN probes (AccECN asks with AE, CWR, ECE)
    SynData syn_data;              // the data of each SYN probe and where it lies
    // SYN probes that carry data carry a time stamp that names them too (see syn_probe_answered):
    // probe n's is syn_stamp_base + n.
    bool syn_stamps = false;
    std::uint32_t syn_stamp_base = 0;
    // Ping mode: an answer that proves itself ours (an echo reply with our identifier, our
    // cookie and the sequence number of the probe the cookie names; a plain SYN-ACK to our
    // port acknowledging a SYN probe) is taken from any address, so that a path that
    // rewrites the destination's address shows where the answers came from. A trace takes
    // echo replies and TCP answers from the destination only.
    bool any_responder = false;

    std::uint16_t udp_port(std::uint32_t index) const;
    // The ICMP sequence number of echo probe `index`.
    static std::uint16_t icmp_seq(std::uint32_t index) { return static_cast<std::uint16_t>(index + 1); }
    std::uint16_t ip_id(std::uint32_t index) const;
    // SYN probes lie as syn_data lays them out from tcp_isn.
    std::uint32_t tcp_seq(std::uint32_t index) const { return tcp_isn + syn_data.offset(index); }
    // The probe whose SYN carried `seq`, of the first `sent_end` probes (UINT32_MAX for none).
    std::uint32_t tcp_index(std::uint32_t seq, std::uint32_t sent_end) const {
        return syn_data.index_at(seq - tcp_isn, sent_end);
    }
    std::optional<std::uint32_t> syn_stamp(std::uint32_t index) const {
        return syn_stamps ? std::optional<std::uint32_t>(syn_stamp_base + index) : std::nullopt;
    }
};

class ProbeTable {
public:
    void add(std::uint32_t index) {
        outstanding_.insert(index);
        sent_end_ = std::max(sent_end_, index + 1);
    }
    void remove(std::uint32_t index) { outstanding_.erase(index); }
    bool contains(std::uint32_t index) const { return outstanding_.count(index) != 0; }
    // `index` when that probe is waiting.
    std::optional<std::uint32_t> probe(std::uint32_t index) const {
        return contains(index) ? std::optional<std::uint32_t>(index) : std::nullopt;
    }
    bool empty() const { return outstanding_.empty(); }
    std::size_t size() const { return outstanding_.size(); }
    std::optional<std::uint32_t> oldest() const;
    // The outstanding probe for which `key(index)` holds.
    template <typename Key>
    std::optional<std::uint32_t> find(Key key) const {
        for (auto index : outstanding_) {
            if (key(index)) {
                return index;
            }
        }
        return std::nullopt;
    }
    // Whether probe `index` was sent, waiting or settled.
    bool sent(std::uint32_t index) const { return index < sent_end_; }
    // One past the latest probe sent.
    std::uint32_t sent_end() const { return sent_end_; }
    // Whether a probe sent, waiting or settled, has `key`. The fields that tell probes apart
    // repeat after at most 65536 probes: the last 65536 sent carry every value in use.
    template <typename Key>
    bool sent_with(Key key) const {
        for (std::uint32_t index = sent_end_ > 65536 ? sent_end_ - 65536 : 0; index < sent_end_; ++index) {
            if (key(index)) {
                return true;
            }
        }
        return false;
    }

private:
    std::set<std::uint32_t> outstanding_;
    std::uint32_t sent_end_ = 0;
};

// The probe a reply answers, or nothing when it is not ours. With `loose` the quoted fields
// that tell our probes apart (IP identification, sequence numbers, destination port) and the
// quoted source address are not required (middle boxes that rewrite them); the quoted
// destination and protocol still must be ours, and so must the run's own mark: the cookie
// when it is quoted, else the ICMP identifier or the source port. An answer that names a
// probe of ours that is no longer waiting answers nothing; only one that names none goes
// to the oldest probe waiting.
std::optional<std::uint32_t> match_reply(const Reply& reply, const Identity& id, const ProbeTable& table, bool loose);

// The SYN probe, sent and waiting or settled, that a TCP segment of the destination answers
// by its acknowledgement, or nothing. A reset may acknowledge the whole segment it refuses,
// SYN and data (RFC 9293, 3.10.7.1: SEG.SEQ + SEG.LEN), or the SYN alone; a SYN-ACK the SYN
// alone, or its data too where the server takes data on a SYN without a cookie (fast open,
// RFC 7413). Each of them names one probe only (see SynData). But a stack that takes only part
// of a SYN's data acknowledges the SYN and that part, which lands on the number another probe's
// answer carries: SYNs a few numbers apart lie inside each other's data. Where our SYNs carry
// a time stamp, the echo of it (RFC 7323) chooses among the probes the acknowledgement fits:
// the echoed probe is answered where the segment acknowledges no more of it than it carried (a
// reset: as above, the SYN alone or the whole segment). An echo of a probe the acknowledgement
// does not fit says nothing: a stack need not echo the SYN it acknowledges (a SYN cache
// acknowledges the SYN that opened its entry and echoes the latest one). Then, and without an
// echo (a destination without time stamps, a reset, which carries none), the acknowledgement
// alone decides, as above. Either way the probe named is answered only as answers_syn reads the
// segment: a segment with neither SYN nor RST answers none.
std::optional<std::uint32_t> syn_probe_answered(const Reply& segment, const Identity& id, const ProbeTable& table);

// Whether TCP flags are those of a SYN-ACK that answers a SYN with `syn_flags` and nothing
// more: SYN and ACK, plus the ECN flags the SYN's own ECN request allows.
bool plain_syn_ack(std::uint16_t flags, std::uint16_t syn_flags);

}  // namespace hvprobe

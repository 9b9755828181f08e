#pragma once

// Matching of replies to this process's own probes. Every probe carries identifiers that
// only this run uses (a reserved source port, a random ICMP identifier, a random cookie in
// the payload, a random TCP sequence base), so a trace and a ping running at the same time
// on one host never take each other's replies.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "traceroute/Reply.hpp"
#include "traceroute/SessionSpace.hpp"

namespace hvprobe {

// The bytes of data each SYN probe carries: path-MTU discovery fills a probe up to the size
// it leaves at. The size only ever shrinks during a run and the probes leave in order, so a
// length is kept once, by the first probe that carries it: a handful, one per size taken.
class SynData {
public:
    // Probe `index`, the latest to leave, carries `length` bytes.
    void note(std::uint32_t index, std::uint32_t length);
    std::uint32_t length(std::uint32_t index) const;

private:
    std::map<std::uint32_t, std::uint32_t> from_;  // first probe index -> length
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
    std::uint32_t tcp_isn = 0;     // SYN probe n has sequence number tcp_isn + n * tcp_stride
    std::uint32_t tcp_stride = 2;  // see syn_stride
    SessionSpace session;          // where in-session probes lie
    std::uint16_t syn_flags = tcp_syn;  // the TCP flags of our SYN probes (AccECN asks with AE, CWR, ECE)
    SynData syn_data;              // the data of each SYN probe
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
    // How far apart the sequence numbers of SYN probes lie when none carries more than
    // `largest_data` bytes. A peer acknowledges probe n's SYN alone (its number + 1) or its
    // SYN and data (+ 1 + its length): with the probes at least the largest length + 2 apart,
    // every acknowledgement of probe n falls strictly between its number and the next
    // probe's, so that none names two probes, nor is any probe's own number (the resets our
    // kernel sends for the destination's SYN-ACKs, which carry such an acknowledgement as
    // their sequence number, name no probe). A power of two divides 2^32: the layout holds
    // as the numbers wrap round. An IP packet holds less than 65535 bytes of data after the
    // SYN's headers, so the stride stays at most 65536: 65536 probes in a row at the least
    // have numbers of their own.
    static std::uint32_t syn_stride(std::uint32_t largest_data) {
        return std::bit_ceil(std::min<std::uint32_t>(largest_data, 65534) + 2);
    }
    std::uint32_t tcp_seq(std::uint32_t index) const { return tcp_isn + tcp_stride * index; }
    // The probe whose SYN carried `seq`, of the first `sent_end` probes (UINT32_MAX for none).
    // The numbers come round after 2^32 / tcp_stride probes: the latest probe with `seq` is
    // the one meant, any earlier one having settled long before (see ProbeTable::sent_with).
    std::uint32_t tcp_index(std::uint32_t seq, std::uint32_t sent_end) const {
        const std::uint32_t offset = seq - tcp_isn;
        const std::uint32_t first = offset / tcp_stride;
        if (offset % tcp_stride != 0 || first >= sent_end) {
            return UINT32_MAX;
        }
        const std::uint64_t round = (std::uint64_t{1} << 32) / tcp_stride;
        return static_cast<std::uint32_t>(first + (sent_end - 1 - first) / round * round);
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
// RFC 7413). Each of them names one probe only (see Identity::syn_stride).
std::optional<std::uint32_t> syn_probe_answered(const Reply& segment, const Identity& id, const ProbeTable& table);

// Whether TCP flags are those of a SYN-ACK that answers a SYN with `syn_flags` and nothing
// more: SYN and ACK, plus the ECN flags the SYN's own ECN request allows.
bool plain_syn_ack(std::uint16_t flags, std::uint16_t syn_flags);

}  // namespace hvprobe

#pragma once

// In-session TCP probing: a real connection to the destination, then probes that are
// one-byte segments of that connection placed beyond a hole, so that the destination
// answers each with a duplicate ACK whose first SACK block names the probe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "traceroute/ProbeTable.hpp"
#include "traceroute/Sockets.hpp"

namespace hvprobe {

// One look at the receiving side of the connection, as the kernel tells it.
struct Receiving {
    std::uint32_t next = 0;               // the sequence number of the destination's it expects next
    std::optional<std::uint32_t> window;  // the window its latest segment offered, in bytes (newer kernels only)
    std::uint32_t segments_sent = 0;      // every segment it has sent, its ACKs among them
    unsigned scale = 0;                   // the shift the destination applies to its window fields
};

// The right edge of the window the connection has offered, followed from one look to the next.
// The kernel tells the window the connection's latest segment offered, but not the sequence
// number it counts from, what the connection expected when that segment left: at the least
// what it had received at the handshake, and, once a look shows that a segment left since the
// look before (more segments sent, or another window), what it had received at that look
// before. The connection never pulls its edge back (Linux offers at least the window it has
// offered, unless told to shrink windows; then too only a segment of its own moves the edge).
class OfferedEdge {
public:
    // `first`: what the connection expected once the handshake was over.
    explicit OfferedEdge(std::uint32_t first) : start_(first) {}
    // Takes one look; returns a sequence number the connection's window reaches at least,
    // nothing where the kernel does not tell the window.
    std::optional<std::uint32_t> look(const Receiving& now);

private:
    std::uint32_t start_;  // where the window offered last starts, at the least
    std::optional<Receiving> last_;
};

// The window field of a segment of ours that acknowledges `ack`: the destination takes it as
// the connection's, shifted by `scale`, so it offers no more than up to `edge` (what the
// connection offers at the least), and nothing where that is unknown or not beyond `ack`.
std::uint16_t window_field(std::optional<std::uint32_t> edge, std::uint32_t ack, unsigned scale);

class Session {
public:
    // Opens the connection; throws ToolError with the handshake or SACK texts.
    Session(const Address& src, const Address& dst, int port, Clock::time_point deadline);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint16_t local_port() const { return local_port_; }
    std::uint32_t send_next() const { return send_next_; }
    std::uint32_t receive_next() const { return receive_next_; }
    const Reply& synack() const { return synack_; }
    // The sequence number of the destination's data that the connection expects next, as the
    // kernel counts what it took in (its information, or what waits unread in its queue);
    // nothing where the kernel will not say.
    std::optional<std::uint32_t> received_next() const;
    // The round trip of the SYN the destination answered, as the kernel measured it once the
    // handshake was over: where the SYN went again, from the time stamp its SYN-ACK echoes, not
    // from the first SYN's send. Nothing where the kernel will not say or took no measure (no
    // time stamps on a handshake whose SYN went again).
    std::optional<Clock::duration> syn_round_trip() const;

    // What a segment of ours that leaves now acknowledges and the window field it carries: the
    // sequence number the connection expects next (`seen` where the kernel will not say), and
    // no more window than the connection offers (none where that is not known).
    struct Acknowledgement {
        std::uint32_t ack = 0;
        std::uint16_t window = 0;
    };
    Acknowledgement acknowledgement(std::uint32_t seen);

private:
    std::optional<Receiving> look() const;

    Fd connection_;
    std::uint16_t local_port_ = 0;
    std::uint32_t send_next_ = 0;
    std::uint32_t receive_next_ = 0;
    Reply synack_;
    OfferedEdge edge_{0};
};

// Checks an ACK of the destination inside the session; returns the failure text, or
// empty when the segment is sound (or not one to check). `received` gives the sequence number
// up to which the destination's data had come in before this segment (asked only where the
// segment carries no SACK option).
std::string check_session_ack(const Reply& segment, const Identity& id, std::uint32_t probes_sent,
                              const std::function<std::uint32_t()>& received);

// Whether the first SACK block of a segment reports a segment that arrived twice (RFC 2883):
// it lies below the cumulative ACK, or inside a later block.
bool first_block_reports_duplicate(const Reply& segment);

// Whether a duplicate ACK of the destination inside the session shows one of our probes
// received: a SACK block at a probe's place, a first block that reports a duplicate aside,
// and one at the place of probe `besides` too where it is given.
bool shows_probe(const Reply& segment, const Identity& id, std::optional<std::uint32_t> besides = std::nullopt);

// What the run knows of the destination's side of the session: whether it holds the anchor
// or a probe out of order, the bytes sent to ask for reports whose ACKs are still to come, and
// how far its data has come in. The run sends and reads; this keeps the account of it.
class SessionState {
public:
    // The slot index of the byte held out of order from before the first probe (the anchor).
    static constexpr std::uint32_t anchor_index = 0xffffffff;

    // The anchor began to leave (real-time clock, as the receive stamps), and the run waits
    // for its ACK from now on.
    void anchor_left(double at_ms);
    // The wait for the anchor's ACK is over (real-time clock): where none came (lost, late),
    // the destination may hold the byte or not, and its slot takes a probe as one whose bytes
    // may be held, so that a window with room for one slot does not keep every probe waiting
    // for an ACK that may never come.
    void anchor_wait_over(double at_ms, SessionSpace& space);
    bool anchor_sent() const { return anchor_sent_; }
    // Whether the destination has shown it holds data out of order, the anchor's or a probe's.
    bool out_of_order_held() const { return out_of_order_held_; }

    // A probe left; `alone`: no other was waiting. Returns whether the destination is to be
    // asked for its reports now (see Prober::send_probe).
    bool probe_left(bool alone);
    // Whether a probe left while another was waiting, and the destination was not asked since.
    bool reports_held() const { return reports_held_; }
    // The destination is asked for its reports; `sent`: the byte that asks left.
    void asked(bool sent);
    // The sequence number of the byte that asks for reports.
    static std::uint32_t report_request_seq(const SessionSpace& space) { return space.first_unsent() - 2; }

    // The end of the destination's segments read so far (see seen_next_).
    std::uint32_t seen_next() const { return seen_next_; }
    void set_seen_next(std::uint32_t next) { seen_next_ = next; }
    // Takes in what a segment of the destination carries of its data; returns what had been
    // read before it.
    std::uint32_t take_in(const Reply& segment);

    // Whether a segment without SACK answers nothing of the run's (see Prober::on_reply).
    bool answers_nothing(const Reply& segment, const SessionSpace& space) const;
    // Whether a segment of the destination is the ACK of a byte sent to ask for reports that
    // carries nothing to read (taken off what is owed); the byte's D-SACK block is taken off too.
    bool answers_report_request(const Reply& segment, const SessionSpace& space);
    // Takes in what a sound segment of the destination shows held: the anchor (its slot then
    // takes probes), and data out of order. Returns whether it shows a probe held (not the
    // anchor alone): a data ACK.
    bool note_held(const Reply& segment, Identity& id);
    // The probes still waiting that the blocks after the first of a segment name.
    std::vector<std::uint32_t> named_by_later_blocks(const Reply& segment, const Identity& id,
                                                     const ProbeTable& table) const;
    // The probes still waiting in the region that grows that a block of the segment covers.
    std::vector<std::uint32_t> covered_in_growth(const Reply& segment, const Identity& id,
                                                 const ProbeTable& table) const;

private:
    bool anchor_sent_ = false;
    // Real-time clock, as the receive stamps: when the wait for the anchor's ACK ended; nothing
    // before the anchor leaves.
    double anchor_wait_end_ms_ = 0;
    double anchor_sent_ms_ = 0;  // real-time clock, as the receive stamps: when the anchor began to leave
    bool anchor_answered_ = false;
    bool out_of_order_held_ = false;
    // A probe left while another was waiting: a destination that compresses its duplicate ACKs
    // may hold back the one that shows it, and not send it on its own.
    bool reports_held_ = false;
    std::uint32_t unasked_ = 0;       // probes sent since the destination was asked
    std::uint32_t reports_owed_ = 0;  // bytes sent to ask for reports, their ACKs still to come
    // The end of the destination's segments read so far. A probe acknowledges what the
    // connection has received when it leaves, by the connection's count, else by this: one
    // that acknowledged the SYN-ACK alone would, once the destination has sent more than a
    // window, be taken for an attack and dropped (RFC 5961, 5.2).
    std::uint32_t seen_next_ = 0;
};

}  // namespace hvprobe

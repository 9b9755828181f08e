#pragma once

// The probing that a trace and a ping share: the sockets, the identity of our probes, the
// probes in flight with their deadlines, and the replies that settle them. A run (TraceRun,
// PingRun) decides what to send next and what a settled probe means for its lines.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "traceroute/InSession.hpp"
#include "traceroute/Options.hpp"
#include "traceroute/Packet.hpp"
#include "traceroute/ProbeTable.hpp"
#include "traceroute/Reply.hpp"
#include "traceroute/Report.hpp"
#include "traceroute/Sockets.hpp"

namespace hvprobe {

double ms_between(Clock::time_point a, Clock::time_point b);

class Prober {
public:
    Prober(const Options& o, const Address& dst, std::FILE* out);
    virtual ~Prober() = default;

protected:
    struct Flight {
        int ttl = 0;
        std::size_t slot = 0;
        Clock::time_point sent;
        Clock::time_point deadline;
        double sent_ms = 0;        // real-time clock, the clock of the receive stamps
        std::size_t size = 0;
        bool whole = true;         // it left at `size`, not shortened to the destination's window
        // In-session, placed where the destination may hold an earlier probe's bytes: it no longer
        // keeps the others from leaving; in the region that grows: the destination was asked for
        // its reports once the round trip it needed had passed (see let_go_unnamed).
        bool let_go = false;
        // In-session: it left while no other probe waited, and the next segment of ours that the
        // destination answers left after it then (real-time clock; none yet: infinity).
        bool sole = false;
        double followed_ms = std::numeric_limits<double>::infinity();
    };

    virtual void settle(std::uint32_t index, const Flight& flight, const ProbeOutcome& outcome, Clock::time_point at) = 0;
    // The probe did not fit the path: `size_` has shrunk; send it again. `new_mtu` is not 0
    // when this probe taught us the smaller MTU.
    virtual void resend(const Flight& flight, int new_mtu) = 0;

    ProbeSpec spec_for(std::uint32_t index, int ttl) const;

    // Where path-MTU discovery starts: the largest probe that the route to the destination
    // lets leave (its link's MTU, or its own `mtu` attribute where that is smaller, and never
    // more than a packet of the family can hold), so that the smaller MTUs on the way are
    // learnt from the answers; where the link's MTU cannot be read, the route's (the kernel's
    // path MTU), or the family's smallest where
    // that is unknown too. Where discovery cannot be left to the probes, this host refuses
    // or fragments a probe larger than the path MTU it has learnt, and the first large probe
    // may teach it a smaller one while the others are still to leave: no size above the
    // family's smallest is safe then, so the probes start there (or at the route's MTU where
    // that is smaller), and their size changes only where an answer teaches a smaller one.
    // A figure no answer taught is not measured: no larger probe crossed. Never below the
    // family's least MTU, nor below a QUIC Initial: a route's figure below that is not a bound.
    std::size_t first_probe_size();

    // The IP and TCP headers of an in-session probe (it carries no TCP option).
    std::size_t session_headers() const;
    // The bytes an in-session probe carries at the current size: it fills the packet.
    std::uint32_t session_payload() const;

    std::size_t packet_size() const;

    Clock::time_point deadline_for(int ttl, Clock::time_point sent) const;

    // Whether the next probe may leave now: in-session, whether the destination has room for
    // it (see SessionSpace); a probe without waits for a slot to come free.
    bool room_for_probe() const;

    // Sends a probe for (ttl, slot).
    void send_probe(int ttl, std::size_t slot);

    Clock::time_point earliest_deadline() const;

    // In-session: the probes waiting that keep the others from leaving (see SessionSpace): all
    // but those let go.
    std::size_t holding() const;
    // When a probe placed where the destination may hold an earlier one's bytes stops keeping
    // the others from leaving: once the round trip it needed has passed, its duplicate's report
    // (which the destination sends in its next ACK only) lost or not coming.
    Clock::time_point let_go_at(const Flight& flight) const;
    // Lets go the probes whose time for that has come, and asks the destination for its reports
    // where a probe in the region that grows is still unnamed by then.
    void let_go_unnamed(Clock::time_point now);
    // A segment of ours that the destination answers left at `at_ms` (real-time clock): it
    // follows every probe waiting.
    void note_left(double at_ms);
    // Whether a duplicate ACK of the destination (`plain`: no data, no window update, no probe
    // of its own; see on_reply) whose first block lies at the place of probe `index`, placed
    // where the destination held an earlier probe's bytes, can only be the answer to it.
    bool only_answer_to(std::uint32_t index, const Reply& reply, bool plain) const;

    // Receives until `until` (or the next probe deadline) and settles what came back or expired.
    void pump(Clock::time_point until);

    // In-session: has the destination send at once the duplicate ACK it may be holding back
    // for the last probes that arrived (see SessionState::reports_held).
    void ask_for_reports();
    // In-session, before the first probe: sends the anchor byte and waits a little for its ACK,
    // three times `round_trip` (the answered SYN's) and 100 ms at most.
    void place_anchor(Clock::duration round_trip);
    // In-session: a segment of one byte at `seq` that is no probe (the anchor, a byte that asks
    // for reports): it leaves with the largest TTL and no ECN codepoint.
    ProbeSpec lone_byte(std::uint32_t seq) const;

    // In-session: the sequence number up to which the destination's data has come in, the
    // later of the connection's count and `seen`, what the run's own receiver read.
    std::uint32_t received_next(std::uint32_t seen) const;

    void forget(std::uint32_t index);

    void on_reply(const Reply& reply, Clock::time_point at);

    // Whether the ECN verdict is still to come from the answers to the probes: a plain TCP
    // trace's SYNs with --acc-ecn, or when the ECN setup SYN got no answer.
    bool verdict_from_probes() const;

    // Whether a segment answers one of the SYN probes sent so far.
    bool answers_probe_syn(const Reply& reply) const;

    // Settles probe `index` with the reply that answered it.
    void answer(std::uint32_t index, const Reply& reply, Clock::time_point at);

    // Whether the run needs a SYN of its own to ask the destination for ECN: in-session
    // probes are no SYNs, and a classic ECN setup SYN must not carry an ECN codepoint
    // (RFC 3168), while our probes carry the one asked for.
    bool needs_syn_check() const;

    // The first line, and the ECN setup exchange when the run needs one.
    void begin(int hops_or_ttl);

    void syn_check();

    Summary summary(bool reached, bool timed_out) const;

    ReportStyle style() const;

    void print(const std::string& text);

    const Options& o_;
    Address dst_;
    std::FILE* out_;
    Sockets sockets_;
    Identity id_;
    std::unique_ptr<Session> session_;
    Fd check_port_;                     // reserves the source port of the ECN setup SYN
    std::uint16_t check_sport_ = 0;
    ProbeTable table_;
    std::map<std::uint32_t, Flight> flights_;
    std::map<int, double> rtt_at_ttl_;
    std::optional<Reply> tcp_answer_;   // the destination's first answer to a probe
    std::optional<Reply> ecn_answer_;   // its answer to the ECN setup SYN
    bool quic_answer_ = false;
    bool session_acks_ = false;
    bool session_ece_ = false;
    // In-session: what the run knows of the destination's side of the session.
    SessionState state_;
    // In-session: the shortest round trip of the destination's answers, the session's SYN's
    // before the first.
    double session_rtt_ms_ = 0;
    bool answered_at_destination_ = false;
    // The smallest hop at which the destination answered, and the probes to hops before it
    // known so far that were waited out: they never reached it, and hold no place there.
    int destination_hop_ = 0;
    std::map<std::uint32_t, int> waited_out_short_;
    static constexpr std::uint32_t anchor_index = SessionState::anchor_index;
    std::uint32_t next_index_ = 0;
    std::uint32_t sent_count_ = 0;
    std::size_t size_ = 0;
    std::size_t min_size_ = 68;
    std::size_t start_size_ = 0;  // the size discovery started from
    bool largest_leaves_ = false;  // no larger probe than `start_size_` could have crossed
    // The largest probe the destination answered that left whole (see Flight::whole), at the
    // size it crossed: no path MTU is shown below it.
    std::size_t largest_whole_answered_ = 0;
    Clock::time_point start_;
    Clock::time_point deadline_;
};

}  // namespace hvprobe

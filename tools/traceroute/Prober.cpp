#include "traceroute/Prober.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include "traceroute/Findings.hpp"
#include "traceroute/Texts.hpp"

namespace hvprobe {

namespace {

// The smallest path MTU this host can learn: IPv6's least link MTU, below which the kernel
// never goes, and for IPv4 net.ipv4.route.min_pmtu as the kernel sets it (552), to which it
// raises any smaller MTU an answer names. 576, the datagram every IPv4 host takes whole, is
// no floor of the learnt MTU: an answer naming 552 to 575 would have this host fragment or
// refuse probes of 576 mid-run.
constexpr int smallest_path_mtu_v6 = 1280;
constexpr int smallest_path_mtu_v4 = 552;

// The largest packets: IPv4's total length, IPv6's header and payload length (without a jumbo
// payload option).
constexpr int largest_ipv4_packet = 65535;
constexpr int largest_ipv6_packet = 40 + 65535;

// The smallest IPv4 path MTU this host learns: net.ipv4.route.min_pmtu of the run's network
// namespace, where an administrator lowered it and it can be read; else the kernel's own.
// Read only where discovery cannot be left to the probes.
// Read with the plain calls, as the tool asks the kernel everything else: a stream would bring
// the stream and locale code of the C++ runtime into the tool, which carries its runtime in its
// own file and starts once a test.
int smallest_learnt_mtu_v4() {
    char text[32] = {};
    ssize_t length = -1;
    const int fd = ::open("/proc/sys/net/ipv4/route/min_pmtu", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
    }
    if (length <= 0) {
        return smallest_path_mtu_v4;
    }
    text[length] = '\0';
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && value >= 68 && value < smallest_path_mtu_v4 ? static_cast<int>(value) : smallest_path_mtu_v4;
}

std::uint32_t random32() {
    std::uint32_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != sizeof v) {
        v = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
    }
    return v;
}

}  // namespace

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

Prober::Prober(const Options& o, const Address& dst, std::FILE* out)
    : o_(o), dst_(dst), out_(out), sockets_(o, dst) {
    start_ = Clock::now();
    deadline_ = start_ + std::chrono::seconds(o.total_timeout);
    id_.protocol = o.protocol;
    id_.src = sockets_.source();
    id_.dst = dst;
    id_.sport = sockets_.source_port();
    id_.dport = static_cast<std::uint16_t>(o.default_port());
    id_.fixed_port = o.protocol != Protocol::udp || o.fix_dest_port;
    id_.icmp_id = static_cast<std::uint16_t>(random32());
    id_.cookie = random32();
    id_.ip_id_base = static_cast<std::uint16_t>(random32());
    id_.tcp_isn = random32();
    // With path-MTU discovery every SYN probe carries data (see Identity::syn_stamps).
    id_.syn_stamps = o.mtu && o.protocol == Protocol::tcp;
    id_.syn_stamp_base = random32();
    if (o.acc_ecn) {
        // An AccECN server reflects the ECN codepoint the SYN arrived with.
        id_.syn_flags |= tcp_ae | tcp_cwr | tcp_ece;
    }
    id_.any_responder = o.ping;
    const bool v6 = dst.family == AF_INET6;
    min_size_ = v6 ? 1280 : 68;
    if (o.mtu) {
        size_ = start_size_ = first_probe_size();
    } else if (o.protocol == Protocol::icmp || o.protocol == Protocol::udp) {
        size_ = v6 ? 80 : 60;
    }
    Clock::duration round_trip{};
    if (o.protocol == Protocol::tcp_session) {
        auto wait = std::min(deadline_, start_ + std::chrono::seconds(o.wait_max));
        session_ = std::make_unique<Session>(id_.src, dst, id_.dport, wait);
        // The whole handshake holds the seconds the kernel waited before it sent a lost SYN
        // again: the round trip is the answered SYN's where the kernel measured it.
        round_trip = Clock::now() - start_;
        if (const std::optional<Clock::duration> measured = session_->syn_round_trip()) {
            round_trip = std::min(round_trip, *measured);
        }
        session_rtt_ms_ = std::chrono::duration<double, std::milli>(round_trip).count();
        id_.sport = session_->local_port();
        // The SYN-ACK's window field is not scaled (RFC 7323, 2.2); the later ones are, where
        // both sides sent the option (ours always does).
        const Reply& synack = session_->synack();
        id_.session.reset(session_->send_next(), session_payload(), synack.window,
                          synack.window_scale >= 0 ? std::optional(static_cast<unsigned>(synack.window_scale))
                                                   : std::nullopt);
        state_.set_seen_next(session_->receive_next());
    }
    std::vector<std::uint16_t> tcp_ports = {id_.sport};
    if (needs_syn_check()) {
        // The port of the ECN setup SYN, held from now on so that its answers pass the filter.
        check_port_ = open_socket(dst_.family, SOCK_STREAM, IPPROTO_TCP);
        check_sport_ = reserve_port(check_port_, id_.src);
        tcp_ports.push_back(check_sport_);
    }
    sockets_.expect(o.protocol == Protocol::icmp ? std::optional<std::uint16_t>(id_.icmp_id) : std::nullopt, id_.dport,
                    tcp_ports);
    if (session_) {
        // What came in before the receiver's filter was thrown away with the rest: the
        // connection counted it. No probe has left, so no answer to one was among it.
        state_.set_seen_next(received_next(state_.seen_next()));
        place_anchor(round_trip);
    }
}

void Prober::place_anchor(Clock::duration round_trip) {
    // A destination that holds no data out of order has nothing to put in a SACK block, and
    // may answer a duplicate of what it has with no SACK option (D-SACK is optional); once it
    // holds some, every ACK of it reports that (RFC 2018). Before the first probe, one byte at
    // a probe's place, beyond the hole, which no probe takes after it: the destination holds it
    // to the end of the run (it never reaches the application, and goes with the connection's
    // FIN), and its ACK shows how the destination reports what it holds. One that names the
    // byte tells that each later ACK without SACK is a fault, none a healthy answer to a byte
    // sent to ask for reports (see answers_report_request), and the run may ask as often as a
    // burst needs (see send_probe); one without SACK is the fault itself. It carries no ECN
    // codepoint and is no probe: a block at its place answers none. An answer that does not
    // come in time (lost, a path that drops the byte, a server in a long call on the
    // connection) leaves the run as for a destination that showed nothing; one that comes
    // later still counts.
    const double leaving_ms = realtime_ms();
    // Its slot is the first, which a probe takes once its ACK came (see on_reply): a probe
    // there covers the byte, and the destination keeps the probe in its place at no more cost.
    const std::optional<std::uint32_t> place = id_.session.place(anchor_index, 1);
    if (!place) {
        return;
    }
    if (!sockets_.send(lone_byte(*place), deadline_)) {
        id_.session.release(anchor_index);
        return;
    }
    state_.anchor_left(leaving_ms);
    const auto until = std::min({deadline_, start_ + std::chrono::seconds(o_.wait_max),
                                 Clock::now() + 3 * round_trip + std::chrono::milliseconds(100)});
    while (!state_.out_of_order_held() && Clock::now() < until) {
        sockets_.receive(until, [this](const Reply& r, Clock::time_point at) { on_reply(r, at); });
    }
    state_.anchor_wait_over(realtime_ms(), id_.session);
}

ProbeSpec Prober::spec_for(std::uint32_t index, int ttl) const {
    ProbeSpec s;
    s.protocol = o_.protocol;
    s.src = id_.src;
    s.dst = dst_;
    s.ttl = ttl;
    s.tos = o_.tos();
    s.dont_fragment = o_.mtu;
    s.ip_id = id_.ip_id(index);
    s.sport = id_.sport;
    s.dport = id_.protocol == Protocol::udp ? id_.udp_port(index) : id_.dport;
    s.ip_size = size_;
    switch (o_.protocol) {
    case Protocol::icmp:
        s.icmp_id = id_.icmp_id;
        s.icmp_seq = Identity::icmp_seq(index);
        s.payload = probe_cookie(id_.cookie, index);
        break;
    case Protocol::udp:
        s.payload = probe_cookie(id_.cookie, index);
        break;
    case Protocol::quic:
        s.payload = build_quic_initial(id_.cookie, index);
        break;
    case Protocol::tcp:
        s.tcp_seq = id_.tcp_seq(index);
        s.tcp_flags = id_.syn_flags;
        s.tcp_stamp = id_.syn_stamp(index);
        break;
    case Protocol::tcp_session: {
        s.tcp_seq = id_.session.seq(index);
        // What the connection has received when the probe leaves (see SessionState::seen_next), and no
        // more window than it offers then: the destination takes the window of a probe, which
        // lies beyond the connection's own segments, as the connection's, and would send into
        // a larger one what the connection drops.
        const Session::Acknowledgement acknowledgement = session_->acknowledgement(state_.seen_next());
        s.tcp_ack = acknowledgement.ack;
        s.tcp_window = acknowledgement.window;
        s.tcp_flags = tcp_ack | tcp_psh;
        s.syn_options = false;
        s.payload = {0x48};
        if (const std::uint32_t length = id_.session.length(index); length > 0 && size_ > 0) {
            // A probe shortened to the destination's window (see SessionSpace::place).
            s.ip_size = std::min(size_, session_headers() + length);
        }
        break;
    }
    }
    return s;
}

std::size_t Prober::first_probe_size() {
    // No packet is larger than its protocol's length field tells (a loopback carries 65536
    // bytes): the kernel refuses a larger IPv4 packet whatever the link, and an IPv6 one
    // would need a jumbo payload option.
    const int largest = dst_.family == AF_INET6 ? largest_ipv6_packet : largest_ipv4_packet;
    const int link = std::min(sockets_.link_mtu(o_.tos()), largest);
    const bool whole = sockets_.probes_path_mtu();
    const int smallest = dst_.family == AF_INET6 ? smallest_path_mtu_v6
                         : whole                 ? smallest_path_mtu_v4
                                                 : smallest_learnt_mtu_v4();
    int start = whole ? link : smallest;
    if (!whole || link <= 0) {
        const int route = sockets_.route_mtu();
        if (route > 0 && (start <= 0 || route < start)) {
            start = route;
        }
    }
    if (start <= 0) {
        start = smallest;
    }
    // No probe larger than the link leaves at all.
    start = std::min(start, largest);
    if (link > 0 && start > link) {
        start = link;
    }
    // Nor is any smaller than the least MTU of its family (IPv4 68, IPv6 1280), which every
    // path carries, nor, with QUIC, than an Initial, padded to its least size whatever the
    // probe size: a route's `mtu` below that (a figure no path of the family has, or one below
    // the probes' own size) bounds nothing, and the figure is never below what crossed. Such
    // probes are no measure of a larger one: the route's figure did not bound them.
    const std::size_t least =
        o_.protocol == Protocol::quic ? std::max(min_size_, quic_probe_ip_size(dst_.family)) : min_size_;
    start = std::max(start, static_cast<int>(least));
    largest_leaves_ = link > 0 && start == link;
    return static_cast<std::size_t>(start);
}

std::size_t Prober::session_headers() const {
    return (dst_.family == AF_INET6 ? ipv6_header_size : ipv4_header_size) + 20;
}

std::uint32_t Prober::session_payload() const {
    const std::size_t headers = session_headers();
    return size_ > headers ? static_cast<std::uint32_t>(size_ - headers) : 1;
}

std::size_t Prober::packet_size() const {
    ProbeSpec s = spec_for(0, 1);
    return build_segment(s).size() + (dst_.family == AF_INET6 ? ipv6_header_size : ipv4_header_size);
}

Clock::time_point Prober::deadline_for(int ttl, Clock::time_point sent) const {
    double limit = o_.wait_max * 1000.0;
    auto here = rtt_at_ttl_.find(ttl);
    if (o_.wait_here > 0 && here != rtt_at_ttl_.end()) {
        limit = std::min(limit, o_.wait_here * here->second);
    }
    if (o_.wait_near > 0) {
        for (auto it = rtt_at_ttl_.upper_bound(ttl); it != rtt_at_ttl_.end(); ++it) {
            limit = std::min(limit, o_.wait_near * it->second);
        }
    }
    return sent + std::chrono::microseconds(static_cast<long long>(limit * 1000.0));
}

bool Prober::room_for_probe() const {
    // A probe where the destination may hold an earlier one's bytes leaves alone, and is
    // settled before another leaves (see SessionSpace).
    return o_.protocol != Protocol::tcp_session || id_.session.room(session_payload(), holding() == 0);
}

void Prober::send_probe(int ttl, std::size_t slot) {
    std::uint32_t index = next_index_++;
    const bool alone = holding() == 0;
    if (o_.protocol == Protocol::tcp_session && !id_.session.place(index, session_payload(), alone)) {
        // No room at the destination (a run waits for it before it sends: see room_for_probe);
        // a probe sent again at once after a smaller size was learnt has its own slot free.
        auto now = Clock::now();
        table_.add(index);
        flights_[index] = Flight{ttl, slot, now, now, realtime_ms(), size_};
        return;
    }
    ProbeSpec spec = spec_for(index, ttl);
    if (o_.protocol == Protocol::tcp) {
        // Where a SYN lies depends on the data it carries.
        id_.syn_data.note(index, static_cast<std::uint32_t>(tcp_data_size(spec)));
        spec.tcp_seq = id_.tcp_seq(index);
    }
    auto now = Clock::now();
    double sent_ms = realtime_ms();
    if (!sockets_.send(spec, deadline_)) {
        int e = errno;
        id_.session.release(index);
        // Refused as too large for the link the probes leave by: again at what that link takes,
        // as the kernel tells it of the probes' own route (not of another that a rule chose
        // for the source or the protocol the run's other sockets show).
        int mtu = e == EMSGSIZE && o_.mtu ? sockets_.sending_mtu() : 0;
        if (e == EMSGSIZE && o_.mtu && static_cast<std::size_t>(mtu) < size_ &&
            static_cast<std::size_t>(mtu) >= min_size_) {
            size_ = static_cast<std::size_t>(mtu);
            resend(Flight{ttl, slot, now, now, sent_ms, size_}, mtu);
            return;
        }
        // The packet did not leave (a filter of this host, a route that is gone for a
        // moment, a link too small, a queue full until the end of the run): the probe is
        // lost like one the network dropped, settled at once since nothing can answer
        // it, and the measurement goes on.
        table_.add(index);
        flights_[index] = Flight{ttl, slot, now, now, sent_ms, size_};
        return;
    }
    ++sent_count_;
    const bool ask = session_ && state_.probe_left(alone);
    const bool sole = flights_.empty();
    note_left(sent_ms);
    table_.add(index);
    flights_[index] = Flight{ttl, slot, now, deadline_for(ttl, now), sent_ms, size_, spec.ip_size == size_};
    flights_[index].sole = sole;
    if (ask) {
        ask_for_reports();
    }
}

Clock::time_point Prober::earliest_deadline() const {
    Clock::time_point t = deadline_;
    for (const auto& [index, f] : flights_) {
        const bool named_later = id_.session.reused(index) || id_.session.grown(index);
        t = std::min({t, f.deadline, named_later ? let_go_at(f) : Clock::time_point::max()});
    }
    return t;
}

std::size_t Prober::holding() const {
    return static_cast<std::size_t>(
        std::count_if(flights_.begin(), flights_.end(), [](const auto& entry) { return !entry.second.let_go; }));
}

Clock::time_point Prober::let_go_at(const Flight& flight) const {
    if (flight.let_go || !session_) {
        return Clock::time_point::max();
    }
    // The destination answers a probe at once (Linux holds a duplicate ACK back for a
    // millisecond at most where it compresses them): four times the shortest round trip of
    // its answers (of the session's SYN before the first), and a margin for a busy host, is
    // its time. Not the longest: a probe named late by a later ACK, its own lost, would
    // stretch each next bound by the last. A lost answer then costs its probe only.
    const double ms = 4 * session_rtt_ms_ + 20;
    return flight.sent + std::chrono::microseconds(static_cast<long long>(ms * 1000));
}

void Prober::let_go_unnamed(Clock::time_point now) {
    bool ask = false;
    for (auto& [index, f] : flights_) {
        const bool grown = id_.session.grown(index);
        if (!f.let_go && (grown || id_.session.reused(index)) && let_go_at(f) <= now) {
            f.let_go = true;
            id_.session.let_go(index);
            // Every later report of the destination covers a probe it holds in the region that
            // grows: where the probe's own ACK was lost and no later probe's came (the last
            // of a run), a byte that asks for reports brings one.
            ask = ask || grown;
        }
    }
    if (ask) {
        ask_for_reports();
    }
}

void Prober::note_left(double at_ms) {
    for (auto& [index, f] : flights_) {
        f.followed_ms = std::min(f.followed_ms, at_ms);
    }
}

bool Prober::only_answer_to(std::uint32_t index, const Reply& reply, bool plain) const {
    // A destination answers a segment that arrives out of order at once with a duplicate ACK
    // (RFC 5681, 4.2) whose first block holds that segment (RFC 2018), a duplicate reported by
    // a D-SACK block of its own or not at all (RFC 2883 leaves both open, and the block that
    // holds it may be missing). Such an ACK that came after the probe left alone and before
    // anything else of ours that it answers left answers the probe: what the run sent before
    // it was settled, and where the destination named the place, it held its bytes already
    // and has no new block to report there. Its other segments do not answer: its data, a
    // window update, a probe of its own (below what it has sent).
    const auto it = flights_.find(index);
    return plain && it != flights_.end() && it->second.sole && reply.stamp_ms >= it->second.sent_ms &&
           reply.stamp_ms < it->second.followed_ms && id_.session.confirmed(index) && !reply.sack.empty() &&
           reply.sack.front().right - reply.sack.front().left == id_.session.length(index);
}

void Prober::pump(Clock::time_point until) {
    if (state_.reports_held()) {
        ask_for_reports();
    }
    until = std::min(until, earliest_deadline());
    sockets_.receive(until, [this](const Reply& r, Clock::time_point at) { on_reply(r, at); });
    auto now = Clock::now();
    if (session_) {
        let_go_unnamed(now);
    }
    std::vector<std::uint32_t> expired;
    for (const auto& [index, f] : flights_) {
        if (f.deadline <= now) {
            expired.push_back(index);
        }
    }
    for (auto index : expired) {
        Flight f = flights_[index];
        forget(index);
        if (session_) {
            // A probe to a hop short of where the destination answered never reached it.
            if (destination_hop_ > 0 && f.ttl < destination_hop_) {
                id_.session.forget(index);
            } else if (destination_hop_ == 0) {
                waited_out_short_[index] = f.ttl;
            }
        }
        settle(index, f, ProbeOutcome{}, now);
    }
}

void Prober::ask_for_reports() {
    // A receiver that compresses its duplicate ACKs (Linux's default) holds back the one for a
    // probe that arrives close behind another, and may never send it when no further segment
    // comes: the probe would be lost though the destination has it. And what reaches Linux
    // while its server is in a call on the connection (accepting it, writing to it) waits,
    // and is acknowledged in one ACK once the call ends: of a burst, only the latest probes are
    // named. A segment wholly before the destination's window, a duplicate of what it has, is
    // refused and acknowledged at once (RFC 9293, 3.10.7.4; RFC 5681, 4.2), wherever in what
    // it takes in it comes: one byte right before our SYN's place (one at the SYN's place ends
    // where the window starts, and Linux acknowledges it as data, held back with the rest)
    // brings back the blocks of the latest probes after a D-SACK block of its own (RFC 2883),
    // which names no probe. It carries no ECN codepoint: it is no probe. It leaves as soon as
    // the probes it asks about have: their waits may be a few round trips only.
    const double leaving_ms = realtime_ms();
    const bool sent = sockets_.send(lone_byte(SessionState::report_request_seq(id_.session)), deadline_);
    if (sent) {
        note_left(leaving_ms);
    }
    state_.asked(sent);
}

ProbeSpec Prober::lone_byte(std::uint32_t seq) const {
    ProbeSpec s = spec_for(0, 255);
    s.tcp_seq = seq;
    s.tos = o_.tos() & ~3;
    s.ip_size = 0;
    return s;
}

std::uint32_t Prober::received_next(std::uint32_t seen) const {
    return later_of(session_->received_next().value_or(seen), seen);
}

void Prober::forget(std::uint32_t index) {
    table_.remove(index);
    flights_.erase(index);
    // Its slot takes a later probe; the destination may hold its bytes (one a router answered
    // was released before).
    id_.session.settle(index);
}

void Prober::on_reply(const Reply& reply, Clock::time_point at) {
    bool plain_duplicate_ack = false;  // in-session: see only_answer_to
    if (reply.kind == ReplyKind::tcp && reply.from == dst_ && reply.sport == id_.dport && reply.dport == id_.sport) {
        if (o_.protocol == Protocol::tcp_session) {
            // What the run's receiver read of the destination's data before this segment: what its
            // probes of a closed window or of a quiet connection lie below (see check_session_ack).
            const std::uint32_t seen_before = state_.take_in(reply);
            if (reply.flags & tcp_rst) {
                // The destination closed the session: no probe of it can be answered any
                // more, so the run ends now as one whose session could not be had.
                throw ToolError(std::string(texts::handshake_failed) + ": " + network_error_text(ECONNRESET));
            }
            const bool syn = (reply.flags & tcp_syn) != 0;
            const bool answers_nothing = state_.answers_nothing(reply, id_.session);
            plain_duplicate_ack = !(reply.flags & (tcp_syn | tcp_rst | tcp_fin)) && (reply.flags & tcp_ack) &&
                                  reply.data_size == 0 && not_after(seen_before, reply.seq) &&
                                  id_.session.offers_as_before(reply.window);
            if (reply.flags & tcp_ack) {
                id_.session.offered(reply.ack, reply.window, syn);
            }
            if (!answers_nothing) {
                if (state_.answers_report_request(reply, id_.session)) {
                    return;
                }
                // Where the receiver lost nothing, what it read came before this segment on the path,
                // and nothing else did; else what the connection took in since may be counted too (a
                // probe of the destination's may then be judged no answer: the cheap error).
                std::string failure = check_session_ack(reply, id_, sent_count_ + (state_.anchor_sent() ? 1 : 0), [&] {
                    return reply.after_loss ? received_next(seen_before) : seen_before;
                });
                if (!failure.empty()) {
                    throw ToolError(failure);
                }
            }
            if (state_.note_held(reply, id_)) {
                session_acks_ = true;
                session_ece_ = session_ece_ || (reply.flags & tcp_ece);
            }
        } else if (!tcp_answer_ && answers_probe_syn(reply)) {
            // The probes are SYNs, with --acc-ecn the run's AccECN setup SYNs: as for a
            // connecting system, only a segment that acknowledges one of them answers it.
            tcp_answer_ = reply;
        } else if (verdict_from_probes() && !(reply.flags & (tcp_syn | tcp_rst))) {
            // A connecting system drops a segment with neither SYN nor RST (a bare ACK, a
            // FIN) and waits on: taken as the probe's answer it would end the trace before
            // the SYN-ACK that decides the verdict is read, whichever of them came first.
            return;
        }
    }
    auto index = match_reply(reply, id_, table_, o_.loose_match);
    if (index && o_.protocol == Protocol::tcp_session && reply.kind == ReplyKind::tcp && id_.session.reused(*index) &&
        (!first_block_reports_duplicate(reply) || reply.stamp_ms < flights_[*index].sent_ms) &&
        !only_answer_to(*index, reply, plain_duplicate_ack)) {
        // Where the destination held the probe's place already, only the report of the
        // duplicate, which it makes once the probe came, names the probe: its other segments
        // (its data, a window update, an ACK of anything else) repeat that place as a block
        // of what it held before the probe left.
        index.reset();
    }
    if (index) {
        answer(*index, reply, at);
    }
    if (o_.protocol == Protocol::tcp_session) {
        for (const std::uint32_t earlier : state_.named_by_later_blocks(reply, id_, table_)) {
            answer(earlier, reply, at);
        }
        for (const std::uint32_t grown : state_.covered_in_growth(reply, id_, table_)) {
            answer(grown, reply, at);
        }
    }
}

bool Prober::verdict_from_probes() const {
    return o_.protocol == Protocol::tcp && (o_.acc_ecn || (o_.ecn >= 0 && !ecn_answer_));
}

bool Prober::answers_probe_syn(const Reply& reply) const {
    return syn_probe_answered(reply, id_, table_).has_value();
}

void Prober::answer(std::uint32_t index, const Reply& reply, Clock::time_point at) {
    Flight f = flights_[index];
    if (reply.kind == ReplyKind::icmp_error && reply.from != dst_) {
        // A router answered: the probe never reached the destination.
        id_.session.release(index);
    }
    ProbeOutcome out;
    out.answered = true;
    out.rtt_ms = std::max(0.0, reply.stamp_ms - f.sent_ms);
    out.responder = reply.from;
    switch (reply.kind) {
    case ReplyKind::icmp_error: {
        Verdict v = classify_icmp_error(reply, dst_);
        if (o_.ping && o_.protocol != Protocol::udp && v.destination && v.mark.empty()) {
            // A port-unreachable is the destination's normal answer to a UDP probe only:
            // to an echo, a SYN or a QUIC Initial it is a refusal, marked like any other.
            v.mark = "!" + std::to_string(reply.icmp_code);
        }
        if (v.too_big_mtu > 0) {
            auto mtu = static_cast<std::size_t>(v.too_big_mtu);
            if (o_.mtu && mtu < f.size && mtu >= min_size_) {
                // Probes sent before an earlier answer shrank the size come back too.
                forget(index);
                int learnt = mtu < size_ ? v.too_big_mtu : 0;
                size_ = std::min(size_, mtu);
                resend(f, learnt);
                return;
            }
            v.mark = o_.mtu ? "!F-" + std::to_string(v.too_big_mtu) : "!F";
        }
        out.mark = v.mark;
        out.destination = v.destination;
        if (reply.quote.present) {
            out.quoted_tos = reply.quote.tos;
        }
        out.mpls = reply.mpls;
        break;
    }
    case ReplyKind::echo_reply:
    case ReplyKind::quic_vn:
        // A ping's answer may come from another address (see Identity::any_responder):
        // the destination was reached only when it answered as itself.
        out.destination = reply.from == dst_;
        quic_answer_ = quic_answer_ || reply.kind == ReplyKind::quic_vn;
        break;
    case ReplyKind::tcp:
        out.destination = reply.from == dst_;
        out.tcp_flags = reply.flags;
        break;
    case ReplyKind::none:
        return;
    }
    if (out.destination && f.whole) {
        // A QUIC probe crossed as large as its Initial made it, whatever its size.
        const std::size_t crossed =
            o_.protocol == Protocol::quic ? std::max(f.size, quic_probe_ip_size(dst_.family)) : f.size;
        largest_whole_answered_ = std::max(largest_whole_answered_, crossed);
    }
    if (out.destination && session_) {
        // The destination holds the probe's bytes for sure: its place is the first to take a
        // probe again, whose duplicate's report then tells it apart from what came before.
        id_.session.confirm(index);
        session_rtt_ms_ = answered_at_destination_ ? std::min(session_rtt_ms_, out.rtt_ms) : out.rtt_ms;
        answered_at_destination_ = true;
        if (destination_hop_ == 0 || f.ttl < destination_hop_) {
            destination_hop_ = f.ttl;
            // The probes waited out at the hops before never reached it: their places are free.
            for (const auto& [waited, ttl] : waited_out_short_) {
                if (ttl < destination_hop_) {
                    id_.session.forget(waited);
                }
            }
            waited_out_short_.clear();
        }
    }
    forget(index);
    rtt_at_ttl_[f.ttl] = out.rtt_ms;
    for (auto& [i, other] : flights_) {
        if (other.ttl <= f.ttl) {
            other.deadline = std::min(other.deadline, deadline_for(other.ttl, other.sent));
        }
    }
    settle(index, f, out, at);
}

bool Prober::needs_syn_check() const {
    return (o_.protocol == Protocol::tcp_session && (o_.ecn >= 0 || o_.acc_ecn)) ||
           (o_.protocol == Protocol::tcp && o_.ecn >= 0 && !o_.acc_ecn);
}

void Prober::begin(int hops_or_ttl) {
    print(first_line(o_.ping, o_.host, dst_, hops_or_ttl, packet_size()));
    if (needs_syn_check()) {
        syn_check();
    }
}

void Prober::syn_check() {
    Identity check = id_;
    check.protocol = Protocol::tcp;
    check.sport = check_sport_;
    ProbeSpec s;
    s.protocol = Protocol::tcp;
    s.src = id_.src;
    s.dst = dst_;
    s.ttl = 255;
    s.tos = o_.acc_ecn ? o_.tos() : (o_.tos() & ~3);
    s.ip_id = static_cast<std::uint16_t>(random32() | 1);
    s.sport = check.sport;
    s.dport = id_.dport;
    s.tcp_seq = check.tcp_isn;
    s.tcp_flags = tcp_syn | tcp_cwr | tcp_ece | (o_.acc_ecn ? tcp_ae : 0);
    // The verdict comes from this SYN alone, and a path may lose any one packet: as a
    // connecting system does, send it again while no answer came, within the same wait. One
    // that did not leave for a moment (a queue full, no buffer) is lost as well. When this
    // host refuses it for good (its filter, no route), every later copy would be refused
    // too: none is sent any more. If none ever left, nothing can answer and the check is
    // over at once; if one did, its answer may still come, and as a connecting system
    // waits for the first acceptable answer to what it sent, the check waits out its time.
    const auto start = Clock::now();
    const auto until = std::min(deadline_, start + std::chrono::milliseconds(o_.wait_max * 1000));
    constexpr int sends = 3;
    bool done = false;
    bool left = false;
    bool refused = false;
    for (int n = 1; n <= sends && !done && Clock::now() < until; ++n) {
        // The copies share the time the check has, the run's end coming before the
        // wait's own when it is near: planned by the wait alone, they would never go.
        const auto next = n == sends ? until : start + (until - start) * n / sends;
        if (!refused) {
            if (sockets_.send(s, next)) {
                left = true;
            } else if (refused_for_good(errno)) {
                if (!left) {
                    return;
                }
                refused = true;
            }
        }
        while (!done && Clock::now() < next) {
            sockets_.receive(next, [&](const Reply& r, Clock::time_point) {
                // One read may bring several answers (to the SYN and to its copy sent
                // again): as for a connecting system, the first one that acknowledges the
                // SYN decides, and a segment that does not is discarded.
                if (!done && r.from == dst_ && r.sport == check.dport && r.dport == check.sport &&
                    answers_syn(r, check.tcp_isn)) {
                    ecn_answer_ = r;
                    done = true;
                }
            });
        }
    }
}

Summary Prober::summary(bool reached, bool timed_out) const {
    Summary s;
    s.reached = reached;
    s.timed_out = timed_out;
    const Reply* answer = tcp_answer_ ? &*tcp_answer_ : nullptr;
    if (session_) {
        answer = &session_->synack();
    }
    if (answer && answer->mss >= 0 && is_synack(*answer)) {
        s.mss = answer->mss;
    }
    if (o_.mtu) {
        // Never below a probe that reached the destination whole, whatever answer shrank the
        // size after it.
        s.path_mtu = static_cast<int>(std::max(size_, largest_whole_answered_));
        // Probes shortened to a destination's window smaller than one of them crossed no link at
        // the size (the routers' ones neither): the destination answered no probe of that size.
        s.path_mtu_reliable = reached && (!session_ || largest_whole_answered_ >= size_);
        s.path_mtu_bounded = largest_leaves_ || size_ < start_size_;
    }
    // A session has no answer to a probe SYN to fall back on: a setup SYN that got no
    // answer (lost every time, an ECN black hole) reads as a SYN-ACK without ECN, the
    // verdict a plain TCP trace gets from its probes over the same path. Silence would
    // read as support, the destination being reached.
    const Reply no_answer;
    if (o_.protocol == Protocol::quic && quic_answer_ && (o_.ecn >= 0 || o_.acc_ecn)) {
        s.ecn = texts::ecn::quic_version;
    } else if (const Reply* ecn = ecn_answer_ ? &*ecn_answer_
                                  : tcp_answer_ ? &*tcp_answer_
                                  : session_    ? &no_answer
                                                : nullptr;
               ecn && (o_.protocol == Protocol::tcp || o_.protocol == Protocol::tcp_session) &&
               (o_.ecn >= 0 || o_.acc_ecn)) {
        if (o_.acc_ecn) {
            s.ecn = accecn_verdict(*ecn, o_.ecn);
        } else {
            s.ecn = classic_ecn_verdict(*ecn);
            bool negotiated = session_ && (session_->synack().flags & tcp_ece);
            if (s.ecn == texts::ecn::classic_supported && negotiated && o_.ecn == 3) {
                // Our probe bytes arrived marked CE: an ECN receiver echoes ECE.
                s.ecn = session_ece_ ? texts::ecn::classic_acknowledged
                        : session_acks_ ? texts::ecn::classic_not_acknowledged
                                        : texts::ecn::classic_no_data_ack;
            }
        }
    }
    s.duration_ms = ms_between(start_, Clock::now());
    return s;
}

ReportStyle Prober::style() const {
    ReportStyle s;
    s.numeric = o_.numeric || o_.ping;
    s.tos = o_.dscp >= 0 || o_.ecn >= 0;
    s.extensions = o_.extensions;
    return s;
}

void Prober::print(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

}  // namespace hvprobe

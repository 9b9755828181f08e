#include "traceroute/Engine.hpp"

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <netdb.h>
#include <optional>
#include <sys/random.h>

#include "traceroute/Findings.hpp"
#include "traceroute/InSession.hpp"
#include "traceroute/ProbeTable.hpp"
#include "traceroute/Report.hpp"
#include "traceroute/ReverseNames.hpp"
#include "traceroute/Sockets.hpp"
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

// The smallest IPv4 path MTU this host learns: net.ipv4.route.min_pmtu of the run's network
// namespace, where an administrator lowered it and it can be read; else the kernel's own.
// Read only where discovery cannot be left to the probes.
int smallest_learnt_mtu_v4() {
    std::ifstream setting("/proc/sys/net/ipv4/route/min_pmtu");
    int value = 0;
    return setting >> value && value >= 68 && value < smallest_path_mtu_v4 ? value : smallest_path_mtu_v4;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::uint32_t random32() {
    std::uint32_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != sizeof v) {
        v = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
    }
    return v;
}

// What every run shares: the sockets, the identity of our probes, the probes in flight
// with their deadlines, and the replies that settle them.
class Prober {
public:
    Prober(const Options& o, const Address& dst, std::FILE* out)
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
        if (o.protocol == Protocol::tcp_session) {
            auto wait = std::min(deadline_, start_ + std::chrono::seconds(o.wait_max));
            session_ = std::make_unique<Session>(id_.src, dst, id_.dport, wait);
            id_.sport = session_->local_port();
            id_.session.reset(session_->send_next(), session_payload());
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
    }
    virtual ~Prober() = default;

protected:
    struct Flight {
        int ttl = 0;
        std::size_t slot = 0;
        Clock::time_point sent;
        Clock::time_point deadline;
        double sent_ms = 0;        // real-time clock, the clock of the receive stamps
        std::size_t size = 0;
    };

    virtual void settle(std::uint32_t index, const Flight& flight, const ProbeOutcome& outcome, Clock::time_point at) = 0;
    // The probe did not fit the path: `size_` has shrunk; send it again. `new_mtu` is not 0
    // when this probe taught us the smaller MTU.
    virtual void resend(const Flight& flight, int new_mtu) = 0;

    ProbeSpec spec_for(std::uint32_t index, int ttl) const {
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
            break;
        case Protocol::tcp_session:
            s.tcp_seq = id_.session.seq(index);
            s.tcp_ack = session_->receive_next();
            s.tcp_flags = tcp_ack | tcp_psh;
            s.syn_options = false;
            s.payload = {0x48};
            break;
        }
        return s;
    }

    // Where path-MTU discovery starts: the link's MTU, the largest probe that can leave, so
    // that the smaller MTUs on the way are learnt from the answers; where the link's MTU
    // cannot be read, the route's (the kernel's path MTU), or the family's smallest where
    // that is unknown too. Where discovery cannot be left to the probes, this host refuses
    // or fragments a probe larger than the path MTU it has learnt, and the first large probe
    // may teach it a smaller one while the others are still to leave: no size above the
    // family's smallest is safe then, so the probes start there (or at the route's MTU where
    // that is smaller), and their size changes only where an answer teaches a smaller one.
    // A figure no answer taught is not measured: no larger probe crossed.
    std::size_t first_probe_size() {
        const int link = sockets_.link_mtu();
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
        // A QUIC Initial is padded to its least size whatever the probe size: no smaller probe
        // leaves, and the figure is never below what crossed. And no probe larger than the link
        // leaves at all.
        if (o_.protocol == Protocol::quic) {
            start = std::max(start, static_cast<int>(quic_probe_ip_size(dst_.family)));
        }
        if (link > 0 && start > link) {
            start = link;
        }
        largest_leaves_ = link > 0 && start >= link;
        return static_cast<std::size_t>(start);
    }

    // The bytes an in-session probe carries at the current size: it fills the packet.
    std::uint32_t session_payload() const {
        const std::size_t headers = (dst_.family == AF_INET6 ? ipv6_header_size : ipv4_header_size) + 20;
        return size_ > headers ? static_cast<std::uint32_t>(size_ - headers) : 1;
    }

    std::size_t packet_size() const {
        ProbeSpec s = spec_for(0, 1);
        return build_segment(s).size() + (dst_.family == AF_INET6 ? ipv6_header_size : ipv4_header_size);
    }

    Clock::time_point deadline_for(int ttl, Clock::time_point sent) const {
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

    // Sends a probe for (ttl, slot).
    void send_probe(int ttl, std::size_t slot) {
        std::uint32_t index = next_index_++;
        if (o_.protocol == Protocol::tcp_session) {
            id_.session.place(index, session_payload());
        }
        ProbeSpec spec = spec_for(index, ttl);
        auto now = Clock::now();
        double sent_ms = realtime_ms();
        if (!sockets_.send(spec, deadline_)) {
            int e = errno;
            id_.session.release(index);
            int mtu = sockets_.route_mtu();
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
        table_.add(index);
        flights_[index] = Flight{ttl, slot, now, deadline_for(ttl, now), sent_ms, size_};
    }

    Clock::time_point earliest_deadline() const {
        Clock::time_point t = deadline_;
        for (const auto& [index, f] : flights_) {
            t = std::min(t, f.deadline);
        }
        return t;
    }

    // Receives until `until` (or the next probe deadline) and settles what came back or expired.
    void pump(Clock::time_point until) {
        until = std::min(until, earliest_deadline());
        sockets_.receive(until, [this](const Reply& r, Clock::time_point at) { on_reply(r, at); });
        auto now = Clock::now();
        std::vector<std::uint32_t> expired;
        for (const auto& [index, f] : flights_) {
            if (f.deadline <= now) {
                expired.push_back(index);
            }
        }
        for (auto index : expired) {
            Flight f = flights_[index];
            forget(index);
            settle(index, f, ProbeOutcome{}, now);
        }
    }

    void forget(std::uint32_t index) {
        table_.remove(index);
        flights_.erase(index);
    }

    void on_reply(const Reply& reply, Clock::time_point at) {
        if (reply.kind == ReplyKind::tcp && reply.from == dst_ && reply.sport == id_.dport && reply.dport == id_.sport) {
            if (o_.protocol == Protocol::tcp_session) {
                if (reply.flags & tcp_rst) {
                    // The destination closed the session: no probe of it can be answered any
                    // more, so the run ends now as one whose session could not be had.
                    throw ToolError(std::string(texts::handshake_failed) + ": " + network_error_text(ECONNRESET));
                }
                std::string failure = check_session_ack(reply, id_, sent_count_);
                if (!failure.empty()) {
                    throw ToolError(failure);
                }
                if (reply.ack == id_.session.first_unsent() && !reply.sack.empty()) {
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
        if (index) {
            answer(*index, reply, at);
        }
        if (o_.protocol == Protocol::tcp_session && reply.kind == ReplyKind::tcp && reply.from == dst_ &&
            reply.ack == id_.session.first_unsent()) {
            // A receiver that holds back its duplicate ACKs for a moment names several
            // probes in one: the first block is the latest, the others arrived before it.
            for (std::size_t i = 1; i < reply.sack.size(); ++i) {
                auto earlier = id_.session.index_at(reply.sack[i].left);
                if (earlier && table_.contains(*earlier)) {
                    answer(*earlier, reply, at);
                }
            }
        }
    }

    // Whether the ECN verdict is still to come from the answers to the probes: a plain TCP
    // trace's SYNs with --acc-ecn, or when the ECN setup SYN got no answer.
    bool verdict_from_probes() const {
        return o_.protocol == Protocol::tcp && (o_.acc_ecn || (o_.ecn >= 0 && !ecn_answer_));
    }

    // Whether a segment answers one of the SYN probes sent so far.
    bool answers_probe_syn(const Reply& reply) const {
        const std::uint32_t index = id_.tcp_index(reply.ack - 1);
        return index < next_index_ && answers_syn(reply, id_.tcp_seq(index));
    }

    // Settles probe `index` with the reply that answered it.
    void answer(std::uint32_t index, const Reply& reply, Clock::time_point at) {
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
        forget(index);
        rtt_at_ttl_[f.ttl] = out.rtt_ms;
        for (auto& [i, other] : flights_) {
            if (other.ttl <= f.ttl) {
                other.deadline = std::min(other.deadline, deadline_for(other.ttl, other.sent));
            }
        }
        settle(index, f, out, at);
    }

    // Whether the run needs a SYN of its own to ask the destination for ECN: in-session
    // probes are no SYNs, and a classic ECN setup SYN must not carry an ECN codepoint
    // (RFC 3168), while our probes carry the one asked for.
    bool needs_syn_check() const {
        return (o_.protocol == Protocol::tcp_session && (o_.ecn >= 0 || o_.acc_ecn)) ||
               (o_.protocol == Protocol::tcp && o_.ecn >= 0 && !o_.acc_ecn);
    }

    // The first line, and the ECN setup exchange when the run needs one.
    void begin(int hops_or_ttl) {
        print(first_line(o_.ping, o_.host, dst_, hops_or_ttl, packet_size()));
        if (needs_syn_check()) {
            syn_check();
        }
    }

    void syn_check() {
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

    Summary summary(bool reached, bool timed_out) const {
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
            s.path_mtu = static_cast<int>(size_);
            s.path_mtu_reliable = reached;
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

    ReportStyle style() const {
        ReportStyle s;
        s.numeric = o_.numeric || o_.ping;
        s.tos = o_.dscp >= 0 || o_.ecn >= 0;
        s.extensions = o_.extensions;
        return s;
    }

    void print(const std::string& text) {
        std::fputs(text.c_str(), out_);
        std::fflush(out_);
    }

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
    std::uint32_t next_index_ = 0;
    std::uint32_t sent_count_ = 0;
    std::size_t size_ = 0;
    std::size_t min_size_ = 68;
    std::size_t start_size_ = 0;  // the size discovery started from
    bool largest_leaves_ = false;  // no larger probe than `start_size_` could have crossed
    Clock::time_point start_;
    Clock::time_point deadline_;
};

class TraceRun : public Prober {
public:
    TraceRun(const Options& o, const Address& dst, std::FILE* out) : Prober(o, dst, out) {
        if (!style().numeric) {
            names_ = std::make_unique<ReverseNames>(ReverseNames::system_lookup);
        }
    }

    void run() {
        send_limit_ = o_.max_hops;
        begin(o_.max_hops);
        bool timed_out = false;
        while (!finished_) {
            if (Clock::now() >= deadline_) {
                timed_out = true;
                close_partial_hop();
                break;
            }
            while (flights_.size() < static_cast<std::size_t>(o_.sim_probes) && send_next()) {
            }
            // Hop lines waiting for names are looked at again soon; probing goes on meanwhile.
            pump(closed_.empty() ? deadline_ : std::min(deadline_, Clock::now() + name_poll));
            close_hops();
            print_hops();
        }
        // The probing is over: its time is the run's. Names still being looked up are
        // awaited within their own bound, hop line by hop line.
        Summary s = summary(reached_, timed_out);
        probing_over_ = Clock::now();
        while (!closed_.empty()) {
            const Hop& hop = hops_[closed_.front()];
            if (names_) {
                names_->wait(responders(hop), names_until(hop));
            }
            print_hops(true);
        }
        print(summary_lines(s));
    }

private:
    // How long a hop line waits for the names of its responders once its probes are
    // settled, and how often the probing loop looks whether they came.
    static constexpr auto name_wait = std::chrono::seconds(2);
    static constexpr auto name_poll = std::chrono::milliseconds(20);

    struct Hop {
        std::vector<std::optional<ProbeOutcome>> slots;
        std::vector<std::pair<std::size_t, int>> marks;
        Clock::time_point first_sent;
        Clock::time_point last;
        Clock::time_point closed_at;
        bool started = false;
    };

    bool send_next() {
        int ttl;
        std::size_t slot;
        if (!retries_.empty()) {
            std::tie(ttl, slot) = retries_.front();
            retries_.pop_front();
        } else {
            if (next_ttl_ > send_limit_) {
                return false;
            }
            ttl = next_ttl_;
            slot = next_slot_;
            if (++next_slot_ == static_cast<std::size_t>(o_.probes)) {
                next_slot_ = 0;
                ++next_ttl_;
            }
        }
        Hop& hop = hop_at(ttl);
        if (!hop.started) {
            hop.started = true;
            hop.first_sent = Clock::now();
        }
        send_probe(ttl, slot);
        return true;
    }

    Hop& hop_at(int ttl) {
        Hop& hop = hops_[ttl];
        if (hop.slots.empty()) {
            hop.slots.resize(static_cast<std::size_t>(o_.probes));
        }
        return hop;
    }

    void settle(std::uint32_t, const Flight& f, const ProbeOutcome& outcome, Clock::time_point at) override {
        Hop& hop = hop_at(f.ttl);
        hop.slots[f.slot] = outcome;
        hop.last = std::max(hop.last, at);
        if (outcome.destination) {
            send_limit_ = std::min(send_limit_, f.ttl);
        }
        if (names_ && outcome.answered) {
            names_->request(outcome.responder);
        }
    }

    void resend(const Flight& f, int new_mtu) override {
        if (new_mtu > 0) {
            hop_at(f.ttl).marks.emplace_back(f.slot, new_mtu);
        }
        retries_.emplace_front(f.ttl, f.slot);
    }

    // Takes the hops whose probes are all settled, in order, and decides whether the
    // trace ends with them; their lines are printed once their names are known.
    void close_hops() {
        while (!finished_) {
            auto it = hops_.find(next_close_);
            if (it == hops_.end()) {
                return;
            }
            Hop& hop = it->second;
            for (const auto& slot : hop.slots) {
                if (!slot) {
                    return;
                }
            }
            close(next_close_, hop);
            std::size_t answered = 0, marked = 0;
            bool destination = false;
            for (const auto& slot : hop.slots) {
                answered += slot->answered;
                marked += slot->answered && !slot->mark.empty();
                destination = destination || slot->destination;
            }
            if (destination) {
                reached_ = true;
                finished_ = true;
            } else if (answered > 0 && marked == answered) {
                finished_ = true;  // the path ends here with unreachable codes
            } else if (answered == 0) {
                finished_ = ++silent_ >= o_.hop_failures;
            } else {
                silent_ = 0;
            }
            if (next_close_ >= o_.max_hops) {
                finished_ = true;
            }
            if (finished_) {
                take_later_marks(next_close_, hop);
            }
            ++next_close_;
        }
    }

    void close(int ttl, Hop& hop) {
        hop.closed_at = Clock::now();
        closed_.push_back(ttl);
    }

    // The trace ends with hop `ttl`. Probes in flight beyond it (past the destination) may
    // have taught a smaller MTU: its mark goes on this last line, after its probes.
    void take_later_marks(int ttl, Hop& hop) {
        for (auto it = hops_.upper_bound(ttl); it != hops_.end(); ++it) {
            for (const auto& mark : it->second.marks) {
                hop.marks.emplace_back(hop.slots.size(), mark.second);
            }
        }
    }

    // Until when a closed hop line waits for the names of its responders. Where no thread
    // looks them up beside the probing, the run does it itself once the probing is over, so
    // as never to hold up a probe or its time-out: the lines wait for that, and their names
    // are awaited from then on.
    Clock::time_point names_until(const Hop& hop) const {
        if (names_->helped()) {
            return hop.closed_at + name_wait;
        }
        return probing_over_ ? std::max(hop.closed_at, *probing_over_) + name_wait : Clock::time_point::max();
    }

    static std::vector<Address> responders(const Hop& hop) {
        std::vector<Address> out;
        for (const auto& slot : hop.slots) {
            if (slot && slot->answered) {
                out.push_back(slot->responder);
            }
        }
        return out;
    }

    // Prints the closed hop lines, in order, whose names are known or no longer awaited;
    // with `now_or_never` the first one is printed in any case.
    void print_hops(bool now_or_never = false) {
        while (!closed_.empty()) {
            Hop& hop = hops_[closed_.front()];
            if (names_ && !now_or_never && Clock::now() < names_until(hop)) {
                bool known = true;
                for (const auto& a : responders(hop)) {
                    known = known && names_->done(a);
                }
                if (!known) {
                    return;
                }
            }
            now_or_never = false;
            print_hop(closed_.front(), hop);
            closed_.pop_front();
        }
    }

    void print_hop(int ttl, Hop& hop) {
        HopLine line;
        line.number = ttl;
        for (auto& slot : hop.slots) {
            line.probes.push_back(slot.value_or(ProbeOutcome{}));
        }
        line.mtu_marks = hop.marks;
        line.seconds = hop.started ? std::chrono::duration<double>(std::max(hop.last, hop.first_sent) - hop.first_sent).count() : 0;
        ReportStyle st = style();
        if (names_) {
            st.name_of = [this](const Address& a) { return names_->name(a); };
        }
        print(hop_line(line, st));
    }

    // The overall time-out: the hop in progress is shown with what it has.
    void close_partial_hop() {
        auto it = hops_.find(next_close_);
        if (it != hops_.end() && it->second.started) {
            it->second.last = Clock::now();
            close(next_close_, it->second);
            take_later_marks(next_close_, it->second);
        }
    }

    std::map<int, Hop> hops_;
    std::deque<std::pair<int, std::size_t>> retries_;
    std::deque<int> closed_;  // hops settled and decided, their lines not yet printed
    std::unique_ptr<ReverseNames> names_;
    std::optional<Clock::time_point> probing_over_;
    int next_ttl_ = 1;
    std::size_t next_slot_ = 0;
    int next_close_ = 1;
    int send_limit_ = 255;  // no probe beyond the destination's hop or the hop limit
    int silent_ = 0;
    bool finished_ = false;
    bool reached_ = false;
};

class PingRun : public Prober {
public:
    using Prober::Prober;

    void run() {
        begin(o_.ttl);
        line_start_ = Clock::now();
        // One line holds every probe. It starts at the margin: callers that show it as
        // ping text drop the leading number with the first blank after it.
        print("1");
        bool timed_out = false;
        try {
            timed_out = probe_all(static_cast<std::uint32_t>(o_.probes));
        } catch (const ToolError&) {
            print("\n");  // the failure text goes on a line of its own
            throw;
        }
        finish(timed_out);
    }

private:
    // Sends and settles the probes; true when the overall time-out ended the run.
    bool probe_all(std::uint32_t total) {
        while (settled_ < total && !violation_) {
            auto now = Clock::now();
            if (now >= deadline_) {
                return true;
            }
            // Every send may wait for room in a congested link's queue: the run's time
            // limit is looked at before each one.
            while (sent_ < total && Clock::now() < deadline_) {
                if (o_.spacing_ms > 0) {
                    auto due = line_start_ + std::chrono::microseconds(static_cast<long long>(o_.spacing_ms * 1000.0 * sent_));
                    if (due > Clock::now()) {
                        next_due_ = due;
                        break;
                    }
                } else if (flights_.size() >= static_cast<std::size_t>(o_.sim_probes)) {
                    break;
                }
                send_probe(o_.ttl, sent_++);
            }
            auto until = deadline_;
            if (o_.spacing_ms > 0 && sent_ < total) {
                until = std::min(until, next_due_);
            }
            pump(until);
        }
        return false;
    }

    void finish(bool timed_out) {
        HopLine tail;
        tail.seconds = ms_between(line_start_, Clock::now()) / 1000.0;
        std::string end = hop_line(tail, style());
        print(end.substr(end.find("  D=")));
        Summary s = summary(reached_, timed_out);
        s.loss_violation = violation_;
        print(summary_lines(s));
    }

    void settle(std::uint32_t, const Flight& f, const ProbeOutcome& outcome, Clock::time_point) override {
        pending_[f.slot] = outcome;
        // The line lists the probes in the order they were sent.
        for (auto it = pending_.find(settled_); it != pending_.end() && !violation_; it = pending_.find(settled_)) {
            emit(it->second);
            pending_.erase(it);
            ++settled_;
        }
    }

    void resend(const Flight& f, int) override {
        // Ping mode does not discover the path MTU: resend the same probe smaller.
        send_probe(f.ttl, f.slot);
    }

    void emit(const ProbeOutcome& p) {
        reached_ = reached_ || p.destination;
        HopLine one;
        one.probes.push_back(p);
        ReportStyle st = style();
        std::string text = hop_line(one, st);
        // Drop the number and the D= part: only the probe's own tokens.
        text = text.substr(2, text.find("  D=") - 2);
        if (p.answered && p.responder == last_responder_) {
            // Repeat no address: the responder is the one named last.
            auto address = "  " + p.responder.text();
            if (text.rfind(address, 0) == 0) {
                text = text.substr(address.size());
            }
        }
        if (p.answered) {
            last_responder_ = p.responder;
        }
        print(text);
        if (o_.loss_threshold >= 0 && o_.loss_window > 0) {
            const bool lost = lost_to_callers(p, dst_);
            window_.push_back(lost);
            lost_in_window_ += lost;
            if (window_.size() > static_cast<std::size_t>(o_.loss_window)) {
                lost_in_window_ -= window_.front();
                window_.pop_front();
            }
            if (window_.size() == static_cast<std::size_t>(o_.loss_window) && lost_in_window_ > 0 &&
                lost_in_window_ * 100 >= static_cast<long>(o_.loss_threshold) * o_.loss_window) {
                violation_ = true;
            }
        }
    }

    std::map<std::size_t, ProbeOutcome> pending_;
    std::deque<bool> window_;
    long lost_in_window_ = 0;
    std::uint32_t sent_ = 0;
    std::uint32_t settled_ = 0;
    Address last_responder_;
    Clock::time_point line_start_;
    Clock::time_point next_due_;
    bool violation_ = false;
    bool reached_ = false;
};

}  // namespace

namespace {

// Whether the name has an address of the family.
bool resolves_in(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
        return false;
    }
    ::freeaddrinfo(result);
    return true;
}

}  // namespace

Address resolve_destination(const Options& options) {
    int family = options.family == 6 ? AF_INET6 : AF_INET;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(options.host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        // The callers know two resolver failures by their texts: a destination of the other
        // family only, and a destination that does not resolve. The resolver words its
        // failures in several ways (no data, a resolver that does not answer ...); its own
        // words follow in brackets.
        const int saved_errno = errno;
        std::string own = rc == EAI_SYSTEM ? std::strerror(saved_errno) : ::gai_strerror(rc);
        std::string reason;
        if (resolves_in(options.host, family == AF_INET ? AF_INET6 : AF_INET)) {
            reason = texts::family_for_hostname;
        } else {
            reason = texts::name_unknown;
            if (own != reason) {
                reason += " (" + own + ")";
            }
        }
        throw ToolError(options.host + ": " + reason);
    }
    Address a = Address::from_sockaddr(result->ai_addr);
    ::freeaddrinfo(result);
    return a;
}

void run_probes(const Options& options, const Address& destination, std::FILE* out) {
    if (options.ping) {
        PingRun(options, destination, out).run();
    } else {
        TraceRun(options, destination, out).run();
    }
}

}  // namespace hvprobe

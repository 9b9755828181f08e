#include "traceroute/InSession.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "traceroute/Filters.hpp"
#include "traceroute/Texts.hpp"

namespace hvprobe {

namespace {

// Has the connection queue the ICMP errors about it (on), or stop and forget them (off).
void queue_errors(const Fd& connection, int family, bool on) {
    const int value = on ? 1 : 0;
    if (family == AF_INET) {
        ::setsockopt(connection.get(), IPPROTO_IP, IP_RECVERR, &value, sizeof value);
    } else {
        ::setsockopt(connection.get(), IPPROTO_IPV6, IPV6_RECVERR, &value, sizeof value);
    }
}

// An ICMP error that the connection queued: the error the kernel gives it, and whether it was a
// router's "administratively prohibited", which the kernel gives an IPv4 connection as "no
// route" (EHOSTUNREACH, ENETUNREACH): only the message's own code tells the refusal apart.
struct QueuedError {
    int error = 0;
    bool prohibited = false;
};

// Reads the first ICMP error the connection queued, where one was there: the one that refused
// the handshake.
std::optional<QueuedError> read_queued_error(const Fd& connection) {
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(connection.get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return std::nullopt;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
        if (!v4 && !(c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            continue;
        }
        sock_extended_err e;
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        return QueuedError{static_cast<int>(e.ee_errno),
                           e.ee_origin == (v4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6) &&
                               e.ee_type == (v4 ? ICMP_DEST_UNREACH : ICMPV6_DEST_UNREACH) &&
                               prohibiting_unreachable(v4 ? AF_INET : AF_INET6, e.ee_code)};
    }
    return std::nullopt;
}

}  // namespace

Session::Session(const Address& src, const Address& dst, int port, Clock::time_point deadline) {
    // The raw socket listens before the SYN leaves, so the SYN-ACK cannot slip past it, and
    // takes only the destination's segments to our port: whatever else this host receives
    // cannot crowd the SYN-ACK out.
    Fd sniffer = open_tcp_receiver(dst.family);
    connection_ = open_socket(dst.family, SOCK_STREAM | SOCK_NONBLOCK, IPPROTO_TCP);
    local_port_ = reserve_port(connection_, src);
    if (!keep_only(sniffer, tcp_answer_filter(dst.family, static_cast<std::uint16_t>(port), {local_port_}))) {
        // The SYN-ACK is taken from the destination alone: a sniffer connected to it is spared
        // the rest of this host's TCP, its loopback bulk among it. Reading it takes the error a
        // hard ICMP error about the SYN leaves on it.
        receive_only(sniffer, src, dst);
    }
    // Only for the handshake: once open, the connection sends nothing the run waits on.
    queue_errors(connection_, dst.family, true);
    sockaddr_storage ss;
    socklen_t length = dst.to_sockaddr(ss, static_cast<std::uint16_t>(port));
    if (const int error = connect_to(connection_, ss, length); error != 0) {
        // The connection never started (this host short of buffers every try, a policy on the
        // call, a route of its own for TCP): the host's error, not the destination's answer.
        throw ToolError(std::string(texts::connect_prefix) + network_error_text(error));
    }
    const auto refused = [](const std::string& words) {
        return ToolError(std::string(texts::handshake_failed) + ": " + words);
    };
    const auto connection_error = [this] {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(connection_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return 0;
        }
        return error;
    };
    bool connected = false;
    bool seen = false;
    while (!(connected && seen)) {
        auto now = Clock::now();
        if (now >= deadline) {
            // An error the kernel only noted and could not queue (IPv6 without its error queue)
            // is still the connection's: a refusal that came words the end, not the silence.
            const int error = connected ? 0 : connection_error();
            throw refused(error != 0 ? network_error_text(error) : "no answer from the destination");
        }
        pollfd fds[2];
        int count = 0;
        if (!connected) {
            fds[count++] = {connection_.get(), POLLOUT, 0};
        }
        fds[count++] = {sniffer.get(), POLLIN, 0};
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        wait_for(fds, static_cast<std::size_t>(count), std::min(ms, 200));
        if (!connected && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // An ICMP error about the SYN ends the handshake at once, whenever it came: also one
            // that came while connect() still held the socket, which the kernel only notes and
            // queues (POLLERR alone) while it sends the SYN again, as a client that reads the
            // error at once ends there. Its words are those of the queued message, whose code
            // alone tells a prohibition from a missing route; a reset queues nothing and leaves
            // the connection's error, as does an error the queue could not hold.
            if (const std::optional<QueuedError> queued = read_queued_error(connection_)) {
                throw refused(queued->prohibited ? std::string(texts::prohibited) : network_error_text(queued->error));
            }
            if (const int error = connection_error(); error != 0) {
                throw refused(network_error_text(error));
            }
            connected = true;
        }
        // A sniffer that could not have its filter sees all of this host's TCP: a round of reads
        // is bounded, so that the deadline is looked at again however busy the host.
        read_waiting(sniffer.get(), [&](const Datagram& d) {
            const Reply r = raw_reply(dst.family, true, d);
            if (r.kind == ReplyKind::tcp && r.from == dst && r.sport == port && r.dport == local_port_ &&
                (r.flags & (tcp_syn | tcp_ack)) == (tcp_syn | tcp_ack)) {
                synack_ = r;
                seen = true;
            }
        });
    }
    queue_errors(connection_, dst.family, false);
    send_next_ = synack_.ack;
    receive_next_ = synack_.seq + 1;
    edge_ = OfferedEdge(receive_next_);
    if (!synack_.sack_permitted) {
        throw ToolError(texts::sack_not_permitted);
    }
}

std::optional<Receiving> Session::look() const {
    // The kernel's tcp_info as newer kernels fill it: the window the connection offered last
    // (tcpi_rcv_wnd, Linux 6.2) follows the peer's (tcpi_snd_wnd), which older headers end with.
    // A kernel fills as much as it has and says how much that was.
    constexpr std::size_t offered_window_at = offsetof(tcp_info, tcpi_snd_wnd) + sizeof(std::uint32_t);
    alignas(tcp_info) unsigned char bytes[std::max(sizeof(tcp_info), offered_window_at + sizeof(std::uint32_t))] = {};
    socklen_t size = sizeof bytes;
    tcp_info info;
    if (::getsockopt(connection_.get(), IPPROTO_TCP, TCP_INFO, bytes, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        // The run never reads the connection: all it took in still waits in its queue (a FIN
        // aside). The kernel's count keeps a probe's acknowledgement as current as the
        // connection's own where the run reads its receiver late (a busy host): one more than a
        // window behind would be taken for an attack.
        int queued = 0;
        if (::ioctl(connection_.get(), SIOCINQ, &queued) != 0 || queued < 0) {
            return std::nullopt;
        }
        Receiving r;
        r.next = receive_next_ + static_cast<std::uint32_t>(queued);
        return r;
    }
    std::memcpy(&info, bytes, sizeof info);
    Receiving r;
    // Every sequence number the connection took in order after the SYN-ACK's, a FIN's included.
    r.next = receive_next_ + static_cast<std::uint32_t>(info.tcpi_bytes_received);
    if (size >= offered_window_at + sizeof(std::uint32_t)) {
        std::uint32_t window = 0;
        std::memcpy(&window, bytes + offered_window_at, sizeof window);
        r.window = window;
        r.segments_sent = info.tcpi_segs_out;
        r.scale = info.tcpi_rcv_wscale;
    }
    return r;
}

std::optional<Clock::duration> Session::syn_round_trip() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(connection_.get(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt || info.tcpi_rtt == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(info.tcpi_rtt);
}

std::optional<std::uint32_t> Session::received_next() const {
    const std::optional<Receiving> r = look();
    return r ? std::optional<std::uint32_t>(r->next) : std::nullopt;
}

Session::Acknowledgement Session::acknowledgement(std::uint32_t seen) {
    const std::optional<Receiving> r = look();
    if (!r) {
        return {seen, 0};
    }
    return {r->next, window_field(edge_.look(*r), r->next, r->scale)};
}

std::optional<std::uint32_t> OfferedEdge::look(const Receiving& now) {
    if (last_ && (last_->segments_sent != now.segments_sent || last_->window != now.window)) {
        // A segment left since the last look, and every segment the connection sends starts its
        // window where the connection then was, no earlier than where it was at that look.
        start_ = later_of(start_, last_->next);
    }
    last_ = now;
    if (!now.window) {
        return std::nullopt;
    }
    return start_ + *now.window;
}

std::uint16_t window_field(std::optional<std::uint32_t> edge, std::uint32_t ack, unsigned scale) {
    if (!edge || not_after(*edge, ack)) {
        return 0;
    }
    // Rounded down: the destination multiplies the field back, and must not get past the edge.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>((*edge - ack) >> std::min(scale, 14u), 0xffff));
}

Session::~Session() {
    if (connection_.valid()) {
        // Reset rather than close politely: the destination still holds our probe bytes.
        linger l{1, 0};
        ::setsockopt(connection_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
}

// Whether the first block reports a segment that arrived twice (RFC 2883): one below the
// cumulative ACK, or one inside a block after it. RFC 2883 has the block that holds it come
// second, but a stack may list its blocks in another order (ascending, say): blocks of what a
// receiver holds never overlap, so a first block inside any later one is a duplicate's. A
// probe duplicated on the way comes back that way; the blocks after it are the ordinary ones.
bool first_block_reports_duplicate(const Reply& segment) {
    if (segment.sack.empty()) {
        return false;
    }
    const SackBlock& first = segment.sack.front();
    if (not_after(first.right, segment.ack)) {
        return true;
    }
    for (std::size_t i = 1; i < segment.sack.size(); ++i) {
        if (not_after(segment.sack[i].left, first.left) && not_after(first.right, segment.sack[i].right)) {
            return true;
        }
    }
    return false;
}

std::string check_session_ack(const Reply& segment, const Identity& id, std::uint32_t probes_sent,
                              const std::function<std::uint32_t()>& received) {
    // A FIN is the destination closing its side, not an answer to a probe: it may have left
    // before any probe arrived (acknowledging the hole, with no block), and what blocks it
    // carries tell nothing of how the destination answers the probes.
    if (segment.kind != ReplyKind::tcp || segment.from != id.dst || segment.sport != id.dport ||
        segment.dport != id.sport || (segment.flags & (tcp_syn | tcp_rst | tcp_fin)) || !(segment.flags & tcp_ack) ||
        probes_sent == 0 || segment.ack != id.session.first_unsent()) {
        return {};
    }
    if (segment.sack_malformed) {
        return texts::sack_malformed;
    }
    if (!segment.sack_option) {
        // Only what the destination sends as it takes in a probe must report one: its duplicate
        // ACK, no data, at the edge of what it has sent. Its data (a greeting, a response) and
        // its probes of a closed window or of a quiet connection (a sequence number below what
        // was received already) leave whether or not it holds a probe: while it holds none they
        // carry no block, having nothing to report, and say nothing of how it reports probes.
        if (segment.data_size > 0 || !not_after(received(), segment.seq)) {
            return {};
        }
        return texts::sack_missing;
    }
    const std::size_t first = first_block_reports_duplicate(segment) ? 1 : 0;
    for (std::size_t i = first; i < segment.sack.size(); ++i) {
        const SackBlock& b = segment.sack[i];
        // Each probe stands alone between holes: a block covers exactly one probe, from
        // its first byte to its last, whatever its size.
        if (!id.session.sent_as(b.left, b.right - b.left)) {
            return texts::sack_overlap;
        }
        for (std::size_t k = first; k < i; ++k) {
            if (segment.sack[k].left == b.left) {
                return texts::sack_overlap;
            }
        }
    }
    return {};
}

bool shows_probe(const Reply& segment, const Identity& id, std::optional<std::uint32_t> besides) {
    if (segment.ack != id.session.first_unsent()) {
        return false;
    }
    for (std::size_t i = first_block_reports_duplicate(segment) ? 1 : 0; i < segment.sack.size(); ++i) {
        const std::uint32_t left = segment.sack[i].left;
        if (id.session.held(left) && !(besides && id.session.index_at(left) == besides)) {
            return true;
        }
    }
    return false;
}

void SessionState::anchor_left(double at_ms) {
    anchor_sent_ = true;
    anchor_sent_ms_ = at_ms;
    anchor_wait_end_ms_ = std::numeric_limits<double>::infinity();
}

void SessionState::anchor_wait_over(double at_ms, SessionSpace& space) {
    anchor_wait_end_ms_ = at_ms;
    if (!anchor_answered_) {
        space.settle(anchor_index);
    }
}

bool SessionState::probe_left(bool alone) {
    // A probe that leaves alone follows probes the destination has all reported (or that
    // are settled for good): the count of those it has not been asked about starts again.
    unasked_ = alone ? 1 : unasked_ + 1;
    reports_held_ = reports_held_ || !alone;
    // One ACK names the latest two probes the destination holds beside the D-SACK block of
    // the byte (three blocks fit beside time stamps): asked after every second probe of a
    // burst, it names every probe that arrived since it was last asked, however many more
    // the burst brings before it gets to answer (see Prober::ask_for_reports). Only a
    // destination shown to hold data out of order is asked that often: another one's ACK
    // without SACK may be the healthy answer to a byte (see answers_report_request), and with
    // a byte after every second probe each of its ACKs might be taken for one, so that a path
    // that strips the blocks would never be told.
    return unasked_ >= 2 && out_of_order_held_;
}

void SessionState::asked(bool sent) {
    reports_held_ = false;
    unasked_ = 0;
    if (sent) {
        ++reports_owed_;
    }
}

std::uint32_t SessionState::take_in(const Reply& segment) {
    const std::uint32_t before = seen_next_;
    seen_next_ = later_of(seen_next_, segment.seq + static_cast<std::uint32_t>(segment.data_size) +
                                          ((segment.flags & tcp_syn) ? 1 : 0) + ((segment.flags & tcp_fin) ? 1 : 0));
    return before;
}

bool SessionState::answers_nothing(const Reply& segment, const SessionSpace& space) const {
    // While the destination has shown nothing held, its ACK without SACK tells of SACK only
    // as its answer to what the run placed. One that came before the anchor left cannot
    // answer it. And one that came while the run waited for the anchor's ACK (by its
    // receive time, whenever it is read) and offers another window than the last is no
    // duplicate ACK but a window update (RFC 5681's test), which a server that enlarges
    // its receive buffer on accept sends with nothing to report: neither answers anything
    // of ours. Later, the window is no test: a destination that takes data out of order may
    // offer another window with each duplicate ACK (Linux grows it with each segment it
    // holds), and a path that strips its SACK blocks would never be told.
    const bool syn = (segment.flags & tcp_syn) != 0;
    return !out_of_order_held_ && !segment.sack_option &&
           ((segment.stamp_ms < anchor_wait_end_ms_ && !space.offers_as_before(segment.window, syn)) ||
            segment.stamp_ms < anchor_sent_ms_);
}

bool SessionState::answers_report_request(const Reply& segment, const SessionSpace& space) {
    if (reports_owed_ == 0 || !(segment.flags & tcp_ack) || (segment.flags & (tcp_syn | tcp_rst | tcp_fin)) ||
        segment.ack != space.first_unsent() || segment.sack_malformed) {
        return false;
    }
    // Its D-SACK block, at the byte's place, below every probe's: answered as it is read on.
    if (!segment.sack.empty() && segment.sack.front().left == report_request_seq(space)) {
        --reports_owed_;
        return false;
    }
    // A destination that holds no data out of order and reports no duplicate (D-SACK is
    // optional) answers the byte with no SACK option at all: no SACK fault of a healthy peer.
    // Once it has shown the anchor or a probe received, it holds data out of order, which
    // every ACK of it reports (RFC 2018): one without SACK is a fault then. And only one such
    // ACK a byte: a destination that never reports its probes still ends the run with its
    // fault, whichever of its ACKs comes first.
    // Its answer is a bare ACK: data of the destination (a greeting) is no answer to the byte.
    if (!segment.sack_option && !out_of_order_held_ && segment.data_size == 0) {
        --reports_owed_;
        return true;
    }
    return false;
}

bool SessionState::note_held(const Reply& segment, Identity& id) {
    if (anchor_sent_ && !anchor_answered_ && segment.ack == id.session.first_unsent()) {
        const std::uint32_t anchor = id.session.seq(anchor_index);
        for (const SackBlock& b : segment.sack) {
            if (b.left == anchor) {
                // Named: a probe may take its slot from now on (confirmed before it is
                // settled, which would take it for waited out).
                anchor_answered_ = true;
                id.session.confirm(anchor_index);
                id.session.settle(anchor_index);
            }
        }
    }
    if (!shows_probe(segment, id)) {
        return false;
    }
    out_of_order_held_ = true;
    return shows_probe(segment, id, anchor_index);
}

std::vector<std::uint32_t> SessionState::named_by_later_blocks(const Reply& segment, const Identity& id,
                                                               const ProbeTable& table) const {
    std::vector<std::uint32_t> named;
    if (segment.kind != ReplyKind::tcp || segment.from != id.dst || segment.ack != id.session.first_unsent()) {
        return named;
    }
    // A receiver that holds back its duplicate ACKs for a moment names several
    // probes in one: the first block is the latest, the others arrived before it.
    for (std::size_t i = 1; i < segment.sack.size(); ++i) {
        // A probe where the destination may hold an earlier one's bytes is named by its own
        // first block only: a later block there may be those bytes.
        auto earlier = id.session.index_at(segment.sack[i].left);
        if (earlier && table.contains(*earlier) && !id.session.reused(*earlier)) {
            named.push_back(*earlier);
        }
    }
    return named;
}

std::vector<std::uint32_t> SessionState::covered_in_growth(const Reply& segment, const Identity& id,
                                                           const ProbeTable& table) const {
    std::vector<std::uint32_t> named;
    if (segment.kind != ReplyKind::tcp || segment.from != id.dst || segment.ack != id.session.first_unsent()) {
        return named;
    }
    // The bytes there are sent once: a block that covers a probe's, whichever it is and however
    // long it grew since, shows that probe arrived.
    for (const SackBlock& b : segment.sack) {
        for (const std::uint32_t index : id.session.covered(b.left, b.right)) {
            if (table.contains(index) && std::find(named.begin(), named.end(), index) == named.end()) {
                named.push_back(index);
            }
        }
    }
    return named;
}

}  // namespace hvprobe

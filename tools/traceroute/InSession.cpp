#include "traceroute/InSession.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Reads the ICMP errors the connection queued; the latest of them, where one was there.
std::optional<QueuedError> read_queued_errors(const Fd& connection) {
    std::optional<QueuedError> latest;
    for (int n = 0; n < 16; ++n) {
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(connection.get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            break;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            if (!v4 && !(c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                continue;
            }
            sock_extended_err e;
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            latest = QueuedError{static_cast<int>(e.ee_errno),
                                 e.ee_origin == (v4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6) &&
                                     e.ee_type == (v4 ? ICMP_DEST_UNREACH : ICMPV6_DEST_UNREACH) &&
                                     prohibiting_unreachable(v4 ? AF_INET : AF_INET6, e.ee_code)};
        }
    }
    return latest;
}

}  // namespace

Session::Session(const Address& src, const Address& dst, int port, Clock::time_point deadline) {
    // The raw socket listens before the SYN leaves, so the SYN-ACK cannot slip past it, and
    // takes only the destination's segments to our port: whatever else this host receives
    // cannot crowd the SYN-ACK out.
    Fd sniffer = open_tcp_receiver(dst.family);
    connection_ = open_socket(dst.family, SOCK_STREAM, IPPROTO_TCP);
    local_port_ = reserve_port(connection_, src);
    if (!keep_only(sniffer, tcp_answer_filter(dst.family, static_cast<std::uint16_t>(port), {local_port_}))) {
        // The SYN-ACK is taken from the destination alone: a sniffer connected to it is spared
        // the rest of this host's TCP, its loopback bulk among it. Reading it takes the error a
        // hard ICMP error about the SYN leaves on it.
        receive_only(sniffer, src, dst);
    }
    ::fcntl(connection_.get(), F_SETFL, ::fcntl(connection_.get(), F_GETFL) | O_NONBLOCK);
    // Only for the handshake: once open, the connection sends nothing the run waits on.
    queue_errors(connection_, dst.family, true);
    std::optional<QueuedError> latest;  // the latest error queued so far
    sockaddr_storage ss;
    socklen_t length = dst.to_sockaddr(ss, static_cast<std::uint16_t>(port));
    if (::connect(connection_.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0 && errno != EINPROGRESS) {
        throw ToolError(std::string(texts::handshake_failed) + ": " + network_error_text(errno));
    }
    bool connected = false;
    bool seen = false;
    while (!(connected && seen)) {
        auto now = Clock::now();
        if (now >= deadline) {
            throw ToolError(std::string(texts::handshake_failed) + ": no answer from the destination");
        }
        pollfd fds[2];
        int count = 0;
        if (!connected) {
            fds[count++] = {connection_.get(), POLLOUT, 0};
        }
        fds[count++] = {sniffer.get(), POLLIN, 0};
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        if (::poll(fds, static_cast<nfds_t>(count), std::min(ms, 200)) < 0) {
            continue;
        }
        if (!connected && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // An error that came while connect() still held the socket is only noted: it is
            // queued (POLLERR alone), and the kernel sends the SYN again, which may yet open the
            // connection. The connection's error is looked at only once it is open (POLLOUT) or
            // ended (POLLHUP), or where nothing was queued: reading it before would take the
            // noted error for the end of the handshake. It is read before the queue, whose
            // reading takes the error of the message it hands out with it.
            const bool ended = (fds[0].revents & (POLLOUT | POLLHUP)) != 0;
            const auto connection_error = [this] {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(connection_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
                return error;
            };
            int error = ended ? connection_error() : 0;
            const std::optional<QueuedError> queued = read_queued_errors(connection_);
            if (queued) {
                latest = queued;
            }
            if (ended || !queued) {
                if (!ended) {
                    error = connection_error();
                } else if (error == 0 && (fds[0].revents & POLLHUP) && latest) {
                    // Closed, its error taken by a reading of the queue a look earlier: the
                    // queued error ended it.
                    error = latest->error;
                }
                if (error != 0) {
                    // The words of the error that ended the handshake: the one queued as it
                    // ended (read now, or a look earlier where the kernel's error is its own);
                    // else the kernel's (a reset queues nothing), never one only noted before,
                    // which the kernel may still hand out instead.
                    const bool ended_by_queued = latest && (queued || latest->error == error);
                    throw ToolError(std::string(texts::handshake_failed) + ": " +
                                    (!ended_by_queued     ? network_error_text(error)
                                     : latest->prohibited ? std::string(texts::prohibited)
                                                          : network_error_text(latest->error)));
                }
                connected = true;
            }
        }
        std::uint8_t buffer[4096];
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        ssize_t n;
        // A sniffer that could not have its filter sees all of this host's TCP: the reads of a
        // round are bounded, so that the deadline is looked at again however busy the host.
        for (int round = 0; round < 256 && (n = ::recvfrom(sniffer.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                                            reinterpret_cast<sockaddr*>(&from), &from_length)) > 0;
             ++round) {
            if (dst.family == AF_INET && !ipv4_checksum_holds(buffer, static_cast<std::size_t>(n))) {
                from_length = sizeof from;
                continue;  // damaged on the way: as if it never came
            }
            Reply r = dst.family == AF_INET
                          ? parse_ipv4(buffer, static_cast<std::size_t>(n))
                          : parse_tcp(buffer, static_cast<std::size_t>(n), Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from)), 0);
            if (r.kind == ReplyKind::tcp && r.from == dst && r.sport == port && r.dport == local_port_ &&
                (r.flags & (tcp_syn | tcp_ack)) == (tcp_syn | tcp_ack)) {
                synack_ = r;
                seen = true;
            }
            from_length = sizeof from;
        }
    }
    queue_errors(connection_, dst.family, false);
    send_next_ = synack_.ack;
    receive_next_ = synack_.seq + 1;
    if (!synack_.sack_permitted) {
        throw ToolError(texts::sack_not_permitted);
    }
}

Session::~Session() {
    if (connection_.valid()) {
        // Reset rather than close politely: the destination still holds our probe bytes.
        linger l{1, 0};
        ::setsockopt(connection_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
}

namespace {

// Whether sequence number a lies before b or is b, across the wrap.
bool not_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// Whether the first block reports a segment that arrived twice (RFC 2883): one below the
// cumulative ACK, or one inside the block after it. A probe duplicated on the way comes
// back that way; the blocks after it are the ordinary ones.
bool reports_duplicate(const Reply& segment) {
    if (segment.sack.empty()) {
        return false;
    }
    const SackBlock& first = segment.sack.front();
    if (not_after(first.right, segment.ack)) {
        return true;
    }
    return segment.sack.size() > 1 && not_after(segment.sack[1].left, first.left) &&
           not_after(first.right, segment.sack[1].right);
}

}  // namespace

std::string check_session_ack(const Reply& segment, const Identity& id, std::uint32_t probes_sent) {
    if (segment.kind != ReplyKind::tcp || segment.from != id.dst || segment.sport != id.dport ||
        segment.dport != id.sport || (segment.flags & (tcp_syn | tcp_rst)) || !(segment.flags & tcp_ack) ||
        probes_sent == 0 || segment.ack != id.session.first_unsent()) {
        return {};
    }
    if (segment.sack_malformed) {
        return texts::sack_malformed;
    }
    if (!segment.sack_option) {
        return texts::sack_missing;
    }
    const std::size_t first = reports_duplicate(segment) ? 1 : 0;
    for (std::size_t i = first; i < segment.sack.size(); ++i) {
        const SackBlock& b = segment.sack[i];
        // Each probe stands alone between holes: a block covers exactly one probe, from
        // its first byte to its last, whatever its size.
        auto index = id.session.index_at(b.left);
        if (!index || b.right - b.left != id.session.length(*index)) {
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

}  // namespace hvprobe

#include "traceroute/Sending.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "traceroute/Calls.hpp"
#include "traceroute/Packet.hpp"
#include "traceroute/Texts.hpp"

namespace hvprobe {

namespace {

// A send refused for the size of its packet: larger than the link it would leave by, or than
// its protocol lets a packet be, which the kernel tells for IPv4 before it looks at the
// destination. It says nothing of the call, which went as far as reading the packet.
bool too_large(int error) { return error == EMSGSIZE; }

// Sends without blocking: a full send queue (a slow or congested link) is waited out with
// poll, never beyond `until`, so that the run's own time limit holds. A send that fails for a
// moment (a signal, the kernel short of buffers) goes again at once, a few times: one that fails
// every time fails. `send(flags, true)` sends to the destination.
template <typename Send>
bool send_until(int fd, Clock::time_point until, Send send) {
    for (;;) {
        if (tried_again(tries_of_a_call, [&] { return send(MSG_DONTWAIT, true); }, for_a_moment) >= 0) {
            return true;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        auto now = Clock::now();
        if (now >= until) {
            errno = ETIMEDOUT;
            return false;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd p{fd, POLLOUT, 0};
        wait_for(&p, 1, static_cast<int>(std::min<long long>(ms, 1000)));
    }
}

// Whether the call that sends is refused itself (a policy on the call, which may rule on its
// flags too, or a kernel without it), not the packet it carried (a filter, a route, the link):
// the same call with the same flags, made without a destination (`send(flags, false)`). The
// sockets that send are never connected, so the kernel answers it with EDESTADDRREQ before it
// looks at anything a filter or a route could refuse, and sends nothing (or with EMSGSIZE for
// a packet too large, which it looks at first); a policy on the call answers with its own
// error. A failure for a moment is made again; one every try meets is a refusal.
template <typename Send>
bool sending_refused(Send send) {
    const auto sent = tried_again(tries_of_a_call, [&] { return send(MSG_DONTWAIT, false); }, for_a_moment);
    return sent < 0 && errno != EDESTADDRREQ && !too_large(errno);
}

// Sends as send_until does, on the run's sender. Where a send fails before any of the run's
// has passed (`passes`), and the call itself is refused, no probe can leave: reported lost,
// they would give a verdict on a path never tried, so the run ends with a ToolError naming
// `call` and the reason of the send. A send that failed after one passed, or once the call was
// found allowed, had its packet refused: false, with errno set.
template <typename Send>
bool send_or_end(const char* call, int fd, Clock::time_point until, bool& passes, Send send) {
    if (send_until(fd, until, send)) {
        passes = true;
        return true;
    }
    const int error = errno;
    // ETIMEDOUT is the run's own: the queue stayed full, the call passed. A packet too large
    // is the path's business (a smaller probe), never a refusal of the call.
    if (!passes && error != ETIMEDOUT && !too_large(error)) {
        if (sending_refused(send)) {
            throw ToolError(std::string(call) + std::strerror(error));
        }
        passes = true;
    }
    errno = error;
    return false;
}

}  // namespace

bool send_probe(int fd, const Address& dst, const ProbeSpec& spec, Clock::time_point until, bool& passes) {
    sockaddr_storage ss;
    if (dst.family == AF_INET) {
        Bytes packet = build_ipv4(spec);
        socklen_t length = dst.to_sockaddr(ss, 0);
        return send_or_end(texts::sendto_prefix, fd, until, passes, [&](int flags, bool to_destination) {
            return ::sendto(fd, packet.data(), packet.size(), flags,
                            to_destination ? reinterpret_cast<sockaddr*>(&ss) : nullptr, to_destination ? length : 0);
        });
    }
    Bytes segment = build_segment(spec);
    socklen_t length = dst.to_sockaddr(ss, 0);
    iovec iov{segment.data(), segment.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &spec.ttl, sizeof(int));
    c = CMSG_NXTHDR(&msg, c);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_TCLASS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &spec.tos, sizeof(int));
    return send_or_end(texts::sendmsg_prefix, fd, until, passes, [&](int flags, bool to_destination) {
        msg.msg_name = to_destination ? &ss : nullptr;
        msg.msg_namelen = to_destination ? length : 0;
        return ::sendmsg(fd, &msg, flags);
    });
}

}  // namespace hvprobe

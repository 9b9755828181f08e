#include "traceroute/Sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

#include "traceroute/Calls.hpp"
#include "traceroute/Filters.hpp"
#include "traceroute/Routes.hpp"
#include "traceroute/Sending.hpp"
#include "traceroute/Texts.hpp"

namespace hvprobe {

Fd open_socket(int family, int type, int protocol) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        int e = errno;
        if (e == EPERM || e == EACCES) {
            throw ToolError(std::string(texts::no_privileges) + ": " + std::strerror(e));
        }
        throw ToolError(std::string("socket: ") + std::strerror(e));
    }
    return Fd(fd);
}

namespace {

bool refused_by_policy(int error) { return error == EACCES || error == EPERM; }

}  // namespace

std::string network_error_text(int error) {
    if (refused_by_policy(error)) {
        return texts::prohibited;
    }
    return std::strerror(error);
}

bool refused_for_good(int error) {
    // A route of this host that refuses the packet: unreachable, prohibiting, or a blackhole
    // (EINVAL), which answers nothing either.
    return refused_by_policy(error) || error == ENETUNREACH || error == EHOSTUNREACH || error == EINVAL;
}

namespace {

// The value of the ancillary data of `level` and `type` that came with a message, if any.
template <typename Value>
std::optional<Value> ancillary(msghdr& msg, int level, int type) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == level && c->cmsg_type == type && c->cmsg_len >= CMSG_LEN(sizeof(Value))) {
            Value value;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            return value;
        }
    }
    return std::nullopt;
}

// When the kernel received the packet; the time of reading when it did not say.
double arrival(msghdr& msg) {
    const auto ts = ancillary<timespec>(msg, SOL_SOCKET, SCM_TIMESTAMPNS);
    return ts ? static_cast<double>(ts->tv_sec) * 1000.0 + static_cast<double>(ts->tv_nsec) / 1e6 : realtime_ms();
}

// How many packets the socket's queue had lost when this one was queued (SO_RXQ_OVFL); none
// where the kernel added no count.
std::uint32_t losses_before(msghdr& msg) { return ancillary<std::uint32_t>(msg, SOL_SOCKET, SO_RXQ_OVFL).value_or(0); }

// Reads one waiting datagram into `iov`, its sender into `name` and its ancillary data into
// `control`, without waiting; `msg` describes what came.
ssize_t read_message(int fd, msghdr& msg, iovec& iov, void* name, socklen_t name_size, void* control,
                     std::size_t control_size) {
    msg = msghdr{};
    msg.msg_name = name;
    msg.msg_namelen = name_size;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = control_size;
    return ::recvmsg(fd, &msg, MSG_DONTWAIT);
}

// The address a socket is bound to: the source of the probes, the port their answers come
// to. A run that cannot learn it cannot tell its answers from others, and ends.
sockaddr_storage local_name(const Fd& fd) {
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) {
        throw ToolError(std::string("getsockname: ") + std::strerror(errno));
    }
    return ss;
}

}  // namespace

int connect_to(const Fd& fd, const sockaddr_storage& to, socklen_t length) {
    const int connected = tried_again(
        tries_of_a_call, [&] { return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), length); },
        for_a_moment);
    if (connected == 0 || errno == EINPROGRESS || errno == EALREADY || errno == EISCONN) {
        return 0;
    }
    return errno;
}

std::uint16_t reserve_port(const Fd& fd, const Address& src) {
    sockaddr_storage ss;
    socklen_t length = src.to_sockaddr(ss, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        throw ToolError(std::string("bind: ") + std::strerror(errno));
    }
    ss = local_name(fd);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

Fd open_tcp_receiver(int family) {
    Fd fd = open_socket(family, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_TCP);
    if (family == AF_INET6) {
        // The kernel checks the checksum at this offset (TCP's) of every segment before the
        // socket gets it, and drops a segment that fails. The socket sends nothing.
        int offset = 16;
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_CHECKSUM, &offset, sizeof offset) != 0) {
            throw ToolError(std::string("setsockopt: ") + std::strerror(errno));
        }
    }
    return fd;
}

Sockets::Sockets(const Options& options, const Address& dst)
    : family_(dst.family), protocol_(options.protocol), tcp_from_any_(options.ping && options.protocol == Protocol::tcp),
      dst_(dst) {
    // The raw sockets first: without privileges nothing else matters.
    if (family_ == AF_INET) {
        send_ = open_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        icmp_ = open_socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                        (1u << ICMP_PARAMETERPROB));
        ::setsockopt(icmp_.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        probes_path_mtu_ = set_option(send_.get(), IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE);
    } else {
        send_ = open_socket(AF_INET6, SOCK_RAW, wire_protocol(protocol_, AF_INET6));
        icmp_ = open_socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMPV6);
        icmp6_filter filter;
        std::memset(&filter, 0xff, sizeof filter);  // block everything ...
        for (int type : {ICMPV6_ECHO_REPLY, ICMPV6_DEST_UNREACH, ICMPV6_PKT_TOOBIG, ICMPV6_TIME_EXCEED,
                         ICMPV6_PARAMPROB}) {
            filter.data[type >> 5] &= ~(1u << (type & 31));  // ... but what answers probes
        }
        ::setsockopt(icmp_.get(), SOL_ICMPV6, ICMPV6_FILTER, &filter, sizeof filter);
        // The sender is a raw socket of the probe's protocol too: it would keep copies of
        // every packet of that protocol that comes in. We read them elsewhere.
        set_option(send_.get(), SOL_SOCKET, SO_RCVBUF, 0);
        probes_path_mtu_ = set_option(send_.get(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE);
        set_option(send_.get(), IPPROTO_IPV6, IPV6_DONTFRAG, 1);
        if (protocol_ != Protocol::icmp) {
            // We compute transport checksums ourselves.
            set_option(send_.get(), IPPROTO_IPV6, IPV6_CHECKSUM, -1);
        }
    }
    if (protocol_ == Protocol::tcp || protocol_ == Protocol::tcp_session) {
        tcp_ = open_tcp_receiver(family_);
        if (family_ == AF_INET6) {
            set_option(tcp_.get(), IPPROTO_IPV6, IPV6_RECVTCLASS, 1);
        }
        if (protocol_ == Protocol::tcp_session) {
            // What the queue lost must be known: a segment of the session is judged against what
            // the destination sent before it (see Prober::on_reply).
            tcp_losses_counted_ = set_option(tcp_.get(), SOL_SOCKET, SO_RXQ_OVFL, 1);
        }
    }
    // The route to the destination gives the source address, the route's MTU and "connect: "
    // failures: the route the probes take, asked by a socket of their own kind that the kernel
    // routes as it routes them. IPv4: a header-included raw socket (protocol 255, no ports, no
    // type of service), which the rules of this host see as they see the probes; never a UDP
    // socket, which rules by protocol or port may route elsewhere or throw away. IPv6: a raw
    // socket of the probes' protocol with their traffic class; it takes no copies of what comes in.
    if (family_ == AF_INET) {
        route_ = open_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    } else {
        route_ = open_socket(AF_INET6, SOCK_RAW, wire_protocol(protocol_, AF_INET6));
        set_option(route_.get(), SOL_SOCKET, SO_RCVBUF, 0);
        if (protocol_ == Protocol::icmp) {
            icmp6_filter none;
            std::memset(&none, 0xff, sizeof none);
            ::setsockopt(route_.get(), SOL_ICMPV6, ICMPV6_FILTER, &none, sizeof none);
        }
        set_option(route_.get(), IPPROTO_IPV6, IPV6_TCLASS, options.tos());
    }
    sockaddr_storage ss;
    socklen_t length = dst_.to_sockaddr(ss, 0);
    if (const int error = connect_to(route_, ss, length); error != 0) {
        if (error == EACCES && family_ == AF_INET) {
            // A broadcast destination is refused unless the socket asks for broadcast:
            // asking tells it apart from a route that prohibits the destination.
            set_option(route_.get(), SOL_SOCKET, SO_BROADCAST, 1);
            if (connect_to(route_, ss, length) == 0) {
                throw ToolError(std::string(texts::connect_prefix) + texts::broadcast);
            }
        }
        throw ToolError(std::string(texts::connect_prefix) + network_error_text(error));
    }
    ss = local_name(route_);
    src_ = Address::from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
    if (family_ == AF_INET6) {
        // Bind the raw sender to that address so that our checksums hold.
        sockaddr_storage bound;
        socklen_t bound_length = src_.to_sockaddr(bound, 0);
        ::bind(send_.get(), reinterpret_cast<sockaddr*>(&bound), bound_length);
    }
    if (protocol_ == Protocol::udp || protocol_ == Protocol::quic) {
        udp_ = open_socket(family_, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP);
        sport_ = reserve_port(udp_, src_);
    } else if (protocol_ == Protocol::tcp) {
        tcp_port_ = open_socket(family_, SOCK_STREAM, IPPROTO_TCP);
        sport_ = reserve_port(tcp_port_, src_);
    }
    for (const Fd* fd : {&icmp_, &tcp_, &udp_}) {
        if (fd->valid()) {
            set_option(fd->get(), SOL_SOCKET, SO_TIMESTAMPNS, 1);
        }
    }
}

void Sockets::expect(std::optional<std::uint16_t> echo_id, std::uint16_t remote_port,
                     const std::vector<std::uint16_t>& local_ports) {
    keep_only(icmp_, icmp_answer_filter(dst_, wire_protocol(protocol_, family_), echo_id));
    if (tcp_.valid() && !keep_only(tcp_, tcp_answer_filter(family_, remote_port, local_ports))) {
        // Without its filter the socket would take every segment this host receives. ICMP
        // errors come from routers and to the ICMP socket, which stays as it is: its protocol
        // carries no bulk.
        receive_only(tcp_, src_, tcp_from_any_ ? std::nullopt : std::optional<Address>(dst_));
    }
    if (tcp_losses_counted_) {
        // What the queue lost before, while it took every segment of this host, came before the
        // first probe: only later losses matter. Where that count cannot be read, no segment
        // is known to follow none.
        std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof meminfo;
        tcp_losses_counted_ = ::getsockopt(tcp_.get(), SOL_SOCKET, SO_MEMINFO, meminfo, &size) == 0 &&
                              size > SK_MEMINFO_DROPS * sizeof meminfo[0];
        tcp_losses_before_ = meminfo[SK_MEMINFO_DROPS];
    }
}

int Sockets::route_mtu() const {
    int mtu = 0;
    socklen_t length = sizeof mtu;
    const bool v4 = family_ == AF_INET;
    if (::getsockopt(route_.get(), v4 ? IPPROTO_IP : IPPROTO_IPV6, v4 ? IP_MTU : IPV6_MTU, &mtu, &length) != 0) {
        return 0;
    }
    return std::max(mtu, 0);
}

namespace {

// IPv4's largest packet: no route's MTU tells more of what leaves (a loopback takes 65536).
constexpr int largest_ipv4_packet = 65535;

// The MTU of the interface with index `device`, asked on the socket `fd`; 0 when it cannot be
// read.
int device_mtu(const Fd& fd, int device) {
    ifreq request{};
    request.ifr_ifindex = device;
    if (::ioctl(fd.get(), SIOCGIFNAME, &request) != 0 || ::ioctl(fd.get(), SIOCGIFMTU, &request) != 0) {
        return 0;
    }
    return std::max(request.ifr_mtu, 0);
}

// The MTU of the link by which the kernel sends a header-included packet from the unbound
// raw socket `fd` to `dst`, as the probes of the run: it routes such packets by nothing the
// netlink question can name (protocol 255, no source), and refuses one larger than that link
// (the route's `mtu` attribute plays no part), naming the link's MTU in the error it queues
// where the socket asks for its errors. Asked with a packet as large as IPv4 lets one be that
// does not leave (MSG_PROBE): the largest IPv4 packet where the kernel lets it go, 0 where the
// kernel does not say (a policy refusing the call or the option answers otherwise).
int header_included_mtu(int fd, const Address& dst, std::uint8_t protocol) {
    int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        return 0;
    }
    Bytes packet(largest_ipv4_packet, 0);
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(largest_ipv4_packet >> 8);
    packet[3] = static_cast<std::uint8_t>(largest_ipv4_packet & 0xff);
    packet[6] = 0x40;  // don't fragment
    packet[8] = 64;
    packet[9] = protocol;
    std::memcpy(packet.data() + 16, dst.bytes.data(), 4);
    sockaddr_storage ss;
    const socklen_t length = dst.to_sockaddr(ss, 0);
    int mtu = 0;
    // The kernel's MSG_PROBE ("probe the path, send nothing"), which the C library's headers
    // name MSG_PROXY.
    if (::sendto(fd, packet.data(), packet.size(), MSG_PROXY | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss),
                 length) == static_cast<ssize_t>(packet.size())) {
        mtu = largest_ipv4_packet;
    } else if (errno == EMSGSIZE) {
        std::uint8_t data[64];
        iovec iov{data, sizeof data};
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
            const auto error = ancillary<sock_extended_err>(msg, IPPROTO_IP, IP_RECVERR);
            if (error && error->ee_errno == EMSGSIZE && error->ee_origin == SO_EE_ORIGIN_LOCAL &&
                error->ee_info <= static_cast<std::uint32_t>(largest_ipv4_packet)) {
                mtu = static_cast<int>(error->ee_info);
            }
        }
    }
    // The probes' errors are read elsewhere: the queue goes (turning the option off empties it).
    int off = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &off, sizeof off);
    return mtu;
}

}  // namespace

int Sockets::sending_mtu() const {
    if (family_ == AF_INET) {
        if (const int mtu = header_included_mtu(send_.get(), dst_, static_cast<std::uint8_t>(wire_protocol(protocol_, AF_INET))); mtu > 0) {
            return mtu;
        }
    }
    return route_mtu();
}

int Sockets::link_mtu(int traffic_class) const {
    // The route the probes take, as the raw sender's packets are routed. IPv6: from the source
    // the sender is bound to, for the sender's protocol and the traffic class each probe is
    // sent with. IPv4: from no address (the sender is not bound; our header names the source),
    // and by nothing of the header, which is ours: the kernel routes the packets as raw ones
    // (protocol 255), and answers the routing table's question for TCP, UDP or ICMP alone.
    RouteFlow flow;
    if (family_ == AF_INET6) {
        flow.protocol = static_cast<std::uint8_t>(wire_protocol(protocol_, AF_INET6));
        flow.traffic_class = static_cast<std::uint8_t>(traffic_class);
    }
    if (const auto route = ask_route(dst_, family_ == AF_INET6 ? src_ : Address{}, flow)) {
        const int mtu = device_mtu(route_, route->device);
        const int start = mtu > 0 && route->mtu > 0 ? std::min(mtu, route->mtu) : mtu;
        return family_ == AF_INET ? ipv4_start(*route, mtu, start) : start;
    }
    // Where the routing table cannot be asked, the device that holds the source address, which
    // is the route's on a host whose addresses are on the links they are used on.
    ifaddrs* list = nullptr;
    int mtu = 0;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (i->ifa_addr && Address::from_sockaddr(i->ifa_addr) == src_) {
                ifreq request{};
                std::strncpy(request.ifr_name, i->ifa_name, IFNAMSIZ - 1);
                if (::ioctl(route_.get(), SIOCGIFMTU, &request) == 0) {
                    mtu = request.ifr_mtu;
                }
                break;
            }
        }
        ::freeifaddrs(list);
    }
    return mtu;
}

int Sockets::ipv4_start(const RouteFacts& route, int device, int start) const {
    // Three questions, none of them with the probes' keys (no source, protocol 255): the routing
    // table's answer for UDP from no address; the route of the connected socket of the probes'
    // kind (`kernel`, its IP_MTU), whose connect asked again from the source it chose, so that a
    // rule by source that the probes escape chooses it; and the link the kernel lets the probes
    // themselves leave by (`leaves`), which names no route's `mtu`. The table's answer is the
    // probes' route where it gives their source (the socket's first question was theirs), leaves
    // by a link of the MTU they leave with, and agrees with the socket's route, or differs from
    // it only by the source: asked again from that source, it is the socket's.
    const int leaves = header_included_mtu(send_.get(), dst_, static_cast<std::uint8_t>(wire_protocol(protocol_, AF_INET)));
    const int kernel = route_mtu();
    const auto figure = [](const RouteFacts& r, int link) {
        return std::min(r.route_mtu > 0 ? r.route_mtu : link, largest_ipv4_packet);
    };
    const int asked = figure(route, device);
    const bool same_link = leaves <= 0 || device <= 0 || std::min(device, largest_ipv4_packet) == leaves;
    const bool theirs = route.source == src_ && same_link;
    int chosen = start;
    if (kernel > 0 && (!theirs || asked != kernel)) {
        const auto from_source = ask_route(dst_, src_);
        const int again = from_source ? figure(*from_source, device_mtu(route_, from_source->device)) : 0;
        if (theirs && from_source && again == kernel) {
            // A rule by source gave the socket its route: the probes, from no address, take the
            // table's.
            chosen = start;
        } else {
            // A rule by protocol or port gave UDP another route, maybe beside a rule by source
            // that gave the socket its own: neither answer can be told to be theirs. The cheap
            // error is the larger figure, the link they leave by where the kernel tells it: a
            // probe too large for the path is answered with its MTU (one too large for the link
            // they leave by, where that is unknown, is refused here and goes again at that
            // link's: see sending_mtu); one too small would cross, and the path's MTU would go
            // untried. A route `mtu` of their own goes unheeded then.
            chosen = leaves > 0 ? leaves : std::max(start, kernel);
        }
    }
    // No probe larger than the link they leave by leaves at all.
    return leaves > 0 && chosen > leaves ? leaves : chosen;
}

bool Sockets::send(const ProbeSpec& spec, Clock::time_point until) {
    return send_probe(send_.get(), dst_, spec, until, sending_passes_);
}

namespace {

// Whether recvmsg itself is refused on sockets of the kind of `fd` (a policy, which may rule
// on each kind of socket apart, or on the call's flags, or a kernel without the call), asked
// with the flags of the run's own reads, of a new socket of that
// kind on which no error can wait: never bound nor connected, with no error queue asked for,
// the kernel holds no ICMP error for it, and a read may run "nothing there" or bring a copy
// of what a raw socket sees. Where no such socket can be had (no descriptor left), the call
// is taken as refused: a run that cannot read would otherwise report every answer lost.
bool reading_refused(int fd) {
    int domain = 0, type = 0, protocol = 0;
    socklen_t length = sizeof domain;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
                       (length = sizeof type, ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0) &&
                       (length = sizeof protocol, ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0);
    Fd quiet(known ? ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol)
                   : ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!quiet.valid() && !known) {
        quiet = Fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!quiet.valid()) {
        return true;
    }
    std::uint8_t byte;
    iovec iov{&byte, sizeof byte};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // A read that fails for a moment, whatever the reason, is made again: only a failure that
    // stays is a refusal, and a signal at every try none.
    const ssize_t received = tried_again(
        tries_of_a_call, [&] { return ::recvmsg(quiet.get(), &msg, MSG_DONTWAIT); },
        [](int error) { return error != EAGAIN && error != EWOULDBLOCK; });
    return received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !interrupted(errno);
}

}  // namespace

void read_waiting(int fd, const std::function<void(const Datagram&)>& take) {
    constexpr int round = 256;
    std::uint8_t buffer[65536];
    int failures = 0;
    for (int n = 0; n < round; ++n) {
        sockaddr_storage from{};
        alignas(cmsghdr) char control[256];
        iovec iov{buffer, sizeof buffer};
        msghdr msg;
        const ssize_t received = read_message(fd, msg, iov, &from, sizeof from, control, sizeof control);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            // A connected receiver's error (a hard ICMP error about a probe, which the ICMP
            // socket takes as the probe's answer) fails only the read that takes it: the kernel
            // holds one at a time, and what waits behind it is read on. A flood of ICMP errors
            // about the receiver's addresses, whatever their ports, fails any number of reads
            // in a row, so a round of nothing but failed reads ends the run only where a read
            // of a socket of its kind that can hold no error is refused too: the call itself is refused,
            // and would fail without end and leave every answer unread. Else the round ends,
            // and the wait decides again.
            if (error != EINTR && ++failures == round) {
                if (reading_refused(fd)) {
                    throw ToolError(std::string(texts::recvmsg_prefix) + std::strerror(error));
                }
                return;
            }
            continue;
        }
        take(Datagram{buffer, static_cast<std::size_t>(received), Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from)), msg});
    }
}

Reply raw_reply(int family, bool tcp, const Datagram& d) {
    if (family == AF_INET) {
        return ipv4_checksum_holds(d.data, d.size) ? parse_ipv4(d.data, d.size) : Reply{};
    }
    if (!tcp) {
        return parse_icmpv6(d.data, d.size, d.sender);
    }
    return parse_tcp(d.data, d.size, d.sender, ancillary<int>(d.message, IPPROTO_IPV6, IPV6_TCLASS).value_or(0));
}

void Sockets::read(int fd, const std::function<void(const Reply&, Clock::time_point)>& sink) {
    read_waiting(fd, [&](const Datagram& d) {
        const auto now = Clock::now();
        Reply reply = fd == udp_.get() ? parse_quic(d.data, d.size, d.sender) : raw_reply(family_, fd == tcp_.get(), d);
        if (reply.kind != ReplyKind::none) {
            reply.stamp_ms = arrival(d.message);
            reply.after_loss = fd != tcp_.get() || !tcp_losses_counted_ || losses_before(d.message) > tcp_losses_before_;
            sink(reply, now);
        }
    });
}

void Sockets::receive(Clock::time_point until, const std::function<void(const Reply&, Clock::time_point)>& sink) {
    pollfd fds[3];
    int count = 0;
    fds[count++] = {icmp_.get(), POLLIN, 0};
    if (tcp_.valid()) {
        fds[count++] = {tcp_.get(), POLLIN, 0};
    }
    if (udp_.valid() && protocol_ == Protocol::quic) {
        fds[count++] = {udp_.get(), POLLIN, 0};
    }
    auto now = Clock::now();
    long ms = until > now ? static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 999) / 1000 : 0;
    if (wait_for(fds, static_cast<std::size_t>(count), static_cast<int>(std::min<long>(ms, 1000))) == 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLERR))) {
            continue;  // POLLERR: a connected receiver's error, taken by reading
        }
        read(fds[i].fd, sink);
    }
}

}  // namespace hvprobe

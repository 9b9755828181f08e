#include "traceroute/Sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <optional>
#include <net/if.h>
#include <sys/ioctl.h>
#include <linux/icmp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

#include "traceroute/Texts.hpp"

namespace hvprobe {

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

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

double realtime_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

namespace {

// When the kernel received the packet; the time of reading when it did not say.
double arrival(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
        }
    }
    return realtime_ms();
}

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

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

void nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::uint16_t reserve_port(const Fd& fd, const Address& src) {
    sockaddr_storage ss;
    socklen_t length = src.to_sockaddr(ss, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        throw ToolError(std::string("bind: ") + std::strerror(errno));
    }
    length = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &length);
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

Fd open_tcp_receiver(int family) {
    Fd fd = open_socket(family, SOCK_RAW, IPPROTO_TCP);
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

std::vector<sock_filter> answer_filter() {
    // Address translation of this host (a published port, a service address) rewrites an
    // answer's addresses and ports after the packet socket saw it: only the protocol is
    // looked at. A jump's offsets count the instructions it skips.
    return {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                                     // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
}

namespace {

// What tells an IPv4 TCP packet of `size` bytes apart from every other but for what address
// translation rewrites (the addresses and the IP header's checksum, the ports and the TCP
// checksum): a 64-bit FNV-1a sum of all the rest. Two packets that differ anywhere else (a
// damaged byte) have the same sum by chance only. None for a packet too short for its headers.
std::optional<std::uint64_t> untranslated_sum(const std::uint8_t* packet, std::size_t size) {
    if (size < ipv4_header_size) {
        return std::nullopt;
    }
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (ihl < ipv4_header_size || ihl + 20 > size) {
        return std::nullopt;
    }
    std::uint64_t sum = 0xcbf29ce484222325u;
    const std::size_t same[][2] = {{0, 10}, {20, ihl + 0}, {ihl + 4, ihl + 16}, {ihl + 18, size}};
    for (const auto& [from, to] : same) {
        for (std::size_t i = from; i < to; ++i) {
            sum = (sum ^ packet[i]) * 0x100000001b3u;
        }
    }
    return sum;
}

}  // namespace

void VouchedPackets::add(const std::uint8_t* packet, std::size_t size) {
    const std::optional<std::uint64_t> sum = untranslated_sum(packet, size);
    if (!sum) {
        return;
    }
    packets_.push_back({size, *sum});
    if (packets_.size() > limit) {
        packets_.pop_front();
    }
}

bool VouchedPackets::take(const std::uint8_t* packet, std::size_t size) {
    const std::optional<std::uint64_t> sum = untranslated_sum(packet, size);
    if (!sum) {
        return false;
    }
    for (auto it = packets_.begin(); it != packets_.end(); ++it) {
        if (it->size == size && it->sum == *sum) {
            packets_.erase(it);
            return true;
        }
    }
    return false;
}

ReceivedChecksums::ReceivedChecksums(bool tcp) : buffer_(65536) {
    if (!tcp) {
        return;
    }
    witness_ = open_socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    std::vector<sock_filter> code = answer_filter();
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    const int on = 1;
    if (::setsockopt(witness_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        ::setsockopt(witness_.get(), SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0) {
        throw ToolError(std::string("setsockopt: ") + std::strerror(errno));
    }
    // What came before the filter was in place is of no interest.
    while (::recv(witness_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT) >= 0) {
    }
}

void ReceivedChecksums::take_witnessed() {
    for (;;) {
        sockaddr_ll link{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
        iovec iov{buffer_.data(), buffer_.size()};
        msghdr msg;
        const ssize_t received = read_message(witness_.get(), msg, iov, &link, sizeof link, control, sizeof control);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::uint32_t status = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
                tpacket_auxdata aux;
                std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
                status = aux.tp_status;
            }
        }
        auto size = static_cast<std::size_t>(received);
        if (link.sll_pkttype == PACKET_OUTGOING || !(status & (TP_STATUS_CSUMNOTREADY | TP_STATUS_CSUM_VALID)) ||
            size < ipv4_header_size || read16(buffer_.data() + 2) > size) {
            continue;
        }
        // A link may pad a short frame: the packet ends where its header says.
        size = read16(buffer_.data() + 2);
        vouched_.add(buffer_.data(), size);
    }
}

bool ReceivedChecksums::hold(const std::uint8_t* packet, std::size_t size) {
    const bool tcp = witness_.valid() && size >= ipv4_header_size && packet[9] == IPPROTO_TCP;
    if (tcp) {
        // What the packet socket got is read at every segment, whole or not: its queue never
        // fills up with segments whose checksums held, which would leave no room for one whose
        // checksum the kernel has yet to compute.
        take_witnessed();
    }
    if (ipv4_checksum_holds(packet, size)) {
        return true;
    }
    if (!tcp || read16(packet + 2) > size) {
        return false;
    }
    return vouched_.take(packet, read16(packet + 2));
}

Sockets::Sockets(const Options& options, const Address& dst)
    : family_(dst.family), protocol_(options.protocol), dst_(dst) {
    // The raw sockets first: without privileges nothing else matters.
    if (family_ == AF_INET) {
        send_ = open_socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        icmp_ = open_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                        (1u << ICMP_PARAMETERPROB));
        ::setsockopt(icmp_.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        set_option(send_.get(), IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE);
    } else {
        send_ = open_socket(AF_INET6, SOCK_RAW, wire_protocol(protocol_, AF_INET6));
        icmp_ = open_socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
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
        set_option(send_.get(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE);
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
    }
    // The route to the destination gives the source address (and "connect: " failures).
    route_ = open_socket(family_, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_storage ss;
    socklen_t length = dst_.to_sockaddr(ss, 1025);
    if (::connect(route_.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        int error = errno;
        if (error == EACCES && family_ == AF_INET) {
            // A broadcast destination is refused unless the socket asks for broadcast:
            // asking tells it apart from a route that prohibits the destination.
            set_option(route_.get(), SOL_SOCKET, SO_BROADCAST, 1);
            if (::connect(route_.get(), reinterpret_cast<sockaddr*>(&ss), length) == 0) {
                throw ToolError(std::string(texts::connect_prefix) + texts::broadcast);
            }
        }
        throw ToolError(std::string(texts::connect_prefix) + network_error_text(error));
    }
    length = sizeof ss;
    ::getsockname(route_.get(), reinterpret_cast<sockaddr*>(&ss), &length);
    src_ = Address::from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
    if (family_ == AF_INET6) {
        // Bind the raw sender to that address so that our checksums hold.
        sockaddr_storage bound;
        socklen_t bound_length = src_.to_sockaddr(bound, 0);
        ::bind(send_.get(), reinterpret_cast<sockaddr*>(&bound), bound_length);
    }
    if (family_ == AF_INET) {
        checksums_ = std::make_unique<ReceivedChecksums>(tcp_.valid());
    }
    if (protocol_ == Protocol::udp || protocol_ == Protocol::quic) {
        udp_ = open_socket(family_, SOCK_DGRAM, IPPROTO_UDP);
        sport_ = reserve_port(udp_, src_);
        nonblocking(udp_.get());
    } else if (protocol_ == Protocol::tcp) {
        tcp_port_ = open_socket(family_, SOCK_STREAM, IPPROTO_TCP);
        sport_ = reserve_port(tcp_port_, src_);
    }
    for (const Fd* fd : {&icmp_, &tcp_, &udp_}) {
        if (fd->valid()) {
            nonblocking(fd->get());
            set_option(fd->get(), SOL_SOCKET, SO_TIMESTAMPNS, 1);
        }
    }
}

int Sockets::route_mtu() const {
    int mtu = 0;
    socklen_t length = sizeof mtu;
    if (family_ == AF_INET) {
        ::getsockopt(route_.get(), IPPROTO_IP, IP_MTU, &mtu, &length);
    } else {
        ::getsockopt(route_.get(), IPPROTO_IPV6, IPV6_MTU, &mtu, &length);
    }
    return mtu > 0 ? mtu : (family_ == AF_INET ? 576 : 1280);
}

int Sockets::link_mtu() const {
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
    return mtu > 0 ? mtu : route_mtu();
}

namespace {

// Sends without blocking: a full send queue (a slow or congested link) is waited out with
// poll, never beyond `until`, so that the run's own time limit holds.
template <typename Send>
bool send_until(int fd, Clock::time_point until, Send send) {
    for (;;) {
        if (send(MSG_DONTWAIT) >= 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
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
        ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1000)));
    }
}

}  // namespace

bool Sockets::send(const ProbeSpec& spec, Clock::time_point until) {
    sockaddr_storage ss;
    if (family_ == AF_INET) {
        Bytes packet = build_ipv4(spec);
        socklen_t length = dst_.to_sockaddr(ss, 0);
        return send_until(send_.get(), until, [&](int flags) {
            return ::sendto(send_.get(), packet.data(), packet.size(), flags, reinterpret_cast<sockaddr*>(&ss), length);
        });
    }
    Bytes segment = build_segment(spec);
    socklen_t length = dst_.to_sockaddr(ss, 0);
    iovec iov{segment.data(), segment.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) * 2] = {};
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = length;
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
    return send_until(send_.get(), until, [&](int flags) { return ::sendmsg(send_.get(), &msg, flags); });
}

void Sockets::read(int fd, const std::function<void(const Reply&, Clock::time_point)>& sink) {
    std::uint8_t buffer[65536];
    for (int n = 0; n < 256; ++n) {
        sockaddr_storage from{};
        alignas(cmsghdr) char control[256];
        iovec iov{buffer, sizeof buffer};
        msghdr msg;
        ssize_t received = read_message(fd, msg, iov, &from, sizeof from, control, sizeof control);
        if (received < 0) {
            return;
        }
        auto now = Clock::now();
        auto size = static_cast<std::size_t>(received);
        Address sender = Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
        Reply reply;
        if (fd == udp_.get()) {
            reply = parse_quic(buffer, size, sender);
        } else if (family_ == AF_INET) {
            if (!checksums_->hold(buffer, size)) {
                continue;  // damaged on the way: as if it never came
            }
            reply = parse_ipv4(buffer, size);
        } else if (fd == tcp_.get()) {
            int tclass = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
                    std::memcpy(&tclass, CMSG_DATA(c), sizeof tclass);
                }
            }
            reply = parse_tcp(buffer, size, sender, tclass);
        } else {
            reply = parse_icmpv6(buffer, size, sender);
        }
        if (reply.kind != ReplyKind::none) {
            reply.stamp_ms = arrival(msg);
            sink(reply, now);
        }
    }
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
    int rc = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long>(ms, 1000)));
    if (rc <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!(fds[i].revents & POLLIN)) {
            continue;
        }
        read(fds[i].fd, sink);
    }
}

}  // namespace hvprobe

#include "traceroute/Sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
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

// Makes a call again while it fails (returns less than 0) with an error `again` takes for
// one that may pass, `tries` calls in all at the most: a failure that every try meets stays.
template <typename Call, typename Again>
auto tried_again(int tries, Call call, Again again) {
    auto result = call();
    while (result < 0 && again(errno) && --tries > 0) {
        result = call();
    }
    return result;
}

// The calls a failure must meet in a row before it is taken for one that stays: a signal
// does not interrupt a call that often, nor does the kernel run short of memory for it.
constexpr int tries_of_a_call = 4;

bool interrupted(int error) { return error == EINTR; }

// A call that fails so may pass when made again at once: a signal came, or the kernel was short
// of memory or buffers for it.
bool for_a_moment(int error) { return interrupted(error) || error == ENOBUFS || error == ENOMEM; }

bool set_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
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

namespace {

// A filter program under construction. A jump counts the instructions it skips, so jumps to
// the verdicts at the end are set once the program is whole.
class FilterCode {
public:
    void load(std::uint16_t size, std::uint32_t offset) { add(BPF_STMT(BPF_LD | size | BPF_IND, offset)); }
    // Goes on when the value loaded is `k`; otherwise the packet is refused.
    void require(std::uint32_t k) { to_verdict(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0), false, false); }
    // Takes the packet when the value loaded is `k`; otherwise goes on.
    void take_if(std::uint32_t k) { to_verdict(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0), true, true); }
    // Goes to the instruction a later `here` marks when the value loaded is `k`.
    std::size_t jump_if(std::uint32_t k) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
        return code_.size() - 1;
    }
    void here(std::size_t jump) { code_[jump].jt = static_cast<std::uint8_t>(code_.size() - jump - 1); }
    void refuse() { to_verdict(BPF_STMT(BPF_JMP | BPF_JA, 0), false, false); }
    void take() { to_verdict(BPF_STMT(BPF_JMP | BPF_JA, 0), true, false); }
    void add(sock_filter instruction) { code_.push_back(instruction); }

    // The program, with what falls through its end refused.
    std::vector<sock_filter> finish() {
        const std::size_t refuse_at = code_.size(), take_at = refuse_at + 1;
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
        code_.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));
        for (const auto& [at, take, when_true] : verdicts_) {
            const auto skip = static_cast<std::uint32_t>((take ? take_at : refuse_at) - at - 1);
            if (BPF_OP(code_[at].code) == BPF_JA) {
                code_[at].k = skip;
            } else if (when_true) {
                code_[at].jt = static_cast<std::uint8_t>(skip);
            } else {
                code_[at].jf = static_cast<std::uint8_t>(skip);
            }
        }
        return code_;
    }

private:
    struct Verdict {
        std::size_t at;
        bool take;
        bool when_true;
    };
    // A jump to the end: to take the packet or to refuse it; a conditional one when the
    // comparison holds (`when_true`) or when it fails.
    void to_verdict(sock_filter jump, bool take, bool when_true) {
        verdicts_.push_back({code_.size(), take, when_true});
        add(jump);
    }
    std::vector<sock_filter> code_;
    std::vector<Verdict> verdicts_;
};

// Every load is relative to X, the start of the transport header: the IPv4 header's length
// for an IPv4 raw socket, 0 for an IPv6 one (which sees no IP header).
FilterCode transport_relative(int family) {
    FilterCode code;
    if (family == AF_INET) {
        code.add(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0));
    } else {
        code.add(BPF_STMT(BPF_LDX | BPF_IMM, 0));
    }
    return code;
}

}  // namespace

std::vector<sock_filter> tcp_answer_filter(int family, std::uint16_t remote_port,
                                           const std::vector<std::uint16_t>& local_ports) {
    FilterCode code = transport_relative(family);
    code.load(BPF_H, 0);  // source port
    code.require(remote_port);
    code.load(BPF_H, 2);  // destination port
    for (const std::uint16_t port : local_ports) {
        code.take_if(port);
    }
    return code.finish();
}

std::vector<sock_filter> icmp_answer_filter(const Address& destination, int protocol, std::optional<std::uint16_t> echo_id) {
    const bool v6 = destination.family == AF_INET6;
    FilterCode code = transport_relative(destination.family);
    code.load(BPF_B, 0);  // type
    std::optional<std::size_t> echo;
    if (echo_id) {
        echo = code.jump_if(v6 ? ICMPV6_ECHO_REPLY : ICMP_ECHOREPLY);
    }
    // The errors the raw sockets let through (see their ICMP filters); the quoted header
    // begins 8 bytes into the message.
    std::vector<std::size_t> errors;
    for (const int type : v6 ? std::vector<int>{ICMPV6_DEST_UNREACH, ICMPV6_PKT_TOOBIG, ICMPV6_TIME_EXCEED, ICMPV6_PARAMPROB}
                             : std::vector<int>{ICMP_DEST_UNREACH, ICMP_TIME_EXCEEDED, ICMP_PARAMETERPROB}) {
        errors.push_back(code.jump_if(static_cast<std::uint32_t>(type)));
    }
    code.refuse();
    for (const std::size_t jump : errors) {
        code.here(jump);
    }
    code.load(BPF_B, 8 + (v6 ? 6 : 9));  // the quoted protocol (IPv6: the next header)
    code.require(static_cast<std::uint32_t>(protocol));
    const std::size_t words = v6 ? 4 : 1;
    for (std::size_t i = 0; i < words; ++i) {
        code.load(BPF_W, static_cast<std::uint32_t>(8 + (v6 ? 24 : 16) + 4 * i));  // the quoted destination
        code.require(read32(destination.bytes.data() + 4 * i));
    }
    code.take();
    if (echo) {
        code.here(*echo);
        code.load(BPF_H, 4);  // identifier
        code.require(*echo_id);
        code.take();
    }
    return code.finish();
}

bool keep_only(const Fd& fd, const std::vector<sock_filter>& code) {
    sock_fprog program{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        // The filter decides nothing that the matching of answers to probes does not decide
        // again: where it cannot be had (a policy refuses it, a kernel does not implement it
        // on raw sockets, the namespace's option memory cannot hold it), the socket takes
        // everything, as it did before, and the run goes on. Nothing is thrown away then:
        // what comes later is no more ours than what came before, and a busy host could
        // keep such a queue from ever running dry.
        return false;
    }
    // Throwing away what came before is a help too: where the read is refused, what is left
    // is sorted by the matching, as on a socket without its filter, and the run's own reads
    // say whether they can read at all. Nothing new passes the filter before the first probe
    // leaves, so the queue only runs dry; still the reads are bounded, by what a queue of the
    // usual size holds several times over, a read that a signal interrupted counting as one:
    // reads that fail so without end must not hold the run past its time, and what a larger
    // queue keeps is sorted by the matching as well.
    constexpr int most_reads = 1024;
    std::uint8_t byte;
    for (int n = 0; n < most_reads; ++n) {
        if (::recv(fd.get(), &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) < 0 && !interrupted(errno)) {
            break;
        }
    }
    return true;
}

void receive_only(const Fd& fd, const Address& local, const std::optional<Address>& remote) {
    // A raw socket's address and peer sort what the kernel hands it, as a filter would, but
    // by addresses alone. It is bound to our address before it is connected: connecting an
    // unbound socket binds it to the source of its own protocol's route to `remote`, which a
    // routing rule for TCP may give another address than the route `local` was taken from,
    // and every answer to our address would then pass it by. Where it cannot be bound, it is
    // not connected either and takes everything, as it did; where it cannot be connected, our
    // address alone still sorts.
    sockaddr_storage ss;
    socklen_t length = local.to_sockaddr(ss, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), length) == 0 && remote) {
        length = remote->to_sockaddr(ss, 0);
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), length);
    }
    // The kernel doubles the size asked for, and without the privilege to force it holds it
    // to net.core.rmem_max.
    constexpr int queue_bytes = 4 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &queue_bytes, sizeof queue_bytes) != 0) {
        set_option(fd.get(), SOL_SOCKET, SO_RCVBUF, queue_bytes);
    }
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
    // The route to the destination gives the source address (and "connect: " failures).
    route_ = open_socket(family_, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_storage ss;
    socklen_t length = dst_.to_sockaddr(ss, 1025);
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
    return mtu;
}

namespace {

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
// looks at anything a filter or a route could refuse, and sends nothing; a policy on the call
// answers with its own error. A failure for a moment is made again; one every try meets is a
// refusal.
template <typename Send>
bool sending_refused(Send send) {
    const auto sent = tried_again(tries_of_a_call, [&] { return send(MSG_DONTWAIT, false); }, for_a_moment);
    return sent < 0 && errno != EDESTADDRREQ;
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
    // ETIMEDOUT is the run's own: the queue stayed full, the call passed.
    if (!passes && error != ETIMEDOUT) {
        if (sending_refused(send)) {
            throw ToolError(std::string(call) + std::strerror(error));
        }
        passes = true;
    }
    errno = error;
    return false;
}

}  // namespace

bool Sockets::send(const ProbeSpec& spec, Clock::time_point until) {
    sockaddr_storage ss;
    if (family_ == AF_INET) {
        Bytes packet = build_ipv4(spec);
        socklen_t length = dst_.to_sockaddr(ss, 0);
        return send_or_end(texts::sendto_prefix, send_.get(), until, sending_passes_, [&](int flags, bool to_destination) {
            return ::sendto(send_.get(), packet.data(), packet.size(), flags,
                            to_destination ? reinterpret_cast<sockaddr*>(&ss) : nullptr, to_destination ? length : 0);
        });
    }
    Bytes segment = build_segment(spec);
    socklen_t length = dst_.to_sockaddr(ss, 0);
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
    return send_or_end(texts::sendmsg_prefix, send_.get(), until, sending_passes_, [&](int flags, bool to_destination) {
        msg.msg_name = to_destination ? &ss : nullptr;
        msg.msg_namelen = to_destination ? length : 0;
        return ::sendmsg(send_.get(), &msg, flags);
    });
}

int wait_for(pollfd* fds, std::size_t count, int ms) {
    // A wait that fails (the kernel short of memory for it, for a moment) is made again at once,
    // for the whole time: a failure comes back without waiting, and a wait that passes waits as
    // it would have, so that waits failing now and then never turn into a busy loop. Only a
    // failure that every try meets is a refusal.
    const int ready = tried_again(
        tries_of_a_call, [&] { return ::poll(fds, static_cast<nfds_t>(count), ms); },
        [](int error) { return !interrupted(error); });
    if (ready >= 0) {
        return ready;
    }
    if (errno != EINTR) {
        throw ToolError(std::string(texts::poll_prefix) + std::strerror(errno));
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
    }
    return 0;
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

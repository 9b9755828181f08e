#include "traceroute/Filters.hpp"

#include <cerrno>
#include <linux/icmp.h>
#include <linux/icmpv6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "traceroute/Calls.hpp"
#include "traceroute/Packet.hpp"

namespace hvprobe {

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

}  // namespace hvprobe

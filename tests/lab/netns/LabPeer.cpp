// hv-lab-peer: small peers for the network-namespace test bed.
//
//   hv-lab-peer tcp-listen PORT [--rcvbuf BYTES] --ready FILE
//                                               accepts TCP connections (IPv4 and IPv6) and
//                                               reads whatever arrives until the peer closes;
//                                               with --rcvbuf the listener's receive buffer is
//                                               set to BYTES before it listens (a server that
//                                               offers a small window in its SYN-ACKs)
//   hv-lab-peer tcp-half-close PORT --ready FILE
//                                               as tcp-listen, but closes its own side of each
//                                               connection (shutdown SHUT_WR: a FIN) as soon as
//                                               it accepts it, and reads on
//   hv-lab-peer tcp-greet PORT DELAY_MS BYTES --ready FILE
//                                               as tcp-listen, but sends BYTES bytes on each
//                                               connection DELAY_MS after it accepts it (a
//                                               server that talks first), and reads on
//   hv-lab-peer tcp-slow-greet PORT PAGE_IN_MS BYTES --ready FILE
//                                               as tcp-greet without delay, but writes the
//                                               greeting a byte at a time from memory that takes
//                                               PAGE_IN_MS to page in each time (a server whose
//                                               data is swapped out or on slow storage): each
//                                               write holds the connection that long, and what
//                                               arrives meanwhile waits in the kernel's backlog
//   hv-lab-peer tcp-chatter PORT PERIOD_MS BYTES [--rcvbuf BYTES] --ready FILE
//                                               as tcp-listen, but sends BYTES bytes on each
//                                               connection every PERIOD_MS from the accept on (a
//                                               server that keeps talking: a feed, a game)
//   hv-lab-peer bulk-send ADDRESS PORT SECONDS MIB [MIB_PER_S] --ready FILE
//                                               connects to ADDRESS PORT and sends as fast as
//                                               the connection takes it (or MIB_PER_S), until
//                                               MIB mebibytes left or SECONDS passed (traffic
//                                               beside a measurement: a host's uploads, streams)
//   hv-lab-peer quic-vn PORT --ready FILE      answers QUIC long-header packets of an unknown
//                                               version (datagrams of 1200 bytes or more) with
//                                               Version Negotiation, as a QUIC server does
//   hv-lab-peer tcp-craft PORT BEHAVIOUR ADDRESS... --ready FILE
//                                               a TCP peer of our own making for addresses that
//                                               no interface of its node holds (the routers send
//                                               them to the node, whose kernel drops them): it
//                                               sees them through a packet socket and answers
//                                               SYNs and in-session data as BEHAVIOUR says:
//       accecn          SYN-ACKs that negotiate AccECN and reflect the SYN's ECN codepoint
//       missing-sack    duplicate ACKs without SACK option
//       missing-sack-then-data  as missing-sack, each duplicate ACK followed at once by 100
//                       bytes of data: by the time the ACK is read, the connection has taken
//                       in more than the ACK's sequence number
//       malformed-sack  duplicate ACKs with a SACK option of a bad length
//       overlap-sack    duplicate ACKs whose SACK block covers more than the probe
//       half-close      duplicate ACKs with SACK, the first of each connection right after a
//                       FIN-ACK that acknowledges the hole and carries no SACK block: a close
//                       of the destination's side that left before the probe arrived
//       window-update   duplicate ACKs with SACK; the SYN-ACK offers a window of 16384, every
//                       later segment one of 65535, and a bare ACK of the hole without SACK
//                       offers the larger window once (a server that enlarges its receive
//                       buffer on accept): on PORT right before the first duplicate ACK (it
//                       left before the segment arrived), on PORT+1 as the handshake's last
//                       ACK arrives
//       synack-flags    SYN-ACKs whose AE CWR ECE bits are the destination port's offset
//                       from PORT, whatever the SYN asked: PORT 000, PORT+1 001 ... PORT+7 111
//       accecn-then-plain  as accecn, and a SYN that asks for ECN gets, right after that
//                       answer, a few more SYN-ACKs that ask for none (000), as a server
//                       that answers both copies of a SYN sent twice
//       wrong-ack-first as accecn, but a SYN that asks for ECN is answered, the first time
//                       it arrives, only with segments that do not acknowledge it (a SYN-ACK
//                       000 and a RST whose ACK is one too far, a RST without ACK); the
//                       same SYN sent again gets the accecn answer
//       strays-first    as accecn, but every SYN that asks for ECN gets, right before its
//                       answer, the segments of wrong-ack-first that do not acknowledge it
//       late-setup      as accecn, but a SYN that asks for ECN gets its answer 1.5 s late
//       ack-first       as accecn, but an AccECN SYN first gets a bare ACK of it (ACK = its
//                       sequence number + 1, no SYN), and its answer 0, 3 or 20 ms later on
//                       ports PORT, PORT+1 and PORT+2
//       fin-first       as ack-first with a FIN-ACK
//       reset-synack    as accecn, but the answer to a SYN that asks for ECN has RST set too
//                       (SYN, RST, ACK and the ECN flags of the answer)
//       bad-checksum    as accecn, but a SYN that asks for ECN also gets a SYN-ACK with a wrong
//                       TCP checksum, 5 ms apart from its answer. The port's offset from PORT
//                       says how: bit 0 set, the damaged one comes after the answer (else
//                       before); bit 1 set, the answer asks for no ECN and the damaged one
//                       carries the ECN answer (else the other way round)
//       partial-ack     every SYN gets a SYN-ACK 300 ms late that acknowledges the SYN and
//                       30 bytes of its data (all of it where it carries less): a stack that
//                       takes part of a SYN's data. Where the SYN carries a time stamp option,
//                       the SYN-ACK echoes its value, as every stack with time stamps does
//                       challenge-ack   every SYN gets a SYN-ACK 110 ms late; a SYN from the same
//                       address and port that arrives before that SYN-ACK has left (it meets
//                       the half-open connection request) gets at once only a bare ACK that
//                       names the request's SYN, echoing that SYN's time stamp where it had
//                       one, as Linux answers a SYN outside the request's window
//       syn-cache       a SYN cache keyed by address and port: the first SYN of a connection
//                       opens an entry (a SYN far from the entry's number, of another
//                       connection, a new one), and every SYN of it gets a SYN-ACK 50 ms late
//                       that acknowledges that first SYN alone and echoes the time stamp of the
//                       latest SYN of the same address and port by the time it leaves
//       echo-latest     every SYN gets a SYN-ACK 50 ms late that acknowledges that SYN alone
//                       and echoes the time stamp of the latest SYN of the same address and
//                       port by the time it leaves; but a SYN whose time stamp value is odd
//                       gets nothing
//       dsack-alone, dsack-ascending, dsack-late-holder
//                       a SYN-ACK with time stamps (where the SYN has them) offering a window
//                       of 1200 bytes on PORT, 2400 on PORT+1, as every later segment; data
//                       beyond the hole is held for real (ranges that touch join) and each
//                       segment of it answered at once, time stamps and at most three SACK
//                       blocks, the range it joined first; a duplicate (or a segment below
//                       the hole) gets a D-SACK block first, then: the other ranges, never
//                       the one that holds it (alone); every range in ascending order, and
//                       so every ACK of dsack-ascending (ascending); the other ranges most
//                       recent first, the one that holds it last, which stays where it was
//                       in that order (late-holder)
//
// FILE is created once the sockets listen. Every peer ends by itself after 10 minutes, in
// case nobody stops it.

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/userfaultfd.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "traceroute/Packet.hpp"
#include "traceroute/Reply.hpp"

namespace {

constexpr auto lifetime = std::chrono::minutes(10);

int dual_stack_socket(int type, int port) {
    int fd = ::socket(AF_INET6, type, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(1);
    }
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

void ready(const std::string& file) {
    if (!file.empty()) {
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (f) {
            std::fclose(f);
        }
    }
}

// What a listener sends on each connection it accepts: `bytes` bytes, `delay` after the accept,
// as fast as the connection takes them (a server that talks first: a banner, a handshake of
// its own, a large response).
struct Greeting {
    std::chrono::milliseconds delay{0};
    long bytes = 0;
};

// A TCP listener on `port` of both families, its receive buffer `rcvbuf` where that is not 0
// (the window of a SYN-ACK comes from the listener's buffer as it is when the SYN arrives),
// listening and told ready; -1 where it could not be set up.
int listening_socket(int port, int rcvbuf, const std::string& ready_file) {
    int listener = dual_stack_socket(SOCK_STREAM, port);
    if (rcvbuf > 0 && ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) {
        std::perror("setsockopt SO_RCVBUF");
        return -1;
    }
    if (::listen(listener, 64) != 0) {
        std::perror("listen");
        return -1;
    }
    ready(ready_file);
    return listener;
}

int tcp_listen(int port, bool half_close, const Greeting& greeting, const std::string& ready_file, int rcvbuf = 0) {
    const int listener = listening_socket(port, rcvbuf, ready_file);
    if (listener < 0) {
        return 1;
    }
    struct Connection {
        std::chrono::steady_clock::time_point due;
        long left = 0;  // greeting bytes still to send
    };
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::map<int, Connection> connections;
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        const auto now = std::chrono::steady_clock::now();
        auto wake = now + std::chrono::milliseconds(500);
        for (auto& p : fds) {
            auto it = connections.find(p.fd);
            const bool talking = it != connections.end() && it->second.left > 0;
            p.events = static_cast<short>(POLLIN | (talking && it->second.due <= now ? POLLOUT : 0));
            if (talking && it->second.due > now) {
                wake = std::min(wake, it->second.due);
            }
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
        if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) <= 0) {
            continue;
        }
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) {
                continue;
            }
            if (fds[i].fd == listener) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (c >= 0) {
                    if (half_close && ::shutdown(c, SHUT_WR) != 0) {
                        std::perror("shutdown");
                    }
                    connections[c] = Connection{std::chrono::steady_clock::now() + greeting.delay, greeting.bytes};
                    fds.push_back({c, POLLIN, 0});
                }
                continue;
            }
            static char buffer[65536];  // a sink of bulk traffic too, and the greeting's bytes
            Connection& c = connections[fds[i].fd];
            bool done = false;
            if (fds[i].revents & POLLOUT) {
                const ssize_t sent = ::send(fds[i].fd, buffer, static_cast<std::size_t>(std::min<long>(c.left, sizeof buffer)),
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) {
                    c.left -= sent;
                } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    done = true;
                }
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                done = done || got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            if (done) {
                connections.erase(fds[i].fd);
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    return 0;
}

// Memory that takes `page_in` to page in each time it is touched: a userfaultfd whose faults
// one thread resolves, each after that long. A write to a connection from such a page holds
// the connection (the kernel's lock of its socket) until the page is in.
class SlowPages {
public:
    explicit SlowPages(std::chrono::milliseconds page_in) : page_in_(page_in) {
        fd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{};
        api.api = UFFD_API;
        if (fd_ < 0 || ::ioctl(fd_, UFFDIO_API, &api) != 0) {
            std::perror("userfaultfd");
            std::exit(1);
        }
        std::thread([this] { serve(); }).detach();
    }

    // A page of its own that faults on its first touch, and again after each evict().
    char* page() const {
        void* p = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        uffdio_register r{};
        r.range = {reinterpret_cast<unsigned long>(p), page_size()};
        r.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (p == MAP_FAILED || ::ioctl(fd_, UFFDIO_REGISTER, &r) != 0) {
            std::perror("userfaultfd register");
            std::exit(1);
        }
        return static_cast<char*>(p);
    }
    static void evict(char* page) { ::madvise(page, page_size(), MADV_DONTNEED); }
    static void release(char* page) { ::munmap(page, page_size()); }

private:
    static std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

    void serve() const {
        for (;;) {
            uffd_msg m{};
            const ssize_t n = ::read(fd_, &m, sizeof m);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                // No fault can be served any more, and a write from the pages would wait for
                // ever: the peer ends instead, which its test sees.
                std::perror("userfaultfd read");
                std::_Exit(1);
            }
            if (n != sizeof m || m.event != UFFD_EVENT_PAGEFAULT) {
                continue;
            }
            // The slowness this peer is for (a page brought in from slow storage), not a wait
            // for anything to be ready.
            std::this_thread::sleep_for(page_in_);
            uffdio_zeropage z{};
            z.range = {m.arg.pagefault.address & ~(page_size() - 1), page_size()};
            ::ioctl(fd_, UFFDIO_ZEROPAGE, &z);
        }
    }

    int fd_ = -1;
    std::chrono::milliseconds page_in_;
};

int tcp_slow_greet(int port, std::chrono::milliseconds page_in, long bytes, const std::string& ready_file) {
    int listener = dual_stack_socket(SOCK_STREAM, port);
    if (::listen(listener, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    const SlowPages pages(page_in);
    ready(ready_file);
    const auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) {
            continue;
        }
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            continue;
        }
        std::thread([c, bytes, &pages] {
            char* page = pages.page();
            for (long left = bytes; left > 0; --left) {
                SlowPages::evict(page);
                if (::send(c, page, 1, MSG_NOSIGNAL) != 1) {
                    break;
                }
            }
            static thread_local char sink[4096];
            while (::read(c, sink, sizeof sink) > 0) {
            }
            SlowPages::release(page);
            ::close(c);
        }).detach();
    }
    return 0;
}

int bulk_send(const std::string& address, int port, int seconds, long mebibytes, long rate,
              const std::string& ready_file) {
    const auto to = hvprobe::Address::parse(address);
    if (!to) {
        std::fprintf(stderr, "hv-lab-peer: bad address %s\n", address.c_str());
        return 2;
    }
    int fd = ::socket(to->family, SOCK_STREAM, 0);
    sockaddr_storage ss;
    const socklen_t length = to->to_sockaddr(ss, static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        std::perror("connect");
        return 1;
    }
    ready(ready_file);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    static char chunk[256 * 1024];
    const long total = mebibytes * 1024 * 1024;
    long left = total;
    while (left > 0 && std::chrono::steady_clock::now() < end) {
        if (rate > 0) {
            // Paced: what is sent so far leaves no earlier than the rate allows (a mebibyte a
            // second is a byte a microsecond, near enough).
            const std::chrono::steady_clock::time_point due = start + std::chrono::microseconds((total - left) / rate);
            std::this_thread::sleep_until(std::min(due, end));
        }
        const ssize_t sent = ::send(fd, chunk, static_cast<std::size_t>(std::min<long>(left, sizeof chunk)), MSG_NOSIGNAL);
        if (sent <= 0) {
            break;
        }
        left -= sent;
    }
    ::close(fd);
    return 0;
}

int quic_vn(int port, const std::string& ready_file) {
    int fd = dual_stack_socket(SOCK_DGRAM, port);
    ready(ready_file);
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) {
            continue;
        }
        std::uint8_t in[2048];
        sockaddr_in6 from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 1200 || !(in[0] & 0x80)) {
            continue;
        }
        std::uint32_t version = static_cast<std::uint32_t>(in[1]) << 24 | in[2] << 16 | in[3] << 8 | in[4];
        std::size_t dcid_length = in[5];
        if (version == 1 || 6 + dcid_length + 1 > static_cast<std::size_t>(n)) {
            continue;
        }
        std::size_t scid_length = in[6 + dcid_length];
        if (7 + dcid_length + scid_length > static_cast<std::size_t>(n)) {
            continue;
        }
        std::vector<std::uint8_t> out{0xc0, 0, 0, 0, 0};
        // The client's source ID becomes our destination ID and the other way round.
        out.push_back(static_cast<std::uint8_t>(scid_length));
        out.insert(out.end(), in + 7 + dcid_length, in + 7 + dcid_length + scid_length);
        out.push_back(static_cast<std::uint8_t>(dcid_length));
        out.insert(out.end(), in + 6, in + 6 + dcid_length);
        out.insert(out.end(), {0, 0, 0, 1});
        ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    return 0;
}

// The TCP flags of an AE CWR ECE combination written as three bits (AE the high one).
std::uint16_t ae_cwr_ece(unsigned combination) {
    using namespace hvprobe;
    return static_cast<std::uint16_t>((combination & 4 ? tcp_ae : 0) | (combination & 2 ? tcp_cwr : 0) |
                                      (combination & 1 ? tcp_ece : 0));
}

// The SYN-ACK's AE, CWR and ECE bits that reflect an ECN codepoint under AccECN: the
// codepoint plus 2 (Not-ECT 010, ECT(1) 011, ECT(0) 100), one more for CE (110).
std::uint16_t accecn_reflection(int codepoint) {
    return ae_cwr_ece(static_cast<unsigned>(codepoint == 3 ? 6 : codepoint + 2));
}

// The value of the time stamp option of a TCP header (`tcp` and its `size`), if it has one.
std::optional<std::uint32_t> timestamp_value(const std::uint8_t* tcp, std::size_t size) {
    const std::size_t header = std::min<std::size_t>(size, static_cast<std::size_t>(tcp[12] >> 4) * 4);
    for (std::size_t i = 20; i < header;) {
        if (tcp[i] == 0) {
            break;
        }
        if (tcp[i] == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= header || tcp[i + 1] < 2 || i + tcp[i + 1] > header) {
            break;
        }
        if (tcp[i] == 8 && tcp[i + 1] == 10) {
            return hvprobe::read32(tcp + i + 2);
        }
        i += tcp[i + 1];
    }
    return std::nullopt;
}

// The options of a SYN-ACK (MSS 1460, SACK permitted), with a time stamp option echoing
// `echo` where the SYN carried one.
hvprobe::Bytes synack_options(std::optional<std::uint32_t> echo, std::uint32_t own_stamp) {
    hvprobe::Bytes options = {2, 4, 0x05, 0xb4, 1, 1, 4, 2};
    if (echo) {
        options = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0};
        hvprobe::write32(&options[8], own_stamp);
        hvprobe::write32(&options[12], *echo);
    }
    return options;
}

// The fields of a TCP header that a peer chooses.
struct TcpHeader {
    std::uint16_t flags = 0;
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint16_t window = 65535;
};

// An IP packet from `from` to `to` carrying a TCP segment from port `sport` to `dport`, its
// checksum one too high when `damaged`.
hvprobe::Bytes tcp_packet(const hvprobe::Address& from, const hvprobe::Address& to, std::uint16_t sport,
                          std::uint16_t dport, const TcpHeader& h, const hvprobe::Bytes& options, bool damaged,
                          const hvprobe::Bytes& data) {
    using namespace hvprobe;
    const bool v6 = from.family == AF_INET6;
    Bytes tcp(20);
    write16(&tcp[0], sport);
    write16(&tcp[2], dport);
    write32(&tcp[4], h.seq);
    write32(&tcp[8], h.ack);
    tcp[12] = static_cast<std::uint8_t>(((20 + options.size()) / 4) << 4 | ((h.flags & tcp_ae) ? 1 : 0));
    tcp[13] = static_cast<std::uint8_t>(h.flags & 0xff);
    write16(&tcp[14], h.window);
    tcp.insert(tcp.end(), options.begin(), options.end());
    tcp.insert(tcp.end(), data.begin(), data.end());
    std::uint16_t checksum = transport_checksum(from, to, IPPROTO_TCP, tcp);
    if (damaged) {
        // One too high; but never the sum of the pseudo-header alone, which a segment
        // whose checksum was left to be finished carries (a damaged field has it by
        // chance once in 65,536): the bed's damage is one that is told every time.
        const auto pseudo = static_cast<std::uint16_t>(~transport_checksum(from, to, IPPROTO_TCP, Bytes(tcp.size(), 0)));
        const auto same = [](std::uint16_t a, std::uint16_t b) {
            return a == b || ((a == 0 || a == 0xffff) && (b == 0 || b == 0xffff));  // one's complement
        };
        do {
            ++checksum;
        } while (same(checksum, pseudo));
    }
    write16(&tcp[16], checksum);
    const std::size_t ip_size = v6 ? 40 : 20;
    Bytes packet(ip_size + tcp.size(), 0);
    std::memcpy(&packet[ip_size], tcp.data(), tcp.size());
    if (v6) {
        packet[0] = 0x60;
        write16(&packet[4], static_cast<std::uint16_t>(tcp.size()));
        packet[6] = IPPROTO_TCP;
        packet[7] = 64;
        std::memcpy(&packet[8], from.bytes.data(), 16);
        std::memcpy(&packet[24], to.bytes.data(), 16);
    } else {
        packet[0] = 0x45;
        write16(&packet[2], static_cast<std::uint16_t>(20 + tcp.size()));
        packet[8] = 64;
        packet[9] = IPPROTO_TCP;
        std::memcpy(&packet[12], from.bytes.data(), 4);
        std::memcpy(&packet[16], to.bytes.data(), 4);
        write16(&packet[10], internet_checksum(packet.data(), 20));
    }
    return packet;
}

// What a dsack-* peer holds out of order on one connection: ranges of offsets from the byte
// it expects next (the hole), right ends exclusive, the one it took in or grew last first. It
// holds what it takes to the end of the connection, a few dozen ranges at most (the oldest
// forgotten beyond that), and reports it the way its behaviour says.
struct OutOfOrder {
    struct Range {
        std::uint32_t left = 0;
        std::uint32_t right = 0;
    };
    std::vector<Range> ranges;
    std::uint32_t echo = 0;  // the latest time stamp value of the connection's segments

    // Takes in `length` bytes at offset `at` (beyond the hole, or wholly before it, `at` then
    // counted back from it as a negative number) and returns the SACK blocks of the ACK that
    // answers them, as offsets, at most three (beside time stamps):
    //   dsack-alone      a duplicate is reported by its D-SACK block, then the other ranges,
    //                    never the one that holds it
    //   dsack-ascending  every ACK lists the ranges in ascending order, a duplicate's D-SACK
    //                    block before them
    //   dsack-late-holder a duplicate's D-SACK block comes first, then the other ranges most
    //                    recent first, the one that holds it last (cut off where there are more
    //                    than two others); that one is not made the most recent
    // and, for what is new, most recent first but for dsack-ascending.
    std::vector<Range> take(std::int64_t at, std::uint32_t length, const std::string& style) {
        std::vector<Range> blocks;
        const auto order = [&](std::optional<std::size_t> holder) {
            std::vector<Range> listed;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                if (!(holder && *holder == i)) {
                    listed.push_back(ranges[i]);
                }
            }
            if (style == "dsack-ascending") {
                if (holder) {
                    listed.push_back(ranges[*holder]);
                }
                std::sort(listed.begin(), listed.end(), [](const Range& a, const Range& b) { return a.left < b.left; });
            } else if (style == "dsack-late-holder" && holder) {
                listed.push_back(ranges[*holder]);
            }
            blocks.insert(blocks.end(), listed.begin(), listed.end());
        };
        if (at + length <= 0) {
            // Below the hole: a duplicate of what came in order (the bytes of the handshake).
            blocks.push_back(Range{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + length)});
            order(std::nullopt);
        } else if (at <= 0) {
            return blocks;  // in order or across the hole: never sent to these peers
        } else {
            const auto left = static_cast<std::uint32_t>(at);
            const std::uint32_t right = left + length;
            std::optional<std::size_t> holder;
            for (std::size_t i = 0; i < ranges.size() && !holder; ++i) {
                if (ranges[i].left <= left && right <= ranges[i].right) {
                    holder = i;
                }
            }
            if (holder) {
                blocks.push_back(Range{left, right});
                order(holder);
            } else {
                // New: it joins whatever it touches, and that range is the most recent.
                Range joined{left, right};
                for (auto it = ranges.begin(); it != ranges.end();) {
                    if (it->left <= joined.right && joined.left <= it->right) {
                        joined = Range{std::min(joined.left, it->left), std::max(joined.right, it->right)};
                        it = ranges.erase(it);
                    } else {
                        ++it;
                    }
                }
                ranges.insert(ranges.begin(), joined);
                if (ranges.size() > 32) {
                    ranges.pop_back();
                }
                order(std::nullopt);
            }
        }
        if (blocks.size() > 3) {
            blocks.resize(3);
        }
        return blocks;
    }
};

int tcp_craft(int port, const std::string& behaviour, const std::vector<hvprobe::Address>& addresses,
              const std::string& ready_file) {
    using namespace hvprobe;
    int fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    ready(ready_file);
    // synack-flags answers eight ports, one per combination of AE, CWR and ECE; the others
    // that answer several ports tell them apart as they say above.
    const bool before_answer = behaviour == "ack-first" || behaviour == "fin-first";
    // dsack-*: PORT offers a window of 1200 bytes, PORT+1 one of 2400, in every segment.
    const bool dsack = behaviour.rfind("dsack-", 0) == 0;
    const int ports = behaviour == "synack-flags" ? 8
                      : before_answer               ? 3
                      : behaviour == "bad-checksum" ? 4
                      : behaviour == "window-update" || dsack ? 2
                                                    : 1;
    const bool accecn = behaviour == "accecn" || behaviour == "accecn-then-plain" || behaviour == "wrong-ack-first" ||
                        behaviour == "strays-first" || behaviour == "late-setup" || before_answer ||
                        behaviour == "reset-synack" || behaviour == "bad-checksum";
    // Segments that go later, by the time they are due.
    std::multimap<std::chrono::steady_clock::time_point, std::pair<Bytes, sockaddr_ll>> later;
    std::mt19937 random(std::random_device{}());
    std::map<std::pair<Address, std::uint16_t>, std::pair<std::uint32_t, std::uint32_t>> connections;  // ISNs
    std::set<std::pair<Address, std::uint16_t>> closed;  // half-close: the connections that sent their FIN
    std::map<std::pair<Address, std::uint16_t>, std::uint32_t> data_sent;  // missing-sack-then-data
    // challenge-ack: the half-open connection request of each address and port, until its
    // SYN-ACK leaves.
    struct Request {
        std::uint32_t client_isn = 0;
        std::uint32_t isn = 0;
        std::optional<std::uint32_t> stamp;  // the time stamp the SYN carried
        std::chrono::steady_clock::time_point synack_due;
    };
    std::map<std::pair<Address, std::uint16_t>, Request> requests;
    std::set<std::pair<Address, std::uint16_t>> updated;  // window-update: the connections that sent theirs
    std::map<std::pair<Address, std::uint16_t>, OutOfOrder> out_of_order;  // dsack-*
    // syn-cache: the entry of each address and port, opened by the first SYN of a connection.
    struct CacheEntry {
        std::uint32_t client_isn = 0;
        std::uint32_t isn = 0;
    };
    std::map<std::pair<Address, std::uint16_t>, CacheEntry> cache;
    // syn-cache and echo-latest: the time stamp of the latest SYN of each address and port, and
    // the SYN-ACKs held back until they are due (in the order they fall due: each is held as
    // long), whose echo is filled in as they leave.
    std::map<std::pair<Address, std::uint16_t>, std::uint32_t> latest_stamp;
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::pair<Address, std::uint16_t> key;
        Address from;
        std::uint16_t sport = 0;
        TcpHeader header;
        std::uint32_t own_stamp = 0;
        sockaddr_ll link{};
    };
    std::deque<Held> held;
    constexpr auto held_for = std::chrono::milliseconds(50);
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        auto now = std::chrono::steady_clock::now();
        while (!later.empty() && later.begin()->first <= now) {
            const auto& [packet, to] = later.begin()->second;
            ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            later.erase(later.begin());
        }
        while (!held.empty() && held.front().due <= now) {
            const Held& h = held.front();
            // Without a time stamp of the flow (its latest SYN carried none), no time stamps.
            const auto latest = latest_stamp.find(h.key);
            const Bytes packet =
                tcp_packet(h.from, h.key.first, h.sport, h.key.second, h.header,
                           latest == latest_stamp.end() ? synack_options(std::nullopt, 0)
                                                        : synack_options(latest->second, h.own_stamp),
                           false, {});
            ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&h.link), sizeof h.link);
            held.pop_front();
        }
        auto wake = now + std::chrono::milliseconds(500);
        if (!later.empty()) {
            wake = std::min(wake, later.begin()->first);
        }
        if (!held.empty()) {
            wake = std::min(wake, held.front().due);
        }
        const int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout) <= 0) {
            continue;
        }
        std::uint8_t in[4096];
        sockaddr_ll link{};
        socklen_t length = sizeof link;
        ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&link), &length);
        if (n < 40 || link.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        const bool v6 = (in[0] >> 4) == 6;
        std::size_t header = v6 ? 40 : static_cast<std::size_t>(in[0] & 0x0f) * 4;
        int protocol = v6 ? in[6] : in[9];
        if (protocol != IPPROTO_TCP || static_cast<std::size_t>(n) < header + 20) {
            continue;
        }
        Address src, dst;
        src.family = dst.family = v6 ? AF_INET6 : AF_INET;
        std::size_t size = v6 ? 16 : 4;
        std::memcpy(src.bytes.data(), in + (v6 ? 8 : 12), size);
        std::memcpy(dst.bytes.data(), in + (v6 ? 24 : 16), size);
        int ecn = v6 ? (in[1] >> 4) & 3 : in[1] & 3;
        bool ours = false;
        for (const auto& a : addresses) {
            ours = ours || a == dst;
        }
        Reply seg = parse_tcp(in + header, static_cast<std::size_t>(n) - header, src, 0);
        if (!ours || seg.kind != ReplyKind::tcp || seg.dport < port || seg.dport >= port + ports) {
            continue;
        }
        auto key = std::make_pair(src, seg.sport);
        // Sends one segment back to the router the packet came from, by its link address,
        // `delay` from now, its checksum one too high when `damaged`.
        auto reply = [&](std::uint16_t flags, std::uint32_t seq, std::uint32_t ack, const Bytes& options,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0), bool damaged = false,
                         const Bytes& data = {}) {
            const std::uint16_t window = behaviour == "window-update" && (flags & tcp_syn) ? 16384
                                         : dsack                                          ? (seg.dport == port ? 1200 : 2400)
                                                                                          : 65535;
            const Bytes packet =
                tcp_packet(dst, src, seg.dport, seg.sport, TcpHeader{flags, seq, ack, window}, options, damaged, data);
            if (delay.count() > 0) {
                later.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(packet, link));
            } else {
                ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&link), sizeof link);
            }
        };
        if ((seg.flags & (tcp_syn | tcp_ack)) == tcp_syn && (behaviour == "syn-cache" || behaviour == "echo-latest")) {
            const std::optional<std::uint32_t> stamp = timestamp_value(in + header, static_cast<std::size_t>(n) - header);
            if (cache.size() + latest_stamp.size() > 4096) {
                cache.clear();  // bounded: older runs' flows are long over
                latest_stamp.clear();
            }
            std::uint32_t isn = static_cast<std::uint32_t>(random());
            std::uint32_t acknowledged = seg.seq;
            if (behaviour == "syn-cache") {
                // Another connection's SYN (a number far from the entry's) opens a new entry.
                auto entry = cache.find(key);
                if (entry == cache.end() || seg.seq - entry->second.client_isn > (1u << 20)) {
                    entry = cache.insert_or_assign(key, CacheEntry{seg.seq, isn}).first;
                }
                isn = entry->second.isn;
                acknowledged = entry->second.client_isn;
            } else if (stamp && *stamp % 2 != 0) {
                latest_stamp[key] = *stamp;
                continue;
            }
            if (stamp) {
                latest_stamp[key] = *stamp;
            } else {
                latest_stamp.erase(key);
            }
            held.push_back(Held{std::chrono::steady_clock::now() + held_for, key, dst, seg.dport,
                                TcpHeader{static_cast<std::uint16_t>(tcp_syn | tcp_ack), isn, acknowledged + 1},
                                static_cast<std::uint32_t>(random()), link});
            continue;
        }
        if ((seg.flags & (tcp_syn | tcp_ack)) == tcp_syn && (behaviour == "partial-ack" || behaviour == "challenge-ack")) {
            const std::optional<std::uint32_t> stamp = timestamp_value(in + header, static_cast<std::size_t>(n) - header);
            const std::uint32_t own_stamp = static_cast<std::uint32_t>(random());
            const auto arrived = std::chrono::steady_clock::now();
            const auto met = requests.find(key);
            if (behaviour == "challenge-ack" && met != requests.end() && met->second.synack_due > arrived) {
                const Request& request = met->second;
                Bytes options;
                if (request.stamp) {
                    options = {1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0};
                    write32(&options[4], own_stamp);
                    write32(&options[8], *request.stamp);
                }
                reply(tcp_ack, request.isn + 1, request.client_isn + 1, options);
                continue;
            }
            const std::uint32_t isn = random();
            const std::uint32_t taken =
                behaviour == "partial-ack" ? std::min<std::uint32_t>(30, static_cast<std::uint32_t>(seg.data_size)) : 0;
            const auto delay = std::chrono::milliseconds(behaviour == "partial-ack" ? 300 : 110);
            requests[key] = Request{seg.seq, isn, stamp, arrived + delay};
            reply(tcp_syn | tcp_ack, isn, seg.seq + 1 + taken, synack_options(stamp, own_stamp), delay);
            continue;
        }
        if ((seg.flags & (tcp_syn | tcp_ack)) == tcp_syn) {
            std::uint32_t isn = random();
            const bool again = connections.count(key) && connections[key].second == seg.seq;
            connections[key] = {isn, seg.seq};
            closed.erase(key);
            std::uint16_t flags = tcp_syn | tcp_ack;
            const bool asks_ecn = (seg.flags & (tcp_cwr | tcp_ece)) == (tcp_cwr | tcp_ece);
            Bytes options = {2, 4, 0x05, 0xb4, 1, 1, 4, 2};
            if (dsack) {
                // Time stamps where the SYN has them: three SACK blocks fit beside them.
                const std::optional<std::uint32_t> stamp = timestamp_value(in + header, static_cast<std::size_t>(n) - header);
                options = synack_options(stamp, static_cast<std::uint32_t>(random()));
                out_of_order[key] = OutOfOrder{{}, stamp.value_or(0)};
            }
            if ((behaviour == "wrong-ack-first" && asks_ecn && !again) || (behaviour == "strays-first" && asks_ecn)) {
                reply(tcp_syn | tcp_ack, isn, seg.seq + 2, options);
                reply(tcp_rst | tcp_ack, 0, seg.seq + 2, {});
                reply(tcp_rst, 0, 0, {});
                if (behaviour == "wrong-ack-first") {
                    continue;
                }
            }
            const bool asks_accecn = (seg.flags & (tcp_ae | tcp_cwr | tcp_ece)) == (tcp_ae | tcp_cwr | tcp_ece);
            std::uint16_t ecn_flags = 0;
            if (behaviour == "synack-flags") {
                ecn_flags = ae_cwr_ece(static_cast<unsigned>(seg.dport - port));
            } else if (accecn && asks_accecn) {
                ecn_flags = accecn_reflection(ecn);
            } else if (asks_ecn) {
                ecn_flags = tcp_ece;
            }
            const unsigned offset = static_cast<unsigned>(seg.dport - port);
            std::chrono::milliseconds delay(0);
            if (behaviour == "late-setup" && asks_ecn) {
                delay = std::chrono::milliseconds(1500);
            } else if (before_answer && asks_accecn) {
                reply(behaviour == "ack-first" ? tcp_ack : tcp_fin | tcp_ack, isn + 1, seg.seq + 1, {});
                delay = std::chrono::milliseconds(offset == 0 ? 0 : offset == 1 ? 3 : 20);
            } else if (behaviour == "reset-synack" && asks_ecn) {
                flags |= tcp_rst;
            } else if (behaviour == "bad-checksum" && asks_ecn) {
                const bool plain_answer = offset & 2;
                const bool damaged_after = offset & 1;
                const std::uint16_t damaged_flags = flags | (plain_answer ? ecn_flags : 0);
                if (plain_answer) {
                    ecn_flags = 0;
                }
                reply(damaged_flags, isn, seg.seq + 1, options, std::chrono::milliseconds(damaged_after ? 5 : 0), true);
                delay = std::chrono::milliseconds(damaged_after ? 0 : 5);
            }
            updated.erase(key);
            reply(flags | ecn_flags, isn, seg.seq + 1, options, delay);
            if (behaviour == "accecn-then-plain" && asks_ecn) {
                for (int n = 0; n < 8; ++n) {
                    reply(tcp_syn | tcp_ack, isn, seg.seq + 1, options);
                }
            }
        } else if (behaviour == "window-update" && seg.dport == port + 1 && seg.data_size == 0 &&
                   (seg.flags & (tcp_syn | tcp_rst | tcp_fin | tcp_ack)) == tcp_ack && connections.count(key) &&
                   seg.ack == connections[key].first + 1 && updated.insert(key).second) {
            // The handshake's last ACK: the server has accepted the connection, and enlarges its buffer.
            reply(tcp_ack, connections[key].first + 1, connections[key].second + 1, {});
        } else if (dsack && connections.count(key)) {
            // Held for real, and reported as the behaviour says, with time stamps.
            const auto [isn, client_isn] = connections[key];
            OutOfOrder& holding = out_of_order[key];
            if (const auto stamp = timestamp_value(in + header, static_cast<std::size_t>(n) - header)) {
                holding.echo = *stamp;
            }
            const std::uint32_t hole = client_isn + 1;
            const std::vector<OutOfOrder::Range> blocks =
                seg.data_size == 0 ? std::vector<OutOfOrder::Range>{}
                                   : holding.take(static_cast<std::int32_t>(seg.seq - hole),
                                                  static_cast<std::uint32_t>(seg.data_size), behaviour);
            if (blocks.empty()) {
                continue;
            }
            Bytes options = {1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 5, static_cast<std::uint8_t>(2 + 8 * blocks.size())};
            write32(&options[4], static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                                 .count()));
            write32(&options[8], holding.echo);
            for (const auto& b : blocks) {
                Bytes edges(8);
                write32(&edges[0], hole + b.left);
                write32(&edges[4], hole + b.right);
                options.insert(options.end(), edges.begin(), edges.end());
            }
            reply(tcp_ack, isn + 1, hole, options);
        } else if (seg.data_size > 0 && connections.count(key)) {
            // Data beyond a hole: acknowledge the hole again, with the SACK the behaviour asks.
            auto [isn, client_isn] = connections[key];
            if (client_isn + 1 == seg.seq) {
                continue;  // in order: nothing of interest
            }
            Bytes left(4), right(4), options;
            write32(left.data(), seg.seq);
            // The block covers the segment; an overlapping one reaches two bytes beyond it.
            write32(right.data(), seg.seq + static_cast<std::uint32_t>(seg.data_size) + (behaviour == "overlap-sack" ? 2 : 0));
            if (behaviour == "malformed-sack") {
                options = {1, 5, 9, left[0], left[1], left[2], left[3], 0, 0, 0, 0, 0};
            } else if (behaviour != "missing-sack" && behaviour != "missing-sack-then-data") {
                options = {1, 1, 5, 10, left[0], left[1], left[2], left[3], right[0], right[1], right[2], right[3]};
            }
            std::uint32_t seq = isn + 1 + data_sent[key];
            if (behaviour == "window-update" && updated.insert(key).second) {
                reply(tcp_ack, seq, client_isn + 1, {});
            }
            if (behaviour == "half-close") {
                if (closed.insert(key).second) {
                    reply(tcp_fin | tcp_ack, seq, client_isn + 1, {});
                }
                ++seq;  // the FIN's
            }
            reply(tcp_ack, seq, client_isn + 1, options);
            if (behaviour == "missing-sack-then-data") {
                constexpr std::uint32_t bytes = 100;
                reply(tcp_ack | tcp_psh, seq, client_isn + 1, {}, std::chrono::milliseconds(0), false, Bytes(bytes, 'x'));
                data_sent[key] += bytes;
            }
        }
    }
    return 0;
}

// A listener that keeps talking: `bytes` bytes on each connection every `period`, from the
// accept on, while it reads whatever arrives. Each of its segments carries the SACK blocks of
// what it holds out of order, whether or not a probe just came.
int tcp_chatter(int port, std::chrono::milliseconds period, long bytes, const std::string& ready_file, int rcvbuf) {
    const int listener = listening_socket(port, rcvbuf, ready_file);
    if (listener < 0) {
        return 1;
    }
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::map<int, std::chrono::steady_clock::time_point> due;  // the next send of each connection
    static char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        auto now = std::chrono::steady_clock::now();
        auto wake = now + std::chrono::milliseconds(500);
        for (auto& [fd, at] : due) {
            if (at <= now) {
                ::send(fd, buffer, static_cast<std::size_t>(std::min<long>(bytes, sizeof buffer)), MSG_DONTWAIT | MSG_NOSIGNAL);
                at = now + period;
            }
            wake = std::min(wake, at);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
        if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) <= 0) {
            continue;
        }
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            if (fds[i].fd == listener) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (c >= 0) {
                    due[c] = std::chrono::steady_clock::now();
                    fds.push_back({c, POLLIN, 0});
                }
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                due.erase(fds[i].fd);
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ready_file;
    int rcvbuf = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ready" && i + 1 < argc) {
            ready_file = argv[++i];
        } else if (std::string(argv[i]) == "--rcvbuf" && i + 1 < argc) {
            rcvbuf = std::atoi(argv[++i]);
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() == 2 && (args[0] == "tcp-listen" || args[0] == "tcp-half-close")) {
        return tcp_listen(std::atoi(args[1].c_str()), args[0] == "tcp-half-close", Greeting{}, ready_file, rcvbuf);
    }
    if (args.size() == 4 && args[0] == "tcp-greet") {
        const Greeting greeting{std::chrono::milliseconds(std::atol(args[2].c_str())), std::atol(args[3].c_str())};
        return tcp_listen(std::atoi(args[1].c_str()), false, greeting, ready_file);
    }
    if (args.size() == 4 && args[0] == "tcp-chatter") {
        return tcp_chatter(std::atoi(args[1].c_str()), std::chrono::milliseconds(std::atol(args[2].c_str())),
                           std::atol(args[3].c_str()), ready_file, rcvbuf);
    }
    if (args.size() == 4 && args[0] == "tcp-slow-greet") {
        return tcp_slow_greet(std::atoi(args[1].c_str()), std::chrono::milliseconds(std::atol(args[2].c_str())),
                              std::atol(args[3].c_str()), ready_file);
    }
    if ((args.size() == 5 || args.size() == 6) && args[0] == "bulk-send") {
        return bulk_send(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), std::atol(args[4].c_str()),
                         args.size() == 6 ? std::atol(args[5].c_str()) : 0, ready_file);
    }
    if (args.size() == 2 && args[0] == "quic-vn") {
        return quic_vn(std::atoi(args[1].c_str()), ready_file);
    }
    if (args.size() >= 4 && args[0] == "tcp-craft") {
        std::vector<hvprobe::Address> addresses;
        for (std::size_t i = 3; i < args.size(); ++i) {
            auto a = hvprobe::Address::parse(args[i]);
            if (!a) {
                std::fprintf(stderr, "hv-lab-peer: bad address %s\n", args[i].c_str());
                return 2;
            }
            addresses.push_back(*a);
        }
        return tcp_craft(std::atoi(args[1].c_str()), args[2], addresses, ready_file);
    }
    std::fprintf(stderr, "usage: hv-lab-peer tcp-listen|tcp-half-close|quic-vn PORT [--ready FILE]\n"
                         "       hv-lab-peer tcp-listen PORT --rcvbuf BYTES [--ready FILE]\n"
                         "       hv-lab-peer tcp-greet PORT DELAY_MS BYTES [--ready FILE]\n"
                         "       hv-lab-peer tcp-slow-greet PORT PAGE_IN_MS BYTES [--ready FILE]\n"
                         "       hv-lab-peer tcp-chatter PORT PERIOD_MS BYTES [--rcvbuf BYTES] [--ready FILE]\n"
                         "       hv-lab-peer bulk-send ADDRESS PORT SECONDS MIB [MIB_PER_S] [--ready FILE]\n"
                         "       hv-lab-peer tcp-craft PORT BEHAVIOUR ADDRESS... [--ready FILE]\n");
    return 2;
}

#pragma once

// The sockets of one run: a raw socket to send probes, raw sockets that see the ICMP and
// TCP traffic coming back, and ordinary sockets that reserve our source port.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <linux/filter.h>

#include "traceroute/Options.hpp"
#include "traceroute/Reply.hpp"

namespace hvprobe {

using Clock = std::chrono::steady_clock;

// Milliseconds of the real-time clock: the clock of the kernel's receive time stamps.
double realtime_ms();

// A failure that ends the run: the message goes to standard error, the status is 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The reason of a failed connect or send: the system's text, except for refusals by a
// policy (EACCES, EPERM), whose text would read as missing privileges.
std::string network_error_text(int error);

// Whether a send failed for good, so that sending the same packet again is of no use: a
// policy of this host refused it (EPERM, EACCES) or no route leads to the destination (a
// blackhole route's EINVAL among them). Any
// other failure (a queue full for a moment, no buffer to spare) may pass.
bool refused_for_good(int error);

// Opens a socket; failures become the texts the callers look for.
Fd open_socket(int family, int type, int protocol);

// Binds a socket to the source address with a port the kernel picks, which keeps that
// port ours for the whole run; returns the port.
std::uint16_t reserve_port(const Fd& fd, const Address& src);

// Opens the raw socket that reads TCP segments. A segment whose checksum fails is discarded
// as if it never came: for IPv6 the kernel checks it (with the pseudo-header) before the socket
// sees it; for IPv4 the socket gets it unchecked, see ReceivedChecksums.
Fd open_tcp_receiver(int family);

// The checksums of what a raw IPv4 socket reads (TCP with its pseudo-header, ICMP), checked
// before the packet is parsed. A segment that this host or a virtual link of it produced
// (loopback, veth) may carry only the partial sum that checksum offloading leaves to be
// finished on the wire; no check of the bytes alone can tell it from a damaged one. The
// kernel knows: a packet socket's auxiliary data says whether the checksum of a packet is
// not yet computed or already verified. A TCP segment whose own checksum fails is taken
// only when that packet socket saw the same packet so marked (the packet socket gets each
// packet before the IP layer hands it to the raw socket), the same but for the addresses and
// ports that this host's address translation may rewrite in between (and the checksums that
// follow them). IPv6 needs none of this.
// The filter of that packet socket (run on IPv4 packets from their header on): only TCP
// reaches it; its addresses and ports may still be those before the translation.
std::vector<sock_filter> answer_filter();

// The packets the packet socket saw marked (checksum not yet computed, or verified) that no raw
// read has asked for yet, the latest last; a burst of answers is read by the raw socket after all
// of them reached the packet socket. At most `limit` are kept, the oldest dropped first.
class VouchedPackets {
public:
    static constexpr std::size_t limit = 1024;

    // An IPv4 TCP packet of `size` bytes (its header's total length) that the kernel vouched for.
    void add(const std::uint8_t* packet, std::size_t size);
    // Whether a packet the same as `packet` but for what this host's address translation rewrites
    // (the addresses and the IP header's checksum, the ports and the TCP checksum) was vouched
    // for; it is then used up.
    bool take(const std::uint8_t* packet, std::size_t size);
    std::size_t count() const { return packets_.size(); }

private:
    // Not the packets themselves, which may be of 64 KiB each: their lengths and the sums of
    // what address translation leaves alone.
    struct Vouched {
        std::size_t size;
        std::uint64_t sum;
    };
    std::deque<Vouched> packets_;
};

class ReceivedChecksums {
public:
    // `tcp`: TCP is read too, and a packet socket opened; otherwise ICMP only, whose
    // checksums are always whole.
    explicit ReceivedChecksums(bool tcp);
    // Whether the IPv4 packet read from a raw socket is to be taken.
    bool hold(const std::uint8_t* packet, std::size_t size);

private:
    void take_witnessed();

    Fd witness_;
    VouchedPackets vouched_;
    Bytes buffer_;
};

class Sockets {
public:
    // Resolves nothing: `dst` is an address. Picks the source address and port.
    Sockets(const Options& options, const Address& dst);

    const Address& source() const { return src_; }
    std::uint16_t source_port() const { return sport_; }
    // What checks the checksums of IPv4 packets read from raw sockets; nullptr for IPv6.
    ReceivedChecksums* checksums() const { return checksums_.get(); }
    // The MTU of the route to the destination as the kernel knows it (a path MTU it
    // learnt included).
    int route_mtu() const;
    // The MTU of the link the probes leave by: where path-MTU discovery starts.
    int link_mtu() const;

    // Sends a probe; false with errno set when it cannot leave: EMSGSIZE when it does not
    // fit the local link, ETIMEDOUT when the local queue stayed full until `until`.
    bool send(const ProbeSpec& spec, Clock::time_point until);

    // Waits until `until` for packets and hands each to `sink`.
    void receive(Clock::time_point until, const std::function<void(const Reply&, Clock::time_point)>& sink);

private:
    void read(int fd, const std::function<void(const Reply&, Clock::time_point)>& sink);

    int family_;
    Protocol protocol_;
    Address dst_;
    Address src_;
    std::uint16_t sport_ = 0;
    Fd route_;      // connected UDP socket: source address and route MTU
    Fd send_;
    Fd icmp_;
    Fd tcp_;
    Fd udp_;        // reserves the UDP source port and receives QUIC answers
    Fd tcp_port_;   // reserves the TCP source port
    std::unique_ptr<ReceivedChecksums> checksums_;  // IPv4 only
};

}  // namespace hvprobe

#pragma once

// The sockets of one run: a raw socket to send probes, raw sockets that see the ICMP and
// TCP traffic coming back, and ordinary sockets that reserve our source port.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "traceroute/Descriptors.hpp"
#include "traceroute/Options.hpp"
#include "traceroute/Reply.hpp"

namespace hvprobe {

struct RouteFacts;

// The reason of a failed connect or send: the system's text, except for refusals by a
// policy (EACCES, EPERM), whose text would read as missing privileges.
std::string network_error_text(int error);

// Whether a send failed for good, so that sending the same packet again is of no use: a
// policy of this host refused it (EPERM, EACCES) or no route leads to the destination (a
// blackhole route's EINVAL among them). Any
// other failure (a queue full for a moment, no buffer to spare) may pass.
bool refused_for_good(int error);

// Connects `fd` to `to`; 0, or the error of the connect. One that fails for a moment (the
// kernel short of memory or buffers, a signal) is made again, a few times in a row, so that only
// a failure every try meets is returned. A connect under way counts as made, its end being the
// caller's to wait for: a non-blocking one, and one a signal interrupted, which the kernel goes
// on with (the call made again finds it under way, or done).
int connect_to(const Fd& fd, const sockaddr_storage& to, socklen_t length);

// Opens a socket; failures become the texts the callers look for. A socket the run must
// never wait on is made non-blocking here (SOCK_NONBLOCK in `type`): no later call that a
// policy could refuse decides whether the run keeps its time limit.
Fd open_socket(int family, int type, int protocol);

// Binds a socket to the source address with a port the kernel picks, which keeps that
// port ours for the whole run; returns the port.
std::uint16_t reserve_port(const Fd& fd, const Address& src);

// Opens the raw socket that reads TCP segments. A segment whose checksum fails is discarded
// as if it never came: for IPv6 the kernel checks it (with the pseudo-header) before the socket
// sees it; for IPv4 the socket gets it unchecked, see ipv4_checksum_holds. Non-blocking.
Fd open_tcp_receiver(int family);

// A datagram read from a socket: its bytes, its sender and the message that carried them, its
// ancillary data among it.
struct Datagram {
    const std::uint8_t* data;
    std::size_t size;
    Address sender;
    msghdr& message;
};

// Reads what waits on a non-blocking socket and hands each datagram to `take`; at most a
// round of reads, so that however busy the host the caller looks at its deadline again. A
// connected receiver's read may fail once with the error an ICMP error left on it; what waits
// behind it is read on. A read that fails every time of a round, where a read of a new socket
// of its kind, which can hold no error, fails too, is refused (a policy, a kernel without the call): the answers
// cannot be read, and a ToolError naming the call ends the run. Else (a flood of ICMP errors
// about a connected receiver's addresses) the round ends as one that found nothing more.
void read_waiting(int fd, const std::function<void(const Datagram&)>& take);

// What a raw receiving socket of `family` read, TCP (`tcp`) or ICMP: an IPv4 packet whole,
// none where its checksum fails (damaged on the way: as if it never came); an IPv6 TCP segment,
// with the traffic class its ancillary data carries, or ICMPv6 message.
Reply raw_reply(int family, bool tcp, const Datagram& datagram);

class Sockets {
public:
    // Resolves nothing: `dst` is an address. Picks the source address and port.
    Sockets(const Options& options, const Address& dst);

    const Address& source() const { return src_; }
    std::uint16_t source_port() const { return sport_; }
    // Keeps the receiving raw sockets to what can answer the run's probes (see the filters
    // above), once all is known of them: the ICMP identifier of echo probes, the destination's
    // port and ours of TCP (probes, the session, the ECN setup SYN). What came before is thrown
    // away: no probe has left yet. A socket that cannot have its filter goes on without it.
    void expect(std::optional<std::uint16_t> echo_id, std::uint16_t remote_port,
                const std::vector<std::uint16_t>& local_ports);
    // The MTU of the route to the destination as the kernel knows it (a path MTU it
    // learnt included); 0 when it would not say.
    int route_mtu() const;
    // The largest probe the kernel lets leave by the route the probes themselves take, as it
    // tells when it refuses one too large: IPv4, the MTU of the link that route leaves by
    // (65535 where the link takes more), asked of the probes' own sender; IPv6, and where the
    // kernel does not say, the route's MTU as route_mtu tells it.
    int sending_mtu() const;
    // The largest packet the route to the destination lets leave: the MTU of the link it
    // leaves by, or its `mtu` attribute where it has one and that is smaller (a path MTU this
    // host learnt plays no part); 0 when the link's MTU cannot be read. Where the routing table
    // cannot be asked (a policy refuses netlink sockets), the MTU of the link that holds the
    // source address. `traffic_class`: the one the probes carry, which IPv6 rules may route by.
    // IPv4, whose probes' route cannot be asked of the routing table: see ipv4_start.
    int link_mtu(int traffic_class) const;
    // Whether probes leave whole whatever path MTU this host has learnt. Where it cannot be
    // asked to (a policy refuses the option), a larger probe is refused here (IPv4, IPv6 with
    // "don't fragment") or leaves in fragments that no router answers as too big (IPv6).
    bool probes_path_mtu() const { return probes_path_mtu_; }

    // Sends a probe; false with errno set when it cannot leave: EMSGSIZE when it does not
    // fit the local link, ETIMEDOUT when the local queue stayed full until `until`. A send that
    // fails for a moment is made again, a few times in a row. Where no send of the run has
    // passed yet and the call itself is refused (a policy on it, a kernel without it), not the
    // packet, no probe of the run can leave: a ToolError naming the call ends the run.
    bool send(const ProbeSpec& spec, Clock::time_point until);

    // Waits until `until` for packets and hands each to `sink`.
    void receive(Clock::time_point until, const std::function<void(const Reply&, Clock::time_point)>& sink);

private:
    void read(int fd, const std::function<void(const Reply&, Clock::time_point)>& sink);
    // link_mtu of IPv4, given the routing table's answer `route` (asked as for UDP, from no
    // address), the MTU `device` of the link it leaves by and the figure `start` it gives.
    int ipv4_start(const RouteFacts& route, int device, int start) const;

    int family_;
    Protocol protocol_;
    // A ping takes a plain SYN-ACK from any address; every other TCP answer comes from the
    // destination alone.
    bool tcp_from_any_ = false;
    Address dst_;
    Address src_;
    std::uint16_t sport_ = 0;
    bool probes_path_mtu_ = false;
    // A send of the run passed, or the call was found allowed where one failed: a send that
    // fails from then on had its packet refused (a filter, a route), never the call.
    bool sending_passes_ = false;
    bool tcp_losses_counted_ = false;  // the TCP receiver says what its queue lost
    std::uint32_t tcp_losses_before_ = 0;  // ... and had lost before the first probe
    Fd route_;      // connected socket of the probes' kind: source address and route MTU
    Fd send_;
    Fd icmp_;
    Fd tcp_;
    Fd udp_;        // reserves the UDP source port and receives QUIC answers
    Fd tcp_port_;   // reserves the TCP source port
};

}  // namespace hvprobe

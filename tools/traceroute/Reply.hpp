#pragma once

// What came back: ICMP errors with the probe header they quote, echo replies, TCP segments
// and QUIC Version Negotiation packets, parsed from the raw bytes a socket delivered.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "traceroute/Packet.hpp"

namespace hvprobe {

// The header of our own probe as a router or the destination quoted it.
struct Quote {
    bool present = false;
    int protocol = -1;
    Address src;
    Address dst;
    int tos = 0;                 // TOS / traffic class as it reached the replying node
    std::uint16_t ip_id = 0;     // IPv4 only
    std::uint16_t sport = 0;
    std::uint16_t dport = 0;
    std::uint32_t tcp_seq = 0;
    int tcp_flags = -1;          // -1: the quote ends before the flags
    bool icmp_echo = false;
    std::uint16_t icmp_id = 0;
    std::uint16_t icmp_seq = 0;
    Bytes payload;               // transport payload, as far as quoted
};

struct MplsEntry {
    std::uint32_t label = 0;
    int exp = 0;
    int bottom = 0;
    int ttl = 0;
};

struct SackBlock {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
};

enum class ReplyKind { none, icmp_error, echo_reply, tcp, quic_vn };

struct Reply {
    ReplyKind kind = ReplyKind::none;
    Address from;
    double stamp_ms = 0;         // arrival, milliseconds of the real-time clock
    int tos = 0;                 // of the reply itself
    // ICMP errors
    int icmp_type = -1;
    int icmp_code = -1;
    int mtu = 0;                 // fragmentation needed / packet too big
    Quote quote;
    std::vector<MplsEntry> mpls;
    // echo replies
    std::uint16_t echo_id = 0;
    std::uint16_t echo_seq = 0;
    Bytes payload;
    // TCP segments
    std::uint16_t sport = 0;
    std::uint16_t dport = 0;
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint16_t flags = 0;     // TcpFlag bits, AE included
    std::uint16_t window = 0;    // the window field as it came
    int window_scale = -1;       // the window scale option's shift, -1 without one
    int mss = -1;
    bool sack_permitted = false;
    bool sack_option = false;
    bool sack_malformed = false;
    std::vector<SackBlock> sack;
    std::size_t data_size = 0;
    // Whether the receiver may have lost segments before this one (its queue ran over, or it
    // cannot tell): what it read before then is not all that came before.
    bool after_loss = true;
    // QUIC Version Negotiation: the connection IDs as the server sent them
    Bytes quic_dcid;
    Bytes quic_scid;
};

// An IPv4 packet from a raw socket (ICMP or TCP), IP header included.
Reply parse_ipv4(const std::uint8_t* data, std::size_t size);
// An ICMPv6 message from a raw ICMPv6 socket (no IPv6 header).
Reply parse_icmpv6(const std::uint8_t* data, std::size_t size, const Address& from);
// A TCP segment (no IP header), as a raw IPv6 TCP socket delivers it.
Reply parse_tcp(const std::uint8_t* data, std::size_t size, const Address& from, int tos);
// A UDP payload from the destination: a QUIC Version Negotiation packet or nothing.
Reply parse_quic(const std::uint8_t* data, std::size_t size, const Address& from);

// Whether the transport checksum of an IPv4 packet (IP header included) holds: TCP with its
// pseudo-header, ICMP over the whole message. Other protocols are not looked at (true).
// A packet too short to carry its header fails. A TCP segment made on this host or passed
// over a virtual link (loopback, veth, a guest's) may carry only what its sender left to be
// finished on the way out: the sum of its pseudo-header alone, which this host's address
// translation keeps so (it updates that sum for the addresses it rewrites, and leaves it for
// the ports). Such a segment holds too when its field is that sum for the addresses and
// length it arrived with: a damaged segment has it by chance once in 65,536.
bool ipv4_checksum_holds(const std::uint8_t* data, std::size_t size);

// ICMP extension objects (RFC 4884) that follow the quoted datagram: MPLS label stacks.
std::vector<MplsEntry> parse_icmp_extensions(const std::uint8_t* icmp, std::size_t size, bool v6);

// What an ICMP error means for the probe it answers.
struct Verdict {
    bool hop = false;            // a router on the way (time exceeded)
    bool destination = false;    // the destination answered (port/protocol unreachable from it)
    std::string mark;            // "!H", "!N", "!X", "!13", ... empty when none
    int too_big_mtu = 0;         // fragmentation needed / packet too big
};
Verdict classify_icmp_error(const Reply& reply, const Address& destination);
// Whether a destination-unreachable code of the family says that a policy on the way refused
// the packet ("!X"): communication with the network, the host or at all administratively
// prohibited (IPv4: 9, 10, 13; IPv6: 1, the source address failing a policy 5, a reject route 6).
bool prohibiting_unreachable(int family, int code);

}  // namespace hvprobe

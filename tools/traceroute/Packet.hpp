#pragma once

// Addresses, checksums and the probe packets the tool sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "traceroute/Options.hpp"

namespace hvprobe {

using Bytes = std::vector<std::uint8_t>;

struct Address {
    int family = 0;  // AF_INET, AF_INET6, 0 = none
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Address> parse(const std::string& text);
    static Address from_sockaddr(const sockaddr* sa);
    std::string text() const;
    // Fills `out` with the address and port; returns its length.
    socklen_t to_sockaddr(sockaddr_storage& out, std::uint16_t port = 0) const;
    bool empty() const { return family == 0; }
    bool operator==(const Address& other) const {
        return family == other.family && bytes == other.bytes;
    }
    bool operator!=(const Address& other) const { return !(*this == other); }
    bool operator<(const Address& other) const {
        return family != other.family ? family < other.family : bytes < other.bytes;
    }
};

std::uint16_t read16(const std::uint8_t* p);
std::uint32_t read32(const std::uint8_t* p);
void write16(std::uint8_t* p, std::uint16_t v);
void write32(std::uint8_t* p, std::uint32_t v);

// The Internet checksum of `data`, continuing the one's-complement `sum`.
std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0);
// The checksum of a transport segment including the pseudo-header of its family.
std::uint16_t transport_checksum(const Address& src, const Address& dst, int protocol, const Bytes& segment);
// The one's-complement sum of the pseudo-header alone, folded to 16 bits (not complemented):
// what a sender that leaves the checksum to be finished on the way out writes into the field.
std::uint16_t pseudo_header_sum(const Address& src, const Address& dst, int protocol, std::size_t length);
std::uint16_t transport_checksum(const Address& src, const Address& dst, int protocol, const std::uint8_t* segment,
                                 std::size_t size);

// TCP flag bits as the tool reports them: the 8 classic flags plus AE as bit 8.
enum TcpFlag : std::uint16_t {
    tcp_fin = 0x01, tcp_syn = 0x02, tcp_rst = 0x04, tcp_psh = 0x08, tcp_ack = 0x10, tcp_urg = 0x20,
    tcp_ece = 0x40, tcp_cwr = 0x80, tcp_ae = 0x100,
};

// What distinguishes one probe on the wire.
struct ProbeSpec {
    Protocol protocol = Protocol::udp;
    Address src;
    Address dst;
    int ttl = 64;
    int tos = 0;
    bool dont_fragment = false;
    std::uint16_t ip_id = 0;
    std::uint16_t sport = 0;
    std::uint16_t dport = 0;
    std::uint16_t icmp_id = 0;
    std::uint16_t icmp_seq = 0;
    std::uint32_t tcp_seq = 0;
    std::uint32_t tcp_ack = 0;
    std::uint16_t tcp_flags = tcp_syn;
    std::uint16_t tcp_window = 64240;
    bool syn_options = true;       // MSS, SACK permitted, window scale
    // With syn_options: a time stamp option whose value is this (the destination echoes it).
    std::optional<std::uint32_t> tcp_stamp;
    std::uint16_t mss = 1460;
    Bytes payload;                 // transport payload before padding
    std::size_t ip_size = 0;       // wanted size of the whole IP packet; the payload is padded up to it
};

inline constexpr std::size_t ipv4_header_size = 20;
inline constexpr std::size_t ipv6_header_size = 40;

// The transport segment (ICMP/ICMPv6 message, UDP datagram or TCP segment) with its checksum.
Bytes build_segment(const ProbeSpec& spec);
// The bytes of data a TCP probe carries after its header, padding included.
std::size_t tcp_data_size(const ProbeSpec& spec);
// A complete IPv4 packet around the segment (for a raw socket with the header included).
Bytes build_ipv4(const ProbeSpec& spec);
// The wire protocol number of a probing method.
int wire_protocol(Protocol protocol, int family);

// The 8 bytes that start the payload of ICMP and UDP probes: run cookie and probe index.
Bytes probe_cookie(std::uint32_t cookie, std::uint32_t index);

// QUIC: a long-header Initial with a version no server speaks, padded to 1200 bytes.
// Both connection IDs carry the run cookie and the probe index.
inline constexpr std::uint32_t quic_probe_version = 0x1a2a3a4a;
inline constexpr std::size_t quic_initial_size = 1200;
Bytes build_quic_initial(std::uint32_t cookie, std::uint32_t index);
// The size of a QUIC probe on the wire, its IP and UDP headers included: the least there is.
inline constexpr std::size_t quic_probe_ip_size(int family) {
    return (family == AF_INET6 ? 40 : 20) + 8 + quic_initial_size;
}

}  // namespace hvprobe

/*
 * Converts addresses between text, socket structures and a 16-byte form, reads and writes
 * big-endian integers, computes Internet and transport checksums, and builds probe bytes.
 * build_segment lays out the ICMP, UDP or TCP header from a ProbeSpec, appends the payload, pads
 * it and writes the checksum last, so the sum covers every final byte. build_ipv4 wraps that
 * segment in a 20-byte IPv4 header. probe_cookie and build_quic_initial place the run cookie and
 * probe index where replies quote them back. Checksums run add_words, then add_pseudo_header where
 * needed, then fold.
 */
#include "traceroute/Packet.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace hvprobe {

// IPv4 is tried first. Its 4 bytes leave bytes 4 to 15 of the zeroed array untouched, so equal
// addresses compare equal byte for byte.
std::optional<Address> Address::parse(const std::string& text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

// Any other family leaves family 0, which empty() reports.
Address Address::from_sockaddr(const sockaddr* sa) {
    Address a;
    if (sa->sa_family == AF_INET) {
        a.family = AF_INET;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        a.family = AF_INET6;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    }
    return a;
}

std::string Address::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    // An address of family 0, or one that fails to convert, gives an empty string.
    if (family == 0 || inet_ntop(family, bytes.data(), buffer, sizeof buffer) == nullptr) {
        return {};
    }
    return buffer;
}

// Any family but AF_INET, family 0 included, is written out as IPv6.
socklen_t Address::to_sockaddr(sockaddr_storage& out, std::uint16_t port) const {
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::memcpy(&sin->sin_addr, bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void write16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void write32(std::uint8_t* p, std::uint32_t v) {
    write16(p, static_cast<std::uint16_t>(v >> 16));
    write16(p + 2, static_cast<std::uint16_t>(v));
}

namespace {

// Adds 16-bit big-endian words. An odd last byte counts as the high half of a zero-padded word:
// bytes 01 02 03 add 0x0102 and 0x0300. The 32-bit sum keeps carries until fold.
std::uint32_t add_words(const std::uint8_t* data, std::size_t size, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += read16(data + i);
    }
    if (size % 2) {
        sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
    }
    return sum;
}

// Adds the carries back until 16 bits remain, then complements. For example, 0x1fffe folds to
// 0xffff and comes out as 0x0000.
std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

// Any family but AF_INET counts as 16 bytes.
std::size_t address_size(const Address& a) { return a.family == AF_INET ? 4 : 16; }

}  // namespace

std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t size, std::uint32_t sum) {
    return fold(add_words(data, size, sum));
}

namespace {

// Zero bytes of the pseudo-header add nothing, so only the addresses, the protocol and the length
// are summed. The length is split into halves so that a 32-bit IPv6 length contributes both words.
std::uint32_t add_pseudo_header(const Address& src, const Address& dst, int protocol, std::size_t length) {
    std::uint32_t sum = 0;
    sum = add_words(src.bytes.data(), address_size(src), sum);
    sum = add_words(dst.bytes.data(), address_size(dst), sum);
    sum += static_cast<std::uint32_t>(protocol);
    sum += static_cast<std::uint32_t>(length & 0xffff);
    sum += static_cast<std::uint32_t>(length >> 16);
    return sum;
}

}  // namespace

std::uint16_t transport_checksum(const Address& src, const Address& dst, int protocol, const std::uint8_t* segment,
                                 std::size_t size) {
    return fold(add_words(segment, size, add_pseudo_header(src, dst, protocol, size)));
}

std::uint16_t pseudo_header_sum(const Address& src, const Address& dst, int protocol, std::size_t length) {
    // The outer complement undoes the one inside fold, leaving the folded, uncomplemented sum.
    return static_cast<std::uint16_t>(~fold(add_pseudo_header(src, dst, protocol, length)));
}

std::uint16_t transport_checksum(const Address& src, const Address& dst, int protocol, const Bytes& segment) {
    return transport_checksum(src, dst, protocol, segment.data(), segment.size());
}

int wire_protocol(Protocol protocol, int family) {
    switch (protocol) {
    case Protocol::icmp: return family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    case Protocol::tcp:
    case Protocol::tcp_session: return IPPROTO_TCP;
    case Protocol::udp:
    case Protocol::quic: return IPPROTO_UDP;
    }
    // Reached only for values outside the enum.
    return IPPROTO_UDP;
}

// The cookie comes first and the index second, both big-endian, as the matching code reads them
// back.
Bytes probe_cookie(std::uint32_t cookie, std::uint32_t index) {
    Bytes b(8);
    write32(b.data(), cookie);
    write32(b.data() + 4, index);
    return b;
}

Bytes build_quic_initial(std::uint32_t cookie, std::uint32_t index) {
    Bytes b;
    b.push_back(0xc3);  // long header, fixed bit, Initial, 4-byte packet number
    b.resize(5);
    write32(b.data() + 1, quic_probe_version);
    Bytes id = probe_cookie(cookie, index);
    b.push_back(8);
    b.insert(b.end(), id.begin(), id.end());
    b.push_back(8);
    b.insert(b.end(), id.begin(), id.end());
    b.push_back(0);  // no token
    // After two 8-byte IDs and their length bytes, the length field sits at byte 24. The packet
    // number ends at byte 30, so rest is 1200 - 30 = 1170. The field holds 1174, covering the
    // packet number and the padding. 0x4000 marks a 2-byte variable-length integer.
    std::size_t length_at = b.size();
    b.resize(b.size() + 2 + 4);
    // Clients pad Initials to 1200 bytes; servers answer smaller ones with nothing.
    std::size_t rest = quic_initial_size - b.size();
    write16(b.data() + length_at, static_cast<std::uint16_t>(0x4000 | (rest + 4)));
    write32(b.data() + length_at + 2, index);
    b.resize(quic_initial_size, 0);
    return b;
}

namespace {

// The options of our SYN probes: MSS, SACK permitted, window scale, and where asked for a time
// stamp (its echo 0, as in any SYN), laid out as Linux lays them out.
Bytes syn_options(const ProbeSpec& spec) {
    // Without options the TCP header stays at 20 bytes.
    if (!spec.syn_options) {
        return {};
    }
    const auto mss_high = static_cast<std::uint8_t>(spec.mss >> 8), mss_low = static_cast<std::uint8_t>(spec.mss);
    if (!spec.tcp_stamp) {
        // The layout is MSS, two NOPs, SACK permitted, a NOP and window scale: 12 bytes. A
        // multiple of 4 keeps the data offset exact.
        return {2, 4, mss_high, mss_low, 1, 1, 4, 2, 1, 3, 3, 7};
    }
    // The time stamp option (kind 8, length 10) puts its value at offset 8 and leaves its echo at
    // 12 to 15 zero. The whole block is 20 bytes.
    Bytes options = {2, 4, mss_high, mss_low, 4, 2, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 3, 7};
    write32(&options[8], *spec.tcp_stamp);
    return options;
}

std::size_t ip_header_size(const ProbeSpec& spec) {
    return spec.dst.family == AF_INET6 ? ipv6_header_size : ipv4_header_size;
}

}  // namespace

std::size_t tcp_data_size(const ProbeSpec& spec) {
    // An IPv4 probe with 12 option bytes and an ip_size of 100 leaves 100 - 52 = 48 data bytes. A
    // longer payload wins.
    const std::size_t headers = ip_header_size(spec) + 20 + syn_options(spec).size();
    return std::max(spec.payload.size(), spec.ip_size > headers ? spec.ip_size - headers : 0);
}

Bytes build_segment(const ProbeSpec& spec) {
    const bool v6 = spec.dst.family == AF_INET6;
    const std::size_t ip_header = ip_header_size(spec);
    Bytes seg;
    std::size_t header = 0;
    // The protocol number chooses the checksum method below. ICMPv6 takes a pseudo-header and
    // ICMPv4 does not.
    int protocol = wire_protocol(spec.protocol, spec.dst.family);
    switch (spec.protocol) {
    case Protocol::icmp:
        header = 8;
        seg.resize(header);
        // Code and checksum stay zero. The checksum field must be zero while it is summed.
        seg[0] = v6 ? 128 : 8;  // echo request
        write16(&seg[4], spec.icmp_id);
        write16(&seg[6], spec.icmp_seq);
        break;
    case Protocol::udp:
    case Protocol::quic:
        header = 8;
        seg.resize(header);
        write16(&seg[0], spec.sport);
        write16(&seg[2], spec.dport);
        break;
    case Protocol::tcp:
    case Protocol::tcp_session: {
        const Bytes options = syn_options(spec);
        header = 20 + options.size();
        seg.resize(header);
        write16(&seg[0], spec.sport);
        write16(&seg[2], spec.dport);
        write32(&seg[4], spec.tcp_seq);
        write32(&seg[8], spec.tcp_ack);
        // The data offset in 32-bit words goes in the high nibble; a 32-byte header gives 0x80.
        // AE, bit 8 of the flags, goes in the low bit. The 8 classic flags fill byte 13.
        seg[12] = static_cast<std::uint8_t>((header / 4) << 4 | ((spec.tcp_flags & tcp_ae) ? 1 : 0));
        seg[13] = static_cast<std::uint8_t>(spec.tcp_flags & 0xff);
        write16(&seg[14], spec.tcp_window);
        std::copy(options.begin(), options.end(), seg.begin() + 20);
        break;
    }
    }
    seg.insert(seg.end(), spec.payload.begin(), spec.payload.end());
    // Padding only grows the segment; a payload beyond ip_size is kept whole.
    if (spec.ip_size > ip_header + seg.size()) {
        seg.resize(spec.ip_size - ip_header, 0);
    }
    if (spec.protocol == Protocol::udp || spec.protocol == Protocol::quic) {
        // The length is written after padding so that it counts the padded size, and before the
        // checksum so that the sum covers it.
        write16(&seg[4], static_cast<std::uint16_t>(seg.size()));
    }
    std::uint16_t sum = 0;
    if (protocol == IPPROTO_ICMP) {
        sum = internet_checksum(seg.data(), seg.size());
    } else {
        sum = transport_checksum(spec.src, spec.dst, protocol, seg);
        // A zero UDP checksum would read as none sent. 0xffff is the same value in one's
        // complement.
        if (protocol == IPPROTO_UDP && sum == 0) {
            sum = 0xffff;
        }
    }
    // The checksum sits at offset 16 for TCP, 6 for UDP and 2 for ICMP and ICMPv6.
    std::size_t at = protocol == IPPROTO_TCP ? 16 : (protocol == IPPROTO_UDP ? 6 : 2);
    write16(&seg[at], sum);
    return seg;
}

Bytes build_ipv4(const ProbeSpec& spec) {
    Bytes seg = build_segment(spec);
    Bytes packet(ipv4_header_size);
    // Version 4 with a header of 5 words: 20 bytes, no options.
    packet[0] = 0x45;
    packet[1] = static_cast<std::uint8_t>(spec.tos);
    write16(&packet[2], static_cast<std::uint16_t>(ipv4_header_size + seg.size()));
    write16(&packet[4], spec.ip_id);
    // 0x4000 is the DF bit, with a zero fragment offset.
    write16(&packet[6], spec.dont_fragment ? 0x4000 : 0);
    packet[8] = static_cast<std::uint8_t>(spec.ttl);
    packet[9] = static_cast<std::uint8_t>(wire_protocol(spec.protocol, AF_INET));
    std::memcpy(&packet[12], spec.src.bytes.data(), 4);
    std::memcpy(&packet[16], spec.dst.bytes.data(), 4);
    // Summed last, over the header alone, while its checksum field is still zero.
    write16(&packet[10], internet_checksum(packet.data(), ipv4_header_size));
    packet.insert(packet.end(), seg.begin(), seg.end());
    return packet;
}

}  // namespace hvprobe

#pragma once

// Builds the packets routers and destinations send back, for tests of parsing and matching.

#include <netinet/in.h>

#include "traceroute/Packet.hpp"

namespace hvtest_probe {

using hvprobe::Address;
using hvprobe::Bytes;

inline Address addr(const char* text) { return *Address::parse(text); }

// An IPv4 packet carrying `payload` as `protocol` from `from` to `to`.
inline Bytes ipv4_around(const Address& from, const Address& to, int protocol, const Bytes& payload, int tos = 0) {
    Bytes p(20);
    p[0] = 0x45;
    p[1] = static_cast<std::uint8_t>(tos);
    hvprobe::write16(&p[2], static_cast<std::uint16_t>(20 + payload.size()));
    p[8] = 64;
    p[9] = static_cast<std::uint8_t>(protocol);
    std::copy(from.bytes.begin(), from.bytes.begin() + 4, p.begin() + 12);
    std::copy(to.bytes.begin(), to.bytes.begin() + 4, p.begin() + 16);
    hvprobe::write16(&p[10], hvprobe::internet_checksum(p.data(), 20));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// An ICMP (v4) or ICMPv6 error message quoting `quoted` (a whole IP packet); `extensions`
// follow the quote as RFC 4884 asks (the quote is then padded to 128 bytes).
inline Bytes icmp_error(bool v6, int type, int code, const Bytes& quoted, std::uint32_t rest = 0,
                        const Bytes& extensions = {}) {
    Bytes m(8);
    m[0] = static_cast<std::uint8_t>(type);
    m[1] = static_cast<std::uint8_t>(code);
    hvprobe::write32(&m[4], rest);
    Bytes q = quoted;
    if (!extensions.empty()) {
        q.resize(128, 0);
        if (v6) {
            m[4] = static_cast<std::uint8_t>(128 / 8);
        } else {
            m[5] = static_cast<std::uint8_t>(128 / 4);
        }
    }
    m.insert(m.end(), q.begin(), q.end());
    m.insert(m.end(), extensions.begin(), extensions.end());
    return m;
}

// An IPv6 header in front of a segment, as quoted in ICMPv6 errors.
inline Bytes ipv6_around(const Address& from, const Address& to, int protocol, const Bytes& segment, int tclass = 0) {
    Bytes p(40);
    p[0] = static_cast<std::uint8_t>(0x60 | (tclass >> 4));
    p[1] = static_cast<std::uint8_t>((tclass & 0x0f) << 4);
    hvprobe::write16(&p[4], static_cast<std::uint16_t>(segment.size()));
    p[6] = static_cast<std::uint8_t>(protocol);
    p[7] = 1;
    std::copy(from.bytes.begin(), from.bytes.end(), p.begin() + 8);
    std::copy(to.bytes.begin(), to.bytes.end(), p.begin() + 24);
    p.insert(p.end(), segment.begin(), segment.end());
    return p;
}

// A TCP segment with the given options bytes (already padded to a multiple of 4).
inline Bytes tcp_segment(std::uint16_t sport, std::uint16_t dport, std::uint32_t seq, std::uint32_t ack,
                         std::uint16_t flags, const Bytes& options = {}) {
    Bytes s(20);
    hvprobe::write16(&s[0], sport);
    hvprobe::write16(&s[2], dport);
    hvprobe::write32(&s[4], seq);
    hvprobe::write32(&s[8], ack);
    s[12] = static_cast<std::uint8_t>(((20 + options.size()) / 4) << 4 | ((flags & hvprobe::tcp_ae) ? 1 : 0));
    s[13] = static_cast<std::uint8_t>(flags & 0xff);
    s.insert(s.end(), options.begin(), options.end());
    return s;
}

}  // namespace hvtest_probe

/*
 * Turns raw bytes from the probe sockets into Reply records and judges ICMP errors. parse_ipv4
 * checks and strips the IPv4 header, then hands ICMP to parse_icmp and TCP to parse_tcp;
 * parse_icmpv6 enters parse_icmp directly. parse_icmp separates echo replies from errors, reads
 * the quoted probe header through parse_quote and parse_quoted_transport, and reads MPLS
 * extensions through parse_icmp_extensions. The parsers check lengths before they read, and on
 * short input they return early with kind left at none. classify_icmp_error turns an error Reply
 * into a Verdict, and ipv4_checksum_holds checks a packet separately from parsing.
 */
#include "traceroute/Reply.hpp"

#include <cstring>
#include <netinet/in.h>

namespace hvprobe {

namespace {

// Copies 4 bytes for AF_INET and 16 for any other family; the caller must make sure that many
// bytes are readable at p.
Address address_at(int family, const std::uint8_t* p) {
    Address a;
    a.family = family;
    std::memcpy(a.bytes.data(), p, family == AF_INET ? 4 : 16);
    return a;
}

// The quoted transport header and whatever payload follows it.
void parse_quoted_transport(Quote& q, const std::uint8_t* p, std::size_t size, bool v6) {
    // Fewer than 8 quoted bytes hold no usable transport header, so ports, ids, flags and payload
    // keep their defaults.
    if (size < 8) {
        return;
    }
    // Eight bytes covers the UDP and ICMP headers; only TCP replaces this below.
    std::size_t header = 8;
    if (q.protocol == IPPROTO_UDP || q.protocol == IPPROTO_TCP) {
        q.sport = read16(p);
        q.dport = read16(p + 2);
    }
    if (q.protocol == IPPROTO_TCP) {
        q.tcp_seq = read32(p + 4);
        // The flags byte is at offset 13, so a quote of 8 to 13 bytes leaves tcp_flags at -1.
        if (size >= 14) {
            q.tcp_flags = p[13];
        }
        // The data offset is the high nibble of byte 12 in 32-bit words (0x50 gives 20); a quote
        // under 20 bytes is treated as all header, so no payload is taken.
        header = size >= 20 ? static_cast<std::size_t>(p[12] >> 4) * 4 : size;
    }
    // The quoted protocol must be this family's ICMP; echo request is type 8 for IPv4 and 128 for
    // ICMPv6.
    if (q.protocol == (v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP))) {
        q.icmp_echo = p[0] == (v6 ? 128 : 8);
        q.icmp_id = read16(p + 4);
        q.icmp_seq = read16(p + 6);
    }
    // When the header length reaches or passes the end of the quote, as with a data offset longer
    // than what was quoted, payload stays empty.
    if (size > header) {
        q.payload.assign(p + header, p + size);
    }
}

Quote parse_quote(const std::uint8_t* p, std::size_t size) {
    Quote q;
    if (size < 1) {
        return q;
    }
    int version = p[0] >> 4;
    if (version == 4 && size >= 20) {
        // The IHL nibble counts 32-bit words, so 0x45 gives 20; an IHL under 20 or beyond the
        // quote leaves present false.
        std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0f) * 4;
        if (ihl < 20 || ihl > size) {
            return q;
        }
        q.present = true;
        q.tos = p[1];
        q.ip_id = read16(p + 4);
        q.protocol = p[9];
        q.src = address_at(AF_INET, p + 12);
        q.dst = address_at(AF_INET, p + 16);
        parse_quoted_transport(q, p + ihl, size - ihl, false);
    } else if (version == 6 && size >= 40) {
        q.present = true;
        // The traffic class straddles bytes 0 and 1: its high four bits are the low nibble of byte
        // 0, its low four the high nibble of byte 1.
        q.tos = ((p[0] & 0x0f) << 4) | (p[1] >> 4);
        q.protocol = p[6];
        q.src = address_at(AF_INET6, p + 8);
        q.dst = address_at(AF_INET6, p + 24);
        parse_quoted_transport(q, p + 40, size - 40, true);
    }
    return q;
}

// Walks kind/length options; kind 0 ends the list and kind 1 is a one-byte pad with no length
// byte.
void parse_tcp_options(Reply& r, const std::uint8_t* p, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t kind = p[i];
        if (kind == 0) {
            break;
        }
        if (kind == 1) {
            ++i;
            continue;
        }
        // A missing length byte, a length below 2 or an option running past the end stops the
        // walk; a broken SACK option is still recorded as present and malformed.
        if (i + 1 >= size || p[i + 1] < 2 || i + p[i + 1] > size) {
            if (kind == 5) {
                r.sack_option = true;
                r.sack_malformed = true;
            }
            break;
        }
        std::size_t length = p[i + 1];
        // MSS and window scale count only with their exact lengths 4 and 3; any other length is
        // skipped by its length.
        if (kind == 2 && length == 4) {
            r.mss = read16(p + i + 2);
        } else if (kind == 3 && length == 3) {
            r.window_scale = p[i + 2];
        } else if (kind == 4) {
            r.sack_permitted = true;
        } else if (kind == 5) {
            r.sack_option = true;
            // Each SACK block is 8 bytes after the 2-byte kind and length, so valid lengths are
            // 10, 18, 26 and 34; length 18 yields two blocks.
            if (length < 10 || (length - 2) % 8 != 0) {
                r.sack_malformed = true;
            } else {
                for (std::size_t b = i + 2; b + 8 <= i + length; b += 8) {
                    r.sack.push_back({read32(p + b), read32(p + b + 4)});
                }
            }
        }
        i += length;
    }
}

Reply parse_icmp(const std::uint8_t* icmp, std::size_t size, const Address& from, bool v6) {
    Reply r;
    r.from = from;
    // Messages under 8 bytes keep kind none with only from set.
    if (size < 8) {
        return r;
    }
    r.icmp_type = icmp[0];
    r.icmp_code = icmp[1];
    bool echo_reply = v6 ? r.icmp_type == 129 : r.icmp_type == 0;
    // ICMPv6 errors are types 1 to 4, IPv4 errors 3, 11 and 12; any other non-echo type returns
    // kind none.
    bool error = v6 ? (r.icmp_type >= 1 && r.icmp_type <= 4)
                    : (r.icmp_type == 3 || r.icmp_type == 11 || r.icmp_type == 12);
    if (echo_reply) {
        r.kind = ReplyKind::echo_reply;
        r.echo_id = read16(icmp + 4);
        r.echo_seq = read16(icmp + 6);
        r.payload.assign(icmp + 8, icmp + size);
        return r;
    }
    if (!error) {
        return r;
    }
    r.kind = ReplyKind::icmp_error;
    // IPv4 fragmentation needed carries the next-hop MTU in the low 16 bits of the second word;
    // ICMPv6 Packet Too Big uses all 32 bits.
    if (!v6 && r.icmp_type == 3 && r.icmp_code == 4) {
        r.mtu = read16(icmp + 6);
    }
    if (v6 && r.icmp_type == 2) {
        r.mtu = static_cast<int>(read32(icmp + 4));
    }
    // With RFC 4884 the quoted datagram ends where its length field says.
    std::size_t quoted = size - 8;
    // ICMPv6 gives the length in 64-bit words at byte 4 and IPv4 in 32-bit words at byte 5; an
    // IPv4 byte 5 of 32 limits the quote to 128 bytes. It is applied only for the listed types and
    // only when it shortens the quote.
    std::size_t length_field = v6 ? icmp[4] * 8u : icmp[5] * 4u;
    bool has_length = v6 ? (r.icmp_type == 1 || r.icmp_type == 3) : (r.icmp_type == 3 || r.icmp_type == 11);
    if (has_length && length_field > 0 && length_field < quoted) {
        quoted = length_field;
    }
    r.quote = parse_quote(icmp + 8, quoted);
    // Extensions are searched in the whole message, not in the trimmed quote.
    r.mpls = parse_icmp_extensions(icmp, size, v6);
    return r;
}

}  // namespace

std::vector<MplsEntry> parse_icmp_extensions(const std::uint8_t* icmp, std::size_t size, bool v6) {
    std::vector<MplsEntry> entries;
    if (size < 8) {
        return entries;
    }
    std::size_t length_field = v6 ? icmp[4] * 8u : icmp[5] * 4u;
    // Senders that predate RFC 4884 put the extensions after 128 bytes of quote.
    std::size_t at = 8 + (length_field ? length_field : 128);
    if (length_field && length_field < 128) {
        return entries;
    }
    // The extension header must carry version 2 in its high nibble; its 4 bytes are passed over
    // without checking the checksum.
    if (at + 4 > size || (icmp[at] >> 4) != 2) {
        return entries;
    }
    std::size_t pos = at + 4;
    while (pos + 4 <= size) {
        std::size_t object_length = read16(icmp + pos);
        int class_num = icmp[pos + 2];
        int c_type = icmp[pos + 3];
        // The object length includes its own 4-byte header, so a length under 4 or one running
        // past the end stops the walk instead of looping.
        if (object_length < 4 || pos + object_length > size) {
            break;
        }
        if (class_num == 1 && c_type == 1) {
            // Class 1, c-type 1 is an MPLS label stack: label 20 bits, exp 3, bottom-of-stack 1,
            // TTL 8; 0x00010140 gives label 16, exp 0, bottom 1, TTL 64.
            for (std::size_t e = pos + 4; e + 4 <= pos + object_length; e += 4) {
                std::uint32_t word = read32(icmp + e);
                entries.push_back({word >> 12, static_cast<int>((word >> 9) & 7), static_cast<int>((word >> 8) & 1),
                                   static_cast<int>(word & 0xff)});
            }
        }
        pos += object_length;
    }
    return entries;
}

Reply parse_ipv4(const std::uint8_t* data, std::size_t size) {
    Reply r;
    // Needs a 20-byte version-4 header; protocols other than ICMP and TCP come back with kind none
    // but still carry tos.
    if (size < 20 || (data[0] >> 4) != 4) {
        return r;
    }
    std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0f) * 4;
    std::size_t total = read16(data + 2);
    if (ihl < 20 || ihl > size) {
        return r;
    }
    // A total length shorter than the buffer trims link padding; a longer one, as after a
    // truncated read, is ignored and the buffer size kept.
    if (total >= ihl && total < size) {
        size = total;
    }
    Address from = address_at(AF_INET, data + 12);
    int protocol = data[9];
    if (protocol == IPPROTO_ICMP) {
        r = parse_icmp(data + ihl, size - ihl, from, false);
    } else if (protocol == IPPROTO_TCP) {
        r = parse_tcp(data + ihl, size - ihl, from, data[1]);
    }
    r.tos = data[1];
    return r;
}

bool ipv4_checksum_holds(const std::uint8_t* data, std::size_t size) {
    if (size < ipv4_header_size || (data[0] >> 4) != 4) {
        return false;
    }
    const std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0f) * 4;
    const std::size_t total = read16(data + 2);
    // Unlike parse_ipv4, a total length larger than the buffer fails here, since the sum needs
    // every byte.
    if (ihl < ipv4_header_size || total < ihl || total > size) {
        return false;
    }
    const int protocol = data[9];
    const std::uint8_t* transport = data + ihl;
    const std::size_t length = total - ihl;
    if (protocol == IPPROTO_ICMP) {
        return length >= 8 && internet_checksum(transport, length) == 0;
    }
    if (protocol == IPPROTO_TCP) {
        if (length < 20) {
            return false;
        }
        const Address src = address_at(AF_INET, data + 12), dst = address_at(AF_INET, data + 16);
        if (transport_checksum(src, dst, IPPROTO_TCP, transport, length) == 0) {
            return true;
        }
        // 0 and 0xffff are the same sum in one's complement: a sender may write either.
        const std::uint16_t field = read16(transport + 16);
        const std::uint16_t left = pseudo_header_sum(src, dst, IPPROTO_TCP, length);
        return field == left || (field == 0 && left == 0xffff);
    }
    return true;
}

Reply parse_icmpv6(const std::uint8_t* data, std::size_t size, const Address& from) {
    return parse_icmp(data, size, from, true);
}

Reply parse_tcp(const std::uint8_t* data, std::size_t size, const Address& from, int tos) {
    Reply r;
    r.from = from;
    r.tos = tos;
    if (size < 20) {
        return r;
    }
    std::size_t header = static_cast<std::size_t>(data[12] >> 4) * 4;
    if (header < 20 || header > size) {
        return r;
    }
    r.kind = ReplyKind::tcp;
    r.sport = read16(data);
    r.dport = read16(data + 2);
    r.seq = read32(data + 4);
    r.ack = read32(data + 8);
    // AE is the low bit of byte 12, outside the 8-bit flags byte, so it is ORed in as tcp_ae.
    r.flags = static_cast<std::uint16_t>(data[13] | ((data[12] & 1) ? tcp_ae : 0));
    r.window = read16(data + 14);
    r.data_size = size - header;
    // Options lie between the 20-byte fixed header and the data offset.
    parse_tcp_options(r, data + 20, header - 20);
    return r;
}

Reply parse_quic(const std::uint8_t* data, std::size_t size, const Address& from) {
    Reply r;
    r.from = from;
    // A long header (top bit of byte 0) with version 0 marks Version Negotiation; 7 bytes is the
    // least that holds flags, version and both ID length bytes.
    if (size < 7 || !(data[0] & 0x80) || read32(data + 1) != 0) {
        return r;
    }
    std::size_t pos = 5;
    std::size_t dcid_length = data[pos++];
    // The +1 keeps the source ID length byte readable after the destination ID.
    if (pos + dcid_length + 1 > size) {
        return r;
    }
    r.quic_dcid.assign(data + pos, data + pos + dcid_length);
    pos += dcid_length;
    std::size_t scid_length = data[pos++];
    if (pos + scid_length > size) {
        return r;
    }
    r.quic_scid.assign(data + pos, data + pos + scid_length);
    // The kind is set only once both IDs fit, so a truncated packet returns kind none, perhaps
    // with quic_dcid filled.
    r.kind = ReplyKind::quic_vn;
    return r;
}

Verdict classify_icmp_error(const Reply& reply, const Address& destination) {
    Verdict v;
    const bool v6 = reply.from.family == AF_INET6;
    const int type = reply.icmp_type;
    const int code = reply.icmp_code;
    // The responder's family picks the number set: time exceeded is ICMPv6 3 and IPv4 11, and
    // marks only a hop.
    if (v6 ? type == 3 : type == 11) {
        v.hop = true;
        return v;
    }
    if (v6 ? type == 2 : (type == 3 && code == 4)) {
        v.too_big_mtu = reply.mtu;
        v.mark = "!F";
        return v;
    }
    if (v6 ? type == 4 : type == 12) {
        v.mark = v6 ? "!" + std::to_string(100 + code) : "!" + std::to_string(100 + code);
        // Parameter problems carry no unreachable code; report them numerically above 100.
        return v;
    }
    // Destination unreachable.
    bool from_destination = reply.from == destination;
    // Administrative prohibitions take "!X" before any other code mapping; when the destination
    // sent one, it still counts as reached.
    if (prohibiting_unreachable(reply.from.family, code)) {
        v.mark = "!X";
    } else if (v6) {
        switch (code) {
        // Port unreachable from the destination means reached, with no mark; from any other node
        // it is shown as "!4".
        case 4: if (from_destination) { v.destination = true; return v; } v.mark = "!4"; return v;
        case 0: v.mark = "!N"; break;
        case 2: v.mark = "!S"; break;
        case 3: v.mark = "!H"; break;
        default: v.mark = "!" + std::to_string(code); break;
        }
    } else {
        switch (code) {
        // Port unreachable from the destination means reached, with no mark; from any other node
        // it is shown as "!3".
        case 3: if (from_destination) { v.destination = true; return v; } v.mark = "!3"; return v;
        // Protocol unreachable from the destination counts as reached but keeps "!P".
        case 2: if (from_destination) { v.destination = true; } v.mark = "!P"; break;
        case 0: case 6: case 11: v.mark = "!N"; break;
        case 1: case 7: case 12: v.mark = "!H"; break;
        case 5: v.mark = "!S"; break;
        case 14: v.mark = "!V"; break;
        case 15: v.mark = "!C"; break;
        default: v.mark = "!" + std::to_string(code); break;
        }
    }
    v.destination = v.destination || from_destination;
    return v;
}

bool prohibiting_unreachable(int family, int code) {
    return family == AF_INET6 ? (code == 1 || code == 5 || code == 6) : (code == 9 || code == 10 || code == 13);
}

}  // namespace hvprobe

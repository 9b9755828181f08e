/*
 * Checks the probe builders, reply parsers, checksum checks, send-error classification and
 * raw-socket filters against hand-made packets. Probes start from one fixed ProbeSpec made by
 * spec(), which build_ipv4 or build_segment turn into wire bytes. The test builders (ipv4_around,
 * ipv6_around, icmp_error, tcp_segment) wrap those bytes the way routers and peers answer. The
 * parse_* functions then read them back into a Reply, and classify_icmp_error turns that Reply
 * into a mark. The filter tests attach each filter program to one end of a Unix datagram socket
 * pair and check which packets reach the other end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/ReplyBuilder.hpp"
#include "traceroute/Packet.hpp"
#include "traceroute/Reply.hpp"
#include "traceroute/Filters.hpp"
#include "traceroute/Sockets.hpp"

namespace {

using namespace hvtest_probe;
using hvprobe::ProbeSpec;
using hvprobe::Protocol;

// Every test starts from this spec and asserts these exact values: TTL 7 in IPv4 byte 8, IP ID
// 0x1234, TCP sequence 1000, echo id 0xbeef and sequence 3. The v6 flag switches both addresses
// and the probe size. An IPv6 size of 80 leaves a 40-byte segment after the 40-byte IPv6 header.
ProbeSpec spec(Protocol protocol, bool v6 = false) {
    ProbeSpec s;
    s.protocol = protocol;
    s.src = addr(v6 ? "fd71:1::1" : "10.71.1.1");
    s.dst = addr(v6 ? "fd71:3::2" : "10.71.3.2");
    s.ttl = 7;
    // DSCP sits in the upper six bits and ECN in the lower two: 8 << 2 | 2 = 0x22, so a test can
    // tell when a router cleared the field.
    s.tos = 8 << 2 | 2;
    s.ip_id = 0x1234;
    s.sport = 40000;
    s.dport = 33440;
    s.icmp_id = 0xbeef;
    s.icmp_seq = 3;
    s.tcp_seq = 1000;
    // The cookie takes 8 bytes, as the quote and QUIC tests show when they compare it byte for
    // byte.
    s.payload = hvprobe::probe_cookie(0xcafef00d, 2);
    s.ip_size = v6 ? 80 : 60;
    return s;
}

TEST(Packet, ChecksumOfAKnownHeader) {
    // A textbook IPv4 header whose checksum is 0xb861.
    Bytes h = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
               0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The checksum field (bytes 10-11) is zero here, so the sum over the header is the value that
    // belongs in that field.
    EXPECT_EQ(hvprobe::internet_checksum(h.data(), h.size()), 0xb861);
}

// For each protocol the IPv4 header must carry the spec's marks at their fixed offsets: TOS in
// byte 1, total length in bytes 2-3, ID in bytes 4-5, flags in bytes 6-7 (0x4000 is the
// don't-fragment bit) and TTL in byte 8.
TEST(Packet, Ipv4ProbesCarryTheirMarksAndValidChecksums) {
    for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp, Protocol::quic}) {
        ProbeSpec s = spec(p);
        s.dont_fragment = true;
        Bytes packet = hvprobe::build_ipv4(s);
        SCOPED_TRACE(static_cast<int>(p));
        EXPECT_EQ(packet[1], s.tos);
        EXPECT_EQ(packet[8], 7);
        EXPECT_EQ(hvprobe::read16(&packet[4]), 0x1234);
        EXPECT_EQ(hvprobe::read16(&packet[6]), 0x4000);
        EXPECT_EQ(hvprobe::read16(&packet[2]), packet.size());
        // Summing a header that already holds a correct checksum gives zero, so zero means the
        // stored checksum is right.
        EXPECT_EQ(hvprobe::internet_checksum(packet.data(), 20), 0);
        Bytes segment(packet.begin() + 20, packet.end());
        if (p == Protocol::icmp) {
            // ICMPv4 has no pseudo-header; its checksum covers the message alone.
            EXPECT_EQ(hvprobe::internet_checksum(segment.data(), segment.size()), 0);
        } else {
            // UDP, TCP and QUIC-over-UDP checksums include the pseudo-header, so the addresses and
            // the protocol byte (byte 9) are passed in.
            EXPECT_EQ(hvprobe::transport_checksum(s.src, s.dst, packet[9], segment), 0);
        }
    }
    // Without a larger payload the packet is padded out to ip_size (60 for IPv4).
    EXPECT_EQ(hvprobe::build_ipv4(spec(Protocol::icmp)).size(), 60u);
    ProbeSpec quic = spec(Protocol::quic);
    quic.payload = hvprobe::build_quic_initial(1, 2);
    // A 1200-byte QUIC Initial is larger than ip_size, so the packet is 20 IP + 8 UDP + 1200
    // bytes.
    EXPECT_EQ(hvprobe::build_ipv4(quic).size(), 20u + 8u + 1200u);
}

// Only the segment is built for IPv6. All three protocols, ICMPv6 included, are checked with the
// pseudo-header checksum, using the protocol number that wire_protocol gives for AF_INET6.
TEST(Packet, Ipv6SegmentsCarryPseudoHeaderChecksums) {
    for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp}) {
        ProbeSpec s = spec(p, true);
        Bytes segment = hvprobe::build_segment(s);
        EXPECT_EQ(segment.size(), 40u) << static_cast<int>(p);
        EXPECT_EQ(hvprobe::transport_checksum(s.src, s.dst, hvprobe::wire_protocol(p, AF_INET6), segment), 0);
    }
}

// With no size and no payload the SYN is its header alone: 20 bytes plus 12 of options. Parsing it
// back must return the flags as set, including the ECN setup bits AE, CWR and ECE, along with the
// MSS of 1460 and SACK-permitted.
TEST(Packet, SynCarriesOptionsAndEcnSetupFlags) {
    ProbeSpec s = spec(Protocol::tcp);
    s.ip_size = 0;
    s.payload.clear();
    s.tcp_flags = hvprobe::tcp_syn | hvprobe::tcp_ae | hvprobe::tcp_cwr | hvprobe::tcp_ece;
    Bytes seg = hvprobe::build_segment(s);
    ASSERT_EQ(seg.size(), 32u);
    hvprobe::Reply r = hvprobe::parse_tcp(seg.data(), seg.size(), s.src, 0);
    EXPECT_EQ(r.flags, s.tcp_flags);
    EXPECT_EQ(r.seq, 1000u);
    EXPECT_EQ(r.mss, 1460);
    EXPECT_TRUE(r.sack_permitted);
}

// A time stamp grows the options from 12 to 20 bytes, giving a 40-byte segment. The echo field of
// a SYN's stamp is zero.
TEST(Packet, ASynMayCarryATimeStampBesideItsOtherOptions) {
    ProbeSpec s = spec(Protocol::tcp);
    s.ip_size = 0;
    s.payload.clear();
    s.tcp_stamp = 0x89abcdef;
    const Bytes seg = hvprobe::build_segment(s);
    ASSERT_EQ(seg.size(), 40u);
    const hvprobe::Reply r = hvprobe::parse_tcp(seg.data(), seg.size(), s.src, 0);
    EXPECT_EQ(r.mss, 1460);
    EXPECT_TRUE(r.sack_permitted);
    EXPECT_TRUE(r.stamped);
    EXPECT_EQ(r.stamp, 0x89abcdefu);
    EXPECT_EQ(r.stamp_echo, 0u);
    EXPECT_EQ(seg[37], 3);  // window scale, after a NOP
    // A time stamp option of another length is no time stamp.
    const Bytes odd = tcp_segment(80, 40000, 7, 8, hvprobe::tcp_ack, {8, 6, 0, 0, 0, 1, 1, 1});
    EXPECT_FALSE(hvprobe::parse_tcp(odd.data(), odd.size(), s.src, 0).stamped);
}

// tcp_data_size and the built segment must agree on the payload the peer will acknowledge. That is
// the probe size minus the IP header and the TCP header with its options, or zero when the size is
// unset or below the headers. For example, a stamped SYN of 68 bytes gives 68 - 20 - 40 = 8.
TEST(Packet, TheDataOfATcpProbeIsWhatFollowsItsHeaderOnTheWire) {
    // What the peer acknowledges of a SYN filled to the probe size: the bytes after the
    // header, options included, as the segment is built.
    struct Row {
        const char* probe;
        bool v6;
        // syn_options selects the options-bearing SYN header (32 bytes, or 40 with a stamp) over a
        // plain 20-byte header.
        bool syn_options;
        std::size_t ip_size;
        std::size_t payload;
        std::size_t data;
    };
    const Row rows[] = {
        {"SYN filling 1500 bytes", false, true, 1500, 0, 1500 - 20 - 32},
        {"IPv6 SYN filling 1400 bytes", true, true, 1400, 0, 1400 - 40 - 32},
        {"SYN without a size", false, true, 0, 0, 0},
        {"SYN of a size below its headers", true, true, 60, 0, 0},
        {"SYN with a time stamp filling 68 bytes", false, true, 68, 0, 68 - 20 - 40},
        {"in-session byte", false, false, 0, 1, 1},
        {"in-session segment filling 1400 bytes", false, false, 1400, 1, 1400 - 20 - 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.probe);
        ProbeSpec s = spec(Protocol::tcp, row.v6);
        s.syn_options = row.syn_options;
        // The row's name decides whether a stamp is set, so renaming that row changes what it
        // tests.
        if (std::string(row.probe).find("time stamp") != std::string::npos) {
            s.tcp_stamp = 7;
        }
        s.ip_size = row.ip_size;
        s.payload.assign(row.payload, 0x48);
        const Bytes seg = hvprobe::build_segment(s);
        // The data offset is the upper nibble of byte 12, counted in 32-bit words: 0x80 gives 8 *
        // 4 = 32 bytes.
        const std::size_t header = static_cast<std::size_t>(seg[12] >> 4) * 4;
        EXPECT_EQ(hvprobe::tcp_data_size(s), row.data);
        EXPECT_EQ(seg.size() - header, row.data);
    }
}

// A long-header QUIC Initial padded to 1200 bytes. Both top bits of byte 0 are set, bytes 1-4 hold
// the version, and each of the two connection IDs is a length byte of 8 followed by the same probe
// cookie.
TEST(Packet, QuicInitialHasAnUnknownVersionAndBothConnectionIds) {
    Bytes q = hvprobe::build_quic_initial(0x01020304, 9);
    ASSERT_EQ(q.size(), 1200u);
    EXPECT_EQ(q[0] & 0xc0, 0xc0);
    EXPECT_EQ(hvprobe::read32(&q[1]), hvprobe::quic_probe_version);
    EXPECT_EQ(q[5], 8);
    EXPECT_EQ(Bytes(q.begin() + 6, q.begin() + 14), hvprobe::probe_cookie(0x01020304, 9));
    EXPECT_EQ(q[14], 8);
    EXPECT_EQ(Bytes(q.begin() + 15, q.begin() + 23), hvprobe::probe_cookie(0x01020304, 9));
}

// The router's time-exceeded quote is parsed back to the probe's ID, ports, destination and
// cookie. quote.tos reports the value as quoted, not as sent. The reply counts as a hop because it
// came from a router rather than the destination.
TEST(Reply, TimeExceededQuotesTheProbe) {
    ProbeSpec s = spec(Protocol::udp);
    Bytes probe = hvprobe::build_ipv4(s);
    probe[1] = 0;  // a router on the way cleared the ECN and DSCP bits
    Bytes packet = ipv4_around(addr("10.71.2.2"), s.src, IPPROTO_ICMP, icmp_error(false, 11, 0, probe));
    hvprobe::Reply r = hvprobe::parse_ipv4(packet.data(), packet.size());
    ASSERT_EQ(r.kind, hvprobe::ReplyKind::icmp_error);
    EXPECT_EQ(r.from, addr("10.71.2.2"));
    ASSERT_TRUE(r.quote.present);
    EXPECT_EQ(r.quote.tos, 0);
    EXPECT_EQ(r.quote.ip_id, 0x1234);
    EXPECT_EQ(r.quote.sport, 40000);
    EXPECT_EQ(r.quote.dport, 33440);
    EXPECT_EQ(r.quote.dst, s.dst);
    EXPECT_EQ(Bytes(r.quote.payload.begin(), r.quote.payload.begin() + 8), s.payload);
    EXPECT_TRUE(hvprobe::classify_icmp_error(r, s.dst).hop);
}

// Eight bytes after the IP header still hold the whole echo header with its id and sequence, so
// the probe is matched although its payload is gone.
TEST(Reply, OnlyTheFirstBytesOfAProbeMayBeQuoted) {
    ProbeSpec s = spec(Protocol::icmp);
    Bytes probe = hvprobe::build_ipv4(s);
    probe.resize(28);  // IP header and 8 bytes, the minimum a router must quote
    Bytes packet = ipv4_around(addr("10.71.2.2"), s.src, IPPROTO_ICMP, icmp_error(false, 11, 0, probe));
    hvprobe::Reply r = hvprobe::parse_ipv4(packet.data(), packet.size());
    ASSERT_TRUE(r.quote.present);
    EXPECT_TRUE(r.quote.icmp_echo);
    EXPECT_EQ(r.quote.icmp_id, 0xbeef);
    EXPECT_EQ(r.quote.icmp_seq, 3);
    EXPECT_TRUE(r.quote.payload.empty());
}

// parse_icmpv6 takes the message without its IPv6 header and the sender separately. The quoted
// IPv6 header's traffic class (0x23) is reported as quote.tos.
TEST(Reply, Icmpv6ErrorsQuoteTheTrafficClass) {
    ProbeSpec s = spec(Protocol::tcp, true);
    Bytes quoted = ipv6_around(s.src, s.dst, IPPROTO_TCP, hvprobe::build_segment(s), 0x23);
    Bytes m = icmp_error(true, 3, 0, quoted);
    hvprobe::Reply r = hvprobe::parse_icmpv6(m.data(), m.size(), addr("fd71:2::2"));
    ASSERT_TRUE(r.quote.present);
    EXPECT_EQ(r.quote.tos, 0x23);
    EXPECT_EQ(r.quote.protocol, IPPROTO_TCP);
    EXPECT_EQ(r.quote.tcp_seq, 1000u);
}

// The extension header has version 2 in the upper nibble of its first byte. It is followed by an
// object of length 12 (4 header bytes and two 4-byte entries) with class 1 and type 1.
TEST(Reply, MplsLabelStacksFollowTheQuote) {
    ProbeSpec s = spec(Protocol::udp);
    // Extension header (version 2), one MPLS object with two entries.
    Bytes ext = {0x20, 0, 0, 0, 0, 12, 1, 1};
    // An MPLS entry packs a 20-bit label, 3 bits of exp, the bottom-of-stack bit and an 8-bit TTL.
    // For example, entry(24, 5, 1, 255) = 0x18000 | 0xA00 | 0x100 | 0xFF = 0x18BFF.
    auto entry = [](std::uint32_t label, int exp, int s, int ttl) {
        std::uint32_t w = label << 12 | static_cast<std::uint32_t>(exp) << 9 | static_cast<std::uint32_t>(s) << 8 |
                          static_cast<std::uint32_t>(ttl);
        Bytes b(4);
        hvprobe::write32(b.data(), w);
        return b;
    };
    for (const Bytes& e : {entry(16001, 0, 0, 1), entry(24, 5, 1, 255)}) {
        ext.insert(ext.end(), e.begin(), e.end());
    }
    // The extension is appended after the quoted probe, and the message's length field records
    // where the quote ends.
    Bytes message = icmp_error(false, 11, 0, hvprobe::build_ipv4(s), 0, ext);
    auto entries = hvprobe::parse_icmp_extensions(message.data(), message.size(), false);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, 16001u);
    EXPECT_EQ(entries[0].ttl, 1);
    EXPECT_EQ(entries[1].label, 24u);
    EXPECT_EQ(entries[1].exp, 5);
    EXPECT_EQ(entries[1].bottom, 1);
    // The quote ends where the length field says: the extension is not taken as payload.
    Bytes packet = ipv4_around(addr("10.71.2.2"), s.src, IPPROTO_ICMP, message);
    hvprobe::Reply r = hvprobe::parse_ipv4(packet.data(), packet.size());
    EXPECT_EQ(r.mpls.size(), 2u);
    // With an extension present the quoted datagram takes 128 bytes, so after its 20-byte IP and
    // 8-byte UDP headers 100 bytes of payload remain.
    EXPECT_EQ(r.quote.payload.size(), 128u - 28u);
}

TEST(Reply, TcpOptionsOfAnAnswer) {
    struct Row {
        Bytes options;
        int mss;
        bool sack_permitted;
        bool sack_option;
        bool malformed;
        std::size_t blocks;
        // -1 means no window-scale option was found; only a kind-3 option of length 3 sets it.
        int window_scale = -1;
    };
    // The SACK rows rest on the option's length being 2 + 8 per block: 10 gives one block and 18
    // gives two. A length of 9, or one that runs past the header, sets sack_malformed and yields
    // no blocks, though sack_option is still reported.
    const Row table[] = {
        {{2, 4, 0x05, 0xb4, 4, 2, 1, 1}, 1460, true, false, false, 0},
        {{2, 4, 0x05, 0xb4, 1, 3, 3, 10, 4, 2, 1, 1}, 1460, true, false, false, 0, 10},
        {{1, 3, 4, 7}, -1, false, false, false, 0},                          // a window scale of a wrong length
        {{1, 1, 5, 10, 0, 0, 0, 5, 0, 0, 0, 6}, -1, false, true, false, 1},
        {{1, 1, 5, 18, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0, 10}, -1, false, true, false, 2},
        {{1, 1, 5, 9, 0, 0, 0, 5, 0, 0, 0, 0}, -1, false, true, true, 0},   // length not 2 + 8n
        {{1, 1, 1, 5, 30, 0, 0, 0}, -1, false, true, true, 0},             // runs past the header
        {{1, 1, 1, 1}, -1, false, false, false, 0},
    };
    for (const auto& row : table) {
        Bytes seg = tcp_segment(80, 40000, 7, 8, hvprobe::tcp_ack, row.options);
        // Bytes 14-15 hold the raw window, which must be reported unscaled whatever the options
        // say.
        hvprobe::write16(&seg[14], 0xfe01);
        hvprobe::Reply r = hvprobe::parse_tcp(seg.data(), seg.size(), addr("10.71.3.2"), 0);
        EXPECT_EQ(r.window, 0xfe01);
        EXPECT_EQ(r.window_scale, row.window_scale);
        EXPECT_EQ(r.mss, row.mss);
        EXPECT_EQ(r.sack_permitted, row.sack_permitted);
        EXPECT_EQ(r.sack_option, row.sack_option);
        EXPECT_EQ(r.sack_malformed, row.malformed);
        EXPECT_EQ(r.sack.size(), row.blocks);
    }
}

// An ICMP error becomes a mark by its type and code and by whether the destination itself sent it.
// Port unreachable from the destination gives no mark and ends the path, and so does protocol
// unreachable, as "!P". The same code from a router gets "!" plus the code number ("!3"), as do
// codes without a letter ("!8", "!7"). IPv6 codes 1 and 6 both give "!X".
TEST(Reply, UnreachableCodesBecomeMarks) {
    struct Row {
        bool v6;
        int type;
        int code;
        bool from_destination;
        const char* mark;
        bool destination;
    };
    const Row table[] = {
        {false, 3, 0, false, "!N", false}, {false, 3, 1, false, "!H", false}, {false, 3, 2, true, "!P", true},
        {false, 3, 3, true, "", true},     {false, 3, 3, false, "!3", false}, {false, 3, 5, false, "!S", false},
        {false, 3, 13, false, "!X", false}, {false, 3, 14, false, "!V", false}, {false, 3, 15, false, "!C", false},
        {false, 3, 8, false, "!8", false}, {true, 1, 0, false, "!N", false},  {true, 1, 1, false, "!X", false},
        {true, 1, 3, false, "!H", false},  {true, 1, 4, true, "", true},      {true, 1, 6, false, "!X", false},
        {true, 1, 7, false, "!7", false},
    };
    for (const auto& row : table) {
        hvprobe::Reply r;
        r.kind = hvprobe::ReplyKind::icmp_error;
        r.icmp_type = row.type;
        r.icmp_code = row.code;
        Address destination = addr(row.v6 ? "fd71:3::2" : "10.71.3.2");
        r.from = row.from_destination ? destination : addr(row.v6 ? "fd71:2::2" : "10.71.2.2");
        auto v = hvprobe::classify_icmp_error(r, destination);
        EXPECT_EQ(v.mark, row.mark) << row.type << "/" << row.code;
        EXPECT_EQ(v.destination, row.destination) << row.type << "/" << row.code;
    }
}

// The IPv4 fragmentation-needed error (3/4) carries the next-hop MTU of 1400, and the IPv6
// packet-too-big message (type 2) carries 1280. Both must come out as too_big_mtu.
TEST(Reply, FragmentationNeededCarriesTheMtu) {
    ProbeSpec s = spec(Protocol::icmp);
    Bytes packet = ipv4_around(addr("10.71.1.2"), s.src, IPPROTO_ICMP, icmp_error(false, 3, 4, hvprobe::build_ipv4(s), 1400));
    hvprobe::Reply r = hvprobe::parse_ipv4(packet.data(), packet.size());
    EXPECT_EQ(hvprobe::classify_icmp_error(r, s.dst).too_big_mtu, 1400);
    Bytes m = icmp_error(true, 2, 0, ipv6_around(s.src, s.dst, 58, {}), 1280);
    hvprobe::Reply r6 = hvprobe::parse_icmpv6(m.data(), m.size(), addr("fd71:1::2"));
    EXPECT_EQ(hvprobe::classify_icmp_error(r6, addr("fd71:3::2")).too_big_mtu, 1280);
}

// The rows are: empty, one byte, 19 bytes (below a minimal header), a header claiming 60 bytes
// (IHL 15) in only 10, and 60 bytes of 0xff. Neither the IPv4 nor the QUIC parser may make a reply
// of any of them.
TEST(Reply, GarbageIsNoReply) {
    const Bytes table[] = {{}, {0x45}, Bytes(19, 0x45), {0x4f, 0, 0, 20, 0, 0, 0, 0, 64, 1}, Bytes(60, 0xff)};
    for (const Bytes& b : table) {
        EXPECT_EQ(hvprobe::parse_ipv4(b.data(), b.size()).kind, hvprobe::ReplyKind::none);
        EXPECT_EQ(hvprobe::parse_quic(b.data(), b.size(), addr("10.71.3.2")).kind, hvprobe::ReplyKind::none);
    }
}

}  // namespace

namespace {

// Whatever arrives from the network: every cut and every byte value of real answers must
// parse without reading past the data (run under HV_SANITIZE to see such reads); their
// checksums are checked the same way.
TEST(Reply, CutAndCorruptedPacketsParseSafely) {
    // The samples cover an IPv4 time exceeded with an MPLS extension of one entry, an IPv6
    // unreachable quoting a TCP probe, a TCP segment with two SACK blocks, a QUIC packet of
    // version zero (the version-negotiation form, with two 8-byte IDs and one listed version), and
    // that TCP segment inside IPv4.
    ProbeSpec s = spec(Protocol::udp);
    Bytes ext = {0x20, 0, 0, 0, 0, 8, 1, 1, 0, 0x3e, 0x81, 1};
    Bytes v4 = ipv4_around(addr("10.71.2.2"), s.src, IPPROTO_ICMP, icmp_error(false, 11, 0, hvprobe::build_ipv4(s), 0, ext));
    ProbeSpec t = spec(Protocol::tcp, true);
    Bytes v6 = icmp_error(true, 1, 4, ipv6_around(t.src, t.dst, IPPROTO_TCP, hvprobe::build_segment(t)), 0, ext);
    Bytes tcp = tcp_segment(80, 40000, 1, 2, hvprobe::tcp_ack, {1, 1, 5, 18, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
    Bytes vn = {0xc0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1};
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run corrupts the same bytes.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::size_t parsed = 0;
    Bytes v4_tcp = ipv4_around(s.dst, s.src, IPPROTO_TCP, tcp);
    for (const Bytes* original : {&v4, &v6, &tcp, &vn, &v4_tcp}) {
        for (std::size_t cut = 0; cut <= original->size(); ++cut) {
            for (int round = 0; round < 20; ++round) {
                // Each prefix of each sample is tried whole in round 0, then with one random byte
                // replaced in each of the other 19 rounds.
                Bytes b(original->begin(), original->begin() + static_cast<long>(cut));
                if (round > 0 && !b.empty()) {
                    b[next() % b.size()] = static_cast<std::uint8_t>(next() >> 8);
                }
                // Each parser gets its copy of exactly `cut` bytes: the sanitizer sees any over-read.
                auto heap = std::make_unique<std::uint8_t[]>(b.size() + 1);
                std::copy(b.begin(), b.end(), heap.get());
                // The count shows that at least some inputs still parse, so the test cannot pass
                // merely because every parser rejects everything.
                parsed += hvprobe::parse_ipv4(heap.get(), b.size()).kind != hvprobe::ReplyKind::none;
                parsed += hvprobe::parse_icmpv6(heap.get(), b.size(), t.dst).kind != hvprobe::ReplyKind::none;
                parsed += hvprobe::parse_tcp(heap.get(), b.size(), t.dst, 0).kind != hvprobe::ReplyKind::none;
                parsed += hvprobe::parse_quic(heap.get(), b.size(), t.dst).kind != hvprobe::ReplyKind::none;
                // Extension parsing alternates its family flag between rounds and the results are
                // discarded; only the absence of over-reads is checked here.
                hvprobe::parse_icmp_extensions(heap.get(), b.size(), round % 2 == 0);
                hvprobe::ipv4_checksum_holds(heap.get(), b.size());
            }
        }
    }
    EXPECT_GT(parsed, 0u);
}

// A packet this host refuses for good is not worth sending again within the wait; one
// that could not leave for a moment is.
TEST(Packet, SendFailuresThatAreFinal) {
    const struct {
        int error;
        bool final;
    } table[] = {
        {EPERM, true},  {EACCES, true},   {ENETUNREACH, true}, {EHOSTUNREACH, true},
        {EINVAL, true},  // a blackhole route
        {ENOBUFS, false}, {EAGAIN, false}, {ETIMEDOUT, false}, {EINTR, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(hvprobe::refused_for_good(row.error), row.final) << std::strerror(row.error);
    }
}

// A segment damaged on the way is discarded as if it never came: the checksum of what a raw
// IPv4 socket reads is checked, TCP's with the pseudo-header (the addresses take part: the
// same segment to another address fails), ICMP's over the whole message. A TCP segment whose
// checksum was left to be finished on the way out (made on this host, or passed over a virtual
// link) carries in its field the sum of its pseudo-header alone, as the kernel writes it
// (0xffff, never 0, where that sum is zero) and as this host's address translation keeps it:
// that segment is taken; any other value that fails is damage.
TEST(Reply, Ipv4ChecksumsOfTcpAndIcmp) {
    const auto from = addr("10.71.3.2"), to = addr("10.71.1.1");
    Bytes segment = tcp_segment(80, 40000, 7, 1001, hvprobe::tcp_syn | hvprobe::tcp_ack, {2, 4, 0x05, 0xb4});
    // The TCP checksum field sits at bytes 16-17 of the segment and is written over a zero field,
    // so the segment is correct for these two addresses only.
    hvprobe::write16(&segment[16], hvprobe::transport_checksum(from, to, IPPROTO_TCP, segment));
    Bytes echo = {0, 0, 0, 0, 0xbe, 0xef, 0, 3, 'h', 'v', 'x'};  // an odd length
    // The ICMP checksum at bytes 2-3 covers the whole odd-length message, so the trailing byte is
    // summed as if padded with zero.
    hvprobe::write16(&echo[2], hvprobe::internet_checksum(echo.data(), echo.size()));
    const Bytes tcp = ipv4_around(from, to, IPPROTO_TCP, segment);
    const Bytes icmp = ipv4_around(from, to, IPPROTO_ICMP, echo);
    // Flipping one bit (0x10) of a byte must make the checksum fail.
    auto flipped = [](Bytes packet, std::size_t at) {
        packet[at] ^= 0x10;
        return packet;
    };
    Bytes elsewhere = tcp;
    // Byte 19 is the last byte of the destination address. The IP header checksum is zeroed and
    // recomputed so that only the pseudo-header check can reject it.
    elsewhere[19] ^= 1;  // to another address, IP header checksum made right again
    hvprobe::write16(&elsewhere[10], 0);
    hvprobe::write16(&elsewhere[10], hvprobe::internet_checksum(elsewhere.data(), 20));
    Bytes padded = tcp;  // a link's padding after the packet takes no part
    padded.insert(padded.end(), {0xff, 0xff, 0xff});
    // The pseudo-header's own sum: the complement of the checksum of a segment of zeros.
    const auto pseudo_sum = [](const hvprobe::Address& src, const hvprobe::Address& dst, std::size_t length) {
        // A segment of zeros sums to nothing, so its checksum is the complement of the
        // pseudo-header's sum, and complementing it again gives that sum.
        return static_cast<std::uint16_t>(~hvprobe::transport_checksum(src, dst, IPPROTO_TCP, Bytes(length, 0)));
    };
    const auto with_field = [](Bytes packet, std::uint16_t field) {
        hvprobe::write16(&packet[20 + 16], field);
        return packet;
    };
    const Bytes partial = with_field(tcp, pseudo_sum(from, to, segment.size()));
    // From an address whose pseudo-header sums to zero with this segment: 0xffff in one's complement.
    const auto zero_sum_from = addr("10.71.234.82");
    const Bytes zero_sum = ipv4_around(zero_sum_from, to, IPPROTO_TCP, segment);
    Bytes icmp_partial = icmp;
    // ICMPv4 has no pseudo-header, so this value is just damage.
    hvprobe::write16(&icmp_partial[20 + 2], pseudo_sum(from, to, echo.size()));
    const struct {
        const char* name;
        Bytes packet;
        bool holds;
    } table[] = {
        {"TCP", tcp, true},
        {"TCP, padded", padded, true},
        {"TCP, a flag changed", flipped(tcp, 20 + 13), false},
        {"TCP, an option byte changed", flipped(tcp, 20 + 22), false},
        {"TCP, another destination", elsewhere, false},
        {"TCP, cut short", Bytes(tcp.begin(), tcp.end() - 4), false},
        {"ICMP", icmp, true},
        {"ICMP, the last (odd) byte changed", flipped(icmp, icmp.size() - 1), false},
        {"ICMP, its identifier changed", flipped(icmp, 20 + 4), false},
        {"UDP, not looked at", ipv4_around(from, to, IPPROTO_UDP, Bytes(8, 0xab)), true},
        {"TCP, checksum left to be finished: the pseudo-header's sum", partial, true},
        {"TCP, the same to another destination", [&] {
             Bytes b = partial;
             b[19] ^= 1;
             return b;
         }(), false},
        {"TCP, the pseudo-header's sum but one", with_field(tcp, pseudo_sum(from, to, segment.size()) + 1), false},
        {"TCP, the pseudo-header's sum of another length", with_field(tcp, pseudo_sum(from, to, segment.size() + 4)), false},
        {"TCP, the pseudo-header's sum of other addresses", with_field(tcp, pseudo_sum(to, addr("10.71.1.9"), segment.size())), false},
        {"TCP, a pseudo-header summing to zero, as 0xffff", with_field(zero_sum, 0xffff), true},
        {"TCP, a pseudo-header summing to zero, as 0", with_field(zero_sum, 0), true},
        {"TCP, 0 where the pseudo-header does not sum to zero", with_field(tcp, 0), false},
        {"ICMP, whose checksum is always whole, with the pseudo-header's sum", icmp_partial, false},
        {"no header", Bytes(12, 0x45), false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(hvprobe::ipv4_checksum_holds(row.packet.data(), row.packet.size()), row.holds) << row.name;
    }
}

// Runs a socket filter on each packet: a datagram socket pair drops what the filter refuses.
// True for each packet the filter let through, whole.
std::vector<bool> filtered(const std::vector<sock_filter>& code, const std::vector<Bytes>& packets) {
    // Packets are sent and received one at a time, so each result lines up with its packet; a
    // packet the filter refuses never queues behind the next.
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0) << std::strerror(errno);
    const hvprobe::Fd sender(ends[0]), receiver(ends[1]);
    // sock_fprog takes a non-const pointer, though the filter program is only read.
    sock_fprog program{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
    EXPECT_EQ(::setsockopt(receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0)
        << std::strerror(errno);
    std::vector<bool> held;
    for (const Bytes& packet : packets) {
        EXPECT_EQ(::send(sender.get(), packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
        std::uint8_t buffer[2048];
        // MSG_DONTWAIT makes a refused packet show up at once as a failed read instead of
        // blocking. The 2048-byte buffer is larger than any packet here, so a read of the full
        // size means the packet passed whole.
        held.push_back(::recv(receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT) == static_cast<ssize_t>(packet.size()));
    }
    return held;
}

// The filters of the raw receiving sockets keep what can answer the run's probes and nothing
// else that a busy host takes in. An IPv4 raw socket's filter sees the IP header (of any
// length), an IPv6 one's the transport header.
TEST(Sockets, TcpAnswerFilterKeepsTheDestinationsSegmentsToOurPorts) {
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        const auto us = addr(v6 ? "fd71:1::1" : "10.71.1.1"), them = addr(v6 ? "fd71:3::2" : "10.71.3.2"),
                   other = addr(v6 ? "fd71:3::9" : "10.71.3.9");
        const auto packet = [&](const hvprobe::Address& from, std::uint16_t sport, std::uint16_t dport) {
            const Bytes segment = tcp_segment(sport, dport, 7, 1001, hvprobe::tcp_syn | hvprobe::tcp_ack);
            // An IPv6 raw socket delivers no IP header, so the IPv6 cases are bare segments.
            return v6 ? segment : ipv4_around(from, us, IPPROTO_TCP, segment);
        };
        Bytes with_options = packet(them, 80, 40000);
        if (!v6) {
            // IHL 6 makes a 24-byte header, so the filter must read the header length to find the
            // ports rather than assume 20.
            with_options[0] = 0x46;  // four bytes of options (NOPs) before the segment
            with_options.insert(with_options.begin() + 20, {1, 1, 1, 1});
        }
        const struct {
            const char* name;
            Bytes packet;
            bool held;
        } table[] = {
            {"the destination's port to the probes' port", packet(them, 80, 40000), true},
            {"to the port of the ECN setup SYN", packet(them, 80, 40002), true},
            {"with IP options", with_options, true},
            {"from another address (a ping takes a plain SYN-ACK from it)", packet(other, 80, 40000), true},
            {"from another port", packet(them, 81, 40000), false},
            {"to a port that is not ours", packet(them, 80, 40001), false},
            {"a bulk stream of this host", packet(us, 5001, 50000), false},
            {"our own probe, come back over loopback", packet(us, 40000, 80), false},
        };
        std::vector<Bytes> packets;
        for (const auto& row : table) {
            packets.push_back(row.packet);
        }
        const auto held = filtered(hvprobe::tcp_answer_filter(v6 ? AF_INET6 : AF_INET, 80, {40000, 40002}), packets);
        for (std::size_t i = 0; i < std::size(table); ++i) {
            EXPECT_EQ(held[i], table[i].held) << table[i].name;
        }
    }
}

// icmp_answer_filter gets the probe destination, the probe protocol and an optional echo id. A TCP
// run keeps the three error types only when they quote a TCP packet to that destination. An echo
// run keeps errors quoting echo probes plus echo replies carrying its id from any address, and
// refuses echo requests.
TEST(Sockets, IcmpAnswerFilterKeepsErrorsQuotingOurProbesAndOurEchoReplies) {
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        const auto router = addr(v6 ? "fd71:2::2" : "10.71.2.2");
        const auto other = addr(v6 ? "fd71:3::9" : "10.71.3.9");
        // The echo run passes the ICMP number of the family as its probe protocol.
        const int icmp = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
        // What an IPv4 raw socket reads: the IP header too; an IPv6 one: the message alone.
        const auto arriving = [&](const hvprobe::Address& from, const Bytes& message) {
            // An IPv4 raw socket delivers the IP header as well, so only IPv4 messages are
            // wrapped.
            return v6 ? message : ipv4_around(from, spec(Protocol::tcp).src, icmp, message);
        };
        const auto quoted = [&](Protocol protocol, const hvprobe::Address& to) {
            ProbeSpec s = spec(protocol, v6);
            s.dst = to;
            return v6 ? ipv6_around(s.src, s.dst, hvprobe::wire_protocol(protocol, AF_INET6), hvprobe::build_segment(s))
                      : hvprobe::build_ipv4(s);
        };
        const ProbeSpec tcp = spec(Protocol::tcp, v6);
        // The same three errors differ in number by family: time exceeded is 11 or 3, unreachable
        // 3 or 1, and parameter problem 12 or 4.
        const int exceeded = v6 ? 3 : 11, unreachable = v6 ? 1 : 3, problem = v6 ? 4 : 12;
        Bytes with_options = arriving(router, icmp_error(v6, exceeded, 0, quoted(Protocol::tcp, tcp.dst)));
        if (!v6) {
            with_options[0] = 0x46;
            with_options.insert(with_options.begin() + 20, {1, 1, 1, 1});
        }
        // Echo reply type 0 or 129, id 0xbeef in bytes 4-5 and sequence 3 in bytes 6-7, matching
        // the id given to the echo run's filter.
        Bytes echo_reply = {static_cast<std::uint8_t>(v6 ? 129 : 0), 0, 0, 0, 0xbe, 0xef, 0, 3};
        Bytes other_reply = echo_reply;
        // Changing only the low byte of the id (to 0xbeee) must be enough for the echo run to
        // refuse it.
        other_reply[5] = 0xee;
        Bytes echo_request = echo_reply;
        echo_request[0] = v6 ? 128 : 8;
        const struct {
            const char* name;
            Bytes packet;
            bool tcp_run;   // held by the filter of a TCP run
            bool echo_run;  // held by the filter of an echo run
        } table[] = {
            {"time exceeded quoting a TCP probe", arriving(router, icmp_error(v6, exceeded, 0, quoted(Protocol::tcp, tcp.dst))), true, false},
            {"the same, its IP header with options", with_options, true, false},
            {"unreachable quoting a TCP probe", arriving(router, icmp_error(v6, unreachable, 3, quoted(Protocol::tcp, tcp.dst))), true, false},
            {"parameter problem quoting a TCP probe", arriving(router, icmp_error(v6, problem, 0, quoted(Protocol::tcp, tcp.dst))), true, false},
            {"quoting a TCP packet to another address", arriving(router, icmp_error(v6, exceeded, 0, quoted(Protocol::tcp, other))), false, false},
            {"quoting a UDP packet", arriving(router, icmp_error(v6, exceeded, 0, quoted(Protocol::udp, tcp.dst))), false, false},
            {"time exceeded quoting an echo probe", arriving(router, icmp_error(v6, exceeded, 0, quoted(Protocol::icmp, tcp.dst))), false, true},
            {"our echo reply", arriving(tcp.dst, echo_reply), false, true},
            {"our echo reply from another address", arriving(other, echo_reply), false, true},
            {"an echo reply of another identifier", arriving(tcp.dst, other_reply), false, false},
            {"an echo request", arriving(tcp.dst, echo_request), false, false},
        };
        std::vector<Bytes> packets;
        for (const auto& row : table) {
            packets.push_back(row.packet);
        }
        // With no echo id the TCP run's filter keeps no echo replies at all.
        const auto tcp_run = filtered(hvprobe::icmp_answer_filter(tcp.dst, IPPROTO_TCP, std::nullopt), packets);
        const auto echo_run = filtered(hvprobe::icmp_answer_filter(tcp.dst, icmp, 0xbeef), packets);
        for (std::size_t i = 0; i < std::size(table); ++i) {
            EXPECT_EQ(tcp_run[i], table[i].tcp_run) << table[i].name << ", TCP run";
            EXPECT_EQ(echo_run[i], table[i].echo_run) << table[i].name << ", echo run";
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "tools/ReplyBuilder.hpp"
#include "traceroute/Findings.hpp"
#include "traceroute/InSession.hpp"
#include "traceroute/Texts.hpp"

namespace {

using namespace hvtest_probe;
namespace ecn = hvprobe::texts::ecn;
using hvprobe::Reply;

Reply answer(std::uint16_t flags) {
    Reply r;
    r.kind = hvprobe::ReplyKind::tcp;
    r.flags = flags;
    return r;
}

constexpr std::uint16_t synack = hvprobe::tcp_syn | hvprobe::tcp_ack;
constexpr std::uint16_t cwr = hvprobe::tcp_cwr, ece = hvprobe::tcp_ece;

TEST(Findings, ClassicEcn) {
    EXPECT_EQ(hvprobe::classic_ecn_verdict(answer(synack | ece)), ecn::classic_supported);
    EXPECT_EQ(hvprobe::classic_ecn_verdict(answer(synack)), ecn::classic_not_supported);
    EXPECT_EQ(hvprobe::classic_ecn_verdict(answer(synack | ece | cwr)), ecn::classic_not_supported);
    EXPECT_EQ(hvprobe::classic_ecn_verdict(answer(hvprobe::tcp_rst | hvprobe::tcp_ack)), ecn::classic_not_supported);
    // RST is read before SYN: with RST set the answer is a reset, whatever else it carries.
    EXPECT_EQ(hvprobe::classic_ecn_verdict(answer(synack | hvprobe::tcp_rst | ece)), ecn::classic_not_supported);
}

TEST(Findings, OnlyASynAckOrResetThatAcknowledgesTheSynAnswersIt) {
    constexpr std::uint16_t syn = hvprobe::tcp_syn, ack = hvprobe::tcp_ack, rst = hvprobe::tcp_rst;
    const std::uint32_t isn = 0xffffffff;  // the acknowledgement wraps to 0
    const struct {
        std::uint16_t flags;
        std::uint32_t ack;
        bool answers;
        std::uint32_t data = 0;  // the bytes the SYN carried
    } table[] = {
        {synack, 0, true},
        {synack | ece, 0, true},
        {rst | ack, 0, true},
        {synack, 1, false},          // one byte too far
        {synack, isn, false},        // the SYN itself not acknowledged
        {rst | ack, 1, false},
        {rst | ack, isn, false},
        {rst, 0, false},             // no ACK: nothing says it is about our SYN
        {ack, 0, false},             // neither SYN nor RST
        {syn, 0, false},             // a SYN of the other side, no answer
        {hvprobe::tcp_fin | ack, 0, false},
        // A SYN with data: a reset may acknowledge the data too, and so may the SYN-ACK of a
        // server that takes data on a SYN without a cookie (fast open, RFC 7413).
        {rst | ack, 100, true, 100},
        {rst | ack, 0, true, 100},
        {synack | rst, 100, true, 100},
        {synack, 100, true, 100},
        {synack, 0, true, 100},
        {synack, 30, true, 100},     // a stack that took part of the data
        {synack, 101, false, 100},
        {rst | ack, 99, false, 100},
        {rst | ack, 101, false, 100},
        {rst, 100, false, 100},
    };
    const auto dst = addr("10.71.3.2");
    for (const auto& row : table) {
        Bytes seg = tcp_segment(80, 40000, 1, row.ack, row.flags);
        const Reply r = hvprobe::parse_tcp(seg.data(), seg.size(), dst, 0);
        EXPECT_EQ(hvprobe::answers_syn(r, isn, row.data), row.answers)
            << "flags " << row.flags << ", ACK " << row.ack << ", data " << row.data;
    }
    EXPECT_FALSE(hvprobe::answers_syn(Reply{}, isn));  // not TCP at all
}

TEST(Findings, AccEcnReadsTheReflectedCodepointOfEveryFlagCombination) {
    // The SYN-ACK's AE, CWR and ECE bits (set on the wire: AE is the low bit of byte 12,
    // CWR and ECE the top bits of byte 13) against the IP ECN codepoint our SYN was sent
    // with, as the AccECN standard reads them: 000 a server without ECN, 001 classic ECN;
    // an AccECN server reflects the codepoint the SYN arrived with, Not-ECT 010, ECT(1) 011,
    // ECT(0) 100, CE 110; 101 is reserved (the client takes the server for AccECN, the SYN's
    // codepoint unchanged); 111 is broken (the SYN's three flags sent back: no ECN at all).
    // What arrived is then held against what was sent (RFC 9768, section 3.2.2.3): unchanged,
    // or an ECT codepoint marked CE (congestion), is valid; any other change is the path's
    // doing: a Not-ECT codepoint that changes (to CE too, since only an ECN-capable packet
    // is ever marked), an ECT codepoint turned Not-ECT (bleaching), a CE codepoint that
    // changes. ECT(0) and ECT(1) stand for the same capability, so one swapped for the other
    // on the way is no alteration: the client stays in AccECN mode.
    const char* const ok = ecn::acc_supported;
    const char* const ce = ecn::acc_congestion;
    const char* const bleached = ecn::acc_bleached;
    const char* const altered = ecn::acc_altered;
    const char* const neither = ecn::acc_neither;
    const char* const classic = ecn::acc_classic;
    const char* const reserved = ecn::acc_reserved;
    const char* const broken = ecn::acc_broken;
    const int sent[] = {-1, 0, 1, 2, 3};  // none asked for (Not-ECT), Not-ECT, ECT(1), ECT(0), CE
    struct Row {
        int ae, cwr, ece;
        const char* verdict[5];  // in the order of `sent`
    };
    const Row table[] = {
        {0, 0, 0, {neither, neither, neither, neither, neither}},
        {0, 0, 1, {classic, classic, classic, classic, classic}},
        {0, 1, 0, {ok, ok, bleached, bleached, bleached}},
        {0, 1, 1, {altered, altered, ok, ok, altered}},
        {1, 0, 0, {altered, altered, ok, ok, altered}},
        {1, 0, 1, {reserved, reserved, reserved, reserved, reserved}},
        {1, 1, 0, {altered, altered, ce, ce, ok}},
        {1, 1, 1, {broken, broken, broken, broken, broken}},
    };
    const auto dst = addr("10.71.3.2");
    for (const auto& row : table) {
        Bytes seg = tcp_segment(80, 40000, 1, 1000, synack);
        seg[12] = static_cast<std::uint8_t>(seg[12] | row.ae);
        seg[13] = static_cast<std::uint8_t>(seg[13] | row.cwr << 7 | row.ece << 6);
        const Reply r = hvprobe::parse_tcp(seg.data(), seg.size(), dst, 0);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(hvprobe::accecn_verdict(r, sent[i]), row.verdict[i])
                << "AE CWR ECE " << row.ae << row.cwr << row.ece << ", sent " << sent[i];
        }
    }
    // Not a SYN-ACK: no verdict on AccECN, whatever the bits.
    Bytes rst = tcp_segment(80, 40000, 1, 1000, hvprobe::tcp_rst | hvprobe::tcp_ack);
    rst[12] = static_cast<std::uint8_t>(rst[12] | 1);
    EXPECT_EQ(hvprobe::accecn_verdict(hvprobe::parse_tcp(rst.data(), rst.size(), dst, 0), 2), neither);
    // Nor with SYN set as well: a reset. Its bits would read as AccECN (100, ECT(0) reflected)
    // and as classic ECN (001).
    for (const std::uint16_t bits : {std::uint16_t(hvprobe::tcp_ae), std::uint16_t(ece)}) {
        const Reply reset = answer(synack | hvprobe::tcp_rst | bits);
        EXPECT_EQ(hvprobe::accecn_verdict(reset, 2), neither) << bits;
        EXPECT_FALSE(hvprobe::is_synack(reset)) << bits;
    }
}

// An in-session run of h1 to port 80 of h2, whose probes lie beyond sequence number 1000.
hvprobe::Identity session_run() {
    hvprobe::Identity id;
    id.protocol = hvprobe::Protocol::tcp_session;
    id.dst = addr("10.71.3.2");
    id.sport = 40000;
    id.dport = 80;
    return id;
}

// A duplicate ACK of the hole at 1000 with these options.
Reply session_ack(const hvprobe::Identity& id, const Bytes& options, std::uint32_t ack = 1000) {
    Bytes seg = tcp_segment(80, 40000, 1, ack, hvprobe::tcp_ack, options);
    return hvprobe::parse_tcp(seg.data(), seg.size(), id.dst, 0);
}

Bytes block(std::uint32_t left, std::uint32_t right) {
    Bytes b(8);
    hvprobe::write32(b.data(), left);
    hvprobe::write32(b.data() + 4, right);
    return b;
}

// A SACK option of these blocks, padded.
Bytes sack(std::initializer_list<Bytes> blocks) {
    Bytes o = {1, 1, 5, static_cast<std::uint8_t>(2 + 8 * blocks.size())};
    for (const auto& b : blocks) {
        o.insert(o.end(), b.begin(), b.end());
    }
    return o;
}

TEST(Findings, SessionAcksAreChecked) {
    hvprobe::Identity id = session_run();
    auto ack = [&](const Bytes& options) { return session_ack(id, options); };
    struct Row {
        Bytes options;
        const char* failure;
    };
    // One-byte probes: 1001, 1003, 1005, 1007, 1009.
    id.session.reset(1000, 1);
    for (std::uint32_t i = 0; i < 5; ++i) {
        id.session.place(i, 1);
    }
    const Row bytes[] = {
        {sack({block(1001, 1002)}), ""},
        {sack({block(1003, 1004), block(1001, 1002)}), ""},
        {{1, 1, 1, 1}, hvprobe::texts::sack_missing},
        {{1, 1, 5, 11, 0, 0, 3, 0xe9, 0, 0, 3, 0xea, 0, 0, 0, 0}, hvprobe::texts::sack_malformed},
        {sack({block(1001, 1004)}), hvprobe::texts::sack_overlap},        // two probes in one block
        {sack({block(1002, 1003)}), hvprobe::texts::sack_overlap},        // a hole byte
        {sack({block(1021, 1022)}), hvprobe::texts::sack_overlap},        // a byte never sent
        // A probe that arrived twice: the first block reports the copy (RFC 2883), inside
        // the block after it or below the cumulative ACK; the blocks after it are judged.
        {sack({block(1001, 1002), block(1001, 1002)}), ""},
        {sack({block(1003, 1004), block(1003, 1004), block(1001, 1002)}), ""},
        {sack({block(999, 1000), block(1001, 1002)}), ""},
        {sack({block(999, 1000)}), ""},
        {sack({block(1001, 1002), block(1001, 1004)}), hvprobe::texts::sack_overlap},  // inside two probes
        {sack({block(1003, 1004), block(1001, 1002), block(1001, 1002)}), hvprobe::texts::sack_overlap},
        {sack({block(1001, 1002), block(1001, 1002), block(1001, 1002)}), hvprobe::texts::sack_overlap},
    };
    // What the destination's data had reached before the segment: its duplicate ACKs leave at
    // the edge of what it sent (sequence number 1 here).
    const auto sent_up_to_here = [] { return 1u; };
    for (const auto& row : bytes) {
        EXPECT_EQ(hvprobe::check_session_ack(ack(row.options), id, 5, sent_up_to_here), row.failure);
    }
    // Full-size probes of path-MTU discovery (1460 bytes, then 1360 once the path proved
    // smaller): a block is as wide as its probe, never wider.
    id.session.reset(1000, 1460);
    id.session.place(0, 1460);  // 1001 .. 2460
    id.session.place(1, 1460);  // 2462 .. 3921
    id.session.place(2, 1360);  // 3923 .. 5282
    const Row full[] = {
        {sack({block(1001, 2461)}), ""},
        {sack({block(3923, 5283), block(2462, 3922), block(1001, 2461)}), ""},
        {sack({block(1001, 1002)}), hvprobe::texts::sack_overlap},  // part of a probe
        {sack({block(3923, 5284)}), hvprobe::texts::sack_overlap},  // beyond the smaller probe
        {sack({block(1001, 3922)}), hvprobe::texts::sack_overlap},  // two probes and the hole
        {sack({block(2461, 2462)}), hvprobe::texts::sack_overlap},  // the hole
    };
    for (const auto& row : full) {
        EXPECT_EQ(hvprobe::check_session_ack(ack(row.options), id, 3, sent_up_to_here), row.failure);
    }
    // Segments that are not duplicate ACKs of the session are not judged: nothing sent yet,
    // a SYN, and the destination's FIN, which may have left before any probe arrived and
    // whatever blocks it carries is its closing, not an answer to judge.
    EXPECT_EQ(hvprobe::check_session_ack(ack({1, 1, 1, 1}), id, 0, sent_up_to_here), "");
    id.session.reset(1000, 1);
    id.session.place(0, 1);
    for (const Bytes& options : {Bytes{}, Bytes{1, 1, 1, 1}, Bytes{1, 1, 5, 11, 0, 0, 3, 0xe9, 0, 0, 3, 0xea, 0, 0, 0, 0},
                                 sack({block(1001, 1004)})}) {
        Bytes fin = tcp_segment(80, 40000, 1, 1000, hvprobe::tcp_fin | hvprobe::tcp_ack, options);
        EXPECT_EQ(hvprobe::check_session_ack(hvprobe::parse_tcp(fin.data(), fin.size(), id.dst, 0), id, 1, sent_up_to_here),
                  "");
    }
    Bytes syn = tcp_segment(80, 40000, 1, 1000, synack);
    EXPECT_EQ(hvprobe::check_session_ack(hvprobe::parse_tcp(syn.data(), syn.size(), id.dst, 0), id, 5, sent_up_to_here),
              "");
}

TEST(Findings, OnlyASegmentThatMustReportAProbeLacksSack) {
    // A destination that talks sends its data whether or not it holds a probe, and probes a
    // closed window or a quiet connection one sequence number below what was received: while
    // it holds no probe none of them carries a block. Its bare duplicate ACK at the edge of what
    // it sent is an answer to a probe and must report it.
    hvprobe::Identity id = session_run();
    id.session.reset(1000, 1);
    id.session.place(0, 1);
    struct Row {
        const char* segment;
        std::uint32_t seq;
        std::size_t data;
        std::uint32_t received;  // what had come in of the destination's data before it
        bool judged;
    };
    const Row rows[] = {
        {"a duplicate ACK at the edge", 5000, 0, 5000, true},
        {"a duplicate ACK beyond what came in (data lost on the way)", 5200, 0, 5000, true},
        {"a greeting", 1, 64, 1, false},
        {"a greeting's later segment", 5000, 1400, 5000, false},
        {"a probe of a closed window", 4999, 0, 5000, false},
        {"a probe of a closed window across the wrap", 0xffffffffu, 0, 0, false},
    };
    for (const auto& row : rows) {
        Bytes seg = tcp_segment(80, 40000, row.seq, 1000, hvprobe::tcp_ack);
        seg.resize(seg.size() + row.data, 'x');
        const Reply reply = hvprobe::parse_tcp(seg.data(), seg.size(), id.dst, 0);
        bool asked = false;
        const auto received = [&] {
            asked = true;
            return row.received;
        };
        EXPECT_EQ(hvprobe::check_session_ack(reply, id, 1, received),
                  row.judged ? hvprobe::texts::sack_missing : std::string())
            << row.segment;
        // A segment that reports probes is judged by its blocks alone: what came in is not asked.
        const Bytes with_block = [&] {
            Bytes s = tcp_segment(80, 40000, row.seq, 1000, hvprobe::tcp_ack, sack({block(1001, 1002)}));
            s.resize(s.size() + row.data, 'x');
            return s;
        }();
        asked = false;
        EXPECT_EQ(hvprobe::check_session_ack(hvprobe::parse_tcp(with_block.data(), with_block.size(), id.dst, 0), id, 1,
                                             received),
                  "")
            << row.segment;
        EXPECT_FALSE(asked) << row.segment;
    }
}

TEST(Findings, ADuplicateAckShowsAProbeByABlockAtItsPlace) {
    // One-byte probes at 1001 and 1003. The byte at 998, before the SYN's place (999), is what
    // the run sends to have the destination report at once: its D-SACK block shows no probe.
    // Where the byte at 1001 is one the run keeps at the destination, not a probe (`besides`
    // it), a block at its place shows none either.
    hvprobe::Identity id = session_run();
    id.session.reset(1000, 1);
    id.session.place(0, 1);
    id.session.place(1, 1);
    const struct {
        const char* segment;
        Bytes options;
        std::uint32_t ack;
        bool shows;
        bool shows_besides_the_first;
    } rows[] = {
        {"a probe's block", sack({block(1003, 1004), block(1001, 1002)}), 1000, true, true},
        {"the first probe's block alone", sack({block(1001, 1002)}), 1000, true, false},
        {"the D-SACK block of the byte before the SYN alone", sack({block(998, 999)}), 1000, false, false},
        {"that D-SACK block, then a probe's", sack({block(998, 999), block(1003, 1004)}), 1000, true, true},
        {"that D-SACK block, then the first probe's", sack({block(998, 999), block(1001, 1002)}), 1000, true, false},
        {"a probe that arrived twice", sack({block(1001, 1002), block(1001, 1002)}), 1000, true, false},
        {"no SACK option", {}, 1000, false, false},
        {"another acknowledgement", sack({block(1003, 1004)}), 1002, false, false},
    };
    for (const auto& row : rows) {
        const hvprobe::Reply segment = session_ack(id, row.options, row.ack);
        EXPECT_EQ(hvprobe::shows_probe(segment, id), row.shows) << row.segment;
        EXPECT_EQ(hvprobe::shows_probe(segment, id, 0u), row.shows_besides_the_first) << row.segment;
    }
}

TEST(Findings, SessionSlotsOfProbesThatNeverArrivedAreUsedAgain) {
    hvprobe::SessionSpace space;
    space.reset(0xfffffff0, 100);  // the sequence numbers wrap inside the run
    const std::uint32_t first = space.place(0, 100).value();
    const std::uint32_t second = space.place(1, 100).value();
    EXPECT_EQ(first, 0xfffffff1u);
    EXPECT_EQ(second, first + 101);
    EXPECT_EQ(space.index_at(second), 1u);
    EXPECT_EQ(space.index_at(second + 1), std::nullopt);
    // A router answered probe 0: probe 2 takes its place as new, probe 3 the next new slot.
    space.release(0);
    EXPECT_EQ(space.place(2, 60), first);
    EXPECT_FALSE(space.reused(2));
    EXPECT_EQ(space.place(3, 100), second + 101);
    EXPECT_EQ(space.index_at(first), 2u);
    EXPECT_EQ(space.length(2), 60u);
    // The destination may report either probe sent to the first slot, and nothing else there.
    EXPECT_TRUE(space.sent_as(first, 100));
    EXPECT_TRUE(space.sent_as(first, 60));
    EXPECT_FALSE(space.sent_as(first, 61));
    EXPECT_FALSE(space.sent_as(first + 1, 60));
}

TEST(Findings, SessionSlotsStayInsideTheWindowAndTheMemoryOfTheDestination) {
    // Slots from 1001 on; the destination offers `window` bytes from 1000, and keeps a buffer of
    // twice that, each segment at its bytes (rounded up to a power of two) and 832 more.
    struct Row {
        const char* what;
        std::uint32_t largest;
        std::uint32_t window;
        std::size_t slots;  // probes placed before one finds no room
    };
    const Row rows[] = {
        {"two full slots in the window", 1460, 4000, 2},  // the third would end at 5384
        {"one-byte probes, 1 KB buffer", 1, 1152, 2},
        {"one-byte probes, 8 KB buffer", 1, 8192, 19},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hvprobe::SessionSpace space;
        space.reset(1000, row.largest, row.window, 7);
        std::size_t placed = 0;
        while (placed < 100 && space.place(static_cast<std::uint32_t>(placed), row.largest)) {
            ++placed;
        }
        EXPECT_EQ(placed, row.slots);
        EXPECT_FALSE(space.room(row.largest, true));
        // A probe a router answered frees its slot as new; one settled otherwise frees it for a
        // probe the destination may report as a duplicate.
        space.release(0);
        EXPECT_EQ(space.place(200, row.largest), 1001u);
        EXPECT_FALSE(space.reused(200));
        space.settle(200);
        EXPECT_FALSE(space.room(row.largest, false));  // only a probe that leaves alone takes it
        EXPECT_EQ(space.place(201, row.largest), 1001u);
        EXPECT_TRUE(space.reused(201));
        EXPECT_FALSE(space.room(row.largest, true));
    }
    // A window too small for one probe: the first slot takes what fits of it.
    hvprobe::SessionSpace small;
    small.reset(1000, 1460, 1200, 7);
    EXPECT_EQ(small.place(0, 1460), 1001u);
    EXPECT_EQ(small.length(0), 1199u);
    EXPECT_FALSE(small.room(1460, true));
    // Later segments offer their window shifted by the scale, from what they acknowledge.
    small.settle(0);
    small.offered(1000, 40);  // 40 << 7: 5120 bytes
    EXPECT_EQ(small.place(1, 1460), 1001u + 1461);
    EXPECT_EQ(small.length(1), 1460u);
}

TEST(Findings, AfterASynAckWithoutWindowScaleNoLaterWindowBelowItsOwnShortensTheProbes) {
    // The destination scales its later windows by 2^10 though its SYN-ACK, as it arrived, named
    // no scale: its field of 64 stands for 65536 bytes. Where the SYN-ACK named a scale, even
    // one of 0, the destination's later field is read as it says.
    const std::optional<unsigned> none;
    const struct {
        const char* what;
        std::uint32_t synack;
        std::optional<unsigned> scale;
        std::uint16_t later;
        std::uint32_t length;  // of a 1460-byte probe in the first slot
        std::uint32_t next;    // where the next one goes, 0: nowhere
    } rows[] = {
        {"no scale named, a later window far below the SYN-ACK's", 65084, none, 64, 1460, 1001 + 1461},
        {"no scale named, a later window above the SYN-ACK's", 1200, none, 4000, 1460, 1001 + 1461},
        {"no scale named, the SYN-ACK's window holds no probe", 1200, none, 64, 1199, 0},
        {"a scale of 0 named", 65084, 0u, 64, 63, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hvprobe::SessionSpace space;
        space.reset(1000, 1460, row.synack, row.scale);
        space.offered(1000, row.later);
        EXPECT_EQ(space.place(0, 1460), 1001u);
        EXPECT_EQ(space.length(0), row.length);
        EXPECT_EQ(space.place(1, 1460).value_or(0), row.next);
    }
}

TEST(Findings, AProbeOffersNoMoreWindowThanItsConnection) {
    // The destination multiplies the field by the connection's scale and adds it to the
    // acknowledgement: that must not get past the edge the connection offers.
    const std::optional<std::uint32_t> unknown;
    const struct {
        const char* what;
        std::optional<std::uint32_t> edge;
        std::uint32_t ack;
        unsigned scale;
        std::uint16_t field;
    } rows[] = {
        {"the connection's window is not known", unknown, 1000, 7, 0},
        {"a closed window", 1000, 1000, 7, 0},
        {"the acknowledgement beyond the edge", 1000, 1500, 0, 0},
        {"the acknowledgement beyond the edge, across the wrap", 0xfffffff0u, 0x10, 0, 0},
        {"a window across the wrap", 0x10, 0xfffffff0u, 0, 0x20},
        {"unscaled, the largest field", 66535, 1000, 0, 65535},
        {"unscaled, more than a field holds", 66536, 1000, 0, 65535},
        {"scaled, rounded down", 2000, 1000, 7, 7},
        {"less than one unit of the scale", 1000 + 127, 1000, 7, 0},
        {"the largest scale, rounded down", 1000 + (3u << 14) - 1, 1000, 14, 2},
        {"the largest scale, the largest window", 1000 + (65535u << 14), 1000, 14, 65535},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hvprobe::window_field(row.edge, row.ack, row.scale), row.field) << row.what;
    }
}

TEST(Findings, TheOfferedWindowCountsFromWhereTheConnectionWasWhenASegmentOfItsLeft) {
    // The kernel tells the window the connection's latest segment offered, not the sequence
    // number it counts from: only a segment sent since the look before (more segments, or
    // another window) moves that on, and no further than where the look before found it.
    const std::optional<std::uint32_t> unknown;
    struct Look {
        const char* what;
        std::uint32_t next;
        std::optional<std::uint32_t> window;
        std::uint32_t segments_sent;
        std::optional<std::uint32_t> edge;
    };
    const auto follow = [](std::uint32_t first, const std::vector<Look>& looks) {
        hvprobe::OfferedEdge edge(first);
        for (const Look& l : looks) {
            hvprobe::Receiving now;
            now.next = l.next;
            now.window = l.window;
            now.segments_sent = l.segments_sent;
            EXPECT_EQ(edge.look(now), l.edge) << l.what;
        }
    };
    follow(1001, {
                     {"quiet since the handshake", 1001, 65536, 2, 1001 + 65536},
                     {"data came in, no segment left since", 5001, 65536, 2, 1001 + 65536},
                     {"a segment left since, with the same window", 5001, 65536, 3, 5001 + 65536},
                     {"more data came in, no segment left since", 9001, 65536, 3, 5001 + 65536},
                     {"another window, so a segment left since: from where the last look was", 9001, 63536, 3, 9001 + 63536},
                     {"nothing left since", 9001, 63536, 3, 9001 + 63536},
                     {"data came in and a segment left since, which may have left before it", 13001, 4096, 4,
                      9001 + 4096},
                     {"the window closed", 13001, 0, 5, 13001},
                     {"the window no longer told", 13001, unknown, 6, unknown},
                 });
    follow(0xffffff01u, {
                            {"before the wrap", 0xffffff01u, 4096, 2, 0x00000f01},
                            {"data across the wrap, no ACK since", 0x101, 4096, 2, 0x00000f01},
                            {"an ACK left since", 0x101, 4096, 3, 0x1101},
                        });
}

TEST(Findings, AWindowUpdateOfTheDestinationIsToldFromADuplicateAck) {
    // A duplicate ACK offers the window offered last (RFC 5681); the SYN-ACK's is not scaled, and
    // the segments after it may offer it rounded to their scale, up or down.
    struct Segment {
        std::uint16_t window;
        bool syn = false;
    };
    struct Row {
        const char* what;
        std::uint16_t synack;  // the SYN-ACK's window
        unsigned scale;        // its window scale
        std::optional<Segment> before;  // a later segment of the destination's before it
        Segment segment;
        bool same;
    };
    const Row rows[] = {
        {"the SYN-ACK's window rounded up to the scale", 65160, 10, {}, {64}, true},
        {"the SYN-ACK's window rounded down to the scale", 65160, 10, {}, {63}, true},
        {"a unit of the scale more", 65160, 10, {}, {65}, false},
        {"a unit of the scale less", 65160, 10, {}, {62}, false},
        {"unscaled, the same", 16384, 0, {}, {16384}, true},
        {"unscaled, a byte more", 16384, 0, {}, {16385}, false},
        {"unscaled, enlarged", 16384, 0, {}, {65535}, false},
        {"after a scaled segment, the same field", 65160, 10, Segment{64}, {64}, true},
        {"after a scaled segment, a unit more", 65160, 10, Segment{64}, {65}, false},
        {"after a window update, the update's", 16384, 0, Segment{65535}, {65535}, true},
        {"the SYN-ACK sent again", 65160, 10, {}, {65160, true}, true},
        {"a SYN-ACK after a scaled segment", 65160, 10, Segment{64}, {65535, true}, false},
        // The largest shift applies where a destination names a larger one (RFC 7323).
        {"a shift above 14, the same", 65535, 15, {}, {4}, true},
        {"a shift above 14, a unit more", 65535, 15, {}, {5}, false},
    };
    constexpr std::uint32_t first_unsent = 1000;
    for (const Row& row : rows) {
        hvprobe::SessionSpace space;
        space.reset(first_unsent, 1, row.synack, row.scale);
        if (row.before) {
            space.offered(first_unsent, row.before->window, row.before->syn);
        }
        EXPECT_EQ(space.offers_as_before(row.segment.window, row.segment.syn), row.same) << row.what;
    }
}

}  // namespace

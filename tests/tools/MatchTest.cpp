#include <gtest/gtest.h>

#include <functional>

#include "tools/ReplyBuilder.hpp"
#include "traceroute/ProbeTable.hpp"

namespace {

using namespace hvtest_probe;
using hvprobe::Identity;
using hvprobe::ProbeSpec;
using hvprobe::ProbeTable;
using hvprobe::Protocol;
using hvprobe::Reply;

Identity identity(Protocol p, bool v6 = false) {
    Identity id;
    id.protocol = p;
    id.src = addr(v6 ? "fd71:1::1" : "10.71.1.1");
    id.dst = addr(v6 ? "fd71:3::2" : "10.71.3.2");
    id.sport = 40000;
    id.dport = p == Protocol::udp ? 33434 : (p == Protocol::quic ? 443 : 80);
    id.fixed_port = p != Protocol::udp;
    id.icmp_id = 0x4242;
    id.cookie = 0x11223344;
    id.ip_id_base = 500;
    id.tcp_isn = 0xfffffff0;  // wraps around inside the run
    id.syn_data.note(0, 1448);  // SYNs as --mtu fills them for a 1500-byte link
    id.session.reset(7000, 1);
    for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 70000u}) {
        id.session.place(index, 1);
    }
    return id;
}

// The probe with `index` as the run identified by `id` sends it.
ProbeSpec probe(const Identity& id, std::uint32_t index, int ttl = 3) {
    ProbeSpec s;
    s.protocol = id.protocol;
    s.src = id.src;
    s.dst = id.dst;
    s.ttl = ttl;
    s.ip_id = id.ip_id(index);
    s.sport = id.sport;
    s.dport = id.protocol == Protocol::udp ? id.udp_port(index) : id.dport;
    s.icmp_id = id.icmp_id;
    s.icmp_seq = static_cast<std::uint16_t>(index + 1);
    s.tcp_seq = id.protocol == Protocol::tcp_session ? id.session.seq(index) : id.tcp_seq(index);
    if (id.protocol == Protocol::icmp || id.protocol == Protocol::udp) {
        s.payload = hvprobe::probe_cookie(id.cookie, index);
    }
    if (id.protocol == Protocol::quic) {
        s.payload = hvprobe::build_quic_initial(id.cookie, index);
    }
    if (id.protocol == Protocol::tcp_session) {
        s.syn_options = false;
        s.payload = {1};
    }
    return s;
}

// A router's time-exceeded for a probe, quoting `quote_size` bytes of it (0: all).
Reply time_exceeded(const ProbeSpec& s, std::size_t quote_size = 0) {
    bool v6 = s.dst.family == AF_INET6;
    Bytes quoted = v6 ? ipv6_around(s.src, s.dst, hvprobe::wire_protocol(s.protocol, AF_INET6), hvprobe::build_segment(s))
                      : hvprobe::build_ipv4(s);
    if (quote_size) {
        quoted.resize(quote_size);
    }
    if (v6) {
        Bytes m = icmp_error(true, 3, 0, quoted);
        return hvprobe::parse_icmpv6(m.data(), m.size(), addr("fd71:2::2"));
    }
    Bytes packet = ipv4_around(addr("10.71.2.2"), s.src, IPPROTO_ICMP, icmp_error(false, 11, 0, quoted));
    return hvprobe::parse_ipv4(packet.data(), packet.size());
}

ProbeTable outstanding(std::initializer_list<std::uint32_t> indices) {
    ProbeTable t;
    for (auto i : indices) {
        t.add(i);
    }
    return t;
}

TEST(Match, RouterAnswersFindTheirProbeInEveryMode) {
    for (bool v6 : {false, true}) {
        for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp, Protocol::tcp_session, Protocol::quic}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(p)) + (v6 ? " v6" : " v4"));
            Identity id = identity(p, v6);
            ProbeTable table = outstanding({3, 4, 5, 70000});
            for (std::uint32_t index : {4u, 70000u}) {
                EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, index)), id, table, false), index);
            }
            // A probe that is no longer waiting is not matched again.
            EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, 9)), id, table, false), std::nullopt);
        }
    }
}

TEST(Match, ShortQuotesStillIdentifyIpv4Probes) {
    // Routers need quote no more than the IP header and 8 bytes: the IP identification or
    // the transport header names the probe.
    for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp, Protocol::quic}) {
        Identity id = identity(p);
        id.fixed_port = true;
        ProbeTable table = outstanding({1, 2, 3});
        EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, 2), 28), id, table, false), 2u)
            << static_cast<int>(p);
    }
}

TEST(Match, AnotherRunsProbesAreNotOurs) {
    // Loose matching too: a trace and a ping of the same host run side by side.
    for (bool loose : {false, true}) {
        for (bool v6 : {false, true}) {
            for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp, Protocol::tcp_session, Protocol::quic}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(p)) + (v6 ? " v6" : " v4") + (loose ? " loose" : ""));
                Identity ours = identity(p, v6);
                ProbeTable table = outstanding({0, 1, 2});
                // Same destination, same probe numbers, but another run's port, identifier and cookie.
                Identity theirs = ours;
                theirs.sport = 40001;
                theirs.icmp_id = 0x4243;
                theirs.cookie = 0x55667788;
                EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(theirs, 1)), ours, table, loose), std::nullopt);
                if (!v6) {
                    // Quoted too short for the cookie: the port or identifier says whose it is.
                    EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(theirs, 1), 28), ours, table, loose),
                              std::nullopt);
                }
                // A run that happens to draw our ICMP identifier still has another cookie.
                theirs.icmp_id = ours.icmp_id;
                theirs.sport = ours.sport;
                if (p != Protocol::tcp && p != Protocol::tcp_session) {
                    EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(theirs, 1)), ours, table, loose), std::nullopt);
                }
                // Probes to another destination are never ours.
                Identity elsewhere = ours;
                elsewhere.dst = addr(v6 ? "fd71:3::9" : "10.71.3.9");
                EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(elsewhere, 1)), ours, table, loose), std::nullopt);
            }
        }
    }
}

TEST(Match, ASecondAnswerToASettledProbeAnswersNothing) {
    // A path that duplicates its ICMP errors: the copy names probe 1, answered already, while
    // probes 3 and 4 still wait. Loose matching must not hand the copy to one of them.
    for (bool loose : {false, true}) {
        for (bool v6 : {false, true}) {
            for (Protocol p : {Protocol::icmp, Protocol::udp, Protocol::tcp, Protocol::tcp_session, Protocol::quic}) {
                for (std::size_t quote : {std::size_t{0}, std::size_t{28}}) {
                    if (v6 && quote) {
                        continue;  // IPv6 routers quote as much as fits
                    }
                    SCOPED_TRACE(std::to_string(static_cast<int>(p)) + (v6 ? " v6" : " v4") + (loose ? " loose" : "") +
                                 " quote " + std::to_string(quote));
                    Identity id = identity(p, v6);
                    if (p == Protocol::udp && quote) {
                        id.fixed_port = true;  // the IP identification names the probe
                    }
                    ProbeTable table = outstanding({0, 1, 2, 3, 4});
                    table.remove(0);
                    table.remove(1);
                    table.remove(2);
                    EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, 1), quote), id, table, loose), std::nullopt);
                    EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, 4), quote), id, table, loose), 4u);
                }
            }
        }
    }
}

TEST(Match, LooseMatchingForgivesRewrittenProbeFieldsButNotAnotherPort) {
    // Probes 5 and 6 wait. A middle box rewrote what the quote of probe 6 shows. The cookie,
    // when quoted, still names the probe; without it, loose matching takes the run's own mark
    // (the ICMP identifier or the source port) for proof that the answer is ours, and gives
    // it to the oldest probe waiting.
    struct Row {
        Protocol protocol;
        std::size_t quote;  // bytes of the probe quoted, 0: all
        std::function<void(ProbeSpec&)> rewrite;
        std::optional<std::uint32_t> strict, loose;
    };
    auto seq = [](ProbeSpec& s) { s.tcp_seq = 99; s.icmp_seq = 999; };
    auto ip_id = [](ProbeSpec& s) { s.ip_id = 7; };
    auto sport = [](ProbeSpec& s) { s.sport = 1234; };
    auto dport = [](ProbeSpec& s) { s.dport = 33434 + 900; };
    const std::optional<std::uint32_t> none;
    const Row rows[] = {
        {Protocol::icmp, 28, seq, none, 5u},
        {Protocol::icmp, 0, seq, 6u, 6u},
        {Protocol::tcp, 0, seq, none, 5u},
        {Protocol::tcp_session, 0, seq, none, 5u},
        {Protocol::udp, 28, dport, none, 5u},
        {Protocol::udp, 0, dport, 6u, 6u},
        {Protocol::quic, 28, ip_id, none, 5u},
        {Protocol::udp, 0, sport, none, 6u},
        {Protocol::quic, 0, sport, none, 6u},
        {Protocol::udp, 28, sport, none, none},
        {Protocol::tcp, 0, sport, none, none},
        {Protocol::tcp_session, 0, sport, none, none},
        {Protocol::icmp, 28, [](ProbeSpec& s) { s.icmp_id = 1; }, none, none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.protocol)) + " quote " + std::to_string(row.quote));
        Identity id = identity(row.protocol);
        id.session.place(6, 1);
        ProbeTable table = outstanding({5, 6});
        ProbeSpec s = probe(id, 6);
        row.rewrite(s);
        Reply r = time_exceeded(s, row.quote);
        EXPECT_EQ(hvprobe::match_reply(r, id, table, false), row.strict);
        EXPECT_EQ(hvprobe::match_reply(r, id, table, true), row.loose);
    }
    // Loose matching still wants our destination.
    Identity id = identity(Protocol::tcp);
    ProbeSpec s = probe(id, 6);
    s.dst = addr("10.71.3.9");
    EXPECT_EQ(hvprobe::match_reply(time_exceeded(s), id, outstanding({5, 6}), true), std::nullopt);
}

TEST(Match, DestinationAnswers) {
    ProbeTable table = outstanding({0, 1, 2});
    // Echo reply: identifier, sequence number and cookie come back.
    Identity icmp = identity(Protocol::icmp);
    Bytes echo(8);
    echo[0] = 0;
    hvprobe::write16(&echo[4], icmp.icmp_id);
    hvprobe::write16(&echo[6], 2);
    Bytes cookie = hvprobe::probe_cookie(icmp.cookie, 1);
    echo.insert(echo.end(), cookie.begin(), cookie.end());
    Bytes packet = ipv4_around(icmp.dst, icmp.src, IPPROTO_ICMP, echo);
    Reply r = hvprobe::parse_ipv4(packet.data(), packet.size());
    EXPECT_EQ(hvprobe::match_reply(r, icmp, table, false), 1u);
    hvprobe::write32(&r.payload[0], 0x99999999);  // another run's cookie
    EXPECT_EQ(hvprobe::match_reply(r, icmp, table, false), std::nullopt);

    // SYN-ACK and RST acknowledge the probe's sequence number plus one.
    Identity tcp = identity(Protocol::tcp);
    for (std::uint16_t flags : {hvprobe::tcp_syn | hvprobe::tcp_ack, hvprobe::tcp_rst | hvprobe::tcp_ack}) {
        Bytes seg = tcp_segment(80, 40000, 555, tcp.tcp_seq(2) + 1, static_cast<std::uint16_t>(flags));
        Reply t = hvprobe::parse_tcp(seg.data(), seg.size(), tcp.dst, 0);
        EXPECT_EQ(hvprobe::match_reply(t, tcp, table, false), 2u);
        Bytes other = tcp_segment(80, 40001, 555, tcp.tcp_seq(2) + 1, static_cast<std::uint16_t>(flags));
        t = hvprobe::parse_tcp(other.data(), other.size(), tcp.dst, 0);
        EXPECT_EQ(hvprobe::match_reply(t, tcp, table, false), std::nullopt);
    }

    // In session: the first SACK block names the probe byte.
    Identity session = identity(Protocol::tcp_session);
    Bytes sack = {1, 1, 5, 18};
    for (std::uint32_t edge : {session.session.seq(1), session.session.seq(1) + 1, session.session.seq(0),
                               session.session.seq(0) + 1}) {
        Bytes b(4);
        hvprobe::write32(b.data(), edge);
        sack.insert(sack.end(), b.begin(), b.end());
    }
    Bytes ack = tcp_segment(80, 40000, 1, session.session.first_unsent(), hvprobe::tcp_ack, sack);
    Reply a = hvprobe::parse_tcp(ack.data(), ack.size(), session.dst, 0);
    EXPECT_EQ(hvprobe::match_reply(a, session, table, false), 1u);

    // QUIC Version Negotiation: the server's destination ID is our source ID.
    Identity quic = identity(Protocol::quic);
    Bytes vn = {0xc0, 0, 0, 0, 0, 8};
    Bytes id = hvprobe::probe_cookie(quic.cookie, 0);
    vn.insert(vn.end(), id.begin(), id.end());
    vn.push_back(8);
    vn.insert(vn.end(), id.begin(), id.end());
    vn.insert(vn.end(), {0, 0, 0, 1});
    Reply v = hvprobe::parse_quic(vn.data(), vn.size(), quic.dst);
    EXPECT_EQ(hvprobe::match_reply(v, quic, table, false), 0u);
    hvprobe::write32(&vn[6], 0x12345678);
    v = hvprobe::parse_quic(vn.data(), vn.size(), quic.dst);
    EXPECT_EQ(hvprobe::match_reply(v, quic, table, false), std::nullopt);
}

TEST(Match, AResetAcknowledgesTheSynOrTheSynAndItsData) {
    // Path-MTU discovery fills each SYN with data: probes 0 to 3 carry 1448 bytes, 4 to 12
    // carry 16 (the size shrank to 68 bytes). A reset may acknowledge the SYN and its data
    // (RFC 9293) or the SYN alone, and so may a SYN-ACK (of a server that takes data on a SYN
    // without a cookie). Each acknowledgement names one probe, whichever others wait or have
    // settled: the copy of an answer to a settled probe answers nothing, and no answer is
    // taken for that of a probe sent after it.
    using namespace hvprobe;
    Identity id = identity(Protocol::tcp);
    id.syn_data.note(0, 1448);
    id.syn_data.note(4, 16);
    const auto seq = [&](std::uint32_t index) { return id.tcp_seq(index); };
    const std::uint16_t reset = tcp_rst | tcp_ack, syn_ack = tcp_syn | tcp_ack;
    struct Row {
        const char* answer;
        std::uint16_t flags;
        std::uint32_t ack;
        std::optional<std::uint32_t> probe;
    };
    const std::optional<std::uint32_t> none;
    const Row rows[] = {
        {"reset of probe 1, SYN and data", reset, seq(1) + 1 + 1448, 1u},
        {"reset of probe 0, SYN alone", reset, seq(0) + 1, 0u},
        {"reset of probe 3, the last of 1448 bytes, SYN and data", reset, seq(3) + 1 + 1448, 3u},
        {"reset of probe 3 acknowledging the data of the probes after it", reset, seq(3) + 1 + 16, none},
        {"SYN-ACK of probe 4", syn_ack, seq(4) + 1, 4u},
        {"SYN-ACK of a server that took the data of probe 4", syn_ack, seq(4) + 1 + 16, 4u},
        {"reset of probe 4, SYN alone", reset, seq(4) + 1, 4u},
        {"reset of probe 12, the last sent, SYN and data", reset, seq(12) + 1 + 16, 12u},
        {"reset of probe 4 acknowledging more data than it carried", reset, seq(4) + 1 + 1448, none},
        {"reset acknowledging probe 4's own number", reset, seq(4), none},
        {"SYN-ACK one past probe 4's SYN and data", syn_ack, seq(4) + 2 + 16, none},
        {"reset past every probe sent", reset, seq(13) + 1, none},
    };
    for (bool v6 : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.answer) + (v6 ? " v6" : " v4"));
            Identity run = id;
            run.dst = identity(Protocol::tcp, v6).dst;
            Bytes seg = tcp_segment(80, run.sport, 555, row.ack, row.flags);
            const Reply answer = parse_tcp(seg.data(), seg.size(), run.dst, 0);
            ProbeTable all = outstanding({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
            EXPECT_EQ(match_reply(answer, run, all, false), row.probe) << "every probe waiting";
            if (!row.probe) {
                continue;
            }
            ProbeTable alone = all, others = all;
            for (std::uint32_t index = 0; index <= 12; ++index) {
                (index == *row.probe ? others : alone).remove(index);
            }
            EXPECT_EQ(match_reply(answer, run, alone, false), row.probe) << "the others settled";
            EXPECT_EQ(match_reply(answer, run, others, false), none) << "the probe settled, the others waiting";
        }
    }
}

TEST(Match, EveryAcknowledgementOfASynProbeNamesItAloneAtEveryDataLength) {
    // Probes 0 to 39 carry `first` bytes each, as path-MTU discovery fills them, probes 40 to
    // 79 `then` bytes (a smaller MTU was learnt). Each acknowledgement a peer may send for a
    // probe, of its SYN alone or of its SYN and data, names that probe, whichever others wait,
    // and is no probe's own number: our kernel's reset of the destination's SYN-ACK carries it
    // as its own. And 32 SYNs of one length in a row lie within a window of one segment of the
    // least size (536 bytes): a later SYN that meets the connection request an earlier one
    // left at the destination lies inside the window the request offered, and is answered.
    using namespace hvprobe;
    struct Row {
        std::uint32_t first;
        std::uint32_t then;
    };
    const Row rows[] = {{1, 0},        {2, 1},         {16, 0},        {31, 30},        {1024, 16},
                        {1448, 16},    {1460, 1440},   {32768, 1448},  {41040, 65479}, {65480, 41040},
                        {65495, 65494}};
    constexpr std::uint32_t per_length = 40, probes = 2 * per_length;
    for (const auto& row : rows) {
        const std::uint32_t first = std::max(row.first, row.then), then = std::min(row.first, row.then);
        SCOPED_TRACE("lengths " + std::to_string(first) + ", " + std::to_string(then));
        Identity id = identity(Protocol::tcp);
        ProbeTable table;
        for (std::uint32_t index = 0; index < probes; ++index) {
            id.syn_data.note(index, index < per_length ? first : then);
            table.add(index);
        }
        for (std::uint32_t index = 0; index < probes; ++index) {
            const std::uint32_t seq = id.tcp_seq(index);
            EXPECT_EQ(id.tcp_index(seq, table.sent_end()), index);
            for (std::uint32_t ack : {seq + 1, seq + 1 + id.syn_data.length(index)}) {
                for (const std::uint16_t flags : {tcp_syn | tcp_ack, tcp_rst | tcp_ack}) {
                    Reply answer;
                    answer.kind = ReplyKind::tcp;
                    answer.flags = flags;
                    answer.ack = ack;
                    EXPECT_EQ(syn_probe_answered(answer, id, table), index)
                        << "probe " << index << ", ack - seq " << ack - seq << ", flags " << flags;
                }
                EXPECT_EQ(id.tcp_index(ack, table.sent_end()), UINT32_MAX) << "probe " << index << ", ack - seq " << ack - seq;
            }
            if (index % per_length + 31 < per_length) {
                EXPECT_LT(id.tcp_seq(index + 31) - seq, 536u) << "probe " << index;
            }
        }
    }
}

TEST(Match, TheTimeStampEchoNamesTheProbeAnAnswerToPartOfItsDataAnswers) {
    // Probes 0 to 11 carry 1448 bytes each, 5 numbers apart, and a time stamp that names them.
    // A stack that takes 30 bytes of probe 2's data acknowledges what probe 8's answer to its
    // SYN alone acknowledges: the echo of probe 2's time stamp tells. But the echo only chooses
    // among the probes the acknowledgement fits: one that names a probe the acknowledgement
    // cannot answer (a SYN cache's, a stack's that echoes the latest SYN it saw) leaves the
    // acknowledgement to name its own. A segment with neither SYN nor RST answers no SYN,
    // whatever it acknowledges or echoes.
    using namespace hvprobe;
    Identity id = identity(Protocol::tcp);
    id.syn_stamps = true;
    id.syn_stamp_base = 0xfffffffa;  // wraps around inside the run
    ASSERT_EQ(SynData::stride(1448), 5u);
    const auto seq = [&](std::uint32_t index) { return id.tcp_seq(index); };
    const std::uint16_t syn_ack = tcp_syn | tcp_ack, reset = tcp_rst | tcp_ack;
    const std::optional<std::uint32_t> none, unstamped;
    struct Row {
        const char* answer;
        std::uint16_t flags;
        std::uint32_t ack;
        std::optional<std::uint32_t> echo;  // the probe whose time stamp is echoed
        std::optional<std::uint32_t> probe;
        std::optional<std::uint32_t> settled = std::nullopt;  // a probe no longer waiting
    };
    const Row rows[] = {
        {"SYN-ACK of 30 bytes of probe 2", syn_ack, seq(2) + 1 + 30, 2u, 2u},
        {"SYN-ACK of probe 8's SYN alone", syn_ack, seq(8) + 1, 8u, 8u},
        {"SYN-ACK of 30 bytes of probe 2, probe 2 settled", syn_ack, seq(2) + 1 + 30, 2u, none, 2u},
        {"SYN-ACK of probe 2's SYN alone", syn_ack, seq(2) + 1, 2u, 2u},
        {"SYN-ACK of probe 2's SYN and data", syn_ack, seq(2) + 1 + 1448, 2u, 2u},
        {"SYN-ACK of a byte beyond probe 2's data", syn_ack, seq(2) + 2 + 1448, 2u, none},
        {"SYN-ACK of probe 2's SYN alone echoing a later probe", syn_ack, seq(2) + 1, 8u, 2u},
        {"SYN-ACK of probe 2's SYN alone echoing a later probe, probe 2 settled", syn_ack, seq(2) + 1, 8u, none, 2u},
        {"SYN-ACK of probe 2's SYN alone echoing the probe just after it", syn_ack, seq(2) + 1, 3u, 2u},
        {"reset of probe 2's SYN alone echoing a later probe", reset, seq(2) + 1, 8u, 2u},
        {"SYN-ACK echoing a probe not sent", syn_ack, seq(3) + 1, 12u, 3u},
        {"SYN-ACK without time stamps: the acknowledgement alone", syn_ack, seq(2) + 1 + 30, unstamped, 8u},
        {"reset of probe 2's whole segment", reset, seq(2) + 1 + 1448, 2u, 2u},
        {"reset of probe 2's SYN alone", reset, seq(2) + 1, 2u, 2u},
        {"reset of probe 8's SYN alone, 30 bytes of probe 2, echoing probe 2", reset, seq(2) + 1 + 30, 2u, 8u},
        {"reset without time stamps of probe 2's whole segment", reset, seq(2) + 1 + 1448, unstamped, 2u},
        {"bare ACK of probe 2's SYN", tcp_ack, seq(2) + 1, 2u, none},
        {"bare ACK of probe 2's SYN without time stamps", tcp_ack, seq(2) + 1, unstamped, none},
        {"FIN-ACK of probe 2's SYN", tcp_fin | tcp_ack, seq(2) + 1, 2u, none},
    };
    for (bool v6 : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.answer) + (v6 ? " v6" : " v4"));
            Identity run = id;
            run.dst = identity(Protocol::tcp, v6).dst;
            Bytes options;
            if (row.echo) {
                options = {1, 1, 8, 10, 0, 0, 0x30, 0x39, 0, 0, 0, 0};
                write32(&options[8], *run.syn_stamp(*row.echo));
            }
            Bytes seg = tcp_segment(80, run.sport, 555, row.ack, row.flags, options);
            const Reply answer = parse_tcp(seg.data(), seg.size(), run.dst, 0);
            ProbeTable table = outstanding({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
            if (row.settled) {
                table.remove(*row.settled);
            }
            EXPECT_EQ(match_reply(answer, run, table, false), row.probe);
        }
    }
}

TEST(Match, NoAcknowledgementOfASynProbeNamesAnotherOneAtAnyLength) {
    // The longest ping sends 3,600,000 probes of one length. At every length a SYN may carry,
    // the acknowledgement of probe 0's SYN and data is no other probe's SYN alone, neither
    // acknowledgement is a probe's number, and the probes lie at most 14 apart.
    using namespace hvprobe;
    constexpr std::uint32_t sent = 3600000;
    for (std::uint32_t length = 0; length <= 65535; ++length) {
        SynData layout;
        layout.note(0, length);
        const std::uint32_t seq = layout.offset(0), next = layout.offset(1);
        ASSERT_EQ(layout.acknowledged(seq + length, sent), 0u) << "length " << length;
        ASSERT_EQ(layout.acknowledged(seq, sent), 0u) << "length " << length;
        ASSERT_EQ(layout.index_at(seq + 1, sent), UINT32_MAX) << "length " << length;
        ASSERT_EQ(layout.index_at(seq + 1 + length, sent), UINT32_MAX) << "length " << length;
        ASSERT_LE(next - seq, 14u) << "length " << length;
        ASSERT_EQ(layout.index_at(layout.offset(sent - 1), sent), sent - 1) << "length " << length;
        ASSERT_EQ(layout.index_at(layout.offset(sent), sent), UINT32_MAX) << "length " << length;
    }
}

// An echo reply as it arrives from `from`: identifier, sequence number and payload as given.
Reply echo_reply(const Address& from, const Address& to, std::uint16_t icmp_id, std::uint16_t seq, const Bytes& payload) {
    const bool v6 = from.family == AF_INET6;
    Bytes echo(8);
    echo[0] = v6 ? 129 : 0;
    hvprobe::write16(&echo[4], icmp_id);
    hvprobe::write16(&echo[6], seq);
    echo.insert(echo.end(), payload.begin(), payload.end());
    if (v6) {
        return hvprobe::parse_icmpv6(echo.data(), echo.size(), from);
    }
    Bytes packet = ipv4_around(from, to, IPPROTO_ICMP, echo);
    return hvprobe::parse_ipv4(packet.data(), packet.size());
}

TEST(Match, PingTakesAnswersThatProveThemselvesOursFromAnotherAddress) {
    // A path rewrites the address the destination answers from. A ping takes such an answer
    // only when it carries everything that makes it ours; a trace never does. Probes 1 and 2
    // wait, probe 0 is settled.
    struct Row {
        const char* what;
        std::function<Reply(const Identity&, const Address& other)> answer;
        std::optional<std::uint32_t> ping;  // a trace takes none of them
    };
    auto echo = [](std::uint16_t icmp_id, std::uint16_t seq, const Bytes& payload) {
        return [=](const Identity& id, const Address& other) { return echo_reply(other, id.src, icmp_id, seq, payload); };
    };
    auto segment = [](std::uint16_t dport, std::uint32_t ack_of_seq, std::uint16_t flags) {
        return [=](const Identity&, const Address& other) {
            Bytes seg = tcp_segment(80, dport, 555, ack_of_seq + 1, flags);
            return hvprobe::parse_tcp(seg.data(), seg.size(), other, 0);
        };
    };
    const Identity icmp = identity(Protocol::icmp), tcp = identity(Protocol::tcp);
    const auto cookie = [&](std::uint32_t cookie_value, std::uint32_t index) {
        return hvprobe::probe_cookie(cookie_value, index);
    };
    const std::uint16_t syn_ack = hvprobe::tcp_syn | hvprobe::tcp_ack;
    const std::optional<std::uint32_t> none;
    const Row rows[] = {
        {"echo: identifier, sequence number and cookie ours", echo(icmp.icmp_id, 2, cookie(icmp.cookie, 1)), 1u},
        {"echo of a settled probe", echo(icmp.icmp_id, 1, cookie(icmp.cookie, 0)), none},
        {"echo: the cookie names another probe than the sequence number",
         echo(icmp.icmp_id, 3, cookie(icmp.cookie, 1)), none},
        {"echo without the cookie", echo(icmp.icmp_id, 2, {}), none},
        {"echo with another run's cookie", echo(icmp.icmp_id, 2, cookie(0x55667788, 1)), none},
        {"echo with another identifier", echo(0x4243, 2, cookie(icmp.cookie, 1)), none},
        {"SYN-ACK of a probe", segment(tcp.sport, tcp.tcp_seq(2), syn_ack), 2u},
        {"SYN-ACK of a settled probe", segment(tcp.sport, tcp.tcp_seq(0), syn_ack), none},
        {"SYN-ACK one past a probe's number", segment(tcp.sport, tcp.tcp_seq(2) + 1, syn_ack), none},
        {"SYN-ACK to another port", segment(40001, tcp.tcp_seq(2), syn_ack), none},
        {"reset of a probe", segment(tcp.sport, tcp.tcp_seq(2), hvprobe::tcp_rst | hvprobe::tcp_ack), none},
        {"SYN+ACK+FIN of a probe", segment(tcp.sport, tcp.tcp_seq(2), syn_ack | hvprobe::tcp_fin), none},
        {"ACK alone of a probe", segment(tcp.sport, tcp.tcp_seq(2), hvprobe::tcp_ack), none},
    };
    for (bool v6 : {false, true}) {
        const Address other = addr(v6 ? "fd71:3::3" : "10.71.3.3");
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (v6 ? " v6" : " v4"));
            const bool echo_row = std::string(row.what).rfind("echo", 0) == 0;
            Identity id = identity(echo_row ? Protocol::icmp : Protocol::tcp, v6);
            ProbeTable table = outstanding({0, 1, 2});
            table.remove(0);
            const Reply r = row.answer(id, other);
            EXPECT_EQ(hvprobe::match_reply(r, id, table, false), std::nullopt) << "a trace took it";
            id.any_responder = true;
            EXPECT_EQ(hvprobe::match_reply(r, id, table, false), row.ping);
            EXPECT_EQ(hvprobe::match_reply(r, id, table, true), row.ping) << "loosely";
        }
    }
    // In-session probes are no SYNs: a SYN-ACK from elsewhere answers none of them.
    Identity session = identity(Protocol::tcp_session);
    session.any_responder = true;
    Bytes seg = tcp_segment(80, session.sport, 555, session.session.seq(1) + 1, syn_ack);
    EXPECT_EQ(hvprobe::match_reply(hvprobe::parse_tcp(seg.data(), seg.size(), addr("10.71.3.3"), 0), session,
                                   outstanding({0, 1, 2}), false),
              std::nullopt);
}

TEST(Match, EchoRepliesGiveTheSameProofFromEveryAddress) {
    // Probes 1 and 2 wait. The cookie names a probe and so does the sequence number: the
    // two must agree whoever answers, the destination itself or another address.
    struct Row {
        const char* what;
        std::uint16_t seq;
        std::optional<std::uint32_t> cookie_names;  // none: no cookie came back
        std::optional<std::uint32_t> destination, other;
    };
    const std::optional<std::uint32_t> none;
    const Row rows[] = {
        {"cookie and sequence number of probe 1", 2, 1u, 1u, 1u},
        {"cookie of probe 1, sequence number of waiting probe 2", 3, 1u, none, none},
        {"cookie of probe 2, sequence number of waiting probe 1", 2, 2u, none, none},
        {"cookie of probe 1, sequence number of no probe", 900, 1u, none, none},
        {"no cookie, sequence number of probe 1", 2, none, 1u, none},
    };
    for (bool v6 : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (v6 ? " v6" : " v4"));
            Identity id = identity(Protocol::icmp, v6);
            id.any_responder = true;
            const ProbeTable table = outstanding({1, 2});
            const Bytes payload = row.cookie_names ? hvprobe::probe_cookie(id.cookie, *row.cookie_names) : Bytes{};
            const Address other = addr(v6 ? "fd71:3::3" : "10.71.3.3");
            EXPECT_EQ(hvprobe::match_reply(echo_reply(id.dst, id.src, id.icmp_id, row.seq, payload), id, table, false),
                      row.destination)
                << "from the destination";
            EXPECT_EQ(hvprobe::match_reply(echo_reply(other, id.src, id.icmp_id, row.seq, payload), id, table, false),
                      row.other)
                << "from another address";
            id.any_responder = false;  // a trace: the destination's answers only
            EXPECT_EQ(hvprobe::match_reply(echo_reply(id.dst, id.src, id.icmp_id, row.seq, payload), id, table, false),
                      row.destination)
                << "a trace, from the destination";
        }
    }
}

TEST(Match, FromAnotherAddressOnlyAPlainSynAckWithTheEcnFlagsItWasAskedFor) {
    // A SYN-ACK to probe 2 whose source a middle box rewrote. SYN and ACK must be set and
    // nothing else, except the ECN flags a server may answer the SYN's own request with.
    // The destination's own answers keep being taken as they are (its reset included).
    using namespace hvprobe;
    const std::uint16_t plain = tcp_syn;
    const std::uint16_t accecn = tcp_syn | tcp_ae | tcp_cwr | tcp_ece;
    const std::uint16_t classic = tcp_syn | tcp_cwr | tcp_ece;
    const std::uint16_t syn_ack = tcp_syn | tcp_ack;
    struct Row {
        const char* peer;
        std::uint16_t syn, answer;
        bool taken;
    };
    const Row rows[] = {
        {"any server, SYN without ECN", plain, syn_ack, true},
        {"forged SYN+ACK+FIN", plain, syn_ack | tcp_fin, false},
        {"forged SYN+ACK+FIN to an AccECN SYN", accecn, syn_ack | tcp_fin, false},
        {"SYN-ACK with PSH", plain, syn_ack | tcp_psh, false},
        {"SYN-ACK with URG", plain, syn_ack | tcp_urg, false},
        {"SYN+ACK+RST", plain, syn_ack | tcp_rst, false},
        {"SYN alone", plain, tcp_syn, false},
        {"ECE to a SYN that asked for no ECN", plain, syn_ack | tcp_ece, false},
        {"AE to a SYN that asked for no ECN", plain, syn_ack | tcp_ae, false},
        {"server without ECN, AccECN SYN (000)", accecn, syn_ack, true},
        {"classic ECN server, AccECN SYN (001)", accecn, syn_ack | tcp_ece, true},
        {"AccECN server, SYN arrived Not-ECT (010)", accecn, syn_ack | tcp_cwr, true},
        {"AccECN server, SYN arrived ECT(1) (011)", accecn, syn_ack | tcp_cwr | tcp_ece, true},
        {"AccECN server, SYN arrived ECT(0) (100)", accecn, syn_ack | tcp_ae, true},
        {"reserved combination, AccECN SYN (101)", accecn, syn_ack | tcp_ae | tcp_ece, true},
        {"AccECN server, SYN arrived CE (110)", accecn, syn_ack | tcp_ae | tcp_cwr, true},
        {"broken server, its AccECN SYN sent back (111)", accecn, syn_ack | tcp_ae | tcp_cwr | tcp_ece, true},
        {"classic ECN server, classic setup SYN", classic, syn_ack | tcp_ece, true},
        {"CWR to a classic setup SYN", classic, syn_ack | tcp_cwr | tcp_ece, false},
    };
    for (bool v6 : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.peer) + (v6 ? " v6" : " v4"));
            Identity id = identity(Protocol::tcp, v6);
            id.syn_flags = row.syn;
            id.any_responder = true;
            const ProbeTable table = outstanding({1, 2});
            Bytes seg = tcp_segment(80, id.sport, 555, id.tcp_seq(2) + 1, row.answer);
            const Reply rewritten = parse_tcp(seg.data(), seg.size(), addr(v6 ? "fd71:3::3" : "10.71.3.3"), 0);
            EXPECT_EQ(match_reply(rewritten, id, table, false), row.taken ? std::optional<std::uint32_t>(2u) : std::nullopt);
            const Reply own = parse_tcp(seg.data(), seg.size(), id.dst, 0);
            EXPECT_EQ(match_reply(own, id, table, false), (row.answer & tcp_ack) ? std::optional<std::uint32_t>(2u) : std::nullopt)
                << "from the destination";
        }
    }
}

TEST(Match, ErrorsAboutOurKernelsResetsAnswerNoProbe) {
    // The destination answers SYN probe 4 with a SYN-ACK, our kernel resets that
    // connection (sequence number: the SYN-ACK's acknowledgement), and a router on the
    // way rejects the reset. Its error quotes our addresses and ports; it must not settle
    // probe 5, which is still waiting.
    for (bool v6 : {false, true}) {
        for (std::size_t quote : {std::size_t{0}, std::size_t{28}}) {
            if (v6 && quote) {
                continue;  // IPv6 routers quote as much as fits
            }
            SCOPED_TRACE(std::string(v6 ? "v6" : "v4") + " quote " + std::to_string(quote));
            Identity id = identity(Protocol::tcp, v6);
            ProbeTable table = outstanding({5, 6});
            ProbeSpec reset = probe(id, 4);
            reset.tcp_seq = id.tcp_seq(4) + 1;
            reset.tcp_flags = hvprobe::tcp_rst;
            Reply r = time_exceeded(reset, quote);
            EXPECT_EQ(hvprobe::match_reply(r, id, table, false), std::nullopt);
            if (!quote) {
                EXPECT_EQ(hvprobe::match_reply(r, id, table, true), std::nullopt);
            }
            EXPECT_EQ(hvprobe::match_reply(time_exceeded(probe(id, 5), quote), id, table, false), 5u);
        }
    }
    // In session, the kernel's own segments (its reset at the end) are not probes either.
    Identity session = identity(Protocol::tcp_session);
    ProbeTable table = outstanding({0, 1});
    ProbeSpec reset = probe(session, 1);
    reset.tcp_flags = hvprobe::tcp_rst | hvprobe::tcp_ack;
    EXPECT_EQ(hvprobe::match_reply(time_exceeded(reset), session, table, false), std::nullopt);
}

TEST(Match, TheIdentificationChoosesOnlyAmongTheInSessionProbesSentAtTheQuotedPlace) {
    // Over IPv4 an error names an in-session probe by its quoted place and ports. A place
    // that has carried several probes is told apart by the quoted identification: an error
    // quoting an earlier probe's is about that one (late, or a copy) and answers nothing. But
    // a box may rewrite the identification of what it forwards: a number no probe sent there
    // carried leaves the place to name its probe, unless an earlier probe there was waited
    // out, whose error may come late and cannot be told from the waiting one's. A destination
    // whose memory keeps four slots: probe 0 is waited out and 6 takes its slot again; a
    // router answered probe 1 and 2 took its slot as new; the destination answered 3 and 5
    // took its slot again; 4 alone has been in its slot. The largest probe is of two bytes:
    // one-byte probes alone would grow a block of their own past half of what it keeps.
    Identity id = identity(Protocol::tcp_session);
    id.session.reset(7000, 2, 1700);
    id.session.place(0, 1);
    id.session.settle(0);
    id.session.place(1, 1);
    id.session.release(1);
    id.session.place(2, 1);
    id.session.place(3, 1);
    id.session.confirm(3);
    id.session.settle(3);
    id.session.place(4, 1);
    id.session.place(5, 1);
    id.session.let_go(5);
    id.session.place(6, 1);
    ASSERT_EQ(id.session.seq(6), id.session.seq(0));
    ASSERT_EQ(id.session.seq(5), id.session.seq(3));
    ASSERT_EQ(id.session.seq(2), id.session.seq(1));
    ASSERT_TRUE(id.session.reused(6));
    const ProbeTable table = outstanding({2, 4, 5, 6});
    const std::optional<std::uint32_t> none;
    const std::uint16_t rewritten = 0x8000;  // flips the top bit: no probe of the run carries it
    struct Row {
        std::uint32_t place;                    // the probe whose place and ports are quoted
        std::optional<std::uint32_t> ip_id_of;  // the probe whose identification is quoted; none: rewritten
        std::optional<std::uint32_t> strict;
    };
    const Row rows[] = {
        {6, 6u, 6u}, {6, 0u, none}, {6, none, none},
        {5, 5u, 5u}, {5, 3u, none}, {5, none, 5u},
        {2, 2u, 2u}, {2, 1u, none}, {2, none, 2u},
        {4, 4u, 4u}, {4, none, 4u},
    };
    for (const auto& row : rows) {
        for (std::size_t quote : {std::size_t{0}, std::size_t{28}}) {
            SCOPED_TRACE("place of " + std::to_string(row.place) + ", identification of " +
                         (row.ip_id_of ? std::to_string(*row.ip_id_of) : "none") + ", quote " + std::to_string(quote));
            ProbeSpec s = probe(id, row.place);
            s.ip_id = row.ip_id_of ? id.ip_id(*row.ip_id_of) : static_cast<std::uint16_t>(id.ip_id(row.place) ^ rewritten);
            const Reply r = time_exceeded(s, quote);
            EXPECT_EQ(hvprobe::match_reply(r, id, table, false), row.strict);
            // Loose matching requires no identification at all.
            EXPECT_EQ(hvprobe::match_reply(r, id, table, true), row.place);
        }
    }
}

TEST(Match, UdpPortsAdvanceWithEachProbe) {
    Identity id = identity(Protocol::udp);
    EXPECT_EQ(id.udp_port(0), 33434);
    EXPECT_EQ(id.udp_port(5), 33439);
    EXPECT_GE(id.udp_port(40000), 33434);  // wraps inside the range, never to 0
    id.fixed_port = true;
    EXPECT_EQ(id.udp_port(5), 33434);
    EXPECT_NE(id.ip_id(65535 - 500), 0);
}

}  // namespace

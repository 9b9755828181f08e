#pragma once

#include <string>
#include <vector>

namespace hvprobe {

enum class Protocol { udp, icmp, tcp, tcp_session, quic };

// One run of the tool as the command line describes it. Trace mode unless `ping` is set.
struct Options {
    bool version = false;
    bool ping = false;             // --ping=TTL: fixed TTL, probes to the destination only
    int ttl = 128;                 // the TTL of ping mode
    Protocol protocol = Protocol::udp;
    int family = 4;                // 4 or 6
    bool extensions = false;       // -e: ICMP extensions (MPLS label stacks)
    bool numeric = false;          // -n: no reverse look-ups of hop addresses
    bool loose_match = false;      // match ICMP errors without their identifiers
    int max_hops = 30;
    int probes = 3;                // per hop (trace) or in total (ping)
    int wait_max = 5;              // seconds
    int wait_here = 0;             // factors of an answered probe's round trip, 0 = off
    int wait_near = 0;
    int hop_failures = 10;         // consecutive silent hops that end a trace
    int total_timeout = 60;        // seconds for the whole run
    int port = 0;                  // 0: the protocol's default
    bool port_given = false;
    int sim_probes = 16;
    int dscp = -1;                 // -1: not set
    int ecn = -1;
    bool acc_ecn = false;
    bool mtu = false;
    double spacing_ms = 0;         // ping mode: 0 = as fast as replies allow
    int loss_threshold = -1;       // percent; -1: no packet-loss check
    long loss_window = 0;          // probes
    bool fix_dest_port = false;
    std::string host;

    // The destination port of the first probe.
    int default_port() const;
    // The TOS / traffic-class byte of the probes.
    int tos() const { return (dscp < 0 ? 0 : dscp << 2) | (ecn < 0 ? 0 : ecn); }
};

struct ParseResult {
    Options options;
    std::string error;  // not empty: a usage error with this message
};

// Parses the arguments after the program name.
ParseResult parse_options(const std::vector<std::string>& args);

}  // namespace hvprobe

#pragma once

// Every text of HV_traceroute that a caller reads or scans for lives here. The wrappers
// search the tool's output for several of them, so they must not change.

namespace hvprobe::texts {

inline constexpr const char* tool_name = "HV_traceroute";
inline constexpr const char* version_line = "HV_traceroute version 1.0.0";

// First lines: "<word> to NAME (ADDRESS), N hops max, M byte packets".
inline constexpr const char* trace_word = "traceroute";
inline constexpr const char* ping_word = "ping";

// Summary lines.
inline constexpr const char* mss_line = "MSS: ";
inline constexpr const char* path_mtu_line = "Path MTU: ";
inline constexpr const char* path_mtu_unreliable = " (Potentially unreliable: the destination did not answer a probe of this size)";
inline constexpr const char* path_mtu_unbounded = " (Potentially unreliable: no larger probe was sent)";
inline constexpr const char* ecn_line = "ECN: ";
inline constexpr const char* reached_line = "DestinationReached: ";
inline constexpr const char* timedout_line = "Timedout: ";
inline constexpr const char* duration_line = "Duration: ";
inline constexpr const char* loss_violation = "Packet loss: Threshold violation detected";

// Failures (exit status 1). The wrappers scan for the quoted parts.
inline constexpr const char* no_privileges = "You do not have enough privileges to open raw sockets";
inline constexpr const char* connect_prefix = "connect: ";
inline constexpr const char* name_unknown = "Name or service not known";
inline constexpr const char* family_for_hostname = "Address family for hostname not supported";
inline constexpr const char* sack_not_permitted = "TCP SACK not permitted from destination";
inline constexpr const char* sack_malformed = "Malformed SACK option";
inline constexpr const char* sack_overlap = "Unexpected overlap of SACK intervals";
inline constexpr const char* handshake_failed = "Cannot complete initial TCP handshake";
inline constexpr const char* sack_missing = "Missing SACK options";
// Reasons in place of the system's "Permission denied" / "Operation not permitted", which
// the wrappers take for missing privileges: a policy on the way or here refused the packet.
inline constexpr const char* prohibited = "Communication administratively prohibited";
inline constexpr const char* broadcast = "Destination is a broadcast address";
// A call the run cannot do without, refused (a policy): the call named, then the system's reason.
inline constexpr const char* poll_prefix = "poll: ";
inline constexpr const char* recvmsg_prefix = "recvmsg: ";
// The calls that send the probes, IPv4 and IPv6: refused, no probe of the run can leave.
inline constexpr const char* sendto_prefix = "sendto: ";
inline constexpr const char* sendmsg_prefix = "sendmsg: ";

// ECN verdicts ("ECN: " + one of these).
namespace ecn {
inline constexpr const char* classic_acknowledged =
    "mechanism is supported by the destination and the congestion is properly acknowledged";
inline constexpr const char* classic_not_acknowledged =
    "mechanism is supported by the destination but the congestion is not properly acknowledged";
inline constexpr const char* classic_no_data_ack =
    "mechanism is supported by the destination but no data ACK was received to determine if it is completely "
    "supported";
inline constexpr const char* classic_supported = "mechanism is supported by the destination";
inline constexpr const char* classic_not_supported = "mechanism is not supported by the destination";
inline constexpr const char* acc_broken = "destination AccECN support is broken";
inline constexpr const char* acc_congestion = "destination supports AccECN and congestion was experienced";
inline constexpr const char* acc_reserved = "destination replied with a SYN+ACK combination reserved for future use";
inline constexpr const char* acc_altered = "destination supports AccECN and alteration happened";
inline constexpr const char* acc_bleached = "destination supports AccECN and bleaching happened";
inline constexpr const char* acc_supported = "destination supports AccECN";
inline constexpr const char* acc_classic = "destination supports Classic ECN";
inline constexpr const char* acc_neither = "destination/path support neither AccECN nor Classic ECN";
inline constexpr const char* quic_version = "destination replied with a not supported protocol version";
}  // namespace ecn

// Usage.
inline constexpr const char* usage =
    "Usage: HV_traceroute [-4|-6] [-I|-T|--tcpdata|--quic] [-e] [-n] [--loose-match] [-m max_ttl]\n"
    "                     [-q nqueries] [-w max[,here[,near]]] [-H hop_failures] [-Q total_seconds]\n"
    "                     [-p port] [-N sim_probes] [--dscp=N] [--ecn=N] [--acc-ecn] [--mtu]\n"
    "                     [--ping=TTL [-z spacing] [--packet-loss-threshold=P]\n"
    "                      [--packet-loss-window-size=N] [-O fix_dest_port]] host\n"
    "       HV_traceroute --version\n";

}  // namespace hvprobe::texts

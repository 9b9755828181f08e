#pragma once

// The text the tool prints. Callers read it word by word, so the layout is fixed:
//
//   traceroute to NAME (ADDRESS), MAX hops max, SIZE byte packets      (ping mode: "ping to", the TTL)
//    N  [name (address) | address] [<annotations>] [F=mtu] RTT ms [!code] ... D=seconds
//                                                  (ping mode: one such line "1  ..." for all probes)
//   MSS: n / Path MTU: n [(Potentially ...)] / ECN: verdict
//   Packet loss: Threshold violation detected                          (ping mode, when it happened)
//   DestinationReached: true|false
//   Timedout: true|false
//   Duration: milliseconds
//
// A probe's responder and annotations stand before its round-trip time; its "!" code after it.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "traceroute/Reply.hpp"

namespace hvprobe {

struct ProbeOutcome {
    bool answered = false;
    bool destination = false;
    double rtt_ms = 0;
    Address responder;
    std::string mark;              // "!H", "!F-1400", ...
    int quoted_tos = -1;           // TOS of our probe as quoted back, -1 when not quoted
    std::vector<MplsEntry> mpls;
    int tcp_flags = -1;            // flags of the destination's TCP answer
};

// Whether a ping's callers count the probe as lost: it had no answer, or its answer came
// from another address than the destination and carries no unreachable code. Such an
// answer is shown with its responder and round trip, but it measured no round trip to the
// destination. Every count the tool keeps of lost probes goes by this.
bool lost_to_callers(const ProbeOutcome& probe, const Address& destination);

struct HopLine {
    int number = 0;
    std::vector<ProbeOutcome> probes;
    std::vector<std::pair<std::size_t, int>> mtu_marks;  // (probe position, new MTU): "F=mtu"
    double seconds = 0;            // from the first probe sent to the last one settled
};

struct Summary {
    int mss = -1;
    int path_mtu = 0;              // 0: no path-MTU discovery
    bool path_mtu_reliable = true;  // false: the destination answered no probe of this size
    bool path_mtu_bounded = true;   // false: no larger probe crossed, none was too big
    std::string ecn;               // verdict text, empty for none
    bool loss_violation = false;
    bool reached = false;
    bool timed_out = false;
    double duration_ms = 0;
};

struct ReportStyle {
    bool numeric = true;
    bool tos = false;              // print "<TOS:...>" of quoted headers
    bool extensions = false;       // print "<MPLS:...>"
    std::function<std::string(const Address&)> name_of;  // reverse look-up when not numeric
};

std::string first_line(bool ping, const std::string& host, const Address& address, int hops_or_ttl,
                       std::size_t packet_size);
std::string hop_line(const HopLine& hop, const ReportStyle& style);
std::string summary_lines(const Summary& summary);

}  // namespace hvprobe

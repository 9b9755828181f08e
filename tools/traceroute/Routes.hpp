#pragma once

// What the kernel's routing table tells of the route to a destination: the device the packets
// leave by, and the route's own MTU where an administrator gave it one. Asked over a netlink
// socket of the routing family, which a sandbox may refuse: the caller then has to do without.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "traceroute/Packet.hpp"

namespace hvprobe {

struct RouteFacts {
    int device = 0;  // the index of the interface the packets leave by; 0 when not told
    int mtu = 0;     // the route's `mtu` attribute; 0 where it has none
    // A copy of the route that the kernel made for the destination (RTM_F_CLONED), whose MTU
    // may be a path MTU it learnt instead of the attribute.
    bool copy = false;
    // The source address the route gives the packets (RTA_PREFSRC); empty when not told.
    Address source;
    // ask_route: the MTU the route itself carries as the kernel answered for it (a path MTU
    // learnt, else the attribute); 0 where it carries none, and the device's MTU holds.
    int route_mtu = 0;
};

// What the kernel's rules may route a packet by besides its addresses: its protocol (TCP, UDP
// or ICMPv6; 0 for none) and its traffic class.
struct RouteFlow {
    std::uint8_t protocol = 0;
    std::uint8_t traffic_class = 0;
};

// The answer of the kernel to a route request numbered `sequence`, as it came in `size`
// bytes: the outgoing device (RTA_OIF) and the route's MTU (RTAX_MTU of RTA_METRICS) of the
// first route message of that number, and whether that is a copy. None when the kernel answered with an error, or no
// whole route message of that number is there; what does not fit its own length is not read.
std::optional<RouteFacts> route_facts(const std::uint8_t* answer, std::size_t size, std::uint32_t sequence);

// Asks the kernel for the route that a packet of `flow` to `dst` takes, from `src` where it is
// not empty, and for the `mtu` attribute of the entry of the routing table that route comes from
// (not a path MTU learnt since, which the route itself then carries). None where the kernel
// cannot be asked (no netlink socket, a policy refusing it) or did not tell the device.
std::optional<RouteFacts> ask_route(const Address& dst, const Address& src, const RouteFlow& flow = {});

}  // namespace hvprobe

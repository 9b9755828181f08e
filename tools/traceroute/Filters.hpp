#pragma once

// The kernel filter programs of the run's raw receiving sockets, and what the kernel still
// sorts for a receiver that has none.

#include <cstdint>
#include <optional>
#include <vector>

#include <linux/filter.h>

#include "traceroute/Reply.hpp"
#include "traceroute/Descriptors.hpp"

namespace hvprobe {

// The filters that keep a raw receiving socket to what can answer this run's probes. A raw
// socket gets a copy of every packet of its protocol that this host takes in: on a host that
// carries other traffic (its own streams, over loopback too), its queue would fill with
// segments of no interest, and the answers that find it full would be lost. An IPv4 raw
// socket's filter sees the packet from its IP header on, an IPv6 one's from the transport
// header on. Each filter is looser than the matching of answers to probes, never stricter.
//
// TCP: segments from the destination's port `remote_port` to one of our ports, whatever their
// addresses (a ping takes a plain SYN-ACK from another address).
std::vector<sock_filter> tcp_answer_filter(int family, std::uint16_t remote_port,
                                           const std::vector<std::uint16_t>& local_ports);
// ICMP and ICMPv6: errors (unreachable, too big, time exceeded, parameter problem) quoting a
// packet of `protocol` to `destination`, whatever else they quote; with `echo_id`, echo
// replies carrying that identifier, from any address.
std::vector<sock_filter> icmp_answer_filter(const Address& destination, int protocol, std::optional<std::uint16_t> echo_id);
// Puts `code` on the socket, then throws away what reached it before, with a bounded number of
// reads; true then. Where the kernel will not take the filter, the socket is left as it is and
// false returned: the filters are a help, never a condition.
bool keep_only(const Fd& fd, const std::vector<sock_filter>& code);
// What the kernel still sorts for a raw receiver that has no filter: bound to our address
// `local`, it is handed nothing sent to another (this host's own loopback traffic among it);
// connected to `remote` as well, nothing from another address either. It is connected only
// once bound: connecting alone would bind it to whatever source the kernel routes its protocol
// from. Its receive queue is made as large as this host allows, against bursts of what still
// reaches it. Each is a help: what the kernel refuses leaves the socket as it was.
void receive_only(const Fd& fd, const Address& local, const std::optional<Address>& remote);

}  // namespace hvprobe

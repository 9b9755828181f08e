// The traceroute wrapper's parser of the probing tool's trace: hop lines with their "!" codes,
// MPLS, DSCP/ECN and TCP-flag annotations, the end-of-trace lines and the findings. The first
// byte picks the protocol, the family and whether hop names were resolved.
#include "FuzzSupport.hpp"
#include "traceroute/Wrapper.hpp"

namespace {

using Network_tools::protocol_t;

Network_tools::Traceroute::Parameters parameters(std::uint8_t selector) {
    static const protocol_t protocols[] = {protocol_t::icmp, protocol_t::udp, protocol_t::tcp,
                                           protocol_t::tcp_in_session, protocol_t::quic};
    Network_tools::Traceroute::Parameters p;
    p.use_IPv6 = (selector & 0x40) != 0;
    p.host = p.use_IPv6 ? "fd71:3::2" : "10.71.3.2";
    p.given_host = "h2.test";
    p.protocol = protocols[selector % 5];
    p.resolve_hop_names = (selector & 0x20) == 0;
    p.MTU_discovery = (selector & 0x10) != 0;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    hvfuzz::parse_output<Network_tools::Traceroute::Wrapper>(parameters(data[0]), hvfuzz::text(data + 1, size - 1));
    return 0;
}

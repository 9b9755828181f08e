// The ping wrapper's parser of the probing tool's text, in the modes whose output differs: the
// first byte picks the protocol, the family and the run mode, the rest is the tool's output.
#include "FuzzSupport.hpp"
#include "ping/Wrapper.hpp"

namespace {

using Network_tools::protocol_t;

Network_tools::Ping::Parameters parameters(std::uint8_t selector) {
    static const protocol_t protocols[] = {protocol_t::icmp, protocol_t::udp, protocol_t::tcp,
                                           protocol_t::tcp_in_session, protocol_t::quic};
    Network_tools::Ping::Parameters p;
    p.IPv6 = (selector & 0x40) != 0;
    p.host = p.IPv6 ? "2001:db8::7" : "192.0.2.7";
    p.protocol = protocols[selector % 5];
    p.run_mode = (selector >> 3) % 3;
    p.set_probes(3);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    hvfuzz::parse_output<Network_tools::Ping::Wrapper>(parameters(data[0]), hvfuzz::text(data + 1, size - 1));
    return 0;
}

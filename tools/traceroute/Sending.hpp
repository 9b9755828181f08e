#pragma once

// The send path of the run's probes: the raw sender's calls with their checks.

#include "traceroute/Packet.hpp"
#include "traceroute/Reply.hpp"
#include "traceroute/Descriptors.hpp"

namespace hvprobe {

// Sends the probe `spec` to `dst` on the raw sender `fd` (IPv4 whole packets by sendto, IPv6
// segments by sendmsg with their hop limit and traffic class); false with errno set when it
// cannot leave: EMSGSIZE when it does not fit the local link, ETIMEDOUT when the local queue
// stayed full until `until`. A send that fails for a moment is made again, a few times in a
// row. `passes` tells whether a send of the run passed, or the call was found allowed where one
// failed: where it is false and the call itself is refused (a policy on it, a kernel without
// it), not the packet, no probe of the run can leave, and a ToolError naming the call ends the
// run; once a send has passed, a failure had its packet refused.
bool send_probe(int fd, const Address& dst, const ProbeSpec& spec, Clock::time_point until, bool& passes);

}  // namespace hvprobe

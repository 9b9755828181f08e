#pragma once

#include <cstdio>

#include "traceroute/Options.hpp"
#include "traceroute/Packet.hpp"

namespace hvprobe {

// The destination address of `options.host` in the family asked for; throws ToolError
// with the resolver's text.
Address resolve_destination(const Options& options);

// Runs the trace or the ping and writes its text to `out`. Throws ToolError for failures
// that end the run (privileges, route, in-session TCP problems).
void run_probes(const Options& options, const Address& destination, std::FILE* out);

}  // namespace hvprobe

#pragma once

// The trace: probes hop after hop, up to the destination or the hop limit, and prints a line a
// hop once its probes are settled and the names of its responders known.

#include <cstdio>

#include "traceroute/Options.hpp"
#include "traceroute/Packet.hpp"

namespace hvprobe {

// Runs the trace and writes its text to `out`. Throws ToolError for failures that end it.
void run_trace(const Options& options, const Address& destination, std::FILE* out);

}  // namespace hvprobe

#pragma once

// The ping: every probe at one TTL, on one line in the order they were sent, with the loss
// window that may end the run early.

#include <cstdio>

#include "traceroute/Options.hpp"
#include "traceroute/Packet.hpp"

namespace hvprobe {

// Runs the ping and writes its text to `out`. Throws ToolError for failures that end it.
void run_ping(const Options& options, const Address& destination, std::FILE* out);

}  // namespace hvprobe

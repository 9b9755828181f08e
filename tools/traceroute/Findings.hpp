#pragma once

// Verdicts on the destination's transport layer from its TCP answers.

#include <string>

#include "traceroute/Reply.hpp"

namespace hvprobe {

// Answer to a SYN that asked for classic ECN (ECE and CWR set).
std::string classic_ecn_verdict(const Reply& answer);
// Answer to a SYN that asked for AccECN (AE, CWR and ECE set) and was sent with IP ECN
// codepoint `sent_ecn`: the SYN-ACK reflects the codepoint the SYN arrived with.
std::string accecn_verdict(const Reply& answer, int sent_ecn);

}  // namespace hvprobe

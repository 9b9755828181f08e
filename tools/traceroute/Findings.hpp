#pragma once

// Verdicts on the destination's transport layer from its TCP answers.

#include <string>

#include "traceroute/Reply.hpp"

namespace hvprobe {

// Whether a segment of the destination answers our SYN of sequence number `isn`, carrying
// `data` bytes, as a connecting system takes it: a SYN-ACK that acknowledges the SYN and any
// part of its data (a server that takes data on a SYN: all of it without a cookie, or what its
// window holds), or a RST that acknowledges exactly the SYN, or the SYN and its data (a reset
// of the whole segment). Any other segment (a RST without ACK among them) is discarded, and
// the wait goes on.
bool answers_syn(const Reply& segment, std::uint32_t isn, std::uint32_t data = 0);

// Whether a segment is a SYN-ACK as a connecting system reads it: SYN and ACK, and no RST
// (that makes it a reset).
bool is_synack(const Reply& segment);

// Answer to a SYN that asked for classic ECN (ECE and CWR set).
std::string classic_ecn_verdict(const Reply& answer);
// Answer to a SYN that asked for AccECN (AE, CWR and ECE set) and was sent with IP ECN
// codepoint `sent_ecn`: the SYN-ACK reflects the codepoint the SYN arrived with.
std::string accecn_verdict(const Reply& answer, int sent_ecn);

}  // namespace hvprobe

#pragma once

// What a trace tells about the destination's transport layer besides its hops: the TCP
// maximum segment size, the path MTU and its reliability, the ECN or AccECN verdict and
// whether the ECN bits sent were cleared on the way.

#include "ping/FallBackReason.hpp"
#include "wrapper/TestResult.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Network_tools::Traceroute {

class transport_findings {
public:
    // "MSS:" and "Path MTU:" lines, written at the result level as they are read.
    static void read_MSS_line(TestResult& result, const std::vector<std::string>& words, const std::string& line);
    static void read_path_line(TestResult& result, const std::vector<std::string>& words, const std::string& line);
    // An "ECN:" line: the first verdict text found replaces the summary; none leaves it.
    void read_ECN_line(const std::string& line);
    // The first ECN value of a hop line, when an ECN codepoint was set for the trace.
    void read_hop_ECN(int value, std::uint8_t codepoint_sent);

    // The end of a trace: the fall-back reason and the ECN summary, in that order.
    void write_summary(TestResult& result, fall_back_reason_t reason, bool destination_reached, bool ECN_set,
                       bool acc_ECN) const;

private:
    std::string summary_;  // the whole ECN key, empty when there is none
    bool bleaching_ = false;
};

// Parse errors of the trace output end the process: "Internal error: Parsing error. " + message.
[[noreturn]] void parsing_failure(const std::string& message);
// A decimal int that must fill the whole word.
int whole_int(const std::string& word, const std::string& line);

}  // namespace Network_tools::Traceroute

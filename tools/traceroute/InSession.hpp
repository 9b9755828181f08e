#pragma once

// In-session TCP probing: a real connection to the destination, then probes that are
// one-byte segments of that connection placed beyond a hole, so that the destination
// answers each with a duplicate ACK whose first SACK block names the probe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "traceroute/ProbeTable.hpp"
#include "traceroute/Sockets.hpp"

namespace hvprobe {

class Session {
public:
    // Opens the connection; throws ToolError with the handshake or SACK texts.
    Session(const Address& src, const Address& dst, int port, Clock::time_point deadline);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint16_t local_port() const { return local_port_; }
    std::uint32_t send_next() const { return send_next_; }
    std::uint32_t receive_next() const { return receive_next_; }
    const Reply& synack() const { return synack_; }
    // The sequence number of the destination's data that the connection expects next, as the
    // kernel counts what it took in; nothing where the kernel will not say.
    std::optional<std::uint32_t> received_next() const;

private:
    Fd connection_;
    std::uint16_t local_port_ = 0;
    std::uint32_t send_next_ = 0;
    std::uint32_t receive_next_ = 0;
    Reply synack_;
};

// Checks an ACK of the destination inside the session; returns the failure text, or
// empty when the segment is sound (or not one to check). `received` gives the sequence number
// up to which the destination's data had come in before this segment (asked only where the
// segment carries no SACK option).
std::string check_session_ack(const Reply& segment, const Identity& id, std::uint32_t probes_sent,
                              const std::function<std::uint32_t()>& received);

// Whether a duplicate ACK of the destination inside the session shows one of our probes
// received: a SACK block at a probe's place, a first block that reports a duplicate aside.
bool shows_probe(const Reply& segment, const Identity& id);

}  // namespace hvprobe

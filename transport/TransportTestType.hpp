#pragma once

namespace Transport {

// The kind of exchange, taken from the URL scheme; it picks the transport and the metrics.
enum class TransportTestType : int {
    Tcp = 1,
    Udp = 2,
    SecureTcp = 3,
};

}  // namespace Transport

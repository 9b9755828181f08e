// SIGTERM while a test module waits on a peer that never answers, in each kind of wait the
// other program tests do not already stop: portwright over UDP and in the TLS handshake,
// tickwright with a bound NTP peer that stays silent. The program ends with its own line and
// status 1, by itself and well before its 60 s time-out, and prints no document.

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"
#include "lab/transport/LoopbackNamespace.hpp"
#include "lab/transport/LoopbackPeers.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string portwright = std::string(HV_BIN_DIR) + "/portwright";
const std::string tickwright = std::string(HV_BIN_DIR) + "/tickwright";
const std::string portwright_line = "[Transport KSV] Received signal: [15] - Terminated. Exiting...\n";
const std::string tickwright_line = "[NTP KSV] Received signal (15): Terminated. Exiting...\n";

TEST(HostileSignal, SigtermWhileATestModuleWaitsOnASilentPeer) {
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");
    hvtest::LoopbackNamespace net;
    hvtest::TcpPeer silent_tcp(hvtest::StaySilent);
    hvtest::UdpPeer silent_udp([](const std::string&) { return std::nullopt; });
    const std::string tcp_port = std::to_string(silent_tcp.port());
    const std::string udp_port = std::to_string(silent_udp.port());
    struct Case {
        std::string label;
        std::vector<std::string> argv;
        std::string ready;  // printed on standard error once the program waits on the peer
        std::string line;
    } const cases[] = {
        // "cmVxdWVzdA==" is the request "request".
        {"portwright, UDP reply",
         {portwright, "-u", "hv-transport-udp://127.0.0.1:" + udp_port, "-r", "cmVxdWVzdA==", "-t", "60"},
         "Send Complete. Receiving",
         portwright_line},
        {"portwright, TLS handshake",
         {portwright, "-u", "hv-transport-tcps://127.0.0.1:" + tcp_port, "-r", "cmVxdWVzdA==", "-t", "60"},
         "Connecting to host",
         portwright_line},
        {"tickwright, NTP reply",
         {tickwright, "-u", "hv-ntp://127.0.0.1:" + udp_port, "-t", "60"},
         "Prepared NTP request transmit timestamp",
         tickwright_line},
    };
    for (const auto& c : cases) {
        hvtest::Sandbox box;
        box.use_netns(net.name());
        hvtest::RunOptions options;
        options.argv = c.argv;
        options.signal_when = hvtest::SignalWhen::printed_to_stderr(SIGTERM, c.ready);
        options.timeout = 50s;
        const hvtest::RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out) << c.label << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_NE(r.err.find(c.ready), std::string::npos) << c.label << "\n" << r.err;
        EXPECT_TRUE(r.err.size() >= c.line.size() && r.err.compare(r.err.size() - c.line.size(), c.line.size(), c.line) == 0)
            << c.label << "\n" << r.err;
    }
}

}  // namespace

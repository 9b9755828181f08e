// The portwright program without a download limit against peers that never stop sending:
// the run's time and memory, as a process, in the optimised build (the sanitizers' shadow
// memory and quarantine would swamp what is measured, and the address-space limit leaves them
// no room).

#include "PortwrightProbe.hpp"
#include "TransportTestSupport.hpp"

#include <cerrno>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>

namespace {

using namespace portwright_test;
using hvtest::RunResult;

// After the whole request, sends as fast as the connection takes it until the probe goes (or
// two minutes have passed).
void Flood(int connection, int stop) {
    hvtest::ReadUntilEof(connection, stop);
    std::string const zeros(1 << 16, '\0');
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && hvtest::WaitReady(connection, POLLOUT, stop)) {
        ssize_t const sent = ::send(connection, zeros.data(), zeros.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN) {
            break;
        }
    }
}

// Without a download limit a peer that never stops sending fills the memory: the run still
// ends with a document, the receive failure and its reason, and the size and time of what had
// arrived. (The address-space limit leaves no room for the address sanitizer's shadow memory;
// the client's own test covers that build.)
TEST(Portwright, EndlessPeerWithoutLimitEndsInADocument) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer endless(Flood);
    Probe probe(net);
    hvtest::RunOptions options;
    options.argv = {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$@\"", "sh", Program,
                    "-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(endless.port()),
                    "-r", Base64("hi"), "-w", "-g", "-t", "0"};
    options.timeout = std::chrono::seconds(100);
    RunResult const r = probe.box.run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    Document const document(r.out);
    EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-failure");
    std::string const details = document.otherData.value("common.results.error-details", std::string());
    EXPECT_EQ(details.rfind("Receive operation failed. Out of memory after ", 0), 0u) << details;
    EXPECT_EQ(r.err.find("Unhandled exception"), std::string::npos) << r.err;
    // The data is dropped; what was measured of it stays.
    EXPECT_FALSE(document.metricData.contains("hv-transport.results.response-data.encoded-data"));
    std::size_t const size = document.metricData.value("hv-transport.results.receive-size.number", std::size_t(0));
    EXPECT_GT(size, 0u);
    EXPECT_NE(details.find("Out of memory after " + std::to_string(size) + " bytes had arrived"), std::string::npos)
        << details;
    // Tens of megabytes in 4 KiB reads take more than a millisecond on any machine.
    EXPECT_GT(document.metricData.value("common.results.metrics.receive.ms", 0L), 0);
}

// Without a download limit, a peer that sends as fast as it can: receiving ends at the test's
// time-out, and the document of everything received is made and written at once, holding the
// data no more often than its text needs (the data and its Base64 text, a third larger).
TEST(Portwright, FastPeerWithoutLimitEndsAtTheTimeoutWithinMemory) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer fast(Flood);
    Probe probe(net);
    std::string const usage = probe.box.dir() + "/usage";
    std::string const output = probe.box.dir() + "/document";
    long const timeout = 2;
    hvtest::RunOptions options;
    // The document goes to a file: a pipe would time its reader too.
    options.argv = {"/usr/bin/time", "-f", "%e %M", "-o", usage, "/bin/sh", "-c", "exec \"$@\" >\"$0\"", output,
                    Program, "-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(fast.port()),
                    "-r", Base64("hi"), "-w", "-g", "-t", std::to_string(timeout)};
    options.timeout = std::chrono::seconds(100);
    RunResult const r = probe.box.run(options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The received data's text, measured and cut out; the rest is an ordinary document.
    std::string text = hvtest::read_file(output);
    std::string const member = "\"hv-transport.results.response-data.encoded-data\":\"";
    std::size_t const begin = text.find(member);
    ASSERT_NE(begin, std::string::npos) << text.substr(0, 1000);
    std::size_t const end = text.find('"', begin + member.size());
    ASSERT_NE(end, std::string::npos);
    std::size_t const encoded = end - begin - member.size();
    text.erase(begin + member.size(), encoded);
    Document const document(text);
    EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-timeout");
    std::size_t const size = document.metricData.at("hv-transport.results.receive-size.number").get<std::size_t>();
    EXPECT_EQ(encoded, (size + 2) / 3 * 4);
    double seconds = 0;
    long peakKilobytes = 0;
    std::istringstream(hvtest::read_file(usage)) >> seconds >> peakKilobytes;
    ASSERT_GT(peakKilobytes, 0) << hvtest::read_file(usage);
    // The receive within the time-out, then the document: it once took four times as long,
    // and more on a slow machine, where less arrives but every copy costs more.
    EXPECT_LT(seconds, static_cast<double>(timeout) + 5) << size << " bytes received";
    // The data and its text (2.33 times the data), with room for the program itself (about
    // 5 MB); every copy more than that (it once held six) is a data size more.
    EXPECT_LT(static_cast<double>(peakKilobytes) * 1024, 2.5 * static_cast<double>(size) + 32e6)
        << size << " bytes received";
}

}  // namespace

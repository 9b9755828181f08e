// The portwright program without a download limit against peers that never stop sending:
// the run's time and memory, as a process, in the optimised build (the sanitizers' shadow
// memory and quarantine would swamp what is measured, and the address-space limit leaves them
// no room).

#include "PortwrightProbe.hpp"
#include "TransportTestSupport.hpp"
#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "lab/transport/FloodPeers.hpp"
#include "lab/transport/TestPki.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>

namespace {

using namespace portwright_test;
using hvtest::RunResult;

// The address space of the run whose reply fits while its document does not (see below).
constexpr long AddressSpaceKilobytes = 550000;

// A printed document, read from its file with the received data's text left out (it may be
// gigabytes), and the length of that text.
struct DocumentFile {
    std::string text;  // the document, the data's member with an empty text
    bool hasData = false;
    std::size_t encoded = 0;

    explicit DocumentFile(std::string const& path) {
        std::string const member = "\"hv-transport.results.response-data.encoded-data\":\"";
        std::ifstream in(path, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        enum { Before, Inside, After } where = Before;
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            std::string_view const piece(chunk.data(), static_cast<std::size_t>(in.gcount()));
            if (where == Before) {
                std::size_t const from = text.size() > member.size() ? text.size() - member.size() : 0;
                text.append(piece);
                std::size_t const at = text.find(member, from);
                if (at != std::string::npos) {
                    std::string const rest = text.substr(at + member.size());
                    text.resize(at + member.size());
                    hasData = true;
                    where = DataEnds(rest) ? After : Inside;
                }
            } else if (where == Inside) {
                where = DataEnds(piece) ? After : Inside;
            } else {
                text.append(piece);
            }
        }
    }

private:
    // Counts the data's text up to its closing quote, after which the document goes on.
    bool DataEnds(std::string_view piece) {
        std::size_t const quote = piece.find('"');
        if (quote == std::string_view::npos) {
            encoded += piece.size();
            return false;
        }
        encoded += quote;
        text.append(piece.substr(quote));
        return true;
    }
};

// Without a download limit a peer that never stops sending fills the memory: the run still
// ends with a document, the receive failure and its reason, and the size and time of what had
// arrived. (The address-space limit leaves no room for the address sanitizer's shadow memory;
// the client's own test covers that build.)
TEST(Portwright, EndlessPeerWithoutLimitEndsInADocument) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer endless(hvtest::Flood);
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

// How far past the time-out the document's receive phase may end: the receive stops at the
// time-out itself (bench/ has the figure of an idle machine); this is room for a loaded
// machine to run the program again once its wait has ended.
constexpr long ReceiveEndSlackMs = 500;

// The probe with the document going to a file (a pipe would time its reader too, and hold
// gigabytes in the test), timed as a whole process: its wall time in seconds and its peak
// memory in kilobytes.
struct TimedRun {
    RunResult result;
    double seconds = 0;
    long peakKilobytes = 0;
    std::string document;  // the file

    TimedRun(Probe const& probe, std::vector<std::string> const& args, std::string const& limitKilobytes = "unlimited") {
        std::string const usage = probe.box.dir() + "/usage";
        document = probe.box.dir() + "/document";
        hvtest::RunOptions options;
        options.argv = {"/usr/bin/time", "-f", "%e %M", "-o", usage, "/bin/sh", "-c",
                        "ulimit -v " + limitKilobytes + " && exec \"$@\" >\"$0\"", document, Program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.timeout = std::chrono::seconds(100);
        result = probe.box.run(options);
        std::istringstream(hvtest::read_file(usage)) >> seconds >> peakKilobytes;
    }
};

// The most data whose Base64 text a document can hold. A fast machine receives more than that
// from an endless sender within a few seconds; its document then leaves the data out, reported
// as a receive that ran out of memory. True when the document holds the data (and its text is
// whole); the error code is the caller's to check then.
bool DataInDocumentAsItsSizeAllows(DocumentFile const& file, Document const& document, std::size_t size,
                                   std::string const& name) {
    if (size > KsvLibrary::Crypto::Base64Codec::MaxEncodeInput) {
        EXPECT_FALSE(file.hasData) << name << ", " << size << " bytes";
        EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-failure") << name << ", " << size << " bytes";
        return false;
    }
    EXPECT_TRUE(file.hasData) << name << ": " << file.text.substr(0, 1000);
    EXPECT_EQ(file.encoded, KsvLibrary::Crypto::Base64Codec::EncodedLength(size)) << name;
    return file.hasData;
}

// Without a download limit, a peer that sends as fast as it can: receiving ends at the test's
// time-out, and the document of everything received is made and written at once, holding the
// data no more often than its text needs (the data and its Base64 text, a third larger).
TEST(Portwright, FastPeerWithoutLimitEndsAtTheTimeoutWithinMemory) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer fast(hvtest::Flood);
    Probe probe(net);
    long const timeout = 2;
    TimedRun const run(probe, {"-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(fast.port()), "-r", Base64("hi"),
                               "-w", "-g", "-t", std::to_string(timeout)});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    DocumentFile const file(run.document);
    Document const document(file.text);
    std::size_t const size = document.metricData.at("hv-transport.results.receive-size.number").get<std::size_t>();
    if (DataInDocumentAsItsSizeAllows(file, document, size, "fast peer")) {
        EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-timeout");
    }
    ASSERT_GT(run.peakKilobytes, 0);
    // What the program controls, in a form that a loaded machine keeps. The receive ends at
    // the time-out, by the document's own timings (from the name lookup to the end of the
    // receive).
    EXPECT_LE(document.metricData.at("common.results.metrics.duration.ms").get<long>(),
              timeout * 1000 + ReceiveEndSlackMs);
    // The work after it (the data's text made and written, the memory given back) grows with
    // what arrived, and so does what a loaded machine takes for it: a generous bound per byte
    // (a few nanoseconds on an idle machine; about 60 on a virtual machine under a load of
    // three times its processors, where each first touch of a page is slow), with room for the
    // process's start and end. A bound on the whole wall time failed there by luck.
    EXPECT_LT(run.seconds - static_cast<double>(timeout), 5.0 + 250e-9 * static_cast<double>(size))
        << size << " bytes received";
    // The data and its text (2.33 times the data), with room for the program itself (about
    // 5 MB); every copy more than that (it once held six) is a data size more.
    EXPECT_LT(static_cast<double>(run.peakKilobytes) * 1024, 2.5 * static_cast<double>(size) + 32e6)
        << size << " bytes received";
}

// However much arrives, the receive ends at its deadline, over TCP and over TLS: it once ran
// on by the time it took to copy everything received so far into a larger buffer.
TEST(Portwright, ReceiveFromAnEndlessSenderEndsAtTheTimeout) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    hvtest::TcpPeer tcp(hvtest::Flood);
    hvtest::ServerCertificate const cert = pki.Issue("flood", {});
    hvtest::TcpPeer tls(hvtest::TlsFlood(cert.certFile, cert.keyFile));
    Probe probe(net);
    long const timeout = 3;
    struct Case {
        char const* name;
        std::vector<std::string> target;
        // A TLS receive that runs out of time between two reads returns what it has; one that
        // runs out while it waits for the next record is a receive time-out. Which of the two
        // comes depends on where the deadline falls.
        std::vector<std::string> errorCodes;
    };
    std::vector<Case> const cases = {
        {"tcp", {"-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(tcp.port())}, {"common.results.error.recv-timeout"}},
        {"tls", {"-u", "hv-transport-tcps://peer.test:" + std::to_string(tls.port()), "-c", pki.caFile()},
         {"(none)", "common.results.error.recv-timeout"}},
    };
    for (auto const& c : cases) {
        std::vector<std::string> args = c.target;
        args.insert(args.end(), {"-r", Base64("hi"), "-w", "-g", "-t", std::to_string(timeout)});
        TimedRun const run(probe, args);
        ASSERT_EQ(run.result.status, 0) << c.name << ": " << run.result.err;
        DocumentFile const file(run.document);
        Document const document(file.text);
        std::size_t const size = document.metricData.at("hv-transport.results.receive-size.number").get<std::size_t>();
        if (DataInDocumentAsItsSizeAllows(file, document, size, c.name)) {
            EXPECT_NE(std::find(c.errorCodes.begin(), c.errorCodes.end(), document.ErrorCode()), c.errorCodes.end())
                << c.name << ": " << document.ErrorCode();
        }
        // The phases from the name lookup to the end of the receive, each in whole
        // milliseconds (so a few less than the time they took together).
        long const total = document.metricData.at("common.results.metrics.duration.ms").get<long>();
        EXPECT_GE(total, timeout * 1000 - 10) << c.name << ": " << file.text;
        EXPECT_LE(total, timeout * 1000 + ReceiveEndSlackMs) << c.name << ", " << size << " bytes: " << file.text;
    }
}

// A reply that memory holds while its document does not (under an address-space limit): the
// run still prints its document, with every timing and the receive size but without the data,
// reported as a receive that ran out of memory, as when the data itself did not fit.
TEST(Portwright, ReplyWhoseDocumentMemoryCannotHoldLeavesOutTheData) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    std::size_t const size = 300000000;
    hvtest::TcpPeer peer(hvtest::SendZeros(size));
    Probe probe(net);
    // Room for the program and the reply, not for the reply's text as well (4/3 of it).
    TimedRun const run(probe,
                       {"-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(peer.port()), "-r", Base64("hi"), "-w",
                        "-g", "-t", "60"},
                       std::to_string(AddressSpaceKilobytes));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    DocumentFile const file(run.document);
    EXPECT_FALSE(file.hasData);
    Document const document(file.text);
    std::string const details = "Receive operation failed. Out of memory after " + std::to_string(size) +
                                " bytes had arrived; the received data was dropped. [error:12 - system:Cannot "
                                "allocate memory].";
    EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-failure") << file.text;
    EXPECT_EQ(document.otherData.value("common.results.error-details", std::string()), details);
    EXPECT_EQ(document.metricData.value("hv-transport.results.receive-size.number", std::size_t(0)), size);
    for (char const* phase : {"dns", "connect", "send", "wait", "receive", "duration"}) {
        EXPECT_TRUE(document.metricData.contains(std::string("common.results.metrics.") + phase + ".ms"))
            << phase << ": " << file.text;
    }
    // The reply itself was held whole; its document was not.
    EXPECT_NE(run.result.err.find("Receive Complete. Received data size: " + std::to_string(size) + " bytes"),
              std::string::npos)
        << run.result.err;
    EXPECT_NE(run.result.err.find("[INF][ID=TRANSPORT:] TransportClientError. Reason: Failed to receive data: " + details), std::string::npos)
        << run.result.err;
    EXPECT_EQ(run.result.err.find("Unhandled exception"), std::string::npos) << run.result.err;
}

}  // namespace

#include "ksvlibrary/ErrorText.hpp"
#include "TransportTestSupport.hpp"
#include "transport/ReceivedData.hpp"
#include "transport/TransportKsvFactoryProvider.hpp"
#include "transport/TransportTestResultSerializer.hpp"
#include "transport/TransportTestSession.hpp"

#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/Crypto/XCodecError.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <new>

namespace {

using Transport::TransportTestResult;
using Transport::TransportTestType;
using KsvLibrary::KsvDomain::Milliseconds;

// The fixed frame of every document around its metric data and its step's other data.
std::string Document(std::string const& metricData, std::string const& otherData = "{}") {
    return R"({"MonitorResults":[{"OtherData":{},"StepResults":[{"Metrics":[{"MetricData":)" + metricData +
           R"(}],"OtherData":)" + otherData + R"(,"PageResults":{}}]}],"OtherData":{}})";
}

struct Durations {
    long dns, connect, tls, send, wait, receive;  // -1: not measured
};

TransportTestResult Result(TransportTestType type, Durations d) {
    TransportTestResult result;
    result.testType = type;
    auto set = [](Milliseconds& field, long value) {
        if (value >= 0) {
            field = Milliseconds(value);
        }
    };
    set(result.nameLookupDuration, d.dns);
    set(result.connectDuration, d.connect);
    set(result.tlsHandshakeDuration, d.tls);
    set(result.sendDuration, d.send);
    set(result.waitDuration, d.wait);
    set(result.receiveDuration, d.receive);
    return result;
}

TEST(TransportResultSerializer, Documents) {
    TransportTestResult tcp = Result(TransportTestType::Tcp, {1, 2, 0, 4, 3, 5});
    tcp.testId = "t1";
    tcp.hostName = "192.0.2.10";
    tcp.hostAddress = "192.0.2.10";
    tcp.port = 80;
    tcp.sendSize = 4;
    tcp.receivedData = {'a', 'b', 'c'};
    tcp.receiveSize = 3;

    // Every phase measured at 0 ms: each is a measurement and is written.
    TransportTestResult const instant = Result(TransportTestType::SecureTcp, {0, 0, 0, 0, 0, 0});

    TransportTestResult tls = Result(TransportTestType::SecureTcp, {1, 2, 30, 4, 3, 5});
    tls.sendSize = 9;

    TransportTestResult udp = Result(TransportTestType::Udp, {1, 2, 0, 3, 7, 4});
    udp.receivedData = {0xff};
    udp.receiveSize = 1;

    TransportTestResult unresolved = Result(TransportTestType::Tcp, {5, -1, -1, -1, -1, -1});
    unresolved.hostName = "nowhere.test";
    unresolved.port = 80;
    unresolved.errorCode = "common.results.error.dns-resolution-failure";
    unresolved.errorDetails = "no such name";

    // A host name that spells the data's member, ahead of it in the document: the data's text
    // still goes to the member itself.
    TransportTestResult mimic = Result(TransportTestType::Tcp, {-1, -1, -1, -1, -1, -1});
    mimic.hostName = R"(x","hv-transport.results.response-data.encoded-data":"")";
    mimic.receivedData = {'a', 'b', 'c', 'd'};
    mimic.receiveSize = 4;

    // Memory ran out while receiving: the data was dropped, its size is kept.
    TransportTestResult dropped = Result(TransportTestType::Tcp, {-1, -1, -1, -1, 1, 2});
    dropped.receiveSize = 70000000;

    // Data held in several pieces: one text, as if encoded whole.
    TransportTestResult pieces = Result(TransportTestType::Tcp, {-1, -1, -1, -1, -1, -1});
    std::vector<unsigned char> many(5 * Transport::ReceivedData::FirstPiece + 1);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    pieces.receivedData.Append(many.data(), many.size());
    pieces.receiveSize = many.size();
    std::string manyText;
    KsvLibrary::Crypto::Base64Codec::Encode(many, manyText);

    TransportTestResult slowLookup = Result(TransportTestType::Udp, {1000, -1, -1, -1, -1, -1});
    slowLookup.errorCode = "common.results.error.other.too-much-time";

    struct Case {
        char const* name;
        TransportTestResult result;
        std::string document;
    };
    std::vector<Case> const cases = {
        {"tcp", tcp,
         Document(R"({"common.results.host.address":"192.0.2.10","common.results.host.address.port":80,)"
                  R"("common.results.host.name":"192.0.2.10","common.results.metrics.connect.ms":2,)"
                  R"("common.results.metrics.dns.ms":1,"common.results.metrics.duration.ms":15,)"
                  R"("common.results.metrics.receive.ms":5,"common.results.metrics.send.ms":4,)"
                  R"("common.results.metrics.wait.ms":3,"common.test.test-id":"t1",)"
                  R"("hv-transport.results.receive-size.number":3,)"
                  R"("hv-transport.results.response-data.encoded-data":"YWJj",)"
                  R"("hv-transport.results.send-size.number":4})")},
        {"zero durations", instant,
         Document(R"({"common.results.metrics.connect.ms":0,"common.results.metrics.dns.ms":0,)"
                  R"("common.results.metrics.duration.ms":0,"common.results.metrics.receive.ms":0,)"
                  R"("common.results.metrics.send.ms":0,"common.results.metrics.ssl.ms":0,)"
                  R"("common.results.metrics.wait.ms":0})")},
        {"tls", tls,
         Document(R"({"common.results.metrics.connect.ms":2,"common.results.metrics.dns.ms":1,)"
                  R"("common.results.metrics.duration.ms":45,"common.results.metrics.receive.ms":5,)"
                  R"("common.results.metrics.send.ms":4,"common.results.metrics.ssl.ms":30,)"
                  R"("common.results.metrics.wait.ms":3,"hv-transport.results.send-size.number":9})")},
        {"udp", udp,
         Document(R"({"common.results.metrics.dns.ms":1,"common.results.metrics.duration.ms":8,)"
                  R"("common.results.metrics.receive.ms":0,"common.results.metrics.send.ms":0,)"
                  R"("common.results.metrics.wait.ms":7,"hv-transport.results.receive-size.number":1,)"
                  R"("hv-transport.results.response-data.encoded-data":"/w=="})")},
        {"unresolved", unresolved,
         Document(R"({"common.results.host.address.port":80,"common.results.host.name":"nowhere.test",)"
                  R"("common.results.metrics.dns.ms":5,"common.results.metrics.duration.ms":5})",
                  R"({"common.results.error-code":"common.results.error.dns-resolution-failure",)"
                  R"("common.results.error-details":"no such name"})")},
        {"data after a look-alike", mimic,
         Document(R"({"common.results.host.name":"x\",\"hv-transport.results.response-data.encoded-data\":\"\"",)"
                  R"("common.results.metrics.duration.ms":0,"hv-transport.results.receive-size.number":4,)"
                  R"("hv-transport.results.response-data.encoded-data":"YWJjZA=="})")},
        {"data dropped", dropped,
         Document(R"({"common.results.metrics.duration.ms":3,"common.results.metrics.receive.ms":2,)"
                  R"("common.results.metrics.wait.ms":1,"hv-transport.results.receive-size.number":70000000})")},
        {"data in pieces", pieces,
         Document(R"({"common.results.metrics.duration.ms":0,"hv-transport.results.receive-size.number":)" +
                  std::to_string(many.size()) + R"(,"hv-transport.results.response-data.encoded-data":")" + manyText +
                  R"("})")},
        {"code without details", slowLookup,
         Document(R"({"common.results.metrics.dns.ms":1000,"common.results.metrics.duration.ms":1000})",
                  R"({"common.results.error-code":"common.results.error.other.too-much-time"})")},
        {"nothing measured", TransportTestResult{}, Document(R"({"common.results.metrics.duration.ms":0})")},
    };
    Transport::TransportTestResultSerializer serializer(
        std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>());
    for (auto const& c : cases) {
        EXPECT_EQ(serializer.Serialize(c.result), c.document) << c.name;
        EXPECT_EQ(serializer.Serialize(c.result), c.document) << c.name << ", serialized again";
    }
}

TEST(TransportResultSerializer, RefusesANullFactory) {
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>(
                  [] { Transport::TransportTestResultSerializer serializer(nullptr); }),
              "TransportTestResultSerializer: jsonFactory cannot be null.");
}

// Appending never moves what was received before (a copy of it could hold a receive up past
// its deadline), and every full piece holds a multiple of three bytes.
TEST(ReceivedData, PiecesStayWhereTheyAre) {
    Transport::ReceivedData data;
    std::vector<unsigned char> written;
    unsigned char chunk[4096];
    unsigned char const* first = nullptr;
    while (data.Pieces().size() < 5) {
        for (std::size_t i = 0; i < sizeof chunk; ++i) {
            chunk[i] = static_cast<unsigned char>(written.size() + i);
        }
        data.Append(chunk, sizeof chunk);
        written.insert(written.end(), chunk, chunk + sizeof chunk);
        if (first == nullptr) {
            first = data.Pieces().front().data();
        }
        ASSERT_EQ(data.Pieces().front().data(), first) << written.size() << " bytes";
    }
    EXPECT_EQ(data.size(), written.size());
    EXPECT_EQ(data.ToVector(), written);
    for (std::size_t i = 0; i + 1 < data.Pieces().size(); ++i) {
        EXPECT_EQ(data.Pieces()[i].size() % 3, 0u) << "piece " << i;
        EXPECT_LE(data.Pieces()[i].size(), Transport::ReceivedData::LargestPiece);
    }
    // Each new piece as large as all before it: the last full one is larger than the first.
    EXPECT_GT(data.Pieces()[3].size(), data.Pieces()[0].size());
    data.clear();
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(data.Pieces().empty());
}

// What a record was moved out of is empty, size and pieces alike, and takes new bytes as a new
// record would (a piece whose room is not a multiple of three would break the joined text).
TEST(ReceivedData, MovedFromIsEmpty) {
    std::vector<unsigned char> const bytes(100000, 'x');
    Transport::ReceivedData data;
    data.Append(bytes.data(), bytes.size());
    Transport::ReceivedData taken(std::move(data));
    EXPECT_EQ(taken.size(), bytes.size());
    EXPECT_EQ(data.size(), 0u);  // NOLINT(bugprone-use-after-move): what is left is the point
    EXPECT_TRUE(data.Pieces().empty());
    Transport::ReceivedData assigned;
    assigned = std::move(taken);
    EXPECT_EQ(assigned.ToVector(), bytes);
    EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move)
    unsigned char const more[5] = {1, 2, 3, 4, 5};
    data.Append(more, sizeof more);
    EXPECT_EQ(data.ToVector(), std::vector<unsigned char>(more, more + sizeof more));
    EXPECT_EQ(data.Pieces().front().capacity() % 3, 0u);
}

// A serializer that fails as the real one does when the data's text cannot be made, and
// otherwise writes what it was given.
class FailingSerializer : public Transport::ITransportTestResultSerializer {
public:
    explicit FailingSerializer(std::function<void()> fail) : fail_(std::move(fail)) {}
    std::string Serialize(TransportTestResult const& result) override {
        if (!result.receivedData.empty() && fail_) {
            fail_();
        }
        return real_.Serialize(result);
    }

private:
    std::function<void()> fail_;
    Transport::TransportTestResultSerializer real_{std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>()};
};

// When the received data cannot go into the document (too large for its Base64 text, or
// memory runs out for the text or the document), the run still prints the document, with
// every timing and the receive size but not the data, reported as a receive that ran out of
// memory: the same details and the same line as when memory runs out while receiving.
TEST(TransportTestSession, DocumentWithoutDataThatCannotBeWritten) {
    std::string const oom =
        "Receive operation failed. Out of memory after 70000000 bytes had arrived; the received data was dropped. "
        "[error:12 - system:Cannot allocate memory].";
    struct Case {
        char const* name;
        std::function<void()> fail;
        int status;
        bool dropped;  // the document without the data, as a receive out of memory
    };
    std::vector<Case> const cases = {
        {"written whole", nullptr, 0, false},
        {"too large for Base64",
         [] { throw KsvLibrary::Crypto::XCodecError("Input data size exceeds maximum allowed size for Base64 encoding."); },
         0, true},
        {"memory ran out", [] { throw std::bad_alloc(); }, 0, true},
        // Not about the data: as before, an error line and no document.
        {"not valid UTF-8", [] { throw KsvLibrary::Serialization::XJsonError("invalid UTF-8"); }, 1, false},
    };
    for (auto const& c : cases) {
        transporttest::CapturedLog log;
        log.logger->SetLogLevelCutoff(KsvLibrary::KsvLogger::LogLevelEnum::Info);
        std::ostringstream out;
        Transport::TransportKsvFactoryProvider root;
        Transport::TransportTestSession session(
            std::make_unique<FailingSerializer>(c.fail), root.GetTransportMonitorClientFactory(),
            root.GetTransportTestSessionPolicyFactory(),
            std::make_unique<KsvLibrary::IoHandler::OstreamOutputHandler>(&out), log.logger);
        TransportTestResult result = Result(TransportTestType::Tcp, {0, 1, -1, 2, 3, 3000});
        result.sendSize = 2;
        result.receivedData = {'a', 'b', 'c'};
        result.receiveSize = 70000000;
        result.errorCode = "common.results.error.recv-timeout";
        result.errorDetails = "timed out";
        EXPECT_EQ(session.SerializeAndPostTestResults(result), c.status) << c.name;
        std::string const timings =
            R"({"common.results.metrics.connect.ms":1,"common.results.metrics.dns.ms":0,)"
            R"("common.results.metrics.duration.ms":3006,"common.results.metrics.receive.ms":3000,)"
            R"("common.results.metrics.send.ms":2,"common.results.metrics.wait.ms":3,)"
            R"("hv-transport.results.receive-size.number":70000000,)";
        if (c.status != 0) {
            EXPECT_EQ(out.str(), "") << c.name;
            EXPECT_NE(log.Text().find("[ERR]"), std::string::npos) << c.name << ": " << log.Text();
        } else if (c.dropped) {
            EXPECT_EQ(out.str(), Document(timings + R"("hv-transport.results.send-size.number":2})",
                                          R"({"common.results.error-code":"common.results.error.recv-failure",)"
                                          R"("common.results.error-details":")" + oom + R"("})"))
                << c.name;
            EXPECT_TRUE(result.receivedData.empty()) << c.name << ": the data's memory is given back";
            EXPECT_NE(log.Text().find("[INF][ID=] TransportClientError. Reason: Failed to receive data: " + oom), std::string::npos)
                << c.name << ": " << log.Text();
        } else {
            EXPECT_EQ(out.str(), Document(timings + R"("hv-transport.results.response-data.encoded-data":"YWJj",)"
                                                    R"("hv-transport.results.send-size.number":2})",
                                          R"({"common.results.error-code":"common.results.error.recv-timeout",)"
                                          R"("common.results.error-details":"timed out"})"))
                << c.name;
            EXPECT_EQ(log.Text(), "") << c.name;
        }
    }
}

}  // namespace

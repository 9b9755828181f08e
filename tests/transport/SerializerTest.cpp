#include "ksvlibrary/ErrorText.hpp"
#include "transport/TransportTestResultSerializer.hpp"

#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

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

}  // namespace

// The result document: its frame, and which members a record of each kind of run gives.

#include "ntp/NtpTestResultSerializer.hpp"

#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using NTP::NtpTestResult;

// Builds a new serializer over the nlohmann JSON factory on each call, so no state carries from
// one record to the next. The returned text is compared byte for byte, so member order and number
// format are checked too. Members come out in key order, the integer port prints as 123, and a
// whole-valued double prints as 32768000.0.
std::string Serialize(NtpTestResult const& record) {
    NTP::NtpTestResultSerializer serializer(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>());
    return serializer.Serialize(record);
}

// The fixed frame around the two objects that vary.
std::string Document(std::string const& metricData, std::string const& stepOtherData) {
    // metricData goes inside MetricData and stepOtherData inside the step's OtherData. Callers
    // pass members without braces, separated by commas and with no trailing comma. With both
    // arguments empty the result is the bare frame, which is what the "Initial" case expects.
    return R"({"MonitorResults":[{"OtherData":{},"StepResults":[{"Metrics":[{"MetricData":{)" + metricData +
           R"(}}],"OtherData":{)" + stepOtherData + R"(},"PageResults":{}}]}],"OtherData":{}})";
}

// A record as it stands after a name lookup only: host, address, port 123 and the lookup time.
// totalDuration keeps its initial value, and the ExchangeNeverRan case shows that this leaves out
// every NTP value.
NtpTestResult Looked(long dnsMs) {
    NtpTestResult record;
    record.hostName = "ntp.example.test";
    record.hostAddress = "127.0.0.1";
    record.port = 123;
    record.dnsDuration = Milliseconds(dnsMs);
    return record;
}

// Starts from a 3 ms lookup and sets every measurement. rootDispersionMs 32768000 is a whole
// number held in a double, so it is written as 32768000.0.
NtpTestResult Succeeded() {
    NtpTestResult record = Looked(3);
    record.testId = "abc";
    record.totalDuration = Milliseconds(17);
    record.localClockOffsetMs = -1.25;
    record.rootDelayMs = 0.5;
    record.rootDispersionMs = 32768000;
    record.roundTripDelayMs = 0.125;
    return record;
}

TEST(NtpDocument, SuccessfulRunCarriesEveryMeasurement) {
    // receive.ms and duration.ms are both 17 because both come from the one totalDuration. The
    // test-id member is present because testId is non-empty.
    EXPECT_EQ(Serialize(Succeeded()),
              R"({"MonitorResults":[{"OtherData":{},"StepResults":[{"Metrics":[{"MetricData":{)"
              R"("common.results.host.address":"127.0.0.1","common.results.host.address.port":123,)"
              R"("common.results.host.name":"ntp.example.test","common.results.metrics.dns.ms":3,)"
              R"("common.results.metrics.duration.ms":17,"common.results.metrics.receive.ms":17,)"
              R"("common.test.test-id":"abc","hv-ntp.results.metrics.time.local-clock-offset.ms":-1.25,)"
              R"("hv-ntp.results.metrics.time.root-delay.ms":0.5,)"
              R"("hv-ntp.results.metrics.time.root-dispersion.ms":32768000.0,)"
              R"("hv-ntp.results.metrics.time.round-trip-delay.ms":0.125}}],"OtherData":{},"PageResults":{}}]}],)"
              R"("OtherData":{}})");
}

// One parameter of the Documents suite. name labels the generated test, record is the input, and
// metricData and otherData are the two parts that vary, passed to Document.
struct Case {
    char const* name;
    NtpTestResult record;
    std::string metricData;
    std::string otherData;
};

// Lets gtest show a failing parameter by its name instead of a dump of the struct's bytes.
void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

class Documents : public testing::TestWithParam<Case> {};

TEST_P(Documents, ShowWhatWasMeasured) {
    // The whole text is compared, so an extra member fails the test as surely as a missing one.
    EXPECT_EQ(Serialize(GetParam().record), Document(GetParam().metricData, GetParam().otherData));
}

// The record is taken by value, so change edits a copy and the base record from Looked or
// Succeeded stays as it was.
NtpTestResult With(NtpTestResult record, std::function<void(NtpTestResult&)> const& change) {
    change(record);
    return record;
}

// Ends with a comma so that each case can append its next member directly. The members are already
// in key order: address, port, name.
std::string const LookupMembers =
    R"("common.results.host.address":"127.0.0.1","common.results.host.address.port":123,)"
    R"("common.results.host.name":"ntp.example.test",)";

// The last lambda names each instance after Case::name, so every name must be unique and a valid
// gtest name.
INSTANTIATE_TEST_SUITE_P(
    Records, Documents,
    testing::Values(
        // Nothing measured: the frame alone; initial zeros are no measurement.
        Case{"Initial", NtpTestResult{}, "", ""},
        // Zero is a measurement: a 0 ms lookup and a 0 ms exchange are written, and so is
        // a round trip of exactly 0.
        Case{"ZeroDurationsAndZeroRoundTrip",
             With(Looked(0),
                  [](NtpTestResult& r) {
                      // A 0 ms total is still written, both as duration.ms and as receive.ms.
                      r.totalDuration = Milliseconds(0);
                      // Root delay and dispersion are not set here, yet they are written as 0.0
                      // alongside these two. Once the exchange has run without an error, all four
                      // time values appear.
                      r.localClockOffsetMs = 0;
                      r.roundTripDelayMs = 0;
                  }),
             LookupMembers + R"("common.results.metrics.dns.ms":0,"common.results.metrics.duration.ms":0,)"
                             R"("common.results.metrics.receive.ms":0,)"
                             R"("hv-ntp.results.metrics.time.local-clock-offset.ms":0.0,)"
                             R"("hv-ntp.results.metrics.time.root-delay.ms":0.0,)"
                             R"("hv-ntp.results.metrics.time.root-dispersion.ms":0.0,)"
                             R"("hv-ntp.results.metrics.time.round-trip-delay.ms":0.0)",
             ""},
        Case{"NameLookupFailed",
             With(NtpTestResult{},
                  [](NtpTestResult& r) {
                      // No host address is set, and the expected text has no host.address member:
                      // an empty address is left out.
                      r.hostName = "nx.example.test";
                      r.port = 123;
                      r.dnsDuration = Milliseconds(4);
                      // The error code and details go into the step's OtherData, not into
                      // MetricData.
                      r.errorCode = "common.results.error.dns-resolution-failure";
                      r.errorDetails = "No IP address found for the hostname: nx.example.test";
                  }),
             R"("common.results.host.address.port":123,"common.results.host.name":"nx.example.test",)"
             R"("common.results.metrics.dns.ms":4)",
             R"("common.results.error-code":"common.results.error.dns-resolution-failure",)"
             R"("common.results.error-details":"No IP address found for the hostname: nx.example.test")"},
        // The lookup alone used the budget: an error code without details.
        Case{"LookupUsedTheBudget",
             With(Looked(30000), [](NtpTestResult& r) { r.errorCode = "common.results.error.other.too-much-time"; }),
             LookupMembers + R"("common.results.metrics.dns.ms":30000)",
             R"("common.results.error-code":"common.results.error.other.too-much-time")"},
        // The exchange never ran (no total): even without an error code no NTP value is shown.
        Case{"ExchangeNeverRan", Looked(2), LookupMembers + R"("common.results.metrics.dns.ms":2)", ""},
        Case{"ExchangeFailed",
             With(Looked(1),
                  [](NtpTestResult& r) {
                      // The exchange ran for 1500 ms, so both durations are written. With an error
                      // code set, none of the time values appear; compare
                      // ZeroDurationsAndZeroRoundTrip, where zeros are written.
                      r.totalDuration = Milliseconds(1500);
                      r.errorCode = "hv-ntp.results.error.kiss-of-death-code-error";
                      r.errorDetails = "Kiss of Death error";
                  }),
             LookupMembers + R"("common.results.metrics.dns.ms":1,"common.results.metrics.duration.ms":1500,)"
                             R"("common.results.metrics.receive.ms":1500)",
             R"("common.results.error-code":"hv-ntp.results.error.kiss-of-death-code-error",)"
             R"("common.results.error-details":"Kiss of Death error")"},
        Case{"NonFiniteValuesLeftOut",
             With(Succeeded(),
                  [](NtpTestResult& r) {
                      // An empty test id drops the test-id member, and port 0 drops the port
                      // member.
                      r.testId.clear();
                      r.port = 0;
                      // A NaN offset and an infinite root delay are each dropped. The finite
                      // dispersion and round trip are still written.
                      r.localClockOffsetMs = std::numeric_limits<double>::quiet_NaN();
                      r.rootDelayMs = std::numeric_limits<double>::infinity();
                  }),
             R"("common.results.host.address":"127.0.0.1","common.results.host.name":"ntp.example.test",)"
             R"("common.results.metrics.dns.ms":3,"common.results.metrics.duration.ms":17,)"
             R"("common.results.metrics.receive.ms":17,"hv-ntp.results.metrics.time.root-dispersion.ms":32768000.0,)"
             R"("hv-ntp.results.metrics.time.round-trip-delay.ms":0.125)",
             ""}),
    [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

TEST(NtpDocument, TextThatIsNotUtf8IsRefused) {
    NtpTestResult record = Succeeded();
    // 0xff never occurs in UTF-8, so the serializer throws XJsonError instead of returning a
    // document.
    record.hostName = "bad\xff";
    EXPECT_THROW(Serialize(record), KsvLibrary::Serialization::XJsonError);
}

TEST(NtpDocument, RefusesANullFactory) {
    // FAIL is reached only if the constructor returns. The catch takes any std::exception, so only
    // the message is pinned, not the exception type.
    try {
        NTP::NtpTestResultSerializer serializer(nullptr);
        FAIL() << "no error";
    } catch (std::exception const& error) {
        EXPECT_STREQ(error.what(), "NtpTestResultSerializer: jsonFactory cannot be null.");
    }
}

}  // namespace

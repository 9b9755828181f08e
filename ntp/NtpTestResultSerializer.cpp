/*
 * Turns one NtpTestResult into a nested JSON document. The root's MonitorResults hold one result,
 * whose StepResults hold one step, whose Metrics hold one metric carrying MetricData. Each level
 * is built bottom-up by a helper that makes a fresh object from the JSON factory. The root and
 * monitor result each get an empty OtherData, and the step gets an empty PageResults plus an
 * OtherData carrying the error key and details when they are set. Members are written only for
 * values that exist: valid durations, nonempty strings, a nonzero port, and finite NTP values
 * after a successful exchange.
 */
#include "ntp/NtpTestResultSerializer.hpp"

#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/KsvDomain/CommonTestResults.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <cmath>

namespace NTP {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::Serialization::IJsonWrapper;
namespace Results = KsvLibrary::KsvDomain::DataKeys::CommonTestResults;
namespace Options = KsvLibrary::KsvDomain::DataKeys::CommonTestOptions;

namespace {

// Metric keys for the four NTP values, written only when the exchange succeeded.
constexpr char LocalClockOffsetMs[] = "hv-ntp.results.metrics.time.local-clock-offset.ms";
constexpr char RootDelayMs[] = "hv-ntp.results.metrics.time.root-delay.ms";
constexpr char RootDispersionMs[] = "hv-ntp.results.metrics.time.root-dispersion.ms";
constexpr char RoundTripDelayMs[] = "hv-ntp.results.metrics.time.round-trip-delay.ms";

// A duration is written only when it was measured: 0 ms is a measurement, the
// not-measured state is not.
void SetDuration(IJsonWrapper& data, char const* key, Milliseconds const& duration) {
    if (duration) {
        data.Set(key, static_cast<long>(duration.GetValue()));
    }
}

// NaN or infinite values are left out rather than written.
void SetMeasurement(IJsonWrapper& data, char const* key, double value) {
    if (std::isfinite(value)) {
        data.Set(key, value);
    }
}

// The exchange ran (its total was recorded) and nothing failed; before that, the NTP
// values are only their initial zeros.
bool ExchangeSucceeded(NtpTestResult const& result) {
    // A set errorCode suppresses the NTP values even when totalDuration is valid, as after a
    // failed exchange status.
    return static_cast<bool>(result.totalDuration) && result.errorCode.empty();
}

}  // namespace

NtpTestResultSerializer::NtpTestResultSerializer(
    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory)
    : jsonFactory_(std::move(jsonFactory)) {
    // A null factory is refused here, because every object in the document comes from it.
    if (!jsonFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpTestResultSerializer: jsonFactory cannot be null.");
    }
}

std::string NtpTestResultSerializer::Serialize(NtpTestResult const& result) {
    // Builds the whole tree afresh on each call and returns its text.
    return CreateTestResultJson(result)->ToString();
}

NtpTestResultSerializer::Json NtpTestResultSerializer::NewObject() const {
    Json object;
    jsonFactory_->Create(object);
    return object;
}

NtpTestResultSerializer::Json NtpTestResultSerializer::CreateStepResultOtherDataJson(NtpTestResult const& result) const {
    Json otherData = NewObject();
    if (!result.errorCode.empty()) {
        otherData->Set(Results::ErrorCode, result.errorCode);
    }
    if (!result.errorDetails.empty()) {
        otherData->Set(Results::ErrorDetails, result.errorDetails);
    }
    return otherData;
}

void NtpTestResultSerializer::SetDurationsToMetricData(NtpTestResult const& result, IJsonWrapper& data) {
    SetDuration(data, Results::DnsDurationMs, result.dnsDuration);
    // The total duration is written under both the receive and overall duration keys.
    SetDuration(data, Results::ReceiveDurationMs, result.totalDuration);
    SetDuration(data, Results::DurationMs, result.totalDuration);
    if (ExchangeSucceeded(result)) {
        SetMeasurement(data, LocalClockOffsetMs, result.localClockOffsetMs);
        SetMeasurement(data, RootDelayMs, result.rootDelayMs);
        SetMeasurement(data, RootDispersionMs, result.rootDispersionMs);
        SetMeasurement(data, RoundTripDelayMs, result.roundTripDelayMs);
    }
}

void NtpTestResultSerializer::SetCommonDataToMetricData(NtpTestResult const& result, IJsonWrapper& data) {
    if (!result.testId.empty()) {
        data.Set(Options::TestId, result.testId);
    }
    if (!result.hostName.empty()) {
        data.Set(Results::HostName, result.hostName);
    }
    // Port 0 means no port was recorded, so it is left out.
    if (result.port != 0) {
        data.Set(Results::HostAddressPort, static_cast<unsigned long>(result.port));
    }
    if (!result.hostAddress.empty()) {
        data.Set(Results::HostAddress, result.hostAddress);
    }
}

NtpTestResultSerializer::Json NtpTestResultSerializer::CreateMetricJson(NtpTestResult const& result) const {
    Json data = NewObject();
    SetDurationsToMetricData(result, *data);
    SetCommonDataToMetricData(result, *data);
    Json metric = NewObject();
    // The data object is nested as a const handle under MetricData, the metric's only member.
    metric->Set("MetricData", std::shared_ptr<IJsonWrapper const>(data));
    return metric;
}

NtpTestResultSerializer::Json NtpTestResultSerializer::CreateStepResultJson(NtpTestResult const& result) const {
    Json step = NewObject();
    // PageResults is present in every step, always empty.
    step->CreateEmptyObject("PageResults");
    step->Set("OtherData", std::shared_ptr<IJsonWrapper const>(CreateStepResultOtherDataJson(result)));
    step->PushBack("Metrics", CreateMetricJson(result));
    return step;
}

NtpTestResultSerializer::Json NtpTestResultSerializer::CreateMonitorResultJson(NtpTestResult const& result) const {
    Json monitorResult = NewObject();
    monitorResult->PushBack("StepResults", CreateStepResultJson(result));
    monitorResult->CreateEmptyObject("OtherData");
    return monitorResult;
}

NtpTestResultSerializer::Json NtpTestResultSerializer::CreateTestResultJson(NtpTestResult const& result) const {
    Json root = NewObject();
    root->PushBack("MonitorResults", CreateMonitorResultJson(result));
    root->CreateEmptyObject("OtherData");
    return root;
}

}  // namespace NTP

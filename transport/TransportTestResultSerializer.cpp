#include "transport/TransportTestResultSerializer.hpp"

#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/KsvDomain/CommonTestResults.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace Transport {

namespace {

namespace Results = KsvLibrary::KsvDomain::DataKeys::CommonTestResults;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::Serialization::IJsonWrapper;

constexpr char SendSizeKey[] = "hv-transport.results.send-size.number";
constexpr char ResponseDataKey[] = "hv-transport.results.response-data.encoded-data";
constexpr char ReceiveSizeKey[] = "hv-transport.results.receive-size.number";

// Writes a measured duration and adds it to the total. The truth test is the measurement
// test: 0 ms is a measurement, -1 is not.
void WriteMeasured(IJsonWrapper& metricData, char const* key, Milliseconds const& duration, long& total) {
    if (duration) {
        metricData.Set(key, duration.GetValue());
        total += duration.GetValue();
    }
}

}  // namespace

TransportTestResultSerializer::TransportTestResultSerializer(
    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory)
    : jsonFactory_(std::move(jsonFactory)) {
    if (!jsonFactory_) {
        throw KsvLibrary::XBrokenInvariantsError("TransportTestResultSerializer: jsonFactory cannot be null.");
    }
}

TransportTestResultSerializer::Json TransportTestResultSerializer::NewObject() {
    Json object;
    jsonFactory_->Create(object);
    return object;
}

std::string TransportTestResultSerializer::Serialize(TransportTestResult const& result) {
    return CreateTestResultJson(result)->ToString();
}

TransportTestResultSerializer::Json TransportTestResultSerializer::CreateTestResultJson(TransportTestResult const& result) {
    Json root = NewObject();
    root->PushBack("MonitorResults", CreateMonitorResultJson(result));
    root->CreateEmptyObject("OtherData");
    return root;
}

TransportTestResultSerializer::Json TransportTestResultSerializer::CreateMonitorResultJson(
    TransportTestResult const& result) {
    Json monitor = NewObject();
    monitor->PushBack("StepResults", CreateStepResultJson(result));
    monitor->CreateEmptyObject("OtherData");
    return monitor;
}

TransportTestResultSerializer::Json TransportTestResultSerializer::CreateStepResultJson(TransportTestResult const& result) {
    Json step = NewObject();
    step->CreateEmptyObject("PageResults");
    step->Set("OtherData", std::shared_ptr<IJsonWrapper const>(CreateStepResultOtherDataJson(result)));
    step->PushBack("Metrics", CreateMetricJson(result));
    return step;
}

TransportTestResultSerializer::Json TransportTestResultSerializer::CreateStepResultOtherDataJson(
    TransportTestResult const& result) {
    Json otherData = NewObject();
    if (!result.errorCode.empty()) {
        otherData->Set(Results::ErrorCode, result.errorCode);
    }
    if (!result.errorDetails.empty()) {
        otherData->Set(Results::ErrorDetails, result.errorDetails);
    }
    return otherData;
}

TransportTestResultSerializer::Json TransportTestResultSerializer::CreateMetricJson(TransportTestResult const& result) {
    Json metricData = NewObject();
    SetDurationsToMetricData(result, *metricData);
    SetCommonDataToMetricData(result, *metricData);
    SetDataTransferDetailsToMetricData(result, *metricData);
    Json metric = NewObject();
    metric->Set("MetricData", std::shared_ptr<IJsonWrapper const>(metricData));
    return metric;
}

void TransportTestResultSerializer::SetDurationsToMetricData(TransportTestResult const& result, IJsonWrapper& metricData) {
    bool const udp = result.testType == TransportTestType::Udp;
    long total = 0;
    WriteMeasured(metricData, Results::DnsDurationMs, result.nameLookupDuration, total);
    if (!udp) {
        WriteMeasured(metricData, Results::ConnectDurationMs, result.connectDuration, total);
        if (result.testType == TransportTestType::SecureTcp) {
            WriteMeasured(metricData, Results::SslDurationMs, result.tlsHandshakeDuration, total);
        }
    }
    WriteMeasured(metricData, Results::WaitDurationMs, result.waitDuration, total);
    for (auto const& [key, duration] : {std::pair{Results::SendDurationMs, &result.sendDuration},
                                        std::pair{Results::ReceiveDurationMs, &result.receiveDuration}}) {
        if (udp) {
            // A datagram has no send or receive time of its own: measured means written as 0.
            if (*duration) {
                metricData.Set(key, 0L);
            }
        } else {
            WriteMeasured(metricData, key, *duration, total);
        }
    }
    metricData.Set(Results::DurationMs, total);
}

void TransportTestResultSerializer::SetCommonDataToMetricData(TransportTestResult const& result, IJsonWrapper& metricData) {
    if (!result.testId.empty()) {
        metricData.Set(KsvLibrary::KsvDomain::DataKeys::CommonTestOptions::TestId, result.testId);
    }
    if (!result.hostName.empty()) {
        metricData.Set(Results::HostName, result.hostName);
    }
    if (result.port != 0) {
        metricData.Set(Results::HostAddressPort, static_cast<unsigned long>(result.port));
    }
    if (!result.hostAddress.empty()) {
        metricData.Set(Results::HostAddress, result.hostAddress);
    }
}

void TransportTestResultSerializer::SetDataTransferDetailsToMetricData(TransportTestResult const& result,
                                                                       IJsonWrapper& metricData) {
    if (result.sendSize != 0) {
        metricData.Set(SendSizeKey, static_cast<unsigned long>(result.sendSize));
    }
    if (!result.receivedData.empty()) {
        std::string encoded;
        KsvLibrary::Crypto::Base64Codec::Encode(result.receivedData, encoded);
        metricData.Set(ResponseDataKey, encoded);
        metricData.Set(ReceiveSizeKey, static_cast<unsigned long>(result.receiveSize));
    }
}

}  // namespace Transport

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
    std::string frame = CreateTestResultJson(result)->ToString();
    if (result.receivedData.empty()) {
        return frame;
    }
    // The frame holds the received data's member with an empty text. The text of what may be
    // tens of megabytes is written into the document in place, once: through the JSON tree
    // it would be copied at every level and again into the text. Base64 text needs no
    // escaping. The member's key with its colon and quotes can occur nowhere else: keys are
    // ours, and inside a string a quote is escaped.
    std::string const member = std::string("\"") + ResponseDataKey + "\":\"";
    std::size_t const at = frame.find(member + "\"");
    if (at == std::string::npos) {
        throw KsvLibrary::XBrokenInvariantsError("TransportTestResultSerializer: the received data has no place.");
    }
    std::size_t const split = at + member.size();
    using KsvLibrary::Crypto::Base64Codec;
    Base64Codec::CheckEncodable(result.receivedData.size());
    std::string document;
    document.reserve(frame.size() + Base64Codec::EncodedLength(result.receivedData.size()) + 1);
    document.append(frame, 0, split);
    // Every piece but the last holds a multiple of three bytes: the texts join without padding.
    for (auto const& piece : result.receivedData.Pieces()) {
        Base64Codec::EncodeAppend(piece, document);
    }
    document.append(frame, split, std::string::npos);
    return document;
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
        // A place for the text, which Serialize writes into the finished document.
        metricData.Set(ResponseDataKey, std::string());
    }
    // The size is kept also when the data could not be (memory ran out while receiving).
    if (result.receiveSize != 0) {
        metricData.Set(ReceiveSizeKey, static_cast<unsigned long>(result.receiveSize));
    }
}

}  // namespace Transport

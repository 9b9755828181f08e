#pragma once

#include "transport/ITransportTestResultSerializer.hpp"

#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

#include <memory>

namespace Transport {

// The result document: one result holding one step holding one metric. Only what was
// measured is written; UDP has no connect or handshake time and reports 0 for send and
// receive; the total is always there.
class TransportTestResultSerializer : public ITransportTestResultSerializer {
public:
    using Json = std::shared_ptr<KsvLibrary::Serialization::IJsonWrapper>;

    explicit TransportTestResultSerializer(std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory);

    std::string Serialize(TransportTestResult const& result) override;

    Json CreateTestResultJson(TransportTestResult const& result);
    Json CreateMonitorResultJson(TransportTestResult const& result);
    Json CreateStepResultJson(TransportTestResult const& result);
    Json CreateStepResultOtherDataJson(TransportTestResult const& result);
    Json CreateMetricJson(TransportTestResult const& result);
    void SetDurationsToMetricData(TransportTestResult const& result, KsvLibrary::Serialization::IJsonWrapper& metricData);
    void SetCommonDataToMetricData(TransportTestResult const& result, KsvLibrary::Serialization::IJsonWrapper& metricData);
    void SetDataTransferDetailsToMetricData(TransportTestResult const& result,
                                            KsvLibrary::Serialization::IJsonWrapper& metricData);

private:
    Json NewObject();

    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory_;
};

}  // namespace Transport

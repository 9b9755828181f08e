#pragma once

#include "ntp/INtpTestResultSerializer.hpp"

#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

#include <memory>

namespace NTP {

// The result document of one NTP test: one result, one step, one metric. A member is
// written only for what was measured: durations only when valid, the NTP values only when
// the exchange took place and succeeded.
class NtpTestResultSerializer : public INtpTestResultSerializer {
public:
    explicit NtpTestResultSerializer(std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory);

    std::string Serialize(NtpTestResult const& result) override;

private:
    using Json = std::shared_ptr<KsvLibrary::Serialization::IJsonWrapper>;

    Json NewObject() const;
    Json CreateStepResultOtherDataJson(NtpTestResult const& result) const;
    Json CreateMetricJson(NtpTestResult const& result) const;
    Json CreateStepResultJson(NtpTestResult const& result) const;
    Json CreateMonitorResultJson(NtpTestResult const& result) const;
    Json CreateTestResultJson(NtpTestResult const& result) const;
    static void SetDurationsToMetricData(NtpTestResult const& result, KsvLibrary::Serialization::IJsonWrapper& data);
    static void SetCommonDataToMetricData(NtpTestResult const& result, KsvLibrary::Serialization::IJsonWrapper& data);

    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory_;
};

}  // namespace NTP

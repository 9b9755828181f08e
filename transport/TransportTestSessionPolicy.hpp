#pragma once

#include "transport/TransportTestType.hpp"

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/UrlComponents.hpp"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Transport {

// Everything one test run needs to know: where to connect, what to send, how much to keep,
// how long it may take and how to treat certificates. Filled once by the policy factory
// and only read afterwards.
class TransportTestSessionPolicy {
public:
    // The CA bundle used when none is configured.
    static constexpr char DefaultCaFilePath[] = "/etc/pki/tls/certs/ca-bundle.crt";
    static constexpr std::uint64_t DefaultDownloadBytesLimit = 5000000;

    explicit TransportTestSessionPolicy(KsvLibrary::Networking::UrlComponents const& components);

    TransportTestType GetTestType() const { return testType_; }
    std::uint16_t GetPort() const { return port_; }
    std::string const& GetHost() const { return host_; }
    KsvLibrary::Networking::AddressFamilyEnum GetPreferredAddressType() const { return preferredAddressType_; }
    std::string const& GetTestId() const { return testId_; }
    std::chrono::seconds GetTestTimeout() const { return testTimeout_; }
    std::chrono::seconds GetSendReceiveTimeout() const { return sendReceiveTimeout_; }
    std::vector<unsigned char> const& GetRequestPostData() const { return requestData_; }
    std::uint64_t GetDownloadBytesLimit() const { return downloadBytesLimit_; }
    bool IsIgnoreSslErrors() const { return ignoreSslErrors_; }
    std::string const& GetCaFilePath() const { return caFilePath_; }
    // Whether the CA file was configured, the default bundle's path included.
    bool IsCaFilePathGiven() const { return caFilePathGiven_; }
    std::string const& GetCaDirectoryPath() const { return caDirectoryPath_; }
    bool IsDebugModeEnabled() const { return debugMode_; }
    std::string const& GetDataDirectory() const { return dataDirectory_; }
    bool IsWaitForEof() const { return waitForEof_; }

    void SetPreferredAddressType(KsvLibrary::Networking::AddressFamilyEnum family) { preferredAddressType_ = family; }
    void SetTestId(std::string const& testId) { testId_ = testId; }
    // Negative counts are refused; 0 means no limit and stores NoTimeout.
    void SetTestTimeout(std::chrono::seconds timeout);
    void SetSendReceiveTimeout(std::chrono::seconds timeout);
    void SetRequestData(std::vector<unsigned char> const& data) { requestData_ = data; }
    void SetDownloadBytesLimit(std::uint64_t limit) { downloadBytesLimit_ = limit; }
    void SetIgnoreSslErrors(bool ignore) { ignoreSslErrors_ = ignore; }
    void SetCaFilePath(std::string const& path) {
        caFilePath_ = path;
        caFilePathGiven_ = true;
    }
    void SetCaDirectoryPath(std::string const& path) { caDirectoryPath_ = path; }
    void SetDataDirectory(std::string const& path) { dataDirectory_ = path; }
    void SetDebugMode(bool debug) { debugMode_ = debug; }
    void SetWaitForEof(bool wait) { waitForEof_ = wait; }

private:
    std::string testId_;
    std::string host_;
    std::vector<unsigned char> requestData_;
    std::uint16_t port_ = 0;
    TransportTestType testType_ = TransportTestType::Tcp;
    KsvLibrary::Networking::AddressFamilyEnum preferredAddressType_ = KsvLibrary::Networking::AddressFamilyEnum::IPv4;
    std::uint64_t downloadBytesLimit_ = DefaultDownloadBytesLimit;
    std::chrono::seconds testTimeout_{30};
    std::chrono::seconds sendReceiveTimeout_{3};
    std::string dataDirectory_;
    bool ignoreSslErrors_ = false;
    std::string caFilePath_ = DefaultCaFilePath;
    bool caFilePathGiven_ = false;
    std::string caDirectoryPath_;
    bool debugMode_ = false;
    bool waitForEof_ = false;
};

// One line, for the debug record of a run.
std::ostream& operator<<(std::ostream& stream, TransportTestSessionPolicy const& policy);

}  // namespace Transport

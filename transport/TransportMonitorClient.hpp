#pragma once

#include "transport/INetworkTransport.hpp"
#include "transport/ITransportMonitorClient.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Networking/IDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/ILinuxNetworkingWrapper.hpp"

#include <chrono>
#include <memory>

namespace Transport {

// Performs and times one test: name lookup, connect and TLS handshake, then send, wait for
// the first byte and receive, all on the monotonic clock. Every measurement failure becomes
// an error key and details in the results and one XTransportClientError. The phases share
// the budget they are given: each gets only what the earlier ones left of it.
class TransportMonitorClient : public ITransportMonitorClient {
public:
    TransportMonitorClient(TransportTestType testType,
                           std::unique_ptr<KsvLibrary::Networking::IDnsResolutionStrategy> dnsStrategy,
                           std::unique_ptr<INetworkTransport> networkTransport,
                           std::shared_ptr<KsvLibrary::Networking::ILinuxNetworkingWrapper> linuxNetworkingWrapper,
                           std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    KsvLibrary::KsvDomain::Milliseconds Connect(std::string const& host, unsigned short port,
                                                KsvLibrary::Networking::AddressFamilyEnum addressFamily,
                                                KsvLibrary::KsvDomain::Milliseconds const& timeout) override;
    void SendReceiveData(std::vector<unsigned char> const& data, unsigned long downloadLimit,
                         KsvLibrary::KsvDomain::Milliseconds const& timeout) override;
    TransportTestResult const& GetResults() const override;
    TransportTestResult TakeResults() override;

private:
    using Clock = std::chrono::steady_clock;

    // Records a failed phase and throws the client error for it.
    [[noreturn]] void Fail(KsvLibrary::KsvDomain::Milliseconds& duration, Clock::time_point phaseStart,
                           char const* errorCode, std::string const& details, std::string const& reason);
    // The transport's receive; false when memory ran out while receiving (what arrived
    // until then is in `received`).
    bool ReceiveWithinMemory(unsigned long downloadLimit, KsvLibrary::KsvDomain::Milliseconds const& timeout,
                             ReceivedData& received);
    // Ends the receive phase with what arrived.
    void RecordReceive(ReceivedData&& received, bool failed);

    TransportTestType testType_;
    // Shared with a name lookup that outlives its time budget.
    std::shared_ptr<KsvLibrary::Networking::IDnsResolutionStrategy> dnsStrategy_;
    std::unique_ptr<INetworkTransport> networkTransport_;
    std::shared_ptr<KsvLibrary::Networking::ILinuxNetworkingWrapper> linuxNetworkingWrapper_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    KsvLibrary::Networking::SocketHandle socket_;
    Clock::time_point t0_, t1_, t2_, t3_, t4_, t5_, t6_;
    TransportTestResult results_;
};

}  // namespace Transport

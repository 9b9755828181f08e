#include "transport/TransportMonitorClientFactory.hpp"

#include "transport/SecureTcpNetworkTransport.hpp"
#include "transport/TcpNetworkTransport.hpp"
#include "transport/TransportMonitorClient.hpp"
#include "transport/UdpNetworkTransport.hpp"
#include "transport/XOpensslError.hpp"

#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace Transport {

TransportMonitorClientFactory::TransportMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : logger_(std::move(logger)) {
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("TransportMonitorClientFactory: logger cannot be null.");
    }
}

void TransportMonitorClientFactory::Create(TransportTestSessionPolicy const& policy,
                                           std::unique_ptr<ITransportMonitorClient>& out) const {
    using namespace KsvLibrary::Networking;
    TransportTestType const testType = policy.GetTestType();
    auto wrapper = std::make_shared<LinuxNetworkingWrapper>();
    auto strategy = std::make_unique<Ipv6ToIpv4FallbackDnsResolutionStrategy>(wrapper);
    std::unique_ptr<INetworkTransport> transport;
    switch (testType) {
    case TransportTestType::Tcp:
        transport = std::make_unique<TcpNetworkTransport>(policy.IsWaitForEof(), logger_);
        break;
    case TransportTestType::Udp:
        transport = std::make_unique<UdpNetworkTransport>(
            std::chrono::milliseconds(policy.GetSendReceiveTimeout().count() * 1000), logger_);
        break;
    case TransportTestType::SecureTcp:
        try {
            transport = std::make_unique<SecureTcpNetworkTransport>(policy.GetCaFilePath(), policy.GetCaDirectoryPath(),
                                                                    policy.GetHost(), policy.IsWaitForEof(),
                                                                    policy.IsIgnoreSslErrors(), logger_);
        } catch (XOpensslError const& error) {
            throw KsvLibrary::XBrokenInvariantsError(
                std::string("TransportMonitorClientFactory: Failed to create SecureTcpNetworkTransport: ") + error.what());
        }
        break;
    default:
        throw KsvLibrary::XBrokenInvariantsError("TransportMonitorClientFactory: Unsupported test type.");
    }
    out = std::make_unique<TransportMonitorClient>(testType, std::move(strategy), std::move(transport), std::move(wrapper),
                                                   logger_);
}

}  // namespace Transport

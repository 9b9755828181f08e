/*
 * Builds the client for one test from its policy. A new networking wrapper is shared by the
 * IPv6-to-IPv4 fallback lookup strategy and the client. The transport is picked by test type: TCP,
 * UDP with the send/receive timeout, or TLS with CA paths, host and certificate settings. OpenSSL
 * errors while setting up TLS, and unknown test types, become broken-invariant errors. `out` is
 * assigned only once every part has been built.
 */
#include "transport/TransportMonitorClientFactory.hpp"

#include "transport/SecureTcpNetworkTransport.hpp"
#include "transport/TcpNetworkTransport.hpp"
#include "transport/TransportMonitorClient.hpp"
#include "transport/UdpNetworkTransport.hpp"
#include "transport/XOpensslError.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <unistd.h>

namespace Transport {

std::string TransportMonitorClientFactory::CaFileToLoad(TransportTestSessionPolicy const& policy) const {
    // The default bundle's path is not where every platform keeps its trust store: when it
    // was not asked for and is missing, the system's default store serves alone. A path that
    // was given, the default one included, is loaded or the test fails.
    if (!policy.IsCaFilePathGiven() && ::access(policy.GetCaFilePath().c_str(), F_OK) != 0) {
        // The log line names the path that was skipped, so a run that falls back to the system
        // store can be told apart from one that loaded the bundle.
        logger_->WriteLog(KsvLibrary::KsvLogger::LogLevelEnum::Debug,
                          "CA file " + policy.GetCaFilePath() + " does not exist; the system's default trust store is used.");
        return "";
    }
    // Reached when the path was configured, even if it is missing (the TLS transport's load then
    // fails), or when the default bundle exists.
    return policy.GetCaFilePath();
}

TransportMonitorClientFactory::TransportMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : logger_(std::move(logger)) {
    // `CaFileToLoad` and every transport and client built here use this logger without checking
    // it, so a null one is refused up front.
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("TransportMonitorClientFactory: logger cannot be null.");
    }
}

void TransportMonitorClientFactory::Create(TransportTestSessionPolicy const& policy,
                                           std::unique_ptr<ITransportMonitorClient>& out) const {
    using namespace KsvLibrary::Networking;
    TransportTestType const testType = policy.GetTestType();
    // The same wrapper goes to the lookup strategy and, at the end, to the client, so both share
    // one instance.
    auto wrapper = std::make_shared<LinuxNetworkingWrapper>();
    auto strategy = std::make_unique<Ipv6ToIpv4FallbackDnsResolutionStrategy>(wrapper);
    std::unique_ptr<INetworkTransport> transport;
    // Each supported case sets `transport`; the default throws. Because `out` is untouched until
    // the end, a throw leaves the caller's pointer as it was.
    switch (testType) {
    case TransportTestType::Tcp:
        transport = std::make_unique<TcpNetworkTransport>(policy.IsWaitForEof(), logger_);
        break;
    case TransportTestType::Udp:
        // Only the UDP transport gets a time limit here. The policy's seconds become milliseconds:
        // for example, the default 3 s becomes 3000 ms.
        transport = std::make_unique<UdpNetworkTransport>(
            std::chrono::milliseconds(KsvLibrary::KsvDomain::MillisecondsFromSeconds(policy.GetSendReceiveTimeout())),
            logger_);
        break;
    case TransportTestType::SecureTcp:
        try {
            // `CaFileToLoad` runs before the transport is built and may write its debug line even
            // if construction then fails.
            transport = std::make_unique<SecureTcpNetworkTransport>(CaFileToLoad(policy), policy.GetCaDirectoryPath(),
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
    // Assigned last, after every throwing step, so the caller gets either a complete client or
    // none.
    out = std::make_unique<TransportMonitorClient>(testType, std::move(strategy), std::move(transport), std::move(wrapper),
                                                   logger_);
}

}  // namespace Transport

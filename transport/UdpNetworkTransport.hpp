#pragma once

#include "transport/INetworkTransport.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace Transport {

// One request datagram, one reply datagram. Connect only fixes the peer; every send and
// receive waits at most the smaller of the caller's budget and the configured cap.
class UdpNetworkTransport : public INetworkTransport {
public:
    // The largest UDP payload over IPv4.
    static constexpr std::size_t MaxDatagramSize = 65507;

    UdpNetworkTransport(std::chrono::milliseconds sendReceiveCap, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    KsvLibrary::Networking::SocketHandle Connect(addrinfo const* address, KsvLibrary::KsvDomain::Milliseconds timeout,
                                                 std::string const& host) const override;
    void SslHandshake(KsvLibrary::Networking::SocketHandle const& socket,
                      KsvLibrary::KsvDomain::Milliseconds timeout) const override;
    void Send(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
              KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstSendTime,
              unsigned long& bytesSent) const override;
    // Keeps at most maxBytes of the datagram: a larger one is cut and logged with its length.
    void Receive(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                 KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstByteTime,
                 ReceivedData& data) const override;

private:
    long EffectiveTimeout(KsvLibrary::KsvDomain::Milliseconds const& timeout) const;

    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    KsvLibrary::KsvDomain::Milliseconds sendReceiveCap_;
};

}  // namespace Transport

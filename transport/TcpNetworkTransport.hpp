#pragma once

#include "transport/StreamNetworkTransport.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace Transport {

// Plain TCP: a non-blocking connect bounded by its budget, a send that half-closes the
// connection when done, and a receive that stops at the peer's close, at an empty queue
// (unless told to wait for the close), at the byte limit or at the end of its budget.
class TcpNetworkTransport : public StreamNetworkTransport {
public:
    TcpNetworkTransport(bool waitForEof, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    KsvLibrary::Networking::SocketHandle Connect(addrinfo const* address, KsvLibrary::KsvDomain::Milliseconds timeout,
                                                 std::string const& host) const override;
    void SslHandshake(KsvLibrary::Networking::SocketHandle const& socket,
                      KsvLibrary::KsvDomain::Milliseconds timeout) const override;
private:
    void SendChecked(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
                     KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstSendTime,
                     unsigned long& bytesSent) const override;
    void ReceiveChecked(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                        KsvLibrary::KsvDomain::Milliseconds timeout,
                        std::chrono::steady_clock::time_point& firstByteTime,
                        ReceivedData& data) const override;
};

}  // namespace Transport

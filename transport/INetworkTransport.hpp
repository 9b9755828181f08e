#pragma once

#include "transport/ReceivedData.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/Networking/SocketHandle.hpp"

#include <chrono>
#include <netdb.h>
#include <string>
#include <vector>

namespace Transport {

// The network side of one test: connect, optional TLS handshake, send and receive, each
// within a budget. Failures leave as the library's connect, send and receive errors and
// time-outs. Both time stamps are written when Send and Receive start, so they are valid
// even when the operation fails; a receive that times out keeps the bytes it read.
class INetworkTransport {
public:
    virtual ~INetworkTransport() = default;
    // `host` is the address text, used in error texts.
    virtual KsvLibrary::Networking::SocketHandle Connect(addrinfo const* address,
                                                         KsvLibrary::KsvDomain::Milliseconds timeout,
                                                         std::string const& host) const = 0;
    virtual void SslHandshake(KsvLibrary::Networking::SocketHandle const& socket,
                              KsvLibrary::KsvDomain::Milliseconds timeout) const = 0;
    virtual void Send(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
                      KsvLibrary::KsvDomain::Milliseconds timeout,
                      std::chrono::steady_clock::time_point& firstSendTime, unsigned long& bytesSent) const = 0;
    virtual void Receive(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                         KsvLibrary::KsvDomain::Milliseconds timeout,
                         std::chrono::steady_clock::time_point& firstByteTime, ReceivedData& data) const = 0;
};

}  // namespace Transport

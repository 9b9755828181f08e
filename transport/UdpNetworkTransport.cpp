/*
 * Implements the UDP transport behind INetworkTransport. Connect creates a socket for the address
 * and connects it, so later send and recv calls go to that peer. SslHandshake does nothing. Send
 * and Receive each make the socket non-blocking, poll once within min(cap, timeout) and then make
 * a single send or recv call. Timeouts and failures become the library's send, receive and connect
 * exception types. Each call resets its output time and count first, so the caller sees reset
 * values even when it throws.
 */
#include "transport/UdpNetworkTransport.hpp"

#include "transport/SocketWait.hpp"

#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/Networking/XSocketError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace Transport {

namespace {

using KsvLibrary::XBrokenInvariantsError;
using KsvLibrary::XInvalidOperationError;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using namespace KsvLibrary::Networking;
using Clock = std::chrono::steady_clock;

}  // namespace

UdpNetworkTransport::UdpNetworkTransport(std::chrono::milliseconds sendReceiveCap,
                                         std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : logger_(std::move(logger)), sendReceiveCap_(static_cast<long>(sendReceiveCap.count())) {
    if (!logger_) {
        throw XBrokenInvariantsError("UdpNetworkTransport: logger cannot be null.");
    }
}

long UdpNetworkTransport::EffectiveTimeout(Milliseconds const& timeout) const {
    // Example: with a cap of 3000 ms and a budget of 30000 ms, 3000 ms is polled, so a long test
    // budget still waits only the cap per UDP step.
    return std::min(sendReceiveCap_.GetValue(), timeout.GetValue());
}

// The timeout is unused because connect on a datagram socket only records the peer and exchanges
// no packets.
SocketHandle UdpNetworkTransport::Connect(addrinfo const* address, Milliseconds, std::string const& host) const {
    try {
        if (address == nullptr) {
            throw XInvalidOperationError("Address info cannot be null for UDP connect operation.");
        }
        SocketHandle socket(address);
        if (::connect(socket.GetSocketDescriptor(), address->ai_addr, address->ai_addrlen) < 0) {
            throw XConnectError(host, "UDP connect failed.");
        }
        return socket;
    } catch (XSocketError const& error) {
        throw XConnectError(host, std::string("UDP connect failed: ") + error.what());
    } catch (XInvalidOperationError const& error) {
        throw XConnectError(host, std::string("Invalid operation during UDP connect: ") + error.what());
    }
}

// UDP carries no TLS, so there is no handshake.
void UdpNetworkTransport::SslHandshake(SocketHandle const&, Milliseconds) const {}

void UdpNetworkTransport::Send(SocketHandle const& socket, std::vector<unsigned char> const& data, Milliseconds timeout,
                               Clock::time_point& firstSendTime, unsigned long& bytesSent) const {
    bytesSent = 0;
    firstSendTime = Clock::now();
    // Empty data returns before the timeout and socket checks, with bytesSent 0.
    if (data.empty()) {
        return;
    }
    if (!timeout) {
        throw XInvalidOperationError("Invalid timeout value provided for UDP send operation.");
    }
    if (!socket.IsValid()) {
        throw XInvalidOperationError("Invalid socket handle provided for UDP send operation.");
    }
    try {
        socket.MakeNonBlocking();
    } catch (XSocketError const& error) {
        throw XSendError(std::string("Socket error in UDP send. ") + error.what());
    }
    long const effective = EffectiveTimeout(timeout);
    int const descriptor = socket.GetSocketDescriptor();
    // PollFor returns 0 on timeout, a negative value on error and a positive value when the socket
    // can be written.
    int const ready = SocketWait::PollFor(descriptor, POLLOUT, effective);
    if (ready == 0) {
        throw XSendTimeout(std::chrono::milliseconds(effective), "Send timeout (UDP).");
    }
    if (ready < 0) {
        throw XSendError("Poll error before UDP send.");
    }
    // MSG_NOSIGNAL makes a failed send return an error instead of raising SIGPIPE.
    ssize_t const sent = ::send(descriptor, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        throw XSendError(std::string("UDP send failed: ") + std::strerror(errno));
    }
    bytesSent = static_cast<unsigned long>(sent);
    // Restamped once the send has returned, so the time marks the completed send rather than the
    // call's start.
    firstSendTime = Clock::now();
    // A short send still reports the count it achieved through bytesSent before the throw.
    if (bytesSent != data.size()) {
        throw XSendError("UDP send incomplete. Only " + std::to_string(sent) + " of " + std::to_string(data.size()) +
                         " bytes sent.");
    }
}

void UdpNetworkTransport::Receive(SocketHandle const& socket, unsigned long maxBytes, Milliseconds timeout,
                                  Clock::time_point& firstByteTime, ReceivedData& data) const {
    data.clear();
    firstByteTime = Clock::now();
    if (!timeout) {
        throw XInvalidOperationError("Invalid timeout value provided for UDP receive operation.");
    }
    if (!socket.IsValid()) {
        throw XInvalidOperationError("Invalid socket handle provided for UDP receive operation.");
    }
    try {
        socket.MakeNonBlocking();
    } catch (XSocketError const& error) {
        throw XReceiveError(std::string("Socket error in UDP receive. ") + error.what());
    }
    long const effective = EffectiveTimeout(timeout);
    int const descriptor = socket.GetSocketDescriptor();
    int const ready = SocketWait::PollFor(descriptor, POLLIN, effective);
    if (ready == 0) {
        throw XReceiveTimeout(std::chrono::milliseconds(effective), "Receive timeout (UDP).");
    }
    if (ready < 0) {
        throw XReceiveError("Poll error before UDP receive.");
    }
    // The buffer is sized for the largest datagram, so recv reads a whole datagram in one call.
    std::vector<unsigned char> datagram(MaxDatagramSize);
    ssize_t const received = ::recv(descriptor, datagram.data(), datagram.size(), 0);
    if (received < 0) {
        throw XReceiveError(std::string("UDP receive failed: ") + std::strerror(errno));
    }
    std::size_t length = static_cast<std::size_t>(received);
    // Example: with maxBytes 100 and a 1500-byte datagram, 1500 is logged and 100 bytes are kept.
    if (length > maxBytes) {
        logger_->WriteLog(LogLevelEnum::Info,
                          KsvLibrary::KsvLogger::StringFormat(
                              "UDP client has received more that max bytes to receive. Total bytes received: {}.",
                              length));
        // Never more than the download limit is kept; the caller sees the limit reached.
        length = static_cast<std::size_t>(maxBytes);
    }
    // Restamped after recv returns, so the time marks when the datagram was read rather than when
    // polling began.
    firstByteTime = Clock::now();
    data.Append(datagram.data(), length);
}

}  // namespace Transport

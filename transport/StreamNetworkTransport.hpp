#pragma once

#include "transport/INetworkTransport.hpp"
#include "transport/SocketWait.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <memory>

namespace Transport {

// The words a stream transport puts before the errors its send and receive pass on as send
// and receive errors; a null text lets that kind of error pass unchanged.
struct StreamErrorTexts {
    char const* socketErrorInSend;
    char const* invalidOperationInSend;
    char const* socketErrorInReceive;
    char const* tlsErrorInReceive;
    char const* invalidOperationInReceive;
};

// What plain and secure TCP share: whether a receive waits for the peer's close, the logger,
// and the frame of a send and of a receive. Both time stamps are set and the outputs emptied
// before anything else; no data to send or no room to receive ends the call there, and the
// errors of the transport's own send and receive are passed on in its words.
class StreamNetworkTransport : public INetworkTransport {
public:
    void Send(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
              KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstSendTime,
              unsigned long& bytesSent) const override;
    void Receive(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                 KsvLibrary::KsvDomain::Milliseconds timeout, std::chrono::steady_clock::time_point& firstByteTime,
                 ReceivedData& data) const override;

protected:
    // `nullLoggerText` refuses a missing logger.
    StreamNetworkTransport(bool waitForEof, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger,
                           char const* nullLoggerText, StreamErrorTexts const& errorTexts);

    // The transport's own send of a non-empty request and receive of at most maxBytes > 0.
    virtual void SendChecked(KsvLibrary::Networking::SocketHandle const& socket, std::vector<unsigned char> const& data,
                             KsvLibrary::KsvDomain::Milliseconds timeout,
                             std::chrono::steady_clock::time_point& firstSendTime, unsigned long& bytesSent) const = 0;
    virtual void ReceiveChecked(KsvLibrary::Networking::SocketHandle const& socket, unsigned long maxBytes,
                                KsvLibrary::KsvDomain::Milliseconds timeout,
                                std::chrono::steady_clock::time_point& firstByteTime,
                                ReceivedData& data) const = 0;

    // The start of one send or receive: the socket made non-blocking, its descriptor, and its
    // deadline (the budget in milliseconds from the moment the clock started).
    struct OperationStart {
        int descriptor;
        SocketWait::Deadline deadline;
    };
    static OperationStart StartOperation(KsvLibrary::Networking::SocketHandle const& socket,
                                         KsvLibrary::KsvDomain::Milliseconds const& timeout);

    bool waitForEof_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;

private:
    StreamErrorTexts errorTexts_;
};

}  // namespace Transport

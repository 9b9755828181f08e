/*
 * Runs one transport test as timed phases on one socket: name lookup, connect, handshake, send,
 * wait for the first byte, and receive. Connect resolves, connects and handshakes within a single
 * budget counted from t0_, and each later phase gets what is left. SendReceiveData must follow a
 * successful Connect; it sends and then receives within a second budget. The time stamps t0_ to
 * t6_ mark the phase boundaries, and each duration is the gap between two of them. Every failure
 * records a duration, an error code and details in results_ before throwing XTransportClientError,
 * so a partial record is always there for GetResults or TakeResults.
 */
#include "transport/TransportMonitorClient.hpp"

#include "transport/ReceiveFailure.hpp"
#include "transport/XSslHandshakeError.hpp"
#include "transport/XSslHandshakeTimeout.hpp"
#include "transport/XTransportClientError.hpp"

#include "ksvlibrary/KsvDomain/CommonTestErrors.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/BoundedResolution.hpp"
#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XConnectTimeout.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <algorithm>
#include <new>
#include <sstream>

namespace Transport {

namespace {

using KsvLibrary::XBrokenInvariantsError;
using KsvLibrary::XInvalidOperationError;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;
using namespace KsvLibrary::Networking;
namespace Errors = KsvLibrary::KsvDomain::DataKeys::CommonTestErrors;
using Clock = std::chrono::steady_clock;

// Whole milliseconds from `from` to `to`, truncated.
Milliseconds Between(Clock::time_point from, Clock::time_point to) {
    // Truncation rounds down. Example: 1999999 ns gives 1 ms.
    return Milliseconds(static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() / 1000000));
}

// What is left of `budget` since `start`, never below 0.
Milliseconds Left(long budget, Clock::time_point start) {
    // Example: budget 5000 with 1200 ms gone gives 3800; with 5300 ms gone it gives 0.
    return Milliseconds(std::max(0L, budget - Between(start, Clock::now()).GetValue()));
}

}  // namespace

TransportMonitorClient::TransportMonitorClient(TransportTestType testType, std::unique_ptr<IDnsResolutionStrategy> dnsStrategy,
                                               std::unique_ptr<INetworkTransport> networkTransport,
                                               std::shared_ptr<ILinuxNetworkingWrapper> linuxNetworkingWrapper,
                                               std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : testType_(testType),
      dnsStrategy_(std::move(dnsStrategy)),
      networkTransport_(std::move(networkTransport)),
      linuxNetworkingWrapper_(std::move(linuxNetworkingWrapper)),
      logger_(std::move(logger)) {
    // Set before the null checks, so the record names its test type from the start.
    results_.testType = testType_;
    if (!dnsStrategy_) {
        throw XBrokenInvariantsError("TransportMonitorClient: dnsStrategy cannot be null.");
    }
    if (!linuxNetworkingWrapper_) {
        throw XBrokenInvariantsError("TransportMonitorClient: linuxNetworkingWrapper cannot be null.");
    }
    if (!networkTransport_) {
        throw XBrokenInvariantsError("TransportMonitorClient: networkTransport cannot be null.");
    }
    if (!logger_) {
        throw XBrokenInvariantsError("TransportMonitorClient: logger cannot be null.");
    }
}

// Fail always throws after filling the phase duration, the error code and the details, so any code
// after a call to it never runs.
void TransportMonitorClient::Fail(Milliseconds& duration, Clock::time_point phaseStart, char const* errorCode,
                                  std::string const& details, std::string const& reason) {
    duration = Between(phaseStart, Clock::now());
    results_.errorCode = errorCode;
    results_.errorDetails = details;
    throw XTransportClientError(reason);
}

Milliseconds TransportMonitorClient::Connect(std::string const& host, unsigned short port, AddressFamilyEnum addressFamily,
                                             Milliseconds const& timeout) {
    if (port == 0) {
        throw XInvalidOperationError("Port cannot be zero.");
    }
    if (host.empty()) {
        throw XInvalidOperationError("Host name cannot be empty in TransportMonitorClient::Connect().");
    }
    if (!timeout) {
        std::ostringstream value;
        value << timeout;
        throw XInvalidOperationError("Invalid timeout provided to TransportMonitorClient::Connect(): " + value.str());
    }
    // One budget covers lookup, connect and handshake together; each later phase receives what is
    // left of it.
    long const budget = timeout.GetValue();
    logger_->WriteLog(LogLevelEnum::Info, StringFormat("Connecting to host: {}, port: {}, ipType: {}, timeout: {} ms",
                                                       host, port, static_cast<int>(addressFamily), budget));
    results_.hostName = host;
    results_.port = port;
    // t0_ starts the budget; the input checks and the log line above are not counted.
    t0_ = Clock::now();
    SocketType socketType = SocketType::Stream;
    // UDP resolves datagram addresses and both TCP kinds resolve stream addresses; any other test
    // type is refused before DNS is asked.
    switch (testType_) {
    case TransportTestType::Udp:
        socketType = SocketType::Datagram;
        break;
    case TransportTestType::Tcp:
    case TransportTestType::SecureTcp:
        break;
    default:
        throw XBrokenInvariantsError("Cannot determine SocketType. Unsupported TransportTestType value." +
                                     std::to_string(static_cast<int>(testType_)));
    }

    // On a resolution error the lambda never returns, because Fail throws; an empty optional
    // instead means the lookup was abandoned at the end of the budget.
    std::optional<AddressInfoList> addresses = [&] {
        try {
            return ResolveWithin(dnsStrategy_, host, std::to_string(port), addressFamily, socketType,
                                 std::chrono::milliseconds(budget));
        } catch (XNameResolutionError const& error) {
            t1_ = Clock::now();
            Fail(results_.nameLookupDuration, t0_, Errors::DnsResolutionError, error.what(),
                 std::string("DNS resolution failed: ") + error.what());
        }
    }();
    if (!addresses) {
        // A lookup still unanswered at the end of the budget was abandoned: no address.
        t1_ = Clock::now();
        results_.nameLookupDuration = Between(t0_, t1_);
        results_.errorCode = Errors::TooMuchTimeError;
        throw XTransportClientError("Name resolution timed out for host: " + host);
    }
    logger_->WriteLog(LogLevelEnum::Debug,
                      "Name lookup phase completed. For IP as a hostname, there's no actual resolution.");
    t1_ = Clock::now();
    results_.hostAddress = linuxNetworkingWrapper_->AddressAsString(addresses->GetCurrentNode());
    results_.nameLookupDuration = Between(t0_, t1_);
    // A lookup that used the whole budget fails here, even though it found an address, because
    // nothing would be left for the connect.
    if (results_.nameLookupDuration.GetValue() >= budget) {
        results_.errorCode = Errors::TooMuchTimeError;
        throw XTransportClientError("Name resolution timed out for host: " + host);
    }

    try {
        // Only the first resolved address is tried. Example: budget 5000 and a lookup of 1200 ms
        // give the connect 3800 ms.
        socket_ = networkTransport_->Connect(addresses->GetCurrentNode(), Left(budget, t0_), results_.hostAddress);
    } catch (XConnectTimeout const& error) {
        t2_ = Clock::now();
        Fail(results_.connectDuration, t1_, Errors::ConnectTimeoutError, error.what(),
             "Client connection timed out for host: " + host + ", error: " + error.what());
    } catch (XConnectError const& error) {
        t2_ = Clock::now();
        Fail(results_.connectDuration, t1_, Errors::UnknownConnectFailureError, error.what(),
             "Client connection error for host: " + host + ", error: " + error.what());
    }
    // Also reached for connectionless transports, whose connect is a no-op, so the connect
    // duration is close to zero.
    t2_ = Clock::now();
    results_.connectDuration = Between(t1_, t2_);
    logger_->WriteLog(LogLevelEnum::Debug,
                      "Connection phase completed. For connectionless communications (e.g. UDP), this is a no-op.");

    try {
        // The handshake gets what the lookup and the connect left of the budget.
        networkTransport_->SslHandshake(socket_, Left(budget, t0_));
        t3_ = Clock::now();
        results_.tlsHandshakeDuration = Between(t2_, t3_);
        logger_->WriteLog(LogLevelEnum::Debug, "SSL handshake phase completed. For non-secure communication, this is a no-op.");
    } catch (XSslHandshakeError const& error) {
        t3_ = Clock::now();
        Fail(results_.tlsHandshakeDuration, t2_, Errors::SecureAuthenticationFailure, error.what(),
             std::string("SSL handshake failed: ") + error.what());
    } catch (XSslHandshakeTimeout const& error) {
        // Recorded, not thrown: the budget is spent, so the session goes no further.
        t3_ = Clock::now();
        results_.tlsHandshakeDuration = Between(t2_, t3_);
        results_.errorCode = Errors::TlsHandshakeTimeout;
        results_.errorDetails = error.what();
    }
    // Total time of the three phases, measured to now rather than to t3_, so the final log line is
    // included.
    return Between(t0_, Clock::now());
}

void TransportMonitorClient::SendReceiveData(std::vector<unsigned char> const& data, unsigned long downloadLimit,
                                             Milliseconds const& timeout) {
    // The check for "Connect() first" looks only at the socket, so it also passes after a Connect
    // that recorded a handshake timeout.
    if (!socket_.IsValid()) {
        throw XInvalidOperationError("TransportMonitorClient: Connection socket is not valid. Cal Connect() first.");
    }
    // An empty request skips both the send and the receive, leaving every send and receive field
    // of the record untouched.
    if (data.empty()) {
        logger_->WriteLog(LogLevelEnum::Info, "No data to send. Skipping send operation.");
        return;
    }
    long const budget = timeout.GetValue();
    // This budget is separate from Connect's; it starts here and covers the send and the receive
    // together.
    auto const start = Clock::now();
    logger_->WriteLog(LogLevelEnum::Info, StringFormat("Sending data of size: {}, timeout: {} ms", data.size(), budget));
    ReceivedData received;
    bool kept = true;
    try {
        Clock::time_point firstSend;
        unsigned long sent = 0;
        networkTransport_->Send(socket_, data, timeout, firstSend, sent);
        t4_ = Clock::now();
        // sendDuration runs from the end of the handshake phase, t3_, to the end of the send.
        results_.sendDuration = Between(t3_, t4_);
        results_.sendSize = sent;
        // The receive gets what the send left of the budget.
        Milliseconds const left = Left(budget, start);
        logger_->WriteLog(LogLevelEnum::Info,
                          StringFormat("Send Complete. Receiving with download limit of: {} bytes, timeout: {} ms",
                                       downloadLimit, left.GetValue()));
        // t5_ is set inside the transport's Receive, at the start of the receive and again when
        // the first byte arrives.
        kept = ReceiveWithinMemory(downloadLimit, left, received);
    } catch (XSendError const& error) {
        t4_ = Clock::now();
        Fail(results_.sendDuration, t3_, Errors::SendFailure, error.what(), std::string("Failed to send data: ") + error.what());
    } catch (XSendTimeout const& error) {
        t4_ = Clock::now();
        Fail(results_.sendDuration, t3_, Errors::SendTimeout, error.what(),
             std::string("Send operation timed out: ") + error.what());
    } catch (XReceiveError const& error) {
        // Bytes appended before the error stay in received and are recorded with the failure.
        RecordReceive(std::move(received), true);
        throw XTransportClientError(RecordReceiveFailure(results_, error));
    } catch (XReceiveTimeout const& error) {
        RecordReceive(std::move(received), true);
        results_.errorCode = Errors::RecvTimeout;
        results_.errorDetails = error.what();
        throw XTransportClientError(std::string("Receive operation timed out: ") + error.what());
    }
    if (!kept) {
        // Without a download limit a peer that never stops sending fills the memory. What
        // arrived is dropped, so that the document can still be made, and the receive ends
        // as failed; its size and time are still reported.
        RecordReceive(std::move(received), true);
        throw XTransportClientError(DropReceivedData(results_));
    }
    RecordReceive(std::move(received), false);
    // The receive stops at downloadLimit bytes, so reaching the limit counts as going over it.
    // Example: limit 1000 with 1000 bytes received fails, and a limit of 0 always fails here.
    if (results_.receiveSize >= downloadLimit) {
        std::string const text = "Received data size (" + std::to_string(results_.receiveSize) +
                                 " bytes) reached the download limit (" + std::to_string(downloadLimit) + " bytes).";
        results_.errorCode = Errors::MaxDownloadLimitExceeded;
        results_.errorDetails = text;
        throw XTransportClientError(text);
    }
}

// Only running out of memory is turned into a false result; every other receive error reaches
// SendReceiveData's handlers.
bool TransportMonitorClient::ReceiveWithinMemory(unsigned long downloadLimit, Milliseconds const& timeout,
                                                 ReceivedData& received) {
    try {
        networkTransport_->Receive(socket_, downloadLimit, timeout, t5_, received);
        return true;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

void TransportMonitorClient::RecordReceive(ReceivedData&& received, bool failed) {
    t6_ = Clock::now();
    // With no data on a failed receive, t5_ is moved to the end, so the whole time counts as
    // waiting and the receive duration is 0.
    if (failed && received.empty()) {
        logger_->WriteLog(LogLevelEnum::Debug,
                          "There's no data, assume that the wait time is the same as the end data receive time.");
        t5_ = t6_;
    }
    if (!failed) {
        logger_->WriteLog(LogLevelEnum::Info, StringFormat("Receive Complete. Received data size: {} bytes", received.size()));
    }
    // Wait runs from the end of the send to the first byte, and receive runs from the first byte
    // to the end.
    results_.waitDuration = Between(t4_, t5_);
    results_.receiveDuration = Between(t5_, t6_);
    results_.receiveSize = received.size();
    results_.receivedData = std::move(received);
}

TransportTestResult const& TransportMonitorClient::GetResults() const {
    logger_->WriteLog(LogLevelEnum::Debug, "Getting test results.");
    return results_;
}

TransportTestResult TransportMonitorClient::TakeResults() {
    GetResults();  // the same log line as a look at the record
    // Leaves results_ moved-from, so TakeResults belongs after the last phase has been recorded.
    return std::move(results_);
}

}  // namespace Transport

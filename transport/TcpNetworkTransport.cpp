/*
 * Plain TCP transport built on the stream frame. Connect hands the work to the shared non-blocking
 * connect and turns its broken-invariant, socket and invalid-operation errors into XConnectError
 * for the host. SendChecked and ReceiveChecked each make one deadline through StartOperation and
 * loop on it. Each pass waits for the socket to be ready, moves as many bytes as the kernel
 * accepts or offers, and then checks what is left of the budget. The handshake is empty, because
 * plain TCP has nothing to negotiate.
 */
#include "transport/TcpNetworkTransport.hpp"

#include "transport/NonBlockingConnect.hpp"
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Transport {

namespace {

using KsvLibrary::XBrokenInvariantsError;
using KsvLibrary::XInvalidOperationError;
using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::Networking::SocketHandle;
using namespace KsvLibrary::Networking;
using Clock = std::chrono::steady_clock;

// Upper bound on one recv call; the buffer lives on the stack, so larger limits are read in pieces
// of this size.
constexpr std::size_t ChunkSize = 4096;

// Example: ReceivedOutOf(1200, 4096) gives "1200 bytes received out of 4096".
std::string ReceivedOutOf(unsigned long received, unsigned long maxBytes) {
    return std::to_string(received) + " bytes received out of " + std::to_string(maxBytes);
}

}  // namespace

// The fourth text is null, so TLS errors during a TCP receive pass on unchanged; the other four
// texts become prefixes for the wrapped send and receive errors.
TcpNetworkTransport::TcpNetworkTransport(bool waitForEof, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : StreamNetworkTransport(waitForEof, std::move(logger), "TcpNetworkTransport: logger cannot be null.",
                             {"Socket error in TCP send. ", "Invalid socket operation in TCP send. ",
                              "Socket error in TCP receive. ", nullptr, "Invalid socket operation in TCP receive. "}) {
    // logger_ is safe to use here because the base constructor has already refused a null logger.
    logger_->WriteLog(LogLevelEnum::Info,
                      std::string("TcpNetworkTransport initialized with isWaitForEof: ") + (waitForEof_ ? "1" : "0"));
}

SocketHandle TcpNetworkTransport::Connect(addrinfo const* address, Milliseconds timeout, std::string const& host) const {
    // Each of the three failure kinds keeps its own prefix inside the XConnectError, so the cause
    // can still be told apart from the message; other exceptions, such as a connect timeout, pass
    // through untouched.
    try {
        return ConnectNonBlocking(
            address, timeout, host,
            {"Invalid timeout value provided for TCP connect operation.",
             "Address info cannot be null for TCP connect operation.", "TCP connect() failed.",
             "TCP connect timed out for destination: ", "Poll error during TCP connect.",
             "getsockopt(SO_ERROR) failed. Could not get socket flags.",
             "There're errors in the socket used for the TCP connect."});
    } catch (XBrokenInvariantsError const& error) {
        throw XConnectError(host, std::string("TCP connect failed due to broken invariants: ") + error.what());
    } catch (XSocketError const& error) {
        throw XConnectError(host, std::string("Tcp connect failed: ") + error.what());
    } catch (XInvalidOperationError const& error) {
        throw XConnectError(host, std::string("Invalid operation during TCP connect: ") + error.what());
    }
}

// Plain TCP has no handshake, so the monitor's handshake phase measures only the time of this
// empty call.
void TcpNetworkTransport::SslHandshake(SocketHandle const&, Milliseconds) const {}

void TcpNetworkTransport::SendChecked(SocketHandle const& socket, std::vector<unsigned char> const& data,
                                      Milliseconds timeout, Clock::time_point& firstSendTime,
                                      unsigned long& bytesSent) const {
    // A zero or otherwise invalid timeout is refused before the socket is touched; Send's wrapper
    // adds the "Invalid socket operation in TCP send." prefix.
    if (!timeout) {
        throw XInvalidOperationError("Invalid timeout value provided for TCP send operation.");
    }
    if (!socket.IsValid()) {
        throw XInvalidOperationError("Invalid socket handle provided for TCP send operation.");
    }
    // The deadline starts here, so the checks above take no time from the budget.
    auto const [descriptor, deadline] = StartOperation(socket, timeout);
    long remaining = deadline.Budget();
    std::string const size = std::to_string(data.size());
    // The loop stops once every byte is accepted or the deadline has no time left, whichever comes
    // first.
    while (remaining > 0 && bytesSent < data.size()) {
        // A zero from the wait counts as the deadline passing and is reported with the bytes sent
        // so far; a negative result is a poll failure, with errno kept.
        int const ready = deadline.Wait(descriptor, POLLOUT);
        if (ready == 0) {
            throw XSendTimeout(timeout, std::to_string(bytesSent) + " bytes sent out of " + size);
        }
        if (ready < 0) {
            throw XSendError("Poll error before TCP send.", errno);
        }
        // MSG_NOSIGNAL: a peer that reset the connection gives EPIPE here, never SIGPIPE.
        ssize_t const sent = ::send(descriptor, data.data() + bytesSent, data.size() - bytesSent, MSG_NOSIGNAL);
        if (sent < 0) {
            // EAGAIN means the send buffer filled between the poll and the send; nothing is
            // counted, and the loop waits again.
            if (errno != EAGAIN) {
                throw XSendError("Failed to send TCP data.", errno);
            }
        } else {
            // firstSendTime, already set by Send, is moved to the moment the first bytes are
            // actually accepted.
            if (bytesSent == 0) {
                firstSendTime = Clock::now();
            }
            bytesSent += static_cast<unsigned long>(sent);
        }
        // Refreshed after every pass, so a stream of partial sends still ends when the budget runs
        // out.
        remaining = deadline.Left();
    }
    // The peer learns that the request is complete.
    socket.ShutdownWrite();
    // Reached after the half-close when the budget ran out with bytes still unsent. Example: 6000
    // of 10000 bytes sent gives "Only 6000 bytes sent out of 10000.".
    if (bytesSent < data.size()) {
        throw XSendTimeout(timeout, "Only " + std::to_string(bytesSent) + " bytes sent out of " + size + ".");
    }
}

void TcpNetworkTransport::ReceiveChecked(SocketHandle const& socket, unsigned long maxBytes, Milliseconds timeout,
                                         Clock::time_point& firstByteTime, ReceivedData& data) const {
    if (!timeout) {
        throw XInvalidOperationError("Invalid timeout value provided for TCP receive operation.");
    }
    if (!socket.IsValid()) {
        throw XInvalidOperationError("Invalid socket handle provided for TCP receive operation.");
    }
    auto const [descriptor, deadline] = StartOperation(socket, timeout);
    unsigned long total = 0;
    // A budget that is already spent fails at once, with nothing received.
    if (deadline.Budget() <= 0) {
        throw XReceiveTimeout(timeout, ReceivedOutOf(0, maxBytes));
    }
    unsigned char buffer[ChunkSize];
    for (;;) {
        int const ready = deadline.Wait(descriptor, POLLIN);
        if (ready == 0) {
            throw XReceiveTimeout(timeout, ReceivedOutOf(total, maxBytes));
        }
        if (ready < 0) {
            throw XReceiveError("Poll error in TCP receive.", errno);
        }
        // Never asks for more than the limit still allows. Example: maxBytes 10000 asks for 4096,
        // then 4096, then 1808 once 8192 bytes are held.
        std::size_t const wanted = std::min<unsigned long>(ChunkSize, maxBytes - total);
        ssize_t const received = ::recv(descriptor, buffer, wanted, 0);
        bool goOn = true;
        if (received < 0) {
            if (errno != EAGAIN) {
                throw XReceiveError("Error in receive TCP data.", errno);
            }
        } else if (received > 0) {
            if (total == 0) {
                firstByteTime = Clock::now();
            }
            data.Append(buffer, static_cast<std::size_t>(received));
            total += static_cast<unsigned long>(received);
            // Without waiting for the peer's close, a receive ends as soon as the kernel reports
            // no more queued bytes. A short pause by the peer can therefore end the response
            // early.
            if (!waitForEof_) {
                int queued = 0;
                if (::ioctl(descriptor, FIONREAD, &queued) != 0) {
                    throw XReceiveError("Failed to check available bytes via ioctl.", errno);
                }
                goOn = queued > 0;
            }
        } else {
            // recv returning 0 means the peer closed its side. Any bytes already held are kept,
            // and the loop ends here.
            logger_->WriteLog(LogLevelEnum::Debug,
                              KsvLibrary::KsvLogger::StringFormat(
                                  "TCP socket: {} closed by server. No more data to read. Total bytes received: {}.",
                                  descriptor, total));
            // Even an empty response gets a first-byte time, so the monitor's wait and receive
            // durations have an end point.
            if (total == 0) {
                firstByteTime = Clock::now();
            }
            goOn = false;
        }
        // Example: budget 1000 ms, peer closes at 400 ms, so remaining is about 600 and the call
        // returns. A close seen only after the deadline still throws a timeout, unless the byte
        // limit was reached.
        long const remaining = deadline.Left();
        bool const full = total >= maxBytes;
        if (full || !goOn) {
            if (remaining > 0 || full) {
                return;
            }
            throw XReceiveTimeout(timeout, ReceivedOutOf(total, maxBytes));
        }
        // More data is expected, but the budget is spent; EAGAIN passes end up here once the time
        // is gone.
        if (remaining <= 0) {
            throw XReceiveTimeout(timeout, ReceivedOutOf(total, maxBytes));
        }
    }
}

}  // namespace Transport

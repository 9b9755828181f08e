/*
 * Connects a stream socket without blocking past the time limit. The socket is made non-blocking,
 * so connect either succeeds at once or reports that it is in progress. A single poll for
 * writability then waits out the time-out, and the socket's pending error decides whether the
 * connection really succeeded.
 */
#include "transport/NonBlockingConnect.hpp"

#include "transport/SocketWait.hpp"

#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XConnectTimeout.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace Transport {

KsvLibrary::Networking::SocketHandle ConnectNonBlocking(addrinfo const* address,
                                                        KsvLibrary::KsvDomain::Milliseconds const& timeout,
                                                        std::string const& host, ConnectTexts const& texts) {
    using namespace KsvLibrary::Networking;
    // A time-out that tests false is refused before any socket is opened.
    if (!timeout) {
        throw KsvLibrary::XInvalidOperationError(texts.invalidTimeout);
    }
    if (address == nullptr) {
        throw KsvLibrary::XInvalidOperationError(texts.nullAddress);
    }
    SocketHandle socket(address);
    socket.MakeNonBlocking();
    int const descriptor = socket.GetSocketDescriptor();
    if (::connect(descriptor, address->ai_addr, address->ai_addrlen) == 0) {
        return socket;
    }
    // EINPROGRESS is the only errno meaning the connect goes on in the background; any other
    // errno, such as a refusal, fails at once.
    if (errno != EINPROGRESS) {
        throw XConnectError(host, texts.connectFailed, errno);
    }
    int const ready = SocketWait::PollFor(descriptor, POLLOUT, timeout.GetValue());
    // 0 from the poll means the time ran out before the socket became writable.
    if (ready == 0) {
        throw XConnectTimeout(timeout, texts.timedOutFor + host + ".");
    }
    if (ready < 0) {
        throw XConnectError(host, texts.pollFailed, errno);
    }
    // Writability alone does not mean success, because a failed connect also makes the socket
    // writable; the pending error tells the two apart.
    int pending = 0;
    if (!SocketWait::ReadPendingError(descriptor, pending)) {
        throw XConnectError(host, texts.optionFailed, errno);
    }
    if (pending != 0) {
        throw XConnectError(host, texts.socketFailed, pending);
    }
    return socket;
}

}  // namespace Transport

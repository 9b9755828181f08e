#pragma once

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/Networking/SocketHandle.hpp"

#include <netdb.h>
#include <string>

namespace Transport {

// The words a stream transport puts into its connect errors.
struct ConnectTexts {
    char const* invalidTimeout;  // refuses an invalid time-out
    char const* nullAddress;     // refuses a missing address
    char const* connectFailed;
    char const* timedOutFor;  // followed by the host and "."
    char const* pollFailed;
    char const* optionFailed;
    char const* socketFailed;
};

// Opens a non-blocking stream socket for the node and connects it within `timeout` (one
// wait for writability, no retries). An invalid time-out or a missing node is refused first
// as an XInvalidOperationError. A refusal or any other failure is an XConnectError
// carrying the errno or the socket's pending error; no answer in time is an XConnectTimeout.
// The socket is closed on every failure.
KsvLibrary::Networking::SocketHandle ConnectNonBlocking(addrinfo const* address,
                                                        KsvLibrary::KsvDomain::Milliseconds const& timeout,
                                                        std::string const& host, ConnectTexts const& texts);

}  // namespace Transport

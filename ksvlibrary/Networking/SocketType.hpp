#pragma once

#include <sys/socket.h>

namespace KsvLibrary::Networking {

// The platform's socket types; None stands only in an empty socket handle.
enum class SocketType : int {
    None = 0,
    Stream = SOCK_STREAM,
    Datagram = SOCK_DGRAM,
};

}  // namespace KsvLibrary::Networking

#pragma once

#include <sys/socket.h>

namespace KsvLibrary::Networking {

// The platform's own family numbers, passed unchanged to getaddrinfo and compared with an
// address node's family. As the result of an address-type test, Any means "not an IP literal".
enum class AddressFamilyEnum : int {
    Any = AF_UNSPEC,
    IPv4 = AF_INET,
    IPv6 = AF_INET6,
};

}  // namespace KsvLibrary::Networking

#pragma once

#include <netdb.h>

namespace KsvLibrary::Networking {

// Releases what the C library's networking functions hand out, the way each must be released.
template <typename T>
struct NetworkingDeleterOf;

template <>
struct NetworkingDeleterOf<addrinfo> {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

}  // namespace KsvLibrary::Networking

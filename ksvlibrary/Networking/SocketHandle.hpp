#pragma once

#include "ksvlibrary/Networking/SocketType.hpp"

#include <netdb.h>

namespace KsvLibrary::Networking {

// The single owner of one socket descriptor. Move-only; a moved-from or closed handle is
// empty (-1) and never touches the descriptor again, so no descriptor is closed twice.
class SocketHandle {
public:
    SocketHandle() noexcept = default;
    // Opens a socket of the node's family, type and protocol.
    explicit SocketHandle(addrinfo const* info);
    // Takes over an open socket descriptor. A descriptor it refuses stays the caller's.
    explicit SocketHandle(int descriptor);

    SocketHandle(SocketHandle&& other) noexcept;
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(SocketHandle const&) = delete;
    SocketHandle& operator=(SocketHandle const&) = delete;
    ~SocketHandle();

    // A stream socket is shut down in both directions first. Does nothing on an invalid handle.
    void Close() noexcept;

    int GetSocketDescriptor() const noexcept;
    // The descriptor is not negative and still open.
    bool IsValid() const noexcept;
    void MakeNonBlocking() const;
    void MakeBlocking() const;
    SocketType GetSocketType() const;
    void ShutdownWrite() const;

private:
    int descriptor_ = -1;
    SocketType socketType_ = SocketType::None;
};

}  // namespace KsvLibrary::Networking

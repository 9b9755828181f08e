/*
 * Owns one socket descriptor and its type, limited to stream and datagram sockets. A handle either
 * opens a socket from an addrinfo node or adopts an existing descriptor. It closes the descriptor
 * when destroyed or moved over, and a moved-from handle holds -1 and None. Validity is rechecked
 * with fcntl before each operation, so a descriptor closed elsewhere shows as invalid.
 */
#include "ksvlibrary/Networking/SocketHandle.hpp"

#include "ksvlibrary/Networking/XSocketError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KsvLibrary::Networking {

namespace {

// Only stream and datagram types are accepted, and both constructors refuse every other type.
bool IsSupported(int type) {
    return type == static_cast<int>(SocketType::Stream) || type == static_cast<int>(SocketType::Datagram);
}

}  // namespace

SocketHandle::SocketHandle(addrinfo const* info) {
    if (info == nullptr) {
        throw XBrokenInvariantsError("Cannot create socket handle, address info is null.");
    }
    // The node's family, type and protocol are passed unchanged, so the socket matches the
    // resolved address.
    descriptor_ = ::socket(info->ai_family, info->ai_socktype, info->ai_protocol);
    if (descriptor_ < 0 || ::fcntl(descriptor_, F_GETFL) < 0) {
        // The error names the errno of the failed call, not that of the clean-up.
        int const failure = errno;
        XSocketError error(*this, "Failed to create socket.");
        // A descriptor that opened but failed the fcntl check is closed, so it does not leak.
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        errno = failure;
        throw error;
    }
    // The type is checked only after the socket exists, so a refused type still opens a socket,
    // which is closed before the throw.
    if (!IsSupported(info->ai_socktype)) {
        // No call failed: the errno shown is the one that names the refusal.
        errno = ESOCKTNOSUPPORT;
        XSocketError error(*this, "Cannot create socket from address info. Unsupported socket type: " +
                                      std::to_string(info->ai_socktype));
        ::close(descriptor_);
        throw error;
    }
    socketType_ = static_cast<SocketType>(info->ai_socktype);
}

// Adopts a descriptor opened elsewhere. On the throwing paths the destructor never runs, so the
// descriptor is not closed and remains the caller's.
SocketHandle::SocketHandle(int descriptor) : descriptor_(descriptor) {
    if (descriptor_ < 0 || ::fcntl(descriptor_, F_GETFL) < 0) {
        throw XBrokenInvariantsError("Cannot create socket handle, invalid file descriptor: " + std::to_string(descriptor));
    }
    int type = 0;
    socklen_t length = sizeof type;
    // SO_TYPE reports the descriptor's real type, and a descriptor that is not a socket fails
    // here.
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        throw XSocketError(*this, "Failed to get socket type from descriptor.");
    }
    if (!IsSupported(type)) {
        errno = ESOCKTNOSUPPORT;
        throw XSocketError(*this, "Cannot create socket from file descriptor. Unsupported socket type: " +
                                      std::to_string(type));
    }
    socketType_ = static_cast<SocketType>(type);
}

// The source is left with -1 and None, so its destructor closes nothing.
SocketHandle::SocketHandle(SocketHandle&& other) noexcept
    : descriptor_(other.descriptor_), socketType_(other.socketType_) {
    other.descriptor_ = -1;
    other.socketType_ = SocketType::None;
}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        // The handle's own descriptor is closed first. Self-assignment is skipped so that the
        // handle does not close the descriptor it would keep.
        Close();
        descriptor_ = other.descriptor_;
        socketType_ = other.socketType_;
        other.descriptor_ = -1;
        other.socketType_ = SocketType::None;
    }
    return *this;
}

SocketHandle::~SocketHandle() {
    Close();
}

void SocketHandle::Close() noexcept {
    if (!IsValid()) {
        // Nothing of ours is open; a descriptor closed behind our back is not touched again.
        descriptor_ = -1;
        socketType_ = SocketType::None;
        return;
    }
    // Only stream sockets are shut down before closing, which ends both directions of the
    // connection for the peer.
    if (socketType_ == SocketType::Stream) {
        ::shutdown(descriptor_, SHUT_RDWR);
    }
    // Whatever close reports, the descriptor is gone (Linux never keeps it after EINTR), so
    // it is forgotten at once and never closed a second time.
    ::close(descriptor_);
    descriptor_ = -1;
    socketType_ = SocketType::None;
}

int SocketHandle::GetSocketDescriptor() const noexcept {
    return descriptor_;
}

// F_GETFL fails once the descriptor is closed, so a handle whose descriptor was closed elsewhere
// reads as invalid.
bool SocketHandle::IsValid() const noexcept {
    return descriptor_ >= 0 && ::fcntl(descriptor_, F_GETFL) >= 0;
}

void SocketHandle::MakeNonBlocking() const {
    if (!IsValid()) {
        throw XInvalidOperationError("Cannot set socket to non-blocking mode, invalid file descriptor.");
    }
    // The current flags are read and O_NONBLOCK is added to them, so the other status flags are
    // kept.
    int const flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0) {
        throw XSocketError(*this, "Failed to get socket flags.");
    }
    if (::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw XSocketError(*this, "Failed to set socket to non-blocking mode.");
    }
}

void SocketHandle::MakeBlocking() const {
    if (!IsValid()) {
        throw XInvalidOperationError("Cannot set socket to blocking mode, invalid file descriptor.");
    }
    int const flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0) {
        throw XSocketError(*this, "Cannot make the socket blocking. Failed to get socket flags: ");
    }
    // Only O_NONBLOCK is cleared, and every other status flag stays as it was.
    if (::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        throw XSocketError(*this, "Failed to set socket to blocking mode.");
    }
}

// A closed handle throws here rather than returning None.
SocketType SocketHandle::GetSocketType() const {
    if (!IsValid()) {
        throw XInvalidOperationError("Cannot get socket type, invalid file descriptor.");
    }
    return socketType_;
}

void SocketHandle::ShutdownWrite() const {
    if (!IsValid()) {
        throw XInvalidOperationError("Cannot shutdown write on socket, invalid file descriptor.");
    }
    // Datagram sockets are refused before shutdown is called, giving XInvalidOperationError rather
    // than an errno-based XSocketError.
    if (socketType_ != SocketType::Stream) {
        throw XInvalidOperationError("Shutdown write is only valid for stream (TCP) sockets.");
    }
    if (::shutdown(descriptor_, SHUT_WR) != 0) {
        throw XSocketError(*this, "Failed to shutdown write on socket.");
    }
}

}  // namespace KsvLibrary::Networking

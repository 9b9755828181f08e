/*
 * Builds a socket error text that names the descriptor, the reason and the current errno with its
 * strerror description.
 */
#include "ksvlibrary/Networking/XSocketError.hpp"

#include "ksvlibrary/Networking/SocketHandle.hpp"

#include <cerrno>
#include <cstring>

namespace KsvLibrary::Networking {

namespace {

std::string Describe(SocketHandle const& socket, std::string const& reason) {
    // Read first, before building the strings can change errno. The code passed on is 0, so the
    // errno appears only in the text.
    int const number = errno;
    return "Socket error(socket: " + std::to_string(socket.GetSocketDescriptor()) + "). Reason: " + reason +
           "[errno: " + std::to_string(number) + " - " + std::strerror(number) + "].";
}

}  // namespace

XSocketError::XSocketError(SocketHandle const& socket, std::string const& reason)
    : XNetworkError(Describe(socket, reason), std::error_code(0, std::system_category())) {}

}  // namespace KsvLibrary::Networking

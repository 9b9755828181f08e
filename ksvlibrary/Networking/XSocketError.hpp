#pragma once

#include "ksvlibrary/Networking/XNetworkError.hpp"

#include <string>

namespace KsvLibrary::Networking {

class SocketHandle;

// A failing system call on a socket. The text names the descriptor and the errno of the
// moment the error is made, which the constructor reads before anything can change it.
class XSocketError : public XNetworkError {
public:
    XSocketError(SocketHandle const& socket, std::string const& reason);
};

}  // namespace KsvLibrary::Networking

#pragma once

// Peers that never stop sending, for a TcpPeer: each reads the request, then sends zeros as
// fast as the connection takes them until the other side goes, the peer is stopped or two
// minutes have passed (or, for SendZeros, all its bytes are sent).

#include "lab/transport/LoopbackPeers.hpp"

#include <string>

namespace hvtest {

// Over plain TCP, once the request is complete (the client has half-closed).
void Flood(int connection, int stop);
// The same, but only `count` bytes, then the connection is closed.
ServeConnection SendZeros(std::size_t count);
// Over TLS with the certificate and key files given, after the handshake and the first
// bytes of the request. Its writes raise SIGPIPE when the client has gone: the process
// ignores that signal (the black-box runner does so for the tests).
ServeConnection TlsFlood(std::string const& certFile, std::string const& keyFile);

}  // namespace hvtest

#pragma once

// Peers that never stop sending, for a TcpPeer: each reads the request, then sends zeros as
// fast as the connection takes them until the other side goes, the peer is stopped or two
// minutes have passed (or, for SendZeros, all its bytes are sent). And one that sends a little
// over TLS and then stalls.

#include "lab/transport/LoopbackPeers.hpp"

#include <atomic>
#include <memory>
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
// Over TLS, right after the handshake: sends `bytes` (nothing when empty), sets `written` to the
// number of bytes that carried them on the connection, and then reads what the client sends
// without answering or closing, until the client goes, the peer is stopped, 20 s pass without
// a byte or two minutes have passed.
ServeConnection TlsSendThenStall(std::string const& certFile, std::string const& keyFile, std::string bytes,
                                 std::shared_ptr<std::atomic<long>> written);

}  // namespace hvtest

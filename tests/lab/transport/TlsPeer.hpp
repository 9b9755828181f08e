#pragma once

// A TLS server for one connection: `openssl s_server` on 127.0.0.1, started in the caller's
// network namespace (a LoopbackNamespace) through the black-box process runner. It serves
// exactly one connection and ends; the constructor returns once it listens.
//
//   hvtest::TlsPeer server({"-cert", cert.certFile, "-key", cert.keyFile, "-www"});
//   ... connect to 127.0.0.1:server.port() ...

#include "blackbox/Sandbox.hpp"

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace hvtest {

class TlsPeer {
public:
    explicit TlsPeer(std::vector<std::string> const& serverArgs);
    ~TlsPeer();
    TlsPeer(TlsPeer const&) = delete;
    TlsPeer& operator=(TlsPeer const&) = delete;

    std::uint16_t port() const { return port_; }
    // The server's output, once it has ended (after its one connection).
    RunResult Finish();

private:
    std::uint16_t port_ = 0;
    std::future<RunResult> run_;
};

}  // namespace hvtest

#include "lab/transport/TlsPeer.hpp"

#include "lab/transport/LoopbackPeers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace hvtest {

namespace {

// The server ends after its one connection, or when poked by the destructor; this only
// bounds a hang.
constexpr auto ServerLimit = std::chrono::minutes(5);

// Connects and goes away at once: a server still waiting for its one connection ends.
void Poke(std::uint16_t port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

}  // namespace

TlsPeer::TlsPeer(std::vector<std::string> const& serverArgs) : port_(UnusedPort()) {
    RunOptions options;
    options.argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-naccept", "1"};
    options.argv.insert(options.argv.end(), serverArgs.begin(), serverArgs.end());
    options.timeout = ServerLimit;
    run_ = std::async(std::launch::async, [options] { return run_plain(options); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!IsListening(port_)) {
        if (run_.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            throw std::runtime_error("openssl s_server ended at once: " + run_.get().err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("openssl s_server did not listen within 20 s");
        }
    }
}

TlsPeer::~TlsPeer() {
    if (run_.valid()) {
        Finish();
    }
}

RunResult TlsPeer::Finish() {
    if (run_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && IsListening(port_)) {
        Poke(port_);
    }
    return run_.get();
}

}  // namespace hvtest

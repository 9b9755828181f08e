// A long-running echo peer for demonstrations in the network-namespace bed:
//   hv-transport-peer tcp-echo PORT [--ready FILE]   answers each TCP request with itself,
//                                                    once the client has half-closed
//   hv-transport-peer udp-echo PORT [--ready FILE]   answers each datagram with itself
//   hv-transport-peer tcp-flood PORT [--ready FILE]  after each TCP request, sends without end
//   hv-transport-peer tcp-send PORT --bytes N [--ready FILE]
//                                                    after each TCP request, sends N bytes and closes
//   hv-transport-peer tls-flood PORT --cert FILE --key FILE [--ready FILE]
//                                                    the same over TLS
// Listens on every address of its namespace, creates FILE once it listens, and ends on
// SIGTERM or SIGINT, or by itself after ten minutes.

#include "lab/transport/FloodPeers.hpp"
#include "lab/transport/LoopbackPeers.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hv-transport-peer tcp-echo|udp-echo|tcp-send|tcp-flood|tls-flood PORT "
                             "[--ready FILE] [--bytes N] [--cert FILE --key FILE]\n");
        return 2;
    }
    std::string const mode = argv[1];
    auto const port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    std::string ready, cert, key, bytes = "0";
    for (int i = 3; i + 1 < argc; ++i) {
        std::string const option = argv[i];
        if (option == "--ready") {
            ready = argv[i + 1];
        } else if (option == "--cert") {
            cert = argv[i + 1];
        } else if (option == "--key") {
            key = argv[i + 1];
        } else if (option == "--bytes") {
            bytes = argv[i + 1];
        }
    }
    // A client that goes away in the middle of a TLS flood must not end the peer.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto const lifetime = std::chrono::minutes(10);
    std::unique_ptr<hvtest::TcpPeer> tcp;
    std::unique_ptr<hvtest::UdpPeer> udp;
    if (mode == "tcp-echo") {
        tcp = std::make_unique<hvtest::TcpPeer>(hvtest::EchoOnce, "0.0.0.0", port, lifetime);
    } else if (mode == "tcp-flood") {
        tcp = std::make_unique<hvtest::TcpPeer>(hvtest::Flood, "0.0.0.0", port, lifetime);
    } else if (mode == "tcp-send") {
        tcp = std::make_unique<hvtest::TcpPeer>(hvtest::SendZeros(std::stoull(bytes)), "0.0.0.0", port, lifetime);
    } else if (mode == "tls-flood") {
        tcp = std::make_unique<hvtest::TcpPeer>(hvtest::TlsFlood(cert, key), "0.0.0.0", port, lifetime);
    } else if (mode == "udp-echo") {
        udp = std::make_unique<hvtest::UdpPeer>([](std::string const& request) { return request; }, port, "0.0.0.0",
                                                lifetime);
    } else {
        std::fprintf(stderr, "hv-transport-peer: unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (!ready.empty()) {
        std::ofstream(ready) << "ready\n";
    }
    timespec const limit{static_cast<time_t>(std::chrono::seconds(lifetime).count()), 0};
    sigtimedwait(&stop, nullptr, &limit);
    return 0;
}

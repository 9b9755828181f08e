#pragma once

// Peers on the loopback interface, each served by a thread of the test process (start them
// inside a LoopbackNamespace). Every wait of theirs is bounded by a deadline and ends at
// once when the peer is destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace hvtest {

// What a peer does with one accepted connection; `stop` becomes readable when the peer is
// being destroyed. The connection is closed when the function returns.
using ServeConnection = std::function<void(int connection, int stop)>;

// Waits until `fd` is ready for `events`; false when stopped or after `limit`.
bool WaitReady(int fd, short events, int stop, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Reads until the other side closes its sending half; what arrived.
std::string ReadUntilEof(int fd, int stop);
bool WriteAll(int fd, std::string const& bytes);

// Ready-made behaviours.
void EchoOnce(int connection, int stop);      // reads the request to its end, sends it back
void StaySilent(int connection, int stop);    // accepts, never answers, keeps the connection
ServeConnection SendAndClose(std::string bytes);  // sends the bytes at once and closes

class TcpPeer {
public:
    // Listens on 127.0.0.1 (or `address`) at a free port (or `port`); serves connections
    // one by one, and stops after `idle` without any.
    explicit TcpPeer(ServeConnection serve, std::string const& address = "127.0.0.1", std::uint16_t port = 0,
                     std::chrono::milliseconds idle = std::chrono::minutes(5));
    ~TcpPeer();
    TcpPeer(TcpPeer const&) = delete;
    TcpPeer& operator=(TcpPeer const&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Answers each datagram with the function's reply, or not at all for nullopt.
class UdpPeer {
public:
    using Answer = std::function<std::optional<std::string>(std::string const& request)>;

    // On 127.0.0.1 (or `address`), at `port` (0: a free one); stops after `idle` without a
    // datagram.
    explicit UdpPeer(Answer answer, std::uint16_t port = 0, std::string const& address = "127.0.0.1",
                     std::chrono::milliseconds idle = std::chrono::minutes(5));
    ~UdpPeer();
    UdpPeer(UdpPeer const&) = delete;
    UdpPeer& operator=(UdpPeer const&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A listener whose accept queue is full: further connection attempts get no answer at all,
// so a connect can only run out of time.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(FullListener const&) = delete;
    FullListener& operator=(FullListener const&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// A free port on 127.0.0.1 for a peer that binds by itself.
std::uint16_t UnusedPort();

// True once something listens on the TCP port in the caller's network namespace.
bool IsListening(std::uint16_t port);

}  // namespace hvtest

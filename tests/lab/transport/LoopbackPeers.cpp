/*
 * Runs small TCP and UDP servers, each on a thread of its own. Each thread polls its socket
 * together with the read end of a stop pipe. A destructor writes one byte into the pipe, joins the
 * thread and closes the descriptors, so any pending wait ends at once. WaitReady is the one wait
 * that the serving loops and helpers share. FullListener fills an accept queue with its own
 * connection. UnusedPort borrows a port from the kernel, and IsListening reads the kernel's TCP
 * socket tables.
 */
#include "lab/transport/LoopbackPeers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace hvtest {

namespace {

constexpr int PeerDeadlineMs = 20000;  // what a peer waits for its other side at most

// Binds to `port` (0: a free one) and tells the port bound.
int BoundSocket(int type, std::string const& address, int& family, std::uint16_t& port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A colon marks an IPv6 literal such as ::1; anything else is parsed as IPv4, e.g. 127.0.0.1.
    if (address.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    family = storage.ss_family;
    int const fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    int const yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        throw std::runtime_error("cannot bind a peer on " + address);
    }
    // getsockname reports the port the kernel chose when `port` was 0; it goes back through the
    // reference, which is how TcpPeer and UdpPeer fill port_.
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

void MakePipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

}  // namespace

bool WaitReady(int fd, short events, int stop, std::chrono::milliseconds limit) {
    pollfd entries[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int const ready = ::poll(entries, 2, static_cast<int>(limit.count()));
    // Ready only when the fd has events and the stop pipe has none, so a stop byte wins even when
    // data is waiting. A timeout (0) or poll failure (-1) gives false. Error or hangup events on
    // the fd count as ready, leaving the caller's recv or send to meet the failure.
    return ready > 0 && entries[1].revents == 0 && entries[0].revents != 0;
}

std::string ReadUntilEof(int fd, int stop) {
    std::string bytes;
    char buffer[4096];
    while (WaitReady(fd, POLLIN, stop)) {
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is the other side's half-close and a negative value an error; either ends the read
        // with what arrived so far, as do a stop and 20 s of silence.
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

bool WriteAll(int fd, std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a departed peer fail with a return value instead of raising
        // SIGPIPE; partial sends loop on the remainder.
        ssize_t const n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void EchoOnce(int connection, int stop) {
    WriteAll(connection, ReadUntilEof(connection, stop));
}

void StaySilent(int, int stop) {
    // Waits only on the stop pipe, for at most 20 s; the connection is neither read nor written
    // until the thread closes it after return.
    pollfd entry{stop, POLLIN, 0};
    ::poll(&entry, 1, PeerDeadlineMs);
}

ServeConnection SendAndClose(std::string bytes) {
    return [bytes](int connection, int) { WriteAll(connection, bytes); };
}

TcpPeer::TcpPeer(ServeConnection serve, std::string const& address, std::uint16_t port, std::chrono::milliseconds idle)
    : port_(port) {
    int family = 0;
    listener_ = BoundSocket(SOCK_STREAM, address, family, port_);
    if (::listen(listener_, 16) != 0) {
        throw std::runtime_error("listen failed");
    }
    MakePipe(stop_);
    thread_ = std::thread([this, serve, idle] {
        // Connections are served one at a time on this thread. The loop ends on a stop, or when
        // `idle` passes with no connection pending.
        while (WaitReady(listener_, POLLIN, stop_[0], idle)) {
            int const connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // Counted before serving, so a test sees a connection that the serve function is still
            // handling.
            ++accepted_;
            serve(connection, stop_[0]);
            ::close(connection);
        }
    });
}

TcpPeer::~TcpPeer() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    CloseAll({listener_, stop_[0], stop_[1]});
}

UdpPeer::UdpPeer(Answer answer, std::uint16_t port, std::string const& address, std::chrono::milliseconds idle)
    : port_(port) {
    int family = 0;
    socket_ = BoundSocket(SOCK_DGRAM, address, family, port_);
    MakePipe(stop_);
    thread_ = std::thread([this, answer, idle] {
        std::string buffer(65536, '\0');
        while (WaitReady(socket_, POLLIN, stop_[0], idle)) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            ssize_t const n =
                ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                continue;
            }
            // Exactly n bytes of the 64 KiB buffer are passed on, and any reply goes back to the
            // sender's address from recvfrom.
            if (auto reply = answer(buffer.substr(0, static_cast<std::size_t>(n)))) {
                ::sendto(socket_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    });
}

UdpPeer::~UdpPeer() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    CloseAll({socket_, stop_[0], stop_[1]});
}

FullListener::FullListener() {
    int family = 0;
    listener_ = BoundSocket(SOCK_STREAM, "127.0.0.1", family, port_);
    // A backlog of 0 holds one finished connection; while it waits unaccepted, the kernel
    // drops every further SYN.
    if (::listen(listener_, 0) != 0) {
        throw std::runtime_error("listen failed");
    }
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback the handshake completes into the listener's queue without an accept, which is
    // what fills it.
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot fill the accept queue");
    }
    // The queue is full once the listener reports the finished connection as acceptable.
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, PeerDeadlineMs) != 1) {
        throw std::runtime_error("the accept queue did not fill");
    }
}

FullListener::~FullListener() {
    CloseAll({filler_, listener_});
}

std::uint16_t UnusedPort() {
    int family = 0;
    std::uint16_t port = 0;
    // Binds a UDP socket to port 0 and closes it, returning the kernel's choice; nothing holds the
    // port afterwards.
    int const fd = BoundSocket(SOCK_DGRAM, "127.0.0.1", family, port);
    ::close(fd);
    return port;
}

bool IsListening(std::uint16_t port) {
    char wanted[8];
    // The tables show the local address as hex address:port; port 8080 appears as :1F90, and state
    // 0A is listening.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (char const* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the header line of each table.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace hvtest

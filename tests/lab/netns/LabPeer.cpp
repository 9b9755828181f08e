// hv-lab-peer: small peers for the network-namespace test bed.
//
//   hv-lab-peer tcp-listen PORT --ready FILE   accepts TCP connections (IPv4 and IPv6) and
//                                               reads whatever arrives until the peer closes
//   hv-lab-peer quic-vn PORT --ready FILE      answers QUIC long-header packets of an unknown
//                                               version (datagrams of 1200 bytes or more) with
//                                               Version Negotiation, as a QUIC server does
//
// FILE is created once the sockets listen. Every peer ends by itself after 10 minutes, in
// case nobody stops it.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto lifetime = std::chrono::minutes(10);

int dual_stack_socket(int type, int port) {
    int fd = ::socket(AF_INET6, type, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(1);
    }
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

void ready(const std::string& file) {
    if (!file.empty()) {
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (f) {
            std::fclose(f);
        }
    }
}

int tcp_listen(int port, const std::string& ready_file) {
    int listener = dual_stack_socket(SOCK_STREAM, port);
    if (::listen(listener, 64) != 0) {
        std::perror("listen");
        return 1;
    }
    ready(ready_file);
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 500) <= 0) {
            continue;
        }
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            if (fds[i].fd == listener) {
                int c = ::accept(listener, nullptr, nullptr);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                }
                continue;
            }
            char buffer[4096];
            if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    return 0;
}

int quic_vn(int port, const std::string& ready_file) {
    int fd = dual_stack_socket(SOCK_DGRAM, port);
    ready(ready_file);
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) {
            continue;
        }
        std::uint8_t in[2048];
        sockaddr_in6 from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 1200 || !(in[0] & 0x80)) {
            continue;
        }
        std::uint32_t version = static_cast<std::uint32_t>(in[1]) << 24 | in[2] << 16 | in[3] << 8 | in[4];
        std::size_t dcid_length = in[5];
        if (version == 1 || 6 + dcid_length + 1 > static_cast<std::size_t>(n)) {
            continue;
        }
        std::size_t scid_length = in[6 + dcid_length];
        if (7 + dcid_length + scid_length > static_cast<std::size_t>(n)) {
            continue;
        }
        std::vector<std::uint8_t> out{0xc0, 0, 0, 0, 0};
        // The client's source ID becomes our destination ID and the other way round.
        out.push_back(static_cast<std::uint8_t>(scid_length));
        out.insert(out.end(), in + 7 + dcid_length, in + 7 + dcid_length + scid_length);
        out.push_back(static_cast<std::uint8_t>(dcid_length));
        out.insert(out.end(), in + 6, in + 6 + dcid_length);
        out.insert(out.end(), {0, 0, 0, 1});
        ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ready_file;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ready" && i + 1 < argc) {
            ready_file = argv[++i];
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() == 2 && args[0] == "tcp-listen") {
        return tcp_listen(std::atoi(args[1].c_str()), ready_file);
    }
    if (args.size() == 2 && args[0] == "quic-vn") {
        return quic_vn(std::atoi(args[1].c_str()), ready_file);
    }
    std::fprintf(stderr, "usage: hv-lab-peer tcp-listen|quic-vn PORT [--ready FILE]\n");
    return 2;
}

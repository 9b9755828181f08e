#include "lab/transport/FloodPeers.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

namespace hvtest {

namespace {

constexpr auto FloodLimit = std::chrono::seconds(120);

}  // namespace

ServeConnection SendZeros(std::size_t count) {
    return [count](int connection, int stop) {
        ReadUntilEof(connection, stop);
        std::string const zeros(1 << 16, '\0');
        auto const deadline = std::chrono::steady_clock::now() + FloodLimit;
        std::size_t sent = 0;
        while (sent < count && std::chrono::steady_clock::now() < deadline && WaitReady(connection, POLLOUT, stop)) {
            ssize_t const n = ::send(connection, zeros.data(), std::min(zeros.size(), count - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) {
                break;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    };
}

void Flood(int connection, int stop) {
    SendZeros(static_cast<std::size_t>(-1))(connection, stop);
}

namespace {

// Serves one TLS connection with the certificate and key files given: the handshake, then
// `body` with the session and a call that repeats a TLS call until it succeeds (false once it
// fails for good, the peer is being stopped or the time is over). The server sends no session
// tickets after the handshake, so the records that follow it are the body's own.
template <typename Body>
void ServeTls(std::string const& certFile, std::string const& keyFile, int connection, int stop, Body const& body) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_set_num_tickets(context.get(), 0) != 1) {
        return;
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) | O_NONBLOCK);
    SSL_set_fd(ssl.get(), connection);
    auto const deadline = std::chrono::steady_clock::now() + FloodLimit;
    auto succeeds = [&](auto const& call) {
        while (std::chrono::steady_clock::now() < deadline) {
            int const result = call();
            if (result > 0) {
                return true;
            }
            int const error = SSL_get_error(ssl.get(), result);
            short const events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (events == 0 || !WaitReady(connection, events, stop)) {
                return false;
            }
        }
        return false;
    };
    if (succeeds([&] { return SSL_accept(ssl.get()); })) {
        body(ssl.get(), succeeds);
    }
}

}  // namespace

ServeConnection TlsFlood(std::string const& certFile, std::string const& keyFile) {
    return [certFile, keyFile](int connection, int stop) {
        ServeTls(certFile, keyFile, connection, stop, [](SSL* ssl, auto const& succeeds) {
            char request[64];
            if (!succeeds([&] { return SSL_read(ssl, request, sizeof request); })) {
                return;
            }
            std::string const zeros(1 << 16, '\0');
            while (succeeds([&] { return SSL_write(ssl, zeros.data(), static_cast<int>(zeros.size())); })) {
            }
        });
    };
}

ServeConnection TlsSendThenStall(std::string const& certFile, std::string const& keyFile, std::string bytes,
                                 std::shared_ptr<std::atomic<long>> written) {
    return [certFile, keyFile, bytes, written](int connection, int stop) {
        ServeTls(certFile, keyFile, connection, stop, [&](SSL* ssl, auto const& succeeds) {
            BIO* wire = SSL_get_wbio(ssl);
            std::uint64_t const before = BIO_number_written(wire);
            if (!bytes.empty() &&
                !succeeds([&] { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); })) {
                return;
            }
            written->store(static_cast<long>(BIO_number_written(wire) - before));
            // Neither another byte nor a close until the client goes: what it sends (its
            // request) is read and left unanswered.
            char request[256];
            while (succeeds([&] { return SSL_read(ssl, request, sizeof request); })) {
            }
        });
    };
}

}  // namespace hvtest

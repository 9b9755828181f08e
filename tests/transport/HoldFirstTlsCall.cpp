// Loaded into a program under test with LD_PRELOAD: the first call of the TLS function that
// HV_HOLD_TLS_CALL names (SSL_read or SSL_do_handshake) is held back for the milliseconds that
// HV_HOLD_MS gives, as a machine too busy to run the program sooner would hold it, so that the
// operation's first wait comes late. Every call goes on to the TLS library unchanged.
//
// The program's first poll() after the held call writes one line to standard error:
// "hold-first-tls-call: held <function> <ms> ms, next wait <timeout> ms". A test reads the time
// the wait was given from it, which no load on the machine changes (the time it took, a busy
// machine can stretch without end), and learns that the hold was applied at all.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The function whose first call was held, once its call has returned, until the next poll()
// reports it; null otherwise.
std::atomic<char const*> heldCall{nullptr};

// Holds the caller back when `name` is the function to hold and this is its first call; true
// when it did.
bool HoldFirst(char const* name, std::atomic<bool>& called) {
    char const* call = std::getenv("HV_HOLD_TLS_CALL");
    char const* hold = std::getenv("HV_HOLD_MS");
    if (call == nullptr || hold == nullptr || std::strcmp(call, name) != 0 || called.exchange(true)) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(hold, nullptr, 10)));
    return true;
}

template <typename Function>
Function Next(char const* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int SSL_read(SSL* ssl, void* buffer, int size) {
    static auto const next = Next<int (*)(SSL*, void*, int)>("SSL_read");
    static std::atomic<bool> called{false};
    bool const held = HoldFirst("SSL_read", called);
    int const result = next(ssl, buffer, size);
    if (held) {
        heldCall.store("SSL_read");
    }
    return result;
}

extern "C" int SSL_do_handshake(SSL* ssl) {
    static auto const next = Next<int (*)(SSL*)>("SSL_do_handshake");
    static std::atomic<bool> called{false};
    bool const held = HoldFirst("SSL_do_handshake", called);
    int const result = next(ssl);
    if (held) {
        heldCall.store("SSL_do_handshake");
    }
    return result;
}

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout) {
    static auto const next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
    if (char const* call = heldCall.exchange(nullptr)) {
        std::string const line = std::string("hold-first-tls-call: held ") + call + " " + std::getenv("HV_HOLD_MS") +
                                 " ms, next wait " + std::to_string(timeout) + " ms\n";
        // One write, so that the line never mixes with the program's own.
        [[maybe_unused]] ssize_t const written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    return next(descriptors, count, timeout);
}

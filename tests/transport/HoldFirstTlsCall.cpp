// Loaded into a program under test with LD_PRELOAD: the first call of the TLS function that
// HV_HOLD_TLS_CALL names (SSL_read or SSL_do_handshake) is held back for the milliseconds that
// HV_HOLD_MS gives, as a machine too busy to run the program sooner would hold it, so that the
// operation's first wait comes late. Every call goes on to the TLS library unchanged.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <thread>

namespace {

// Holds the caller back when `name` is the function to hold and this is its first call.
void HoldFirst(char const* name, std::atomic<bool>& called) {
    char const* call = std::getenv("HV_HOLD_TLS_CALL");
    char const* hold = std::getenv("HV_HOLD_MS");
    if (call != nullptr && hold != nullptr && std::strcmp(call, name) == 0 && !called.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(hold, nullptr, 10)));
    }
}

template <typename Function>
Function Next(char const* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int SSL_read(SSL* ssl, void* buffer, int size) {
    static auto const next = Next<int (*)(SSL*, void*, int)>("SSL_read");
    static std::atomic<bool> called{false};
    HoldFirst("SSL_read", called);
    return next(ssl, buffer, size);
}

extern "C" int SSL_do_handshake(SSL* ssl) {
    static auto const next = Next<int (*)(SSL*)>("SSL_do_handshake");
    static std::atomic<bool> called{false};
    HoldFirst("SSL_do_handshake", called);
    return next(ssl);
}

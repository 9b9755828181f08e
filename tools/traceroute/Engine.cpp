// The run's entry points: the destination's address, and the trace or the ping on it.
#include "traceroute/Engine.hpp"

#include <cerrno>
#include <cstring>
#include <netdb.h>

#include "traceroute/PingRun.hpp"
#include "traceroute/Sockets.hpp"
#include "traceroute/Texts.hpp"
#include "traceroute/TraceRun.hpp"

namespace hvprobe {

namespace {

// Whether the name has an address of the family.
bool resolves_in(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
        return false;
    }
    ::freeaddrinfo(result);
    return true;
}

}  // namespace

Address resolve_destination(const Options& options) {
    int family = options.family == 6 ? AF_INET6 : AF_INET;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(options.host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        // The callers know two resolver failures by their texts: a destination of the other
        // family only, and a destination that does not resolve. The resolver words its
        // failures in several ways (no data, a resolver that does not answer ...); its own
        // words follow in brackets.
        const int saved_errno = errno;
        std::string own = rc == EAI_SYSTEM ? std::strerror(saved_errno) : ::gai_strerror(rc);
        std::string reason;
        if (resolves_in(options.host, family == AF_INET ? AF_INET6 : AF_INET)) {
            reason = texts::family_for_hostname;
        } else {
            reason = texts::name_unknown;
            if (own != reason) {
                reason += " (" + own + ")";
            }
        }
        throw ToolError(options.host + ": " + reason);
    }
    Address a = Address::from_sockaddr(result->ai_addr);
    ::freeaddrinfo(result);
    return a;
}

void run_probes(const Options& options, const Address& destination, std::FILE* out) {
    if (options.ping) {
        run_ping(options, destination, out);
    } else {
        run_trace(options, destination, out);
    }
}

}  // namespace hvprobe

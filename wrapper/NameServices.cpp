#include "wrapper/NameServices.hpp"

#include "wrapper/Exception.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <netdb.h>
#include <sstream>
#include <sys/socket.h>

namespace Network_tools {

time_point_t system_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return {static_cast<std::int64_t>(seconds.count()), static_cast<std::int64_t>(nanoseconds.count())};
}

namespace {

struct addrinfo_deleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using addrinfo_list = std::unique_ptr<addrinfo, addrinfo_deleter>;

// Nanoseconds of the steady clock; 0: no deadline.
std::atomic<std::int64_t> lookup_deadline_ns{0};

// One lookup handed to the resolver's own threads. It must outlive a lookup that is given up
// and cannot be cancelled: the resolver still writes into it, so it is then left to the process.
struct pending_lookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};
};

// A lookup that ends by the deadline: the getaddrinfo code, EAI_AGAIN when given up.
int lookup_until(const std::string& name, const addrinfo& hints, std::int64_t deadline_ns, addrinfo_list& out) {
    auto pending = std::make_unique<pending_lookup>();
    pending->name = name;
    pending->hints = hints;
    pending->request.ar_name = pending->name.c_str();
    pending->request.ar_request = &pending->hints;
    gaicb* requests[1] = {&pending->request};
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        return EAI_AGAIN;
    }
    while (true) {
        const int rc = gai_error(&pending->request);
        if (rc != EAI_INPROGRESS) {
            out.reset(rc == 0 ? pending->request.ar_result : nullptr);
            return rc;
        }
        const std::int64_t left =
            deadline_ns - std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
        if (left <= 0) {
            break;
        }
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        gai_suspend(requests, 1, &wait);
    }
    if (gai_cancel(&pending->request) == EAI_CANCELED) {
        return EAI_AGAIN;
    }
    const int rc = gai_error(&pending->request);
    if (rc == EAI_INPROGRESS) {
        (void)pending.release();
    } else if (rc == 0) {
        // Answered just now: too late, but the list is freed all the same.
        freeaddrinfo(pending->request.ar_result);
    }
    return EAI_AGAIN;
}

// Returns the getaddrinfo code; `out` holds the list on success.
int lookup(const std::string& name, int family, addrinfo_list& out) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = family;
    const std::int64_t deadline_ns = lookup_deadline_ns.load();
    if (deadline_ns != 0) {
        return lookup_until(name, hints, deadline_ns, out);
    }
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    out.reset(rc == 0 ? list : nullptr);
    return rc;
}

IP::Address first_address(const addrinfo_list& list) {
    IP::Address result;
    if (!list || list->ai_addr == nullptr) {
        return result;
    }
    if (list->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        std::memcpy(result.address.data(), &in->sin_addr, 4);
        result.family = AF_INET;
    } else if (list->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(list->ai_addr);
        std::memcpy(result.address.data(), &in6->sin6_addr, 16);
        result.family = AF_INET6;
    }
    return result;
}

}  // namespace

IP::Address host_to_IP(const std::string& name, resolution_strategy_t strategy) {
    if (name.empty() || name.find_first_not_of("0123456789") == std::string::npos) {
        return IP::Address();
    }
    addrinfo_list list;
    int rc;
    switch (strategy) {
        case resolution_strategy_t::ipv6_then_ipv4:
            rc = lookup(name, AF_INET6, list);
            if (rc == 0 && list) {
                return first_address(list);
            }
            if (rc == 0 || rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
                rc = lookup(name, AF_INET, list);
            }
            break;
        case resolution_strategy_t::any:
            rc = lookup(name, AF_UNSPEC, list);
            break;
        case resolution_strategy_t::ipv4:
        default:
            rc = lookup(name, AF_INET, list);
            break;
    }
    return rc == 0 ? first_address(list) : IP::Address();
}

lookup_deadline_scope::lookup_deadline_scope(std::chrono::steady_clock::time_point deadline)
    : saved_(lookup_deadline_ns.load()) {
    const std::int64_t ns = deadline.time_since_epoch() / std::chrono::nanoseconds(1);
    lookup_deadline_ns.store(ns == 0 ? 1 : ns);
}

lookup_deadline_scope::~lookup_deadline_scope() { lookup_deadline_ns.store(saved_); }

// Read as the C library reads it, so that the wrappers ask the servers the tools ask: a line
// whose first word is the keyword names the server in its second word; any blank (a tab
// too) separates words, a carriage return ends the line, and "#" or ";" at the start of a
// line, and "#" anywhere, begin a comment.
std::vector<std::string> read_nameservers(std::istream& in) {
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(in, line)) {
        const auto end = line.find_first_of("#\r");
        if (end != std::string::npos) {
            line.erase(end);
        }
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "nameserver") {
            entries.push_back(second);
        }
    }
    return entries;
}

std::vector<std::string> get_machine_nameservers() {
    std::ifstream in("/etc/resolv.conf");
    if (!in) {
        return {};
    }
    return read_nameservers(in);
}

int compute_duration(const time_point_t& start, const time_point_t& end) {
    auto to_ms = [](const time_point_t& t) -> __int128 {
        return (static_cast<__int128>(t.seconds) * 1000000000 + t.nanoseconds) / 1000000;
    };
    __int128 difference = to_ms(end) - to_ms(start);
    if (difference > INT_MAX) {
        throw exception("Time duration overflow.", 0, "");
    }
    if (difference < INT_MIN) {
        // Far in the past: clamp rather than wrap (a negative duration is returned as it is).
        return INT_MIN;
    }
    return static_cast<int>(difference);
}

}  // namespace Network_tools

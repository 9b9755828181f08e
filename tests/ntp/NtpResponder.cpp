#include "ntp/NtpResponder.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ntptest {

namespace {

// Seconds from the NTP epoch (1900) to the Unix epoch (1970), added to the system clock's seconds.
constexpr std::uint64_t UnixEpochInNtpSeconds = 2208988800ULL;
constexpr auto WaitLimit = std::chrono::seconds(20);

// Returns a UDP socket bound to address and port; port 0 lets the system choose, and PortOf reads
// the choice back. If bind fails, the socket is closed before the throw.
int BoundSocket(int family, std::string const& address, unsigned short port) {
    int const fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("responder: socket failed");
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(fd);
        throw std::runtime_error("responder: cannot bind " + address);
    }
    return fd;
}

unsigned short PortOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    return storage.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// Writes the low `width` bytes of value in network (big-endian) order, so the last byte gets the
// lowest 8 bits: width 4 of 0x00010000 gives 00 01 00 00.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// Splits the time into whole seconds and leftover nanoseconds, then scales the nanoseconds to
// 2^-32 s units: 500,000,000 ns becomes 2^31. The nanoseconds stay below 10^9, so the shift by 32
// stays below 2^62 and cannot overflow.
std::uint64_t NtpFromUnix(std::chrono::nanoseconds since) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto const nanoseconds = (since - seconds).count();
    std::uint64_t const fraction = (static_cast<std::uint64_t>(nanoseconds) << 32) / 1000000000ULL;
    return ((static_cast<std::uint64_t>(seconds.count()) + UnixEpochInNtpSeconds) << 32) | fraction;
}

}  // namespace

std::uint64_t NtpNow() {
    return NtpFromUnix(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
}

std::uint64_t NtpNowInTicks(std::chrono::nanoseconds tick) {
    auto const since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    // Subtracting the remainder rounds down to a whole tick: with a 1 s tick, 12.7 s becomes 12 s,
    // with fraction 0.
    return NtpFromUnix(since - since % tick);
}

Behaviour CoarseClockServer(std::chrono::nanoseconds tick, std::chrono::nanoseconds hold) {
    return [tick, hold](Bytes const& request, std::uint64_t) {
        ReplyFields fields;
        fields.receive = NtpNowInTicks(tick);
        // The server's own processing time, which the reply accounts for: not a wait for
        // anything to happen.
        std::this_thread::sleep_for(hold);
        fields.transmit = NtpNowInTicks(tick);
        return std::vector<Datagram>{Datagram{Reply(request, fields)}};
    };
}

std::uint64_t Shift(std::uint64_t timestamp, double seconds) {
    // A negative offset wraps when it is cast to unsigned, so the addition subtracts modulo 2^64:
    // -0.5 s becomes 2^64 - 2^31, which takes 2^31 units off.
    return timestamp + static_cast<std::uint64_t>(std::llround(seconds * 4294967296.0));
}

std::uint64_t TransmitOf(Bytes const& request) {
    std::uint64_t value = 0;
    // A request shorter than 48 bytes yields only the bytes it has.
    for (std::size_t i = 40; i < 48 && i < request.size(); ++i) {
        value = (value << 8) | request[i];
    }
    return value;
}

Bytes Reply(Bytes const& request, ReplyFields const& fields) {
    Bytes reply(48, 0);
    // The version sits in bits 3 to 5 and the mode in the low three bits, so mode 4 gives 0x24;
    // every byte not set here stays zero.
    reply[0] = static_cast<std::uint8_t>((4 << 3) | (fields.mode & 0x07));  // version 4
    reply[1] = fields.stratum;
    Put(reply, 4, fields.rootDelay, 4);
    Put(reply, 8, fields.rootDispersion, 4);
    Put(reply, 24, fields.originate.value_or(TransmitOf(request)), 8);
    Put(reply, 32, fields.receive, 8);
    Put(reply, 40, fields.transmit, 8);
    return reply;
}

NtpResponder::NtpResponder(Behaviour behaviour, std::string address)
    : behaviour_(std::move(behaviour)), address_(std::move(address)) {
    family_ = address_.find(':') == std::string::npos ? AF_INET : AF_INET6;
    server_ = BoundSocket(family_, address_, 0);
    port_ = PortOf(server_);
    otherPort_ = BoundSocket(family_, address_, 0);
    if (family_ == AF_INET) {
        otherAddress_ = BoundSocket(AF_INET, "127.0.0.2", 0);
    }
    // Started last, so Serve sees every socket already bound.
    thread_ = std::thread([this] { Serve(); });
}

NtpResponder::~NtpResponder() {
    // The thread is joined before the sockets close, so Serve never uses a closed descriptor. It
    // notices stop_ within one 50 ms poll.
    stop_ = true;
    thread_.join();
    for (int fd : {server_, otherPort_, otherAddress_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool NtpResponder::WaitForRequests(int count) const {
    auto const deadline = std::chrono::steady_clock::now() + WaitLimit;
    while (requests_ < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void NtpResponder::Serve() {
    // Each poll is short so that the destructor is never kept waiting; the loop ends with it.
    while (!stop_) {
        pollfd waiting{server_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        Bytes request(1024);
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        ssize_t const received =
            recvfrom(server_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&client), &length);
        if (received < 0) {
            continue;
        }
        std::uint64_t const arrived = NtpNow();
        request.resize(static_cast<std::size_t>(received));
        for (Datagram const& datagram : behaviour_(request, arrived)) {
            int const from = datagram.from == Source::Server      ? server_
                             : datagram.from == Source::OtherPort ? otherPort_
                                                                   : otherAddress_;
            // Every datagram goes to the client's address, whichever socket sends it.
            sendto(from, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                   length);
        }
        // Counted after the sends, so when WaitForRequests returns true the replies have already
        // gone out. A behaviour that returns nothing still counts its request.
        ++requests_;
    }
}

}  // namespace ntptest

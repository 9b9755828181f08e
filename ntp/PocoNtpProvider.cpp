/*
 * Performs one NTP client exchange over UDP with Poco and turns the reply into round-trip delay,
 * clock offset, root delay and root dispersion. Query parses the host as an address literal and
 * binds a socket of the requested family. It sends a request stamped with the current time, then
 * polls within one deadline for a matching reply. BuildNtpResponse checks stratum and mode before
 * passing the four timestamps to ComputeNtpClockValues. Time-outs, unusable replies and other Poco
 * exceptions all end as a status in the returned NtpResponse.
 */
#include "ntp/PocoNtpProvider.hpp"

#include "ntp/NtpClockValues.hpp"

#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NTPPacket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sys/socket.h>

namespace NTP {

using KsvLibrary::KsvLogger::ILogger;
using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::KsvLogger::StringFormat;
using KsvLibrary::Networking::AddressFamilyEnum;

namespace {

// The size of an NTP header without extensions: the request's length and the shortest datagram
// accepted as a reply.
constexpr std::size_t PacketSize = 48;
// Leaves room for datagrams longer than the header; the reply is parsed from the start of this
// buffer.
constexpr std::size_t ReceiveBufferSize = 1023;
// The transmit timestamp occupies header bytes 40 to 47; 40 + 8 ends exactly at PacketSize.
constexpr std::size_t TransmitOffset = 40;
// Seconds from the NTP epoch in 1900 to the Unix epoch in 1970.
constexpr std::uint64_t NtpToUnixSeconds = 2208988800ULL;
constexpr int ServerMode = 4;

// Poco numbers its address families 0, 1, 2; logs and callers speak the system's numbers.
int SystemFamily(Poco::Net::AddressFamily::Family family) {
    switch (family) {
        case Poco::Net::AddressFamily::IPv4:
            return AF_INET;
        case Poco::Net::AddressFamily::IPv6:
            return AF_INET6;
        case Poco::Net::AddressFamily::UNIX_LOCAL:
            return AF_UNIX;
    }
    // Reached only for a value outside the three named families.
    return AF_UNSPEC;
}

// The system clock as an NTP timestamp: seconds since 1900 in the high half, the fraction
// of a second in units of 2^-32 s in the low half.
std::uint64_t NowAsNtpTimestamp() {
    // Nanoseconds are cut to microseconds, so the fraction moves in microsecond steps. A clock set
    // before 1970 is clamped to 1970.
    auto const nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t const signedMicroseconds = nanoseconds / 1000;
    std::uint64_t const microseconds = signedMicroseconds < 0 ? 0 : static_cast<std::uint64_t>(signedMicroseconds);
    std::uint64_t const seconds = microseconds / 1000000;
    // Example: 500000 µs past the second gives (500000 << 32) / 1000000 = 2^31, half the 32-bit
    // fraction. The shifted value stays below 2^52, so it cannot overflow.
    std::uint64_t const fraction = ((microseconds % 1000000) << 32) / 1000000;
    // Only the low 32 bits of the second count survive the shift, matching the 32-bit seconds
    // field of the timestamp format.
    return ((seconds + NtpToUnixSeconds) << 32) | fraction;
}

// Writes the most significant byte at out[0] (network order), and out must have room for eight
// bytes; for example, 0x0102030405060708 is written as bytes 01 02 03 04 05 06 07 08.
void WriteBigEndian(std::uint64_t value, Poco::UInt8* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<Poco::UInt8>(value & 0xFF);
        value >>= 8;
    }
}

// Poco hands timestamps out as signed 64-bit values: everything past 2036 (and every
// timestamp with the top bit set) would turn negative, so the bits are taken unsigned.
std::uint64_t Bits(Poco::Int64 timestamp) { return static_cast<std::uint64_t>(timestamp); }

// Root delay and root dispersion are unsigned 16.16 fixed-point seconds; Poco yields them
// as signed 32-bit numbers.
double FixedPointToMilliseconds(Poco::Int32 value) {
    // Example: 0x00018000 is 1.5 s and gives 1500 ms. The unsigned cast keeps a value with the top
    // bit set positive.
    return static_cast<double>(static_cast<std::uint32_t>(value)) / 65536.0 * 1000.0;
}

// The mode is the low three bits of the first byte; Poco keeps them in a signed bit
// field, where the server mode 4 reads as -4.
int ModeOf(Poco::Net::NTPPacket const& packet) { return static_cast<std::uint8_t>(packet.mode()) & 0x07; }

std::string formatNtpTimestampForLog(std::uint64_t timestamp) {
    // Seconds before 1970 are printed as the epoch itself, which avoids a negative time_t.
    std::uint64_t const ntpSeconds = timestamp >> 32;
    std::time_t const unixSeconds =
        ntpSeconds >= NtpToUnixSeconds ? static_cast<std::time_t>(ntpSeconds - NtpToUnixSeconds) : 0;
    std::tm broken{};
    gmtime_r(&unixSeconds, &broken);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &broken);
    // Example: the fraction 0x80000000 gives 500000000 ns, printed as .500000000. The product
    // stays below 2^63, so it cannot overflow.
    std::uint64_t const nanoseconds = ((timestamp & 0xFFFFFFFFULL) * 1000000000ULL) >> 32;
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09llu", static_cast<unsigned long long>(nanoseconds));
    return std::string(date) + "." + fraction + " UTC";
}

NtpResponse BuildNtpResponse(Poco::Net::NTPPacket const& packet, std::shared_ptr<ILogger> const& logger,
                             std::uint64_t destinationTimestamp) {
    NtpResponse response;
    // Stratum is checked before mode, so a stratum-0 packet is reported as kiss-of-death whatever
    // mode it carries.
    if (packet.stratum() == 0) {
        response.status = NtpResponseStatusEnum::KissOfDeath;
        return response;
    }
    if (ModeOf(packet) != ServerMode) {
        response.status = NtpResponseStatusEnum::InvalidOperatingMode;
        return response;
    }
    // Query calls this only after checking that the originate timestamp equals the request's
    // transmit timestamp, so T1 is the client's own send time.
    std::uint64_t const originate = Bits(packet.originateTimestamp());
    std::uint64_t const receive = Bits(packet.receiveTimestamp());
    std::uint64_t const transmit = Bits(packet.transmitTimestamp());
    logger->WriteLog(LogLevelEnum::Info,
                     StringFormat("NTP timestamps: Originate Time (T1): {}, Receive Time (T2): {}, Transmit Time "
                                  "(T3): {}, Destination Time (T4): {}",
                                  formatNtpTimestampForLog(originate), formatNtpTimestampForLog(receive),
                                  formatNtpTimestampForLog(transmit), formatNtpTimestampForLog(destinationTimestamp)));
    // When no values come back, the reply is reported as invalid. A round trip flagged below zero
    // is only logged here; the delay reported is the one the values carry.
    std::optional<NtpClockValues> const values = ComputeNtpClockValues(originate, receive, transmit, destinationTimestamp);
    if (!values) {
        response.status = NtpResponseStatusEnum::InvalidResponse;
        return response;
    }
    if (values->roundTripBelowZero) {
        logger->WriteLog(LogLevelEnum::Debug,
                         StringFormat("The time stamps give a round-trip delay of {} ms, below zero by no more than a "
                                      "clock tick explains; reported as 0.",
                                      values->roundTripFromTimestampsMs));
    }
    response.roundTripDelayMs = values->roundTripDelayMs;
    response.localClockOffsetMs = values->localClockOffsetMs;
    response.rootDelayMs = FixedPointToMilliseconds(packet.rootDelay());
    response.rootDispersionMs = FixedPointToMilliseconds(packet.rootDispersion());
    response.status = NtpResponseStatusEnum::Success;
    return response;
}

// The wait for the reply is over without one: an invalid response when the server's address
// sent only datagrams too short to be a reply, else a time-out.
[[noreturn]] void EndWaiting(bool shortFromServer, char const* text) {
    if (shortFromServer) {
        throw Poco::Net::NTPException("Invalid response received");
    }
    throw Poco::TimeoutException(text);
}

}  // namespace

// A null logger is refused, so every later WriteLog call has a target.
PocoNtpProvider::PocoNtpProvider(std::shared_ptr<ILogger> logger) : logger_(std::move(logger)) {
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("PocoNtpProvider: logger cannot be null.");
    }
}

NtpResponse PocoNtpProvider::Query(std::string const& host, unsigned short port, std::chrono::milliseconds timeout,
                                   AddressFamilyEnum family) {
    NtpResponse response;
    // Any family other than IPv6 uses an IPv4 socket.
    bool const v6 = family == AddressFamilyEnum::IPv6;
    Poco::Net::SocketAddress::Family const socketFamily = v6 ? Poco::Net::AddressFamily::IPv6
                                                             : Poco::Net::AddressFamily::IPv4;
    int const socketFamilyNumber = v6 ? AF_INET6 : AF_INET;
    // The deadline counts from here, so address parsing, binding and sending all use part of the
    // budget.
    auto const start = std::chrono::steady_clock::now();
    try {
        // The host must be an address literal: Poco throws for anything else, and the general
        // catch below reports that as a network failure.
        Poco::Net::IPAddress const address(host);
        Poco::Net::SocketAddress const destination(address, port);
        logger_->WriteLog(LogLevelEnum::Info,
                          StringFormat("Preparing NTP request. host='{}', parsedIp='{}', port={}, requestedFamily={}, "
                                       "parsedFamily={}, socketAddress='{}'",
                                       host, address.toString(), port, socketFamilyNumber,
                                       SystemFamily(address.family()), destination.toString()));

        Poco::Net::DatagramSocket socket(socketFamily);
        // The wildcard address of the socket's family with port 0, so the system picks the local
        // port.
        Poco::Net::SocketAddress const local(socketFamily);
        logger_->WriteLog(LogLevelEnum::Info, StringFormat("Binding NTP socket. localAddress='{}', family={}",
                                                           local.toString(), socketFamilyNumber));
        socket.bind(local, false);

        std::array<Poco::UInt8, PacketSize> request{};
        // The default-constructed Poco packet supplies the header fields. Bytes 40 to 47 are then
        // overwritten with the local clock, so the reply can be matched to this request.
        Poco::Net::NTPPacket().packet(request.data());
        std::uint64_t const transmitTimestamp = NowAsNtpTimestamp();
        WriteBigEndian(transmitTimestamp, request.data() + TransmitOffset);
        logger_->WriteLog(LogLevelEnum::Info, StringFormat("Prepared NTP request transmit timestamp (T1): {}",
                                                           formatNtpTimestampForLog(transmitTimestamp)));
        socket.sendTo(request.data(), static_cast<int>(request.size()), destination, 0);

        std::array<Poco::UInt8, ReceiveBufferSize> reply{};
        // A datagram from the server's address too short to be a reply is skipped like any
        // other that does not answer the request: anyone who can send one with that address
        // could otherwise end the exchange. When nothing better follows it, the exchange
        // still ends as an invalid response.
        bool shortFromServer = false;
        // waited is false only on the first pass, so the message tells whether the deadline had
        // passed before any poll was made.
        for (bool waited = false;; waited = true) {
            auto const elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (elapsed >= timeout) {
                EndWaiting(shortFromServer, waited ? "NTP receive poll timed out"
                                                   : "NTP receive deadline exceeded before waiting for response");
            }
            // Converts milliseconds to Timespan's microseconds. Example: a 3000 ms timeout with
            // 1200 ms elapsed waits 1800 ms, i.e. Timespan(1800000).
            Poco::Timespan const remaining((timeout - elapsed).count() * 1000);
            if (!socket.poll(remaining, Poco::Net::Socket::SELECT_READ)) {
                EndWaiting(shortFromServer, "NTP receive poll timed out");
            }
            // Receiving is bounded by the same remaining time; a Poco receive time-out lands in
            // the TimeoutException handler.
            socket.setReceiveTimeout(remaining);
            Poco::Net::SocketAddress sender(socketFamily);
            int const received = socket.receiveFrom(reply.data(), static_cast<int>(reply.size()), sender, 0);
            // Taken right after arrival and before the checks, so T4 does not include the time
            // spent filtering.
            std::uint64_t const destinationTimestamp = NowAsNtpTimestamp();
            // Address and port must both equal the destination; for example, a datagram from port
            // 1123 is skipped when the request went to port 123.
            if (sender != destination) {
                logger_->WriteLog(LogLevelEnum::Debug,
                                  StringFormat("Ignoring a datagram from '{}': the request went to '{}'.",
                                               sender.toString(), destination.toString()));
                continue;
            }
            if (received < static_cast<int>(PacketSize)) {
                logger_->WriteLog(LogLevelEnum::Debug,
                                  StringFormat("Ignoring a datagram of {} bytes: too short for a reply.", received));
                shortFromServer = true;
                continue;
            }
            Poco::Net::NTPPacket packet;
            packet.setPacket(reply.data());
            // A reply to another or earlier request fails this match and is skipped, and waiting
            // continues.
            if (Bits(packet.originateTimestamp()) != transmitTimestamp) {
                logger_->WriteLog(LogLevelEnum::Debug,
                                  StringFormat("Ignoring a reply whose originate timestamp {} is not the request's "
                                               "transmit timestamp {}.",
                                               formatNtpTimestampForLog(Bits(packet.originateTimestamp())),
                                               formatNtpTimestampForLog(transmitTimestamp)));
                continue;
            }
            // Only a datagram that passed all three checks gets here, and the loop ends even when
            // BuildNtpResponse reports an error status.
            lastDestinationTimestamp_ = destinationTimestamp;
            response = BuildNtpResponse(packet, logger_, destinationTimestamp);
            break;
        }
    } catch (Poco::TimeoutException const&) {
        // TimeoutException and NTPException derive from Poco::Exception, so they must be caught
        // before the general handler. Any other Poco failure is logged and reported as a network
        // failure.
        response = NtpResponse{NtpResponseStatusEnum::Timeout};
    } catch (Poco::Net::NTPException const&) {
        response = NtpResponse{NtpResponseStatusEnum::InvalidResponse};
    } catch (Poco::Exception const& error) {
        // The family logged here is the enum's numeric value, not the system family number used in
        // the earlier logs.
        logger_->WriteLog(LogLevelEnum::Error,
                          StringFormat("Poco NTP request failed. host='{}', port={}, addressFamily={}, error='{}'", host,
                                       port, static_cast<int>(family), error.displayText()));
        response = NtpResponse{NtpResponseStatusEnum::NetworkFailure};
    }
    return response;
}

}  // namespace NTP

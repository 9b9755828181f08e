#pragma once

#include "ntp/INtpProvider.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <cstdint>
#include <memory>

namespace NTP {

// One client exchange over a Poco datagram socket: a 48-byte request carrying our transmit
// timestamp, then the first datagram that comes from the server asked and echoes that
// timestamp as its originate timestamp. Other datagrams (another sender, a stale or forged
// reply) are skipped while the time budget lasts.
class PocoNtpProvider : public INtpProvider {
public:
    explicit PocoNtpProvider(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    NtpResponse Query(std::string const& host, unsigned short port, std::chrono::milliseconds timeout,
                      KsvLibrary::Networking::AddressFamilyEnum family) override;

private:
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    std::uint64_t lastDestinationTimestamp_ = 0;
};

}  // namespace NTP

#pragma once

// What the transport tests share: a logger that keeps its lines, loopback address nodes, and
// the guard that puts a test into a network namespace of its own.

#include "blackbox/Require.hpp"
#include "lab/transport/LoopbackNamespace.hpp"

#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvLogger/Logger.hpp"
#include "ksvlibrary/KsvLogger/UtcTimestampProvider.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace transporttest {

// Enters a network namespace of the test's own; without one the test skips (fails in CI).
#define TRANSPORT_ENTER_LOOPBACK_NAMESPACE(variable)                                                   \
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");      \
    hvtest::LoopbackNamespace variable

// A logger at debug level whose lines the test reads back.
struct CapturedLog {
    std::ostringstream stream;
    std::shared_ptr<KsvLibrary::KsvLogger::Logger> logger = std::make_shared<KsvLibrary::KsvLogger::Logger>(
        std::make_shared<KsvLibrary::IoHandler::OstreamOutputHandler>(&stream),
        std::make_shared<KsvLibrary::KsvLogger::UtcTimestampProvider>());

    CapturedLog() { logger->SetLogLevelCutoff(KsvLibrary::KsvLogger::LogLevelEnum::Debug); }
    std::string Text() const { return stream.str(); }
};

// The address node of a numeric address and port, as the name resolution hands it over.
inline KsvLibrary::Networking::AddressInfoList Node(std::string const& address, std::uint16_t port,
                                                    KsvLibrary::Networking::SocketType type) {
    KsvLibrary::Networking::LinuxNetworkingWrapper wrapper;
    return wrapper.GetAddressInfo(address, std::to_string(port), KsvLibrary::Networking::AddressFamilyEnum::Any, type,
                                  AI_NUMERICHOST | AI_NUMERICSERV);
}

using Ms = KsvLibrary::KsvDomain::Milliseconds;

}  // namespace transporttest

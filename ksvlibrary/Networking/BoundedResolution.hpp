#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/AddressInfoList.hpp"
#include "ksvlibrary/Networking/IDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/SocketType.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace KsvLibrary::Networking {

// Resolves through the strategy, waiting at most `limit` for the answer; nullopt when the
// time ran out. The strategy's own failures pass unchanged.
//
// A name lookup blocks for as long as the resolver takes, and a resolver that never answers
// holds it through all its time-outs and attempts, far beyond a test's time-out. The lookup
// of a name therefore runs on a thread of its own, which is left to finish by itself when the
// time is up: the test ends at its deadline and the process with it. The thread shares the
// strategy, so that nothing it uses goes away under it. An IP literal is converted on the
// calling thread, as it never waits for a resolver.
std::optional<AddressInfoList> ResolveWithin(std::shared_ptr<IDnsResolutionStrategy> const& strategy,
                                             std::string const& host, std::string const& service,
                                             AddressFamilyEnum family, SocketType socketType,
                                             std::chrono::milliseconds limit);

}  // namespace KsvLibrary::Networking

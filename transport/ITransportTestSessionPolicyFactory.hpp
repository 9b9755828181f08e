#pragma once

#include "transport/TransportTestSessionPolicy.hpp"

#include <memory>
#include <string>

namespace Transport {

class ITransportTestSessionPolicyFactory {
public:
    virtual ~ITransportTestSessionPolicyFactory() = default;
    // The help text when help was asked for (out stays empty), otherwise "" and a new policy.
    virtual std::string CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                                  std::unique_ptr<TransportTestSessionPolicy>& out) const = 0;
};

}  // namespace Transport

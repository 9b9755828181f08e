#pragma once

#include "ping/Parameters.hpp"
#include "ping/Wrapper.hpp"
#include "wrapper/Logger.hpp"

#include <memory>

namespace Network_tools::Ping {

// Builds ping wrappers ready to run from a finished parameter set, for programs that ping
// from inside their own run (several threads may share one factory: it holds no state).
class WrapperFactory {
public:
    WrapperFactory() = default;
    WrapperFactory(const WrapperFactory&) = delete;
    WrapperFactory& operator=(const WrapperFactory&) = delete;
    virtual ~WrapperFactory();

    // Stores in `wrapper` a new wrapper over a copy of `parameters`, taken as they are (no
    // setter runs again), logging through `logger`, which must outlive it. A wrapper held
    // before is destroyed. Neither the input check nor the run is called.
    virtual void create(Logger& logger, const Parameters& parameters, std::unique_ptr<Wrapper>& wrapper) const;
};

}  // namespace Network_tools::Ping

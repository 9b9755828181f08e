/*
 * Interface that hands out a resolution strategy through a shared-pointer out-parameter, so that
 * callers and lookup threads can share it.
 */
#pragma once

#include "ksvlibrary/Networking/IDnsResolutionStrategy.hpp"

#include <memory>

namespace KsvLibrary::Networking {

class IDnsResolutionStrategyFactory {
public:
    virtual ~IDnsResolutionStrategyFactory() = default;
    virtual void Create(std::shared_ptr<IDnsResolutionStrategy>& out) = 0;
};

}  // namespace KsvLibrary::Networking

/*
 * Creates option builders, handing each back through a shared pointer out parameter, so one
 * builder can serve several options.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"

#include <memory>

namespace KsvLibrary::IoHandler {

class IKsvCommandOptionBuilderFactory {
public:
    virtual ~IKsvCommandOptionBuilderFactory() = default;
    virtual void Create(std::shared_ptr<IKsvCommandOptionBuilder>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler

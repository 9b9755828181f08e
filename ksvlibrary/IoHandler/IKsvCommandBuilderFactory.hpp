/*
 * Creates command builders, handing each back through a shared pointer out parameter.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"

namespace KsvLibrary::IoHandler {

class IKsvCommandBuilderFactory {
public:
    virtual ~IKsvCommandBuilderFactory() = default;
    virtual void Create(std::shared_ptr<IKsvCommandBuilder>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler

/*
 * Turns a parameter pack of option settings into an owned command option, returned through a
 * unique pointer out parameter.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionConstructorParameterPack.hpp"

#include <memory>

namespace KsvLibrary::IoHandler {

class IKsvCommandOptionFactory {
public:
    virtual ~IKsvCommandOptionFactory() = default;
    virtual void Create(KsvCommandOptionConstructorParameterPack const& pack, std::unique_ptr<IKsvCommandOption>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler

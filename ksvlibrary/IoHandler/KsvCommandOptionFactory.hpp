/*
 * Declares the option factory the builders call; it holds no state, so one instance can serve
 * every builder.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOptionFactory.hpp"

namespace KsvLibrary::IoHandler {

class KsvCommandOptionFactory : public IKsvCommandOptionFactory {
public:
    void Create(KsvCommandOptionConstructorParameterPack const& pack, std::unique_ptr<IKsvCommandOption>& out) override;
};

}  // namespace KsvLibrary::IoHandler

/*
 * Declares the factory that hands out a new option builder per call through a shared-pointer
 * out-parameter, holding the option factory its builders share.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionFactory.hpp"

namespace KsvLibrary::IoHandler {

class KsvCommandOptionBuilderFactory : public IKsvCommandOptionBuilderFactory {
public:
    explicit KsvCommandOptionBuilderFactory(std::shared_ptr<IKsvCommandOptionFactory> optionFactory);

    void Create(std::shared_ptr<IKsvCommandOptionBuilder>& out) override;

private:
    std::shared_ptr<IKsvCommandOptionFactory> optionFactory_;
};

}  // namespace KsvLibrary::IoHandler

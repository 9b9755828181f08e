/*
 * Declares the factory that makes command builders; it keeps only the shared command factory.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandFactory.hpp"

namespace KsvLibrary::IoHandler {

class KsvCommandBuilderFactory : public IKsvCommandBuilderFactory {
public:
    explicit KsvCommandBuilderFactory(std::shared_ptr<IKsvCommandFactory> commandFactory);

    void Create(std::shared_ptr<IKsvCommandBuilder>& out) override;

private:
    // Never null after construction.
    std::shared_ptr<IKsvCommandFactory> commandFactory_;
};

}  // namespace KsvLibrary::IoHandler

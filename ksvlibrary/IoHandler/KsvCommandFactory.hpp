/*
 * Declares a factory that turns a collected name, description, options and short-circuit flags
 * into a KsvCommand.
 */
#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandFactory.hpp"

namespace KsvLibrary::IoHandler {

class KsvCommandFactory : public IKsvCommandFactory {
public:
    explicit KsvCommandFactory(std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory);

    void Create(std::string const& name, std::string const& description,
                std::vector<std::unique_ptr<IKsvCommandOption>> options, std::unordered_set<char> shortCircuitFlags,
                std::unique_ptr<IKsvCommand>& out) override;

private:
    // Shared by every command created; the constructor refuses null.
    std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory_;
};

}  // namespace KsvLibrary::IoHandler

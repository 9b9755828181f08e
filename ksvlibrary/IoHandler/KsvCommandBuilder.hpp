/*
 * Declares the builder. Each Add call returns the builder itself, so calls can be chained before
 * Build.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandFactory.hpp"

namespace KsvLibrary::IoHandler {

// Assembles a command; Build hands everything to the command factory and empties the builder.
class KsvCommandBuilder : public IKsvCommandBuilder {
public:
    explicit KsvCommandBuilder(std::shared_ptr<IKsvCommandFactory> commandFactory);

    IKsvCommandBuilder& AddOption(std::unique_ptr<IKsvCommandOption> option) override;
    IKsvCommandBuilder& AddShortCircuitOption(std::unique_ptr<IKsvCommandOption> option) override;
    IKsvCommandBuilder& AddCommandDetails(std::string const& name, std::string const& description) override;
    std::unique_ptr<IKsvCommand> Build() override;

private:
    std::shared_ptr<IKsvCommandFactory> commandFactory_;
    // Short flags seen since the last Build; AddOption refuses a repeat.
    std::unordered_set<char> addedFlags_;
    // Empty means not yet set; AddCommandDetails accepts details only while both are empty.
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<IKsvCommandOption>> options_;
    // A subset of addedFlags_, filled only by AddShortCircuitOption.
    std::unordered_set<char> shortCircuitFlags_;
};

}  // namespace KsvLibrary::IoHandler

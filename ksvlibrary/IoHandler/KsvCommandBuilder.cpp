/*
 * Collects a command's options, short-circuit marks, name and description, checking short flags as
 * options come in. Build passes everything to the command factory and resets the builder for the
 * next command. Long-flag and datakey clashes are not checked here.
 */
#include "ksvlibrary/IoHandler/KsvCommandBuilder.hpp"

#include "ksvlibrary/IoHandler/OptionFlags.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

KsvCommandBuilder::KsvCommandBuilder(std::shared_ptr<IKsvCommandFactory> commandFactory)
    : commandFactory_(std::move(commandFactory)) {
    if (!commandFactory_) {
        throw XBrokenInvariantsError("Null command factory provided.");
    }
}

IKsvCommandBuilder& KsvCommandBuilder::AddOption(std::unique_ptr<IKsvCommandOption> option) {
    if (!option) {
        throw XBrokenInvariantsError("Command option cannot be added, it's null.");
    }
    char const flag = option->GetShortFlag();
    // This test runs before the duplicate test, so an invalid flag is reported as invalid even if
    // it is repeated.
    if (!OptionFlags::IsValidShortFlag(flag)) {
        throw XBrokenInvariantsError("Short flag must be an alphanumeric character.");
    }
    if (addedFlags_.count(flag) != 0) {
        throw XBrokenInvariantsError("Cannot add option. Option already added having short-flag: -" + std::string(1, flag));
    }
    options_.push_back(std::move(option));
    addedFlags_.insert(flag);
    return *this;
}

IKsvCommandBuilder& KsvCommandBuilder::AddShortCircuitOption(std::unique_ptr<IKsvCommandOption> option) {
    if (!option) {
        throw XBrokenInvariantsError("Short circuit option cannot be added, it's null.");
    }
    char const flag = option->GetShortFlag();
    // Only Optional passes; every other requirement, including Unknown, is refused.
    if (option->GetOptionRequirement() != OptionRequirementEnum::Optional) {
        throw XBrokenInvariantsError("Short circuit option not marked optional: -" + std::string(1, flag));
    }
    // AddOption runs its checks before the flag is marked, so a rejected option leaves no
    // short-circuit mark behind.
    AddOption(std::move(option));
    shortCircuitFlags_.insert(flag);
    return *this;
}

IKsvCommandBuilder& KsvCommandBuilder::AddCommandDetails(std::string const& name, std::string const& description) {
    if (name.empty() || description.empty()) {
        throw XBrokenInvariantsError("Command name or description provided is empty.");
    }
    // Empty fields mean "not set", so details can be given once per command until Build clears
    // them.
    if (!name_.empty() || !description_.empty()) {
        throw XBrokenInvariantsError("Command name and description already set.");
    }
    name_ = name;
    description_ = description;
    return *this;
}

std::unique_ptr<IKsvCommand> KsvCommandBuilder::Build() {
    std::unique_ptr<IKsvCommand> command;
    // The options and short-circuit marks go to the factory whatever it decides; a refused
    // command leaves only the details and the recorded flags behind.
    auto options = std::move(options_);
    auto shortCircuitFlags = std::move(shortCircuitFlags_);
    // A moved-from vector or set is only valid, not guaranteed empty; clear makes both containers
    // empty for the next command.
    options_.clear();
    shortCircuitFlags_.clear();
    commandFactory_->Create(name_, description_, std::move(options), std::move(shortCircuitFlags), command);
    name_.clear();
    description_.clear();
    // Clearing addedFlags_ lets the next command reuse the same short flags.
    addedFlags_.clear();
    return command;
}

}  // namespace KsvLibrary::IoHandler

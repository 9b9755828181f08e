#pragma once

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/IoHandler/InputValueTypeEnum.hpp"
#include "ksvlibrary/IoHandler/OptionRequirementEnum.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <memory>
#include <string>
#include <vector>

namespace KsvLibrary::KsvSession {

// One option of a test module's command, as a row of the module's option table.
struct CommandOptionRow {
    char shortFlag;
    char const* longFlag;
    IoHandler::InputValueTypeEnum type;
    IoHandler::OptionRequirementEnum requirement;
    std::vector<std::string> datakey;           // empty: the option has no JSON path
    IoHandler::OptionValueValidator validator;  // empty: any value of the type is taken
    char const* description;
};

// The help option: given, it ends the reading of the input and nothing else is checked.
constexpr char HelpFlag = 'h';

// The command declared from its option table, the options in the table's order (help lists
// them in this order).
inline std::unique_ptr<IoHandler::IKsvCommand> BuildCommand(IoHandler::IKsvCommandOptionBuilder& optionBuilder,
                                                           IoHandler::IKsvCommandBuilder& commandBuilder,
                                                           std::string const& name, std::string const& description,
                                                           std::vector<CommandOptionRow> const& rows) {
    commandBuilder.AddCommandDetails(name, description);
    for (CommandOptionRow const& row : rows) {
        optionBuilder.AddFlags(row.shortFlag, row.longFlag)
            .AddDescription(row.description)
            .AddOptionRequirement(row.requirement)
            .AddInputValueType(row.type);
        if (!row.datakey.empty()) {
            optionBuilder.AddDatakey(row.datakey);
        }
        if (row.validator) {
            optionBuilder.AddValidator(row.validator);
        }
        if (row.shortFlag == HelpFlag) {
            commandBuilder.AddShortCircuitOption(optionBuilder.Build());
        } else {
            commandBuilder.AddOption(optionBuilder.Build());
        }
    }
    return commandBuilder.Build();
}

// Declares a test module's command once and turns each run's input into the module's
// policy. Interface is the module's policy factory interface. Module is the module's factory
// class: it declares the command in its static BuildKsvCommand, names itself in `Name` (for
// the refusal of invalid input) and fills the policy from the parsed command in CreatePolicy.
template <typename Module, typename Interface, typename Policy>
class TestSessionPolicyFactory : public Interface {
public:
    // The builders are only borrowed while the command is declared.
    TestSessionPolicyFactory(IoHandler::IKsvCommandOptionBuilder& optionBuilder,
                             IoHandler::IKsvCommandBuilder& commandBuilder,
                             std::shared_ptr<Networking::IUrlComponentsFactory> urlComponentsFactory)
        : urlComponentsFactory_(std::move(urlComponentsFactory)) {
        if (!urlComponentsFactory_) {
            throw XBrokenInvariantsError(
                "Test policy factory could not be created. urlComponentsFactory must not be null.");
        }
        command_ = Module::BuildKsvCommand(optionBuilder, commandBuilder);
    }

    std::string CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                          std::unique_ptr<Policy>& policy) const override {
        policy.reset();
        try {
            command_->Parse(argc, argv);
            bool help = false;
            if (command_->TryGet(HelpFlag, help) && help) {
                return command_->GetHelpMessage();
            }
            policy = CreatePolicy();
            return {};
        } catch (XBrokenInvariantsError const& error) {
            policy.reset();
            throw IoHandler::XInvalidTestInputError(std::string(Module::Name) + "::CreateOrReturnHelpMessage failed: " +
                                                    error.what());
        }
    }

protected:
    // A new policy from the parsed command.
    virtual std::unique_ptr<Policy> CreatePolicy() const = 0;

    // The policy made from the URL option; `policyName` names it when the URL is missing.
    std::unique_ptr<Policy> CreatePolicyForUrl(char urlFlag, char const* policyName) const {
        std::string url;
        if (!command_->TryGet(urlFlag, url)) {
            throw IoHandler::XInvalidTestInputError(std::string(policyName) +
                                                    " could not be created. URL must not be empty.");
        }
        std::unique_ptr<Networking::UrlComponents> components;
        urlComponentsFactory_->Create(url, components);
        return std::make_unique<Policy>(*components);
    }

    IoHandler::IKsvCommand const& Command() const { return *command_; }

private:
    std::unique_ptr<IoHandler::IKsvCommand> command_;
    std::shared_ptr<Networking::IUrlComponentsFactory> urlComponentsFactory_;
};

}  // namespace KsvLibrary::KsvSession

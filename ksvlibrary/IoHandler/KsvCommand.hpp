/*
 * Declares the concrete command. It owns its options and keeps the values of the last Parse, keyed
 * by short flag, for the TryGet overloads to read.
 */
#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommand.hpp"

#include <unordered_map>

namespace KsvLibrary::IoHandler {

class KsvCommand : public IKsvCommand {
public:
    KsvCommand(std::string name, std::string description, std::vector<std::unique_ptr<IKsvCommandOption>> options,
               std::unordered_set<char> shortCircuitFlags,
               std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory);

    // Must run before any TryGet; a second call replaces every stored value.
    void Parse(int argc, char const* const* argv) override;
    // Each TryGet returns false when the flag has no value and throws when the text does not fit
    // the requested type.
    bool TryGet(char flag, bool& out) const override;
    bool TryGet(char flag, long& out) const override;
    bool TryGet(char flag, unsigned long& out) const override;
    bool TryGet(char flag, double& out) const override;
    bool TryGet(char flag, std::string& out) const override;
    std::string GetHelpMessage() const override;
    std::unordered_set<char> const& GetShortCircuitCommandOptionFlags() const override;
    std::vector<std::unique_ptr<IKsvCommandOption>> const& GetCommandOptions() const override;
    std::string const& GetName() const override;
    std::string const& GetDescription() const override;

private:
    void VerifyDependencyFlags(IKsvCommandOption const& option, std::unordered_set<char> const& filledIn) const;
    void VerifyMutuallyExclusiveFlags(IKsvCommandOption const& option, std::unordered_set<char> const& filledIn) const;
    void VerifyOptionValidator(IKsvCommandOption const& option, std::string const& value) const;
    // The value text of `flag`, or null when it has none; refuses look-ups before parsing.
    std::string const* FindValue(char flag) const;

    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<IKsvCommandOption>> options_;
    // Flags of options that, when given, make Parse keep only their value.
    std::unordered_set<char> shortCircuitFlags_;
    std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory_;
    // Maps each short flag to its value text, as produced by the adapter plus the Boolean fill-in.
    std::unordered_map<char, std::string> parsedValues_;
};

}  // namespace KsvLibrary::IoHandler

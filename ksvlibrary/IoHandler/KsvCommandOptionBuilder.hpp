/*
 * Declares the builder that gathers one command option's settings through chained setters and
 * turns them into an option with Build, through the injected option factory. The builder shares
 * ownership of that factory and keeps its settings between calls. After each successful Build it
 * returns to the defaults, so one builder can build several options in turn.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionConstructorParameterPack.hpp"

namespace KsvLibrary::IoHandler {

class KsvCommandOptionBuilder : public IKsvCommandOptionBuilder {
public:
    explicit KsvCommandOptionBuilder(std::shared_ptr<IKsvCommandOptionFactory> optionFactory);

    IKsvCommandOptionBuilder& AddDescription(std::string const& description) override;
    IKsvCommandOptionBuilder& AddFlags(char shortFlag, std::string const& longFlag) override;
    IKsvCommandOptionBuilder& AddDatakey(std::vector<std::string> const& datakey) override;
    IKsvCommandOptionBuilder& AddOptionRequirement(OptionRequirementEnum requirement) override;
    IKsvCommandOptionBuilder& AddInputValueType(InputValueTypeEnum valueType) override;
    IKsvCommandOptionBuilder& AddValidator(OptionValueValidator validator) override;
    IKsvCommandOptionBuilder& DependsOn(std::unordered_set<char> const& flags) override;
    IKsvCommandOptionBuilder& MutuallyExclusiveWith(std::unordered_set<char> const& flags) override;
    std::unique_ptr<IKsvCommandOption> Build() override;

private:
    // Never null after construction; builders made by one builder factory share this same
    // instance.
    std::shared_ptr<IKsvCommandOptionFactory> optionFactory_;
    // The settings collected so far; the default state is the empty one.
    KsvCommandOptionConstructorParameterPack settings_;
};

}  // namespace KsvLibrary::IoHandler

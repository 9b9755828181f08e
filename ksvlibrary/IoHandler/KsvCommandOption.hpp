/*
 * Declares the concrete option that carries one flag pair, its datakey, type, requirement,
 * validator and flag relations.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionConstructorParameterPack.hpp"

namespace KsvLibrary::IoHandler {

// An immutable option; it checks its own consistency when it is made.
class KsvCommandOption : public IKsvCommandOption {
public:
    explicit KsvCommandOption(KsvCommandOptionConstructorParameterPack const& pack);

    std::string const& GetDescription() const override;
    char GetShortFlag() const override;
    std::string const& GetLongFlag() const override;
    std::vector<std::string> const& GetDatakey() const override;
    OptionRequirementEnum GetOptionRequirement() const override;
    InputValueTypeEnum GetValueType() const override;
    OptionValueValidator GetValidator() const override;
    std::unordered_set<char> const& GetFlagDependencies() const override;
    std::unordered_set<char> const& GetMutuallyExclusiveFlags() const override;

private:
    std::string description_;
    OptionRequirementEnum requirement_;
    InputValueTypeEnum valueType_;
    char shortFlag_;
    std::string longFlag_;
    // Path of member names under the JSON root; empty means the option is not read from JSON.
    std::vector<std::string> datakey_;
    // Short flags that must also be given, with real values, whenever this option is given.
    std::unordered_set<char> flagDependencies_;
    OptionValueValidator validator_;
    // Short flags that must not be given alongside this one; the constructor keeps this set
    // disjoint from flagDependencies_.
    std::unordered_set<char> mutuallyExclusiveFlags_;
};

}  // namespace KsvLibrary::IoHandler

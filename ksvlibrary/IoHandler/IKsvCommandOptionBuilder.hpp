/*
 * Describes one command option setting by setting: its flags, description, JSON data key path,
 * requirement, value type and validator, and the flags it depends on or excludes. Each setter
 * returns the builder so that calls can be chained, and Build hands over the finished option as a
 * uniquely owned pointer that the command builder can take.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"

#include <memory>

namespace KsvLibrary::IoHandler {

// A fluent, reusable builder: each setting at most once, then Build, which empties it.
class IKsvCommandOptionBuilder {
public:
    virtual ~IKsvCommandOptionBuilder() = default;
    virtual IKsvCommandOptionBuilder& AddDescription(std::string const& description) = 0;
    virtual IKsvCommandOptionBuilder& AddFlags(char shortFlag, std::string const& longFlag) = 0;
    virtual IKsvCommandOptionBuilder& AddDatakey(std::vector<std::string> const& datakey) = 0;
    virtual IKsvCommandOptionBuilder& AddOptionRequirement(OptionRequirementEnum requirement) = 0;
    virtual IKsvCommandOptionBuilder& AddInputValueType(InputValueTypeEnum valueType) = 0;
    virtual IKsvCommandOptionBuilder& AddValidator(OptionValueValidator validator) = 0;
    virtual IKsvCommandOptionBuilder& DependsOn(std::unordered_set<char> const& flags) = 0;
    virtual IKsvCommandOptionBuilder& MutuallyExclusiveWith(std::unordered_set<char> const& flags) = 0;
    virtual std::unique_ptr<IKsvCommandOption> Build() = 0;
};

}  // namespace KsvLibrary::IoHandler

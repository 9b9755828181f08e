#pragma once

#include "ksvlibrary/IoHandler/InputValueTypeEnum.hpp"
#include "ksvlibrary/IoHandler/OptionRequirementEnum.hpp"

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace KsvLibrary::IoHandler {

// Answers whether an option's value text is acceptable; may throw for text it cannot read.
// An empty function means no validation.
using OptionValueValidator = std::function<bool(const std::string&)>;

// One option of a command: its flags (the short flag is its key everywhere), its JSON path,
// requirement, value type and the rules that tie it to other options.
class IKsvCommandOption {
public:
    virtual ~IKsvCommandOption() = default;
    virtual std::string const& GetDescription() const = 0;
    virtual char GetShortFlag() const = 0;
    virtual std::string const& GetLongFlag() const = 0;
    virtual std::vector<std::string> const& GetDatakey() const = 0;
    virtual OptionRequirementEnum GetOptionRequirement() const = 0;
    virtual InputValueTypeEnum GetValueType() const = 0;
    virtual OptionValueValidator GetValidator() const = 0;
    virtual std::unordered_set<char> const& GetFlagDependencies() const = 0;
    virtual std::unordered_set<char> const& GetMutuallyExclusiveFlags() const = 0;
};

}  // namespace KsvLibrary::IoHandler

/*
 * Builds an option from a parameter pack, copying every field and refusing inconsistent
 * combinations with XBrokenInvariantsError. After that, the getters only hand back the stored
 * values.
 */
#include "ksvlibrary/IoHandler/KsvCommandOption.hpp"

#include "ksvlibrary/IoHandler/OptionFlags.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

KsvCommandOption::KsvCommandOption(KsvCommandOptionConstructorParameterPack const& pack)
    : description_(pack.description),
      requirement_(pack.requirement),
      valueType_(pack.valueType),
      shortFlag_(pack.shortFlag),
      longFlag_(pack.longFlag),
      datakey_(pack.datakey),
      flagDependencies_(pack.flagDependencies),
      validator_(pack.validator),
      mutuallyExclusiveFlags_(pack.mutuallyExclusiveFlags) {
    // The validity test is done once and reused, so a missing long flag can report whether the
    // short flag is also missing.
    bool const shortFlagSet = OptionFlags::IsValidShortFlag(shortFlag_);
    // The long flag is checked first because every later message names the option by it.
    if (longFlag_.empty()) {
        throw XBrokenInvariantsError(shortFlagSet ? "Long flag not set for the option: -" + std::string(1, shortFlag_)
                                                  : "Both short and long flags are not set for the option.");
    }
    if (!shortFlagSet) {
        throw XBrokenInvariantsError("Short flag is not set for the option: --" + longFlag_);
    }
    if (description_.empty()) {
        throw XBrokenInvariantsError("Description not set for the option: --" + longFlag_);
    }
    if (valueType_ == InputValueTypeEnum::Unknown) {
        throw XBrokenInvariantsError("Expected input value type is not set for the option: --" + longFlag_);
    }
    if (requirement_ == OptionRequirementEnum::Unknown) {
        throw XBrokenInvariantsError("Option requirement is not set for the option: --" + longFlag_);
    }
    // JSON values are found only by datakey, so an option required in JSON needs one; without it,
    // the option could never be satisfied.
    if ((requirement_ == OptionRequirementEnum::RequiredForJsonOnly ||
         requirement_ == OptionRequirementEnum::RequiredForCliAndJson) &&
        datakey_.empty()) {
        throw XBrokenInvariantsError("Datakey required but, not set for the option: --" + longFlag_);
    }
    // A flag that is both required alongside this option and forbidden with it could never pass
    // Parse, so such an option is refused. For example, dependencies {a,b} and exclusions {b} give
    // the intersection b.
    std::unordered_set<char> both;
    for (char flag : flagDependencies_) {
        if (mutuallyExclusiveFlags_.count(flag) != 0) {
            both.insert(flag);
        }
    }
    if (!both.empty()) {
        throw XBrokenInvariantsError(
            "Cannot have a flag as a dependency while being mutually exclusive with. Long Flag: --" + longFlag_ +
            ". Intersection: " + OptionFlags::Sorted(both));
    }
}

std::string const& KsvCommandOption::GetDescription() const {
    return description_;
}

char KsvCommandOption::GetShortFlag() const {
    return shortFlag_;
}

std::string const& KsvCommandOption::GetLongFlag() const {
    return longFlag_;
}

std::vector<std::string> const& KsvCommandOption::GetDatakey() const {
    return datakey_;
}

OptionRequirementEnum KsvCommandOption::GetOptionRequirement() const {
    return requirement_;
}

InputValueTypeEnum KsvCommandOption::GetValueType() const {
    return valueType_;
}

// Returned by value, so the caller gets its own copy of the validator.
OptionValueValidator KsvCommandOption::GetValidator() const {
    return validator_;
}

// The returned set references stay valid as long as the option exists.
std::unordered_set<char> const& KsvCommandOption::GetFlagDependencies() const {
    return flagDependencies_;
}

std::unordered_set<char> const& KsvCommandOption::GetMutuallyExclusiveFlags() const {
    return mutuallyExclusiveFlags_;
}

}  // namespace KsvLibrary::IoHandler

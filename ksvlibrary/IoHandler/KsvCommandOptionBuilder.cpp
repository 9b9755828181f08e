/*
 * Collects the settings of one command option, then hands them to the option factory and starts
 * over from the defaults. Each setter goes through Require and throws XBrokenInvariantsError if
 * its argument is empty or Unknown, or if that setting is already present. Otherwise it stores the
 * argument and returns the builder, so calls chain in any order. A setting counts as present when
 * it differs from its default in the parameter pack: a non-empty text, list or set, a non-Unknown
 * enum, a valid short flag or a non-empty validator. Build itself checks nothing.
 */
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilder.hpp"

#include "ksvlibrary/IoHandler/OptionFlags.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

namespace {

// A failed setter changes nothing: both checks come before the store.
void Require(bool argumentOk, std::string const& refusal, bool alreadySet, std::string const& repeated) {
    // The argument is checked first, so a call that is both bad and repeated reports the bad
    // argument.
    if (!argumentOk) {
        throw XBrokenInvariantsError(refusal);
    }
    if (alreadySet) {
        throw XBrokenInvariantsError(repeated);
    }
}

}  // namespace

KsvCommandOptionBuilder::KsvCommandOptionBuilder(std::shared_ptr<IKsvCommandOptionFactory> optionFactory)
    : optionFactory_(std::move(optionFactory)) {
    // Refusing null here lets Build call the factory without a check.
    if (!optionFactory_) {
        throw XBrokenInvariantsError("Null command option factory provided.");
    }
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddDescription(std::string const& description) {
    Require(!description.empty(), "Empty description provided for command option.", !settings_.description.empty(),
            "Description is already set.");
    settings_.description = description;
    return *this;
}

// Both flags are one setting: the default short flag '\0' is not a valid flag, so it marks
// "unset", and once either flag is present a second call is refused. For example, AddFlags('t',
// "timeout") followed by AddFlags('x', "extra") throws "Flags are already set. ShortFlag: 116.
// LongFlag: timeout", where 116 is the code of 't'.
IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddFlags(char shortFlag, std::string const& longFlag) {
    // Short flags are shown by their character code: a refused one may well be unprintable.
    Require(OptionFlags::IsValidShortFlag(shortFlag) && !longFlag.empty(),
            "Flags provided are empty. ShortFlag: " + std::to_string(static_cast<int>(shortFlag)) +
                ". LongFlag: " + longFlag,
            OptionFlags::IsValidShortFlag(settings_.shortFlag) || !settings_.longFlag.empty(),
            "Flags are already set. ShortFlag: " + std::to_string(static_cast<int>(settings_.shortFlag)) +
                ". LongFlag: " + settings_.longFlag);
    settings_.shortFlag = shortFlag;
    settings_.longFlag = longFlag;
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddDatakey(std::vector<std::string> const& datakey) {
    Require(!datakey.empty(), "Provided datakey is empty.", !settings_.datakey.empty(),
            "Datakey for the option is already set.");
    settings_.datakey = datakey;
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddOptionRequirement(OptionRequirementEnum requirement) {
    Require(requirement != OptionRequirementEnum::Unknown, "Cannot set the option requirement to 'Unknown'.",
            settings_.requirement != OptionRequirementEnum::Unknown, "Requirement already set for the option.");
    settings_.requirement = requirement;
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddInputValueType(InputValueTypeEnum valueType) {
    Require(valueType != InputValueTypeEnum::Unknown, "Cannot set input value type as 'Unknown'.",
            settings_.valueType != InputValueTypeEnum::Unknown, "Input value type is already set for the option.");
    settings_.valueType = valueType;
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::AddValidator(OptionValueValidator validator) {
    // A validator that tests false is refused; the by-value argument is moved in only after both
    // checks pass.
    Require(static_cast<bool>(validator), "Invalid validator passed.", static_cast<bool>(settings_.validator),
            "Validator already set for the option.");
    settings_.validator = std::move(validator);
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::DependsOn(std::unordered_set<char> const& flags) {
    // A second call is refused even with other flags, so all dependencies must be passed in one
    // set.
    Require(!flags.empty(), "Cannot add dependencies with empty flags.", !settings_.flagDependencies.empty(),
            "Dependency on other flags are already set.");
    settings_.flagDependencies = flags;
    return *this;
}

IKsvCommandOptionBuilder& KsvCommandOptionBuilder::MutuallyExclusiveWith(std::unordered_set<char> const& flags) {
    Require(!flags.empty(), "Cannot add mutual exclusion with empty flags.", !settings_.mutuallyExclusiveFlags.empty(),
            "Mutually exclusive flags are already set.");
    settings_.mutuallyExclusiveFlags = flags;
    return *this;
}

std::unique_ptr<IKsvCommandOption> KsvCommandOptionBuilder::Build() {
    // The factory gets a snapshot, and settings_ is reset only after Create returns.
    KsvCommandOptionConstructorParameterPack const pack = settings_;
    std::unique_ptr<IKsvCommandOption> option;
    // Create fills `option` through the out-parameter; the builder keeps no pointer to the result.
    optionFactory_->Create(pack, option);
    // Only a built option empties the builder; after a refusal the settings stay.
    settings_ = KsvCommandOptionConstructorParameterPack();
    return option;
}

}  // namespace KsvLibrary::IoHandler

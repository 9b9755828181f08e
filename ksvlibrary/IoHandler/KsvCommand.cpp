/*
 * Holds one command's options and turns raw input into validated values. Parse asks the factory
 * for an adapter based on argc, lets it fill parsedValues_ from the command line or JSON, then
 * checks the result. A present short-circuit flag ends the checks, and absent command-line
 * Booleans become "false". Each present option is then tested for an empty value, its
 * dependencies, its exclusions and its validator. The TryGet overloads read parsedValues_, so
 * Parse must run first; GetHelpMessage only reads the options and needs no parsing.
 */
#include "ksvlibrary/IoHandler/KsvCommand.hpp"

#include "ksvlibrary/IoHandler/NumberText.hpp"
#include "ksvlibrary/IoHandler/OptionFlags.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/StringUtilities/StringUtilities.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::IoHandler {

namespace {

// Optional, Unknown and any other value share the default text.
std::string RequirementText(OptionRequirementEnum requirement) {
    switch (requirement) {
    case OptionRequirementEnum::RequiredForJsonOnly:
        return "Optional for CLI. Required for JSON.";
    case OptionRequirementEnum::RequiredForCliOnly:
        return "Required for CLI. Optional for JSON.";
    case OptionRequirementEnum::RequiredForCliAndJson:
        return "Required for CLI. Required for JSON.";
    default:
        return "Optional for CLI. Optional for JSON.";
    }
}

// String, Any and Unknown all print as String.
std::string ValueTypeText(InputValueTypeEnum valueType) {
    switch (valueType) {
    case InputValueTypeEnum::Boolean:
        return "Boolean";
    case InputValueTypeEnum::Double:
        return "Double";
    case InputValueTypeEnum::Integer:
        return "Integer";
    case InputValueTypeEnum::Unsigned:
        return "Unsigned";
    default:
        return "String";
    }
}

// Each flag becomes " -x,": flags a and b give " -a, -b," when Sorted puts a first, and an empty
// set gives an empty text.
std::string FlagList(std::unordered_set<char> const& flags) {
    std::string text;
    for (char flag : OptionFlags::Sorted(flags)) {
        text += " -";
        text += flag;
        text += ',';
    }
    return text;
}

// Reads a numeric look-up the way every number of the input is read: the leading number of
// the text counts ("30s" is 30). A missing value (null) answers false.
template <typename Number, typename Stored, typename Reader>
bool ReadNumber(std::string const* value, Stored& out, char flag, Reader read, char const* kind, char const* routine) {
    if (value == nullptr) {
        return false;
    }
    Number number{};
    switch (read(*value, number)) {
    case NumberText::ReadResult::NotANumber:
        throw XInvalidTestInputError(std::string("Value could not be converted to ") + kind +
                                     " for option short-flag: " + flag + routine);
    case NumberText::ReadResult::OutOfRange:
        throw XInvalidTestInputError(std::string("Value out-of-range for option short-flag: ") + flag + routine);
    case NumberText::ReadResult::Ok:
        break;
    }
    // The value is narrowed to the caller's type by static_cast only after a successful read;
    // routine appears only in the error texts.
    out = static_cast<Stored>(number);
    return true;
}

}  // namespace

KsvCommand::KsvCommand(std::string name, std::string description, std::vector<std::unique_ptr<IKsvCommandOption>> options,
                       std::unordered_set<char> shortCircuitFlags,
                       std::shared_ptr<IInputParserAdapterFactory> inputParserAdapterFactory)
    : name_(std::move(name)),
      description_(std::move(description)),
      options_(std::move(options)),
      shortCircuitFlags_(std::move(shortCircuitFlags)),
      inputParserAdapterFactory_(std::move(inputParserAdapterFactory)) {
    // The factory is checked first because Parse calls it without a null test.
    if (!inputParserAdapterFactory_) {
        throw XBrokenInvariantsError("Input parser adapter factory cannot be null.");
    }
    if (name_.empty()) {
        throw XBrokenInvariantsError("Name of the command has not been set.");
    }
    if (description_.empty()) {
        throw XBrokenInvariantsError("Description has not been set for the command: " + name_);
    }
    if (options_.empty()) {
        throw XBrokenInvariantsError("No option has been set for the command.");
    }
    // These sets record what has been seen so far: the first repeated short flag, long flag or
    // last datakey element throws.
    std::unordered_set<char> shortFlags;
    std::unordered_set<std::string> longFlags;
    std::unordered_set<std::string> datakeys;
    for (auto const& option : options_) {
        if (!option) {
            throw XBrokenInvariantsError("Command option cannot be null for the command: " + name_);
        }
        if (!shortFlags.insert(option->GetShortFlag()).second) {
            throw XBrokenInvariantsError("Duplicate short flag found: " + std::string(1, option->GetShortFlag()) +
                                         "for the command: " + name_);
        }
        if (!longFlags.insert(option->GetLongFlag()).second) {
            throw XBrokenInvariantsError("Duplicate long flag found: " + option->GetLongFlag() + "for the command: " + name_);
        }
        // Only the last element counts: the same key under "Capabilities" and "Settings" clashes.
        auto const& datakey = option->GetDatakey();
        if (!datakey.empty() && !datakeys.insert(datakey.back()).second) {
            throw XBrokenInvariantsError("Duplicate datakey found: " + datakey.back() + "for the command: " + name_);
        }
        // An option may not depend on a short-circuit flag. When that flag is present, Parse drops
        // every other value, so the dependent option could never be checked with its dependency
        // present.
        std::unordered_set<char> shortCircuitDependencies;
        for (char dependency : option->GetFlagDependencies()) {
            if (shortCircuitFlags_.count(dependency) != 0) {
                shortCircuitDependencies.insert(dependency);
            }
        }
        if (!shortCircuitDependencies.empty()) {
            throw XBrokenInvariantsError(option->GetLongFlag() + " uses short-circuiting flags: " +
                                         OptionFlags::Sorted(shortCircuitDependencies) + " as dependencies.");
        }
    }
}

void KsvCommand::Parse(int argc, char const* const* argv) {
    std::shared_ptr<IInputParserAdapter> adapter;
    // Only argc goes to the factory; argv reaches the adapter through its own Parse.
    inputParserAdapterFactory_->Create(argc, adapter);
    if (!adapter) {
        throw XBrokenInvariantsError("Could not create an input parser.");
    }
    // Each call replaces all values from an earlier Parse.
    parsedValues_ = adapter->Parse(argc, argv, options_);

    // A short-circuit option such as help stands alone: nothing else is checked.
    for (char flag : OptionFlags::Sorted(shortCircuitFlags_)) {
        // Flags are tried in sorted order, so when two short-circuit flags are given, only the
        // first in that order survives.
        auto found = parsedValues_.find(flag);
        if (found != parsedValues_.end()) {
            // The entry is copied first because clear() destroys the element that found points at.
            std::pair<char const, std::string> const kept = *found;
            parsedValues_.clear();
            parsedValues_.insert(kept);
            return;
        }
    }

    // On the command line an absent flag means false. Those filled-in values are not options
    // the user gave, so they neither satisfy a dependency nor clash with an exclusion.
    std::unordered_set<char> filledIn;
    // With argc of 1 or less, no Boolean is filled in, so absent Booleans stay out of the map.
    if (argc > 1) {
        for (auto const& option : options_) {
            if (option->GetValueType() == InputValueTypeEnum::Boolean &&
                parsedValues_.emplace(option->GetShortFlag(), "false").second) {
                filledIn.insert(option->GetShortFlag());
            }
        }
    }

    for (auto const& option : options_) {
        char const flag = option->GetShortFlag();
        auto found = parsedValues_.find(flag);
        if (found == parsedValues_.end()) {
            continue;
        }
        // An empty text marks an option that is required but was not supplied, such as the JSON
        // placeholder.
        if (found->second.empty()) {
            throw XInvalidTestInputError("Expected option(-" + std::string(1, flag) + ") is not provided.");
        }
        // A filled-in false skips the dependency and exclusion checks but still meets its
        // validator below.
        if (filledIn.count(flag) == 0) {
            VerifyDependencyFlags(*option, filledIn);
            VerifyMutuallyExclusiveFlags(*option, filledIn);
        }
        VerifyOptionValidator(*option, found->second);
    }
}

void KsvCommand::VerifyDependencyFlags(IKsvCommandOption const& option, std::unordered_set<char> const& filledIn) const {
    for (char dependency : OptionFlags::Sorted(option.GetFlagDependencies())) {
        auto found = parsedValues_.find(dependency);
        // Example: -x depends on the Boolean -v and the command line omits -v; -v was filled in as
        // false, so -x throws here.
        if (found == parsedValues_.end() || found->second.empty() || filledIn.count(dependency) != 0) {
            throw XInvalidTestInputError("Dependency option(-" + std::string(1, dependency) + ") for option(-" +
                                         std::string(1, option.GetShortFlag()) + ") is not provided.");
        }
    }
}

void KsvCommand::VerifyMutuallyExclusiveFlags(IKsvCommandOption const& option,
                                              std::unordered_set<char> const& filledIn) const {
    for (char excluded : OptionFlags::Sorted(option.GetMutuallyExclusiveFlags())) {
        auto found = parsedValues_.find(excluded);
        // The error names the option reached first in options_ that lists the other flag as
        // excluded.
        if (found != parsedValues_.end() && !found->second.empty() && filledIn.count(excluded) == 0) {
            throw XInvalidTestInputError("Unexpected option(-" + std::string(1, excluded) + ") with option(-" +
                                         std::string(1, option.GetShortFlag()) + ") is provided.");
        }
    }
}

void KsvCommand::VerifyOptionValidator(IKsvCommandOption const& option, std::string const& value) const {
    OptionValueValidator const validator = option.GetValidator();
    // An unset validator accepts any value; a set one sees the raw value text before any typed
    // conversion.
    if (validator && !validator(value)) {
        throw XInvalidTestInputError("Incorrect input provided for option: -" + std::string(1, option.GetShortFlag()) +
                                     ". Input validation failed for value: " + value);
    }
}

std::string const* KsvCommand::FindValue(char flag) const {
    // An empty map is taken to mean Parse has not run.
    if (parsedValues_.empty()) {
        throw XInvalidTestInputError("Input has not been parsed yet.");
    }
    auto found = parsedValues_.find(flag);
    return found == parsedValues_.end() ? nullptr : &found->second;
}

// Copies the raw text, whatever the option's value type.
bool KsvCommand::TryGet(char flag, std::string& out) const {
    std::string const* value = FindValue(flag);
    if (value == nullptr) {
        return false;
    }
    out = *value;
    return true;
}

bool KsvCommand::TryGet(char flag, bool& out) const {
    std::string const* value = FindValue(flag);
    if (value == nullptr) {
        return false;
    }
    std::string lowered = *value;
    // The comparison ignores case: "TRUE" gives true, while "1" or "yes" throws.
    StringUtilities::ToLowerInplace(lowered);
    if (lowered != "true" && lowered != "false") {
        throw XInvalidTestInputError("Non-boolean input provided for the option with short-flag: " + std::string(1, flag));
    }
    out = lowered == "true";
    return true;
}

bool KsvCommand::TryGet(char flag, long& out) const {
    return ReadNumber<long long>(FindValue(flag), out, flag, NumberText::ReadSigned, "an integer", "stoll");
}

bool KsvCommand::TryGet(char flag, unsigned long& out) const {
    return ReadNumber<unsigned long long>(FindValue(flag), out, flag, NumberText::ReadUnsigned, "an unsigned integer", "stoull");
}

bool KsvCommand::TryGet(char flag, double& out) const {
    return ReadNumber<double>(FindValue(flag), out, flag, NumberText::ReadDouble, "a double", "stod");
}

std::string KsvCommand::GetHelpMessage() const {
    // Each option adds a block. A datakey {"test","common","url"} prints as /test/common/url, and
    // the long flag is left out when empty.
    std::string help = "\nCommand Name: " + name_ + "\n" + "Command Description: " + description_ + "\n";
    for (auto const& option : options_) {
        help += "\nFlags: -";
        help += option->GetShortFlag();
        if (!option->GetLongFlag().empty()) {
            help += ", --" + option->GetLongFlag();
        }
        if (!option->GetDatakey().empty()) {
            help += "\nDatakey: ";
            for (auto const& element : option->GetDatakey()) {
                help += "/" + element;
            }
        }
        help += "\nDescription: " + option->GetDescription();
        help += "\nRequirement: " + RequirementText(option->GetOptionRequirement());
        help += "\nInput Type: " + ValueTypeText(option->GetValueType());
        if (!option->GetFlagDependencies().empty()) {
            help += "\nDepends On:" + FlagList(option->GetFlagDependencies());
        }
        if (!option->GetMutuallyExclusiveFlags().empty()) {
            help += "\nMutually Exclusive With:" + FlagList(option->GetMutuallyExclusiveFlags());
        }
        help += "\n";
    }
    return help;
}

// Returned by reference, so it stays valid only while the command lives.
std::unordered_set<char> const& KsvCommand::GetShortCircuitCommandOptionFlags() const {
    return shortCircuitFlags_;
}

std::vector<std::unique_ptr<IKsvCommandOption>> const& KsvCommand::GetCommandOptions() const {
    return options_;
}

std::string const& KsvCommand::GetName() const {
    return name_;
}

std::string const& KsvCommand::GetDescription() const {
    return description_;
}

}  // namespace KsvLibrary::IoHandler

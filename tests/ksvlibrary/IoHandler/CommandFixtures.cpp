/*
 * Builds options and commands for the tests through the library's own option and command builders,
 * so tests go through the same checks a real program does. MakeOption turns one OptionSpec into an
 * option and sets the optional parts only when the spec has them. MakeCommand passes each spec
 * through MakeOption and sends those whose short flag is listed in shortCircuit to the
 * short-circuit list. ProgramLikeOptions gives a five-option set, and Describe turns parsed values
 * into one sorted string that tests can compare.
 */
#include "IoHandler/CommandFixtures.hpp"

#include "ksvlibrary/IoHandler/KsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/KsvCommandFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilder.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionFactory.hpp"
#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"

#include <map>

namespace ksvtest {

using namespace KsvLibrary::IoHandler;

std::unique_ptr<IKsvCommandOption> MakeOption(OptionSpec const& spec) {
    KsvCommandOptionBuilder builder(std::make_shared<KsvCommandOptionFactory>());
    // The description comes from the long flag, so "url" gives "About url.", which is the text the
    // help-message tests expect.
    builder.AddDescription("About " + spec.longFlag + ".")
        .AddFlags(spec.shortFlag, spec.longFlag)
        .AddInputValueType(spec.type)
        .AddOptionRequirement(spec.requirement);
    // The optional setters are called only when the spec has a value, because the builder refuses
    // an empty datakey, empty flag sets and an empty validator with XBrokenInvariantsError.
    if (!spec.datakey.empty()) {
        builder.AddDatakey(spec.datakey);
    }
    if (!spec.dependsOn.empty()) {
        builder.DependsOn(spec.dependsOn);
    }
    if (!spec.exclusiveWith.empty()) {
        builder.MutuallyExclusiveWith(spec.exclusiveWith);
    }
    if (spec.validator) {
        builder.AddValidator(spec.validator);
    }
    return builder.Build();
}

std::unique_ptr<IKsvCommand> MakeCommand(std::shared_ptr<IInputParserAdapterFactory> adapters,
                                         std::vector<OptionSpec> const& options, std::unordered_set<char> const& shortCircuit) {
    KsvCommandBuilder builder(std::make_shared<KsvCommandFactory>(std::move(adapters)));
    builder.AddCommandDetails("probe", "A command for tests.");
    for (auto const& spec : options) {
        // Only flags named in shortCircuit take the short-circuit route; the builder refuses a
        // short-circuit option that is not marked Optional.
        if (shortCircuit.count(spec.shortFlag) != 0) {
            builder.AddShortCircuitOption(MakeOption(spec));
        } else {
            builder.AddOption(MakeOption(spec));
        }
    }
    return builder.Build();
}

std::vector<OptionSpec> ProgramLikeOptions() {
    using Type = InputValueTypeEnum;
    using Need = OptionRequirementEnum;
    // Fields after the datakey default to no dependencies, no exclusions and no validator, so only
    // the timeout entry spells them out positionally to reach its validator.
    return {
        {'u', "url", Type::String, Need::RequiredForCliAndJson, {"Capabilities", "test.common.url"}},
        {'t', "timeout", Type::Integer, Need::Optional, {"Settings", "Timeout"}, {}, {}, TimeoutValidator()},
        {'d', "debug", Type::Boolean, Need::Optional, {"Settings", "DebugModeOn"}},
        {'D', "data-directory", Type::String, Need::RequiredForJsonOnly, {"Settings", "DataDirectory"}},
        {'h', "help", Type::Boolean, Need::Optional, {}},
    };
}

std::string Describe(std::unordered_map<char, std::string> const& values) {
    // Copying into std::map orders entries by char code, so 'D' comes before 'd', e.g.
    // "D=/d;d=true;t=7;u=x"; iterating the unordered_map directly would give no stable order.
    std::map<char, std::string> const sorted(values.begin(), values.end());
    std::string text;
    for (auto const& [flag, value] : sorted) {
        // The separator goes only between entries, so an empty map gives an empty string and one
        // value gives "u=x".
        if (!text.empty()) {
            text += ';';
        }
        text += flag;
        text += '=';
        text += value;
    }
    return text;
}

}  // namespace ksvtest

/*
 * Tests the command option builder, the option constructor's own checks and the timeout and
 * download-limit validators. Each builder test gets a builder through the builder factory, sets
 * parts with chained setters, then checks either the built option's getters or the exact
 * XBrokenInvariantsError text captured by BrokenInvariant. The tests also pin down that a
 * successful Build leaves the builder empty and that a refused setter or refused Build keeps what
 * was already set. The validator cases turn each call into "true", "false" or the text of the
 * XInvalidTestInputError it throws.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOption.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilder.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandOptionFactory.hpp"
#include "ksvlibrary/IoHandler/MaxDownloadsBytesValidator.hpp"
#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary::IoHandler;
using KsvLibrary::XBrokenInvariantsError;

std::shared_ptr<IKsvCommandOptionBuilder> NewBuilder() {
    std::shared_ptr<IKsvCommandOptionBuilder> builder;
    // The factory fills an out parameter instead of returning the builder, and the builder is held
    // only through its interface.
    KsvCommandOptionBuilderFactory(std::make_shared<KsvCommandOptionFactory>()).Create(builder);
    return builder;
}

// Gives back the message of the XBrokenInvariantsError the action throws, so each case can compare
// plain text.
std::string BrokenInvariant(std::function<void()> const& action) {
    return ksvtest::ErrorOf<XBrokenInvariantsError>(action);
}

TEST(KsvCommandOptionBuilder, BuildsAnOptionAndEmptiesItself) {
    auto builder = NewBuilder();
    auto option = builder->AddDescription("The URL.")
                      .AddFlags('u', "url")
                      .AddDatakey({"Capabilities", "test.common.url"})
                      .AddOptionRequirement(OptionRequirementEnum::RequiredForCliAndJson)
                      .AddInputValueType(InputValueTypeEnum::String)
                      .AddValidator([](std::string const& v) { return v != "bad"; })
                      .DependsOn({'a'})
                      .MutuallyExclusiveWith({'b'})
                      .Build();
    ASSERT_TRUE(option);
    EXPECT_EQ(option->GetDescription(), "The URL.");
    EXPECT_EQ(option->GetShortFlag(), 'u');
    EXPECT_EQ(option->GetLongFlag(), "url");
    EXPECT_EQ(option->GetDatakey(), (std::vector<std::string>{"Capabilities", "test.common.url"}));
    EXPECT_EQ(option->GetOptionRequirement(), OptionRequirementEnum::RequiredForCliAndJson);
    EXPECT_EQ(option->GetValueType(), InputValueTypeEnum::String);
    // A std::function cannot be compared for equality, so the validator is checked by its
    // behaviour: the lambda refuses "bad".
    EXPECT_FALSE(option->GetValidator()("bad"));
    EXPECT_EQ(option->GetFlagDependencies(), (std::unordered_set<char>{'a'}));
    EXPECT_EQ(option->GetMutuallyExclusiveFlags(), (std::unordered_set<char>{'b'}));

    // Every setter can be used again for the next option.
    auto next = builder->AddDescription("d")
                    .AddFlags('9', "nine")
                    .AddOptionRequirement(static_cast<OptionRequirementEnum>(7))
                    .AddInputValueType(InputValueTypeEnum::Any)
                    .Build();
    // The first Build emptied the builder, so this second option has no datakey and no validator.
    // A requirement cast from 7, outside the named values, is still accepted.
    EXPECT_TRUE(next->GetDatakey().empty());
    EXPECT_FALSE(next->GetValidator());
}

TEST(KsvCommandOptionBuilder, RefusedSetters) {
    auto builder = NewBuilder();
    // The builder is filled in every part, so each setter called on it takes the "already set"
    // branch. fresh stays empty, so each setter called on it reaches the input checks.
    builder->AddDescription("d").AddFlags('u', "url").AddDatakey({"k"});
    builder->AddOptionRequirement(OptionRequirementEnum::Optional).AddInputValueType(InputValueTypeEnum::String);
    builder->AddValidator(TimeoutValidator()).DependsOn({'a'}).MutuallyExclusiveWith({'b'});
    auto fresh = NewBuilder();
    struct Case {
        std::function<void()> action;
        std::string message;
    } const cases[] = {
        {[&] { fresh->AddDescription(""); }, "Empty description provided for command option."},
        {[&] { builder->AddDescription("e"); }, "Description is already set."},
        {[&] { fresh->AddFlags('u', ""); }, "Flags provided are empty. ShortFlag: 117. LongFlag: "},
        {[&] { fresh->AddFlags('-', "url"); }, "Flags provided are empty. ShortFlag: 45. LongFlag: url"},
        {[&] { fresh->AddFlags('\0', "url"); }, "Flags provided are empty. ShortFlag: 0. LongFlag: url"},
        {[&] { builder->AddFlags('v', "verbose"); }, "Flags are already set. ShortFlag: 117. LongFlag: url"},
        {[&] { fresh->AddDatakey({}); }, "Provided datakey is empty."},
        {[&] { builder->AddDatakey({"x"}); }, "Datakey for the option is already set."},
        {[&] { fresh->AddOptionRequirement(OptionRequirementEnum::Unknown); },
         "Cannot set the option requirement to 'Unknown'."},
        {[&] { builder->AddOptionRequirement(OptionRequirementEnum::Optional); }, "Requirement already set for the option."},
        {[&] { fresh->AddInputValueType(InputValueTypeEnum::Unknown); }, "Cannot set input value type as 'Unknown'."},
        {[&] { builder->AddInputValueType(InputValueTypeEnum::Any); }, "Input value type is already set for the option."},
        {[&] { fresh->AddValidator(OptionValueValidator()); }, "Invalid validator passed."},
        {[&] { builder->AddValidator(TimeoutValidator()); }, "Validator already set for the option."},
        {[&] { fresh->DependsOn({}); }, "Cannot add dependencies with empty flags."},
        {[&] { builder->DependsOn({'c'}); }, "Dependency on other flags are already set."},
        {[&] { fresh->MutuallyExclusiveWith({}); }, "Cannot add mutual exclusion with empty flags."},
        {[&] { builder->MutuallyExclusiveWith({'c'}); }, "Mutually exclusive flags are already set."},
        {[&] { KsvCommandOptionBuilder(nullptr); }, "Null command option factory provided."},
        {[&] { KsvCommandOptionBuilderFactory(nullptr); }, "KsvCommandOptionFactory is null"},
    };
    // Every case must throw with exactly its text. The flag messages print the short flag as a
    // number, e.g. 'u' as 117 and '-' as 45, and they show that '-' and '\0' are refused as short
    // flags, just like an empty long flag.
    for (auto const& c : cases) {
        // A setter refused after all parts are set must not clear any part; the Build that follows
        // the loop depends on this.
        EXPECT_EQ(BrokenInvariant(c.action), c.message);
    }
    // The refused setters changed nothing: the complete option still builds.
    EXPECT_EQ(builder->Build()->GetLongFlag(), "url");
}

TEST(KsvCommandOptionBuilder, OptionConsistencyChecks) {
    using Setup = std::function<void(IKsvCommandOptionBuilder&)>;
    // full sets description, flags and value type but never the requirement, so each case adds
    // only the part under test.
    auto full = [](char shortFlag, std::string const& longFlag) {
        return [=](IKsvCommandOptionBuilder& b) {
            b.AddDescription("d").AddFlags(shortFlag, longFlag).AddInputValueType(InputValueTypeEnum::String);
        };
    };
    struct Case {
        Setup setup;
        std::string message;
    } const cases[] = {
        {[](IKsvCommandOptionBuilder&) {}, "Both short and long flags are not set for the option."},
        {[](IKsvCommandOptionBuilder& b) { b.AddDescription("d").AddOptionRequirement(OptionRequirementEnum::Optional); },
         "Both short and long flags are not set for the option."},
        {[](IKsvCommandOptionBuilder& b) { b.AddFlags('u', "url"); }, "Description not set for the option: --url"},
        {[](IKsvCommandOptionBuilder& b) { b.AddDescription("d").AddFlags('u', "url"); },
         "Expected input value type is not set for the option: --url"},
        {full('u', "url"), "Option requirement is not set for the option: --url"},
        {[&](IKsvCommandOptionBuilder& b) {
             // RequiredForCliAndJson requires a datakey, and none is set here.
             full('u', "url")(b);
             b.AddOptionRequirement(OptionRequirementEnum::RequiredForCliAndJson);
         },
         "Datakey required but, not set for the option: --url"},
        {[&](IKsvCommandOptionBuilder& b) {
             // RequiredForJsonOnly requires a datakey as well; the message names the option by its
             // long flag.
             full('D', "data-directory")(b);
             b.AddOptionRequirement(OptionRequirementEnum::RequiredForJsonOnly);
         },
         "Datakey required but, not set for the option: --data-directory"},
        {[&](IKsvCommandOptionBuilder& b) {
             full('u', "url")(b);
             // A flag may not be both a dependency and an exclusion; here only 'b' is in both
             // sets.
             b.AddOptionRequirement(OptionRequirementEnum::Optional).DependsOn({'a', 'b'}).MutuallyExclusiveWith({'b', 'c'});
         },
         "Cannot have a flag as a dependency while being mutually exclusive with. Long Flag: --url. Intersection: b"},
        {[&](IKsvCommandOptionBuilder& b) {
             full('u', "url")(b);
             // The intersection is printed sorted, so {z,a,b} against {b,z,a} gives "abz" whatever
             // the insertion order.
             b.AddOptionRequirement(OptionRequirementEnum::Optional).DependsOn({'z', 'a', 'b'}).MutuallyExclusiveWith({'b', 'z', 'a'});
         },
         "Cannot have a flag as a dependency while being mutually exclusive with. Long Flag: --url. Intersection: abz"},
    };
    // Each case gets a new builder, because a refused Build keeps its settings and a reused
    // builder would carry them into the next case.
    for (auto const& c : cases) {
        auto builder = NewBuilder();
        c.setup(*builder);
        EXPECT_EQ(BrokenInvariant([&] { builder->Build(); }), c.message);
    }

    // Options reaching the constructor without the builder's checks.
    KsvCommandOptionConstructorParameterPack pack;
    // The parameter pack goes straight to the constructor, skipping the builder, so the
    // constructor runs its own checks: a short flag without a long flag is refused.
    pack.shortFlag = 'u';
    EXPECT_EQ(BrokenInvariant([&] { KsvCommandOption option(pack); }), "Long flag not set for the option: -u");
    // '#' counts as an unset short flag; with the long flag present, the message names the option
    // by its long flag.
    pack.shortFlag = '#';
    pack.longFlag = "url";
    EXPECT_EQ(BrokenInvariant([&] { KsvCommandOption option(pack); }), "Short flag is not set for the option: --url");
}

TEST(KsvCommandOptionBuilder, RefusedBuildKeepsTheSettings) {
    auto builder = NewBuilder();
    builder->AddDescription("d").AddFlags('u', "url");
    // Any refusal text passes here, since the type and requirement are missing; what matters is
    // that Build failed.
    EXPECT_NE(BrokenInvariant([&] { builder->Build(); }), "(no error)");
    // The refused Build kept the description, so setting it again is still refused.
    EXPECT_EQ(BrokenInvariant([&] { builder->AddDescription("again"); }), "Description is already set.");
    builder->AddInputValueType(InputValueTypeEnum::String).AddOptionRequirement(OptionRequirementEnum::RequiredForCliOnly);
    // RequiredForCliOnly, unlike the two JSON requirements, builds without a datakey.
    EXPECT_TRUE(builder->Build()->GetDatakey().empty()) << "required on the command line only needs no datakey";
}

TEST(KsvValidators, TimeoutAndDownloadLimit) {
    struct Case {
        OptionValueValidator validator;
        std::string value;
        std::string outcome;  // "true", "false" or the error text
    } const cases[] = {
        {TimeoutValidator(), "30", "true"},
        {TimeoutValidator(), "0", "true"},
        {TimeoutValidator(), " 7", "true"},
        {TimeoutValidator(), "12abc", "true"},
        {TimeoutValidator(), "-1", "false"},
        {TimeoutValidator(), "abc", "stoll. Invalid timeout: abc. Timeout must be a non-negative number (>=0)."},
        {TimeoutValidator(), "", "stoll. Invalid timeout: . Timeout must be a non-negative number (>=0)."},
        {TimeoutValidator(), "99999999999999999999",
         "stoll. Timeout out of integer range: 99999999999999999999. Timeout must be a non-negative number (>=0)."},
        {MaxDownloadsBytesValidator(), "<Bytes.Invalid>", "true"},
        {MaxDownloadsBytesValidator(), "5000000", "true"},
        {MaxDownloadsBytesValidator(), "0", "true"},
        {MaxDownloadsBytesValidator(), "-5", "false"},
        {MaxDownloadsBytesValidator(), "many", "stoll. Invalid maximum download bytes: many. Must be a valid integer."},
        {MaxDownloadsBytesValidator(), "-99999999999999999999",
         "stoll. Invalid maximum download bytes: -99999999999999999999. Must be within the range of a 64-bit integer."},
    };
    for (auto const& c : cases) {
        std::string outcome;
        try {
            // A validator returns a bool for input it can read and throws XInvalidTestInputError
            // for unreadable or out-of-range input. Both results become one string, so a single
            // table covers all three outcomes. The timeout cases show that a leading number
            // counts: " 7" and "12abc" are accepted and "-1" is refused.
            outcome = c.validator(c.value) ? "true" : "false";
        } catch (XInvalidTestInputError const& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.value;
    }
}

}  // namespace

/*
 * Tests the command: its construction checks, its builder, parsing rules, typed look-ups and help
 * text, and also the command-line adapter on argument vectors built here. CannedAdapters acts as
 * both the adapter factory and the adapter, so a test sets values, a failure or a null adapter and
 * the command parses those instead of real input. Held and Describe turn what the command holds
 * into one sorted string. The argc given to Parse picks the rules under test: 2 behaves as
 * command-line input and 1 as JSON input.
 */
#include "ErrorText.hpp"
#include "IoHandler/CommandFixtures.hpp"
#include "ksvlibrary/IoHandler/CliInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/KsvCommand.hpp"
#include "ksvlibrary/IoHandler/KsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/KsvCommandBuilderFactory.hpp"
#include "ksvlibrary/IoHandler/KsvCommandFactory.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary::IoHandler;
using KsvLibrary::XBrokenInvariantsError;
using ksvtest::ErrorOf;
using ksvtest::OptionSpec;
using Type = InputValueTypeEnum;
using Need = OptionRequirementEnum;

// Hands out an adapter that returns canned values, and remembers the argument count.
class CannedAdapters : public IInputParserAdapterFactory, public IInputParserAdapter {
public:
    void Create(int argc, std::shared_ptr<IInputParserAdapter>& out) override {
        lastArgc = argc;
        // The aliasing constructor with an empty owner makes a pointer to this object that owns
        // nothing, so the command never deletes the test's object; the test's own shared_ptr keeps
        // it alive. noAdapter makes Create hand out null.
        out = noAdapter ? nullptr : std::shared_ptr<IInputParserAdapter>(std::shared_ptr<void>(), this);
    }
    std::unordered_map<char, std::string> Parse(int, char const* const*,
                                                std::vector<std::unique_ptr<IKsvCommandOption>> const&) override {
        // A non-empty failure text makes every Parse throw it, which lets a test fail a parse on
        // demand.
        if (!failure.empty()) {
            throw XInvalidTestInputError(failure);
        }
        return values;
    }
    std::unordered_map<char, std::string> values;
    std::string failure;
    bool noAdapter = false;
    int lastArgc = -1;
};

// The canned adapter ignores argv; only argc matters, and the command passes it to the factory.
char const* const Argv[] = {"prog", "x", nullptr};

// What the command holds for `flags`, through its string look-up.
std::string Held(IKsvCommand const& command, std::string const& flags) {
    std::unordered_map<char, std::string> held;
    for (char flag : flags) {
        std::string value;
        if (command.TryGet(flag, value)) {
            held[flag] = value;
        }
    }
    return ksvtest::Describe(held);
}

TEST(KsvCommand, ConstructionChecks) {
    auto adapters = std::make_shared<CannedAdapters>();
    auto options = [](std::vector<OptionSpec> const& specs) {
        std::vector<std::unique_ptr<IKsvCommandOption>> list;
        for (auto const& spec : specs) {
            // A spec with short flag 0 stands for a null option in the list.
            list.push_back(spec.shortFlag == 0 ? nullptr : ksvtest::MakeOption(spec));
        }
        return list;
    };
    // u and u2 share a short flag, u and v share a long flag, and u and w share only the last
    // datakey element. The command still calls the last pair a duplicate.
    OptionSpec const u{'u', "url", Type::String, Need::Optional, {"Capabilities", "test.common.url"}};
    OptionSpec const u2{'u', "other", Type::String, Need::Optional, {}};
    OptionSpec const v{'v', "url", Type::String, Need::Optional, {}};
    OptionSpec const w{'w', "where", Type::String, Need::Optional, {"Settings", "test.common.url"}};
    // x depends on 'h' and 'a'. With short-circuit flags {h,a,z} the message lists the clashing
    // ones sorted as "ah", and the unused 'z' is not an error.
    OptionSpec const x{'x', "extra", Type::String, Need::Optional, {}, {'h', 'a'}};
    struct Case {
        std::function<void()> make;
        std::string message;
    } const cases[] = {
        {[&] { KsvCommand("n", "d", options({u}), {}, nullptr); }, "Input parser adapter factory cannot be null."},
        {[&] { KsvCommand("", "d", options({u}), {}, adapters); }, "Name of the command has not been set."},
        {[&] { KsvCommand("n", "", options({u}), {}, adapters); }, "Description has not been set for the command: n"},
        {[&] { KsvCommand("n", "d", options({}), {}, adapters); }, "No option has been set for the command."},
        {[&] { KsvCommand("n", "d", options({u, OptionSpec{0, "", Type::Any, Need::Optional, {}}}), {}, adapters); },
         "Command option cannot be null for the command: n"},
        {[&] { KsvCommand("n", "d", options({u, u2}), {}, adapters); }, "Duplicate short flag found: ufor the command: n"},
        {[&] { KsvCommand("n", "d", options({u, v}), {}, adapters); }, "Duplicate long flag found: urlfor the command: n"},
        {[&] { KsvCommand("n", "d", options({u, w}), {}, adapters); },
         "Duplicate datakey found: test.common.urlfor the command: n"},
        {[&] { KsvCommand("n", "d", options({x}), {'h', 'a', 'z'}, adapters); },
         "extra uses short-circuiting flags: ah as dependencies."},
        {[&] { KsvCommandFactory(nullptr); }, "Input parser adapter factory is null."},
        {[&] { KsvCommandBuilderFactory(nullptr); }, "Ksv command factory is null."},
        {[&] { KsvCommandBuilder(nullptr); }, "Null command factory provided."},
    };
    for (auto const& c : cases) {
        // Each construction must throw exactly its text.
        EXPECT_EQ(ErrorOf<XBrokenInvariantsError>(c.make), c.message);
    }
}

TEST(KsvCommand, BuilderChecksAndCycles) {
    auto factory = std::make_shared<KsvCommandFactory>(std::make_shared<CannedAdapters>());
    std::shared_ptr<IKsvCommandBuilder> builder;
    KsvCommandBuilderFactory(factory).Create(builder);
    OptionSpec const u{'u', "url", Type::String, Need::Optional, {}};
    // This option is marked RequiredForCliOnly rather than Optional, so the builder refuses to add
    // it as a short-circuit option.
    OptionSpec const required{'h', "help", Type::Boolean, Need::RequiredForCliOnly, {}};
    builder->AddCommandDetails("n", "d").AddOption(ksvtest::MakeOption(u));
    struct Case {
        std::function<void()> action;
        std::string message;
    } const cases[] = {
        {[&] { builder->AddCommandDetails("", "d"); }, "Command name or description provided is empty."},
        {[&] { builder->AddCommandDetails("m", "e"); }, "Command name and description already set."},
        {[&] { builder->AddOption(nullptr); }, "Command option cannot be added, it's null."},
        {[&] { builder->AddOption(ksvtest::MakeOption(u)); }, "Cannot add option. Option already added having short-flag: -u"},
        {[&] { builder->AddShortCircuitOption(nullptr); }, "Short circuit option cannot be added, it's null."},
        {[&] { builder->AddShortCircuitOption(ksvtest::MakeOption(required)); },
         "Short circuit option not marked optional: -h"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ErrorOf<XBrokenInvariantsError>(c.action), c.message);
    }
    // The refused calls added nothing, so the command built here has exactly the one option added
    // before the cases ran.
    auto command = builder->Build();
    EXPECT_EQ(command->GetName(), "n");
    EXPECT_EQ(command->GetDescription(), "d");
    EXPECT_EQ(command->GetCommandOptions().size(), 1u);
    EXPECT_TRUE(command->GetShortCircuitCommandOptionFlags().empty());

    // Empty again: a second command with the same flag and new details.
    builder->AddCommandDetails("m", "e").AddShortCircuitOption(ksvtest::MakeOption({'u', "url", Type::Boolean, Need::Optional, {}}));
    // Build emptied the builder, so new details and the same flag 'u', now as a short-circuit
    // option, are accepted.
    auto second = builder->Build();
    EXPECT_EQ(second->GetShortCircuitCommandOptionFlags(), (std::unordered_set<char>{'u'}));

    // A refused command keeps the details and the recorded flags, but not the options.
    builder->AddCommandDetails("k", "f");
    // The two datakeys differ in their first element but share the last one, "k", which is enough
    // for the command to refuse them as duplicates.
    builder->AddOption(ksvtest::MakeOption({'a', "one", Type::String, Need::Optional, {"X", "k"}}));
    builder->AddOption(ksvtest::MakeOption({'b', "two", Type::String, Need::Optional, {"Y", "k"}}));
    EXPECT_EQ(ErrorOf<XBrokenInvariantsError>([&] { builder->Build(); }), "Duplicate datakey found: kfor the command: k");
    // After the refused Build the details are still set, so setting them again is refused.
    EXPECT_EQ(ErrorOf<XBrokenInvariantsError>([&] { builder->AddCommandDetails("k", "f"); }),
              "Command name and description already set.");
    // 'u' is accepted because the earlier successful builds cleared it. 'a' is refused next
    // because the refused Build kept its recorded flags while dropping the options, so the final
    // command holds only 'u'.
    EXPECT_EQ(ErrorOf<XBrokenInvariantsError>([&] { builder->AddOption(ksvtest::MakeOption(u)); }), "(no error)");
    EXPECT_EQ(ErrorOf<XBrokenInvariantsError>([&] { builder->AddOption(ksvtest::MakeOption({'a', "one", Type::String, Need::Optional, {}})); }),
              "Cannot add option. Option already added having short-flag: -a");
    EXPECT_EQ(builder->Build()->GetCommandOptions().size(), 1u);
}

TEST(KsvCommand, ParseRules) {
    // q excludes d, x depends on u and excludes y, v depends on d, t's validator refuses "-1", and
    // h is passed as the short-circuit flag.
    std::vector<OptionSpec> const specs = {
        {'u', "url", Type::String, Need::RequiredForCliAndJson, {"Capabilities", "test.common.url"}},
        {'d', "debug", Type::Boolean, Need::Optional, {"Settings", "DebugModeOn"}},
        {'q', "quiet", Type::Boolean, Need::Optional, {}, {}, {'d'}},
        {'x', "extra", Type::String, Need::Optional, {}, {'u'}, {'y'}},
        {'y', "why", Type::String, Need::Optional, {}},
        {'v', "verbose-level", Type::Integer, Need::Optional, {}, {'d'}},
        {'t', "timeout", Type::String, Need::Optional, {}, {}, {}, [](std::string const& v) { return v != "-1"; }},
        {'h', "help", Type::Boolean, Need::Optional, {}},
    };
    using Values = std::unordered_map<char, std::string>;
    struct Case {
        std::string name;
        int argc;
        Values values;
        std::string outcome;  // what the command holds afterwards, or the error text
    } const cases[] = {
        {"command line fills absent Booleans", 2, {{'u', "a"}}, "d=false;h=false;q=false;u=a"},
        {"stdin JSON leaves them absent", 1, {{'u', "a"}}, "u=a"},
        {"help alone stands", 2, {{'h', "true"}, {'u', ""}}, "h=true"},
        {"help ends parsing before any check", 1, {{'h', "false"}, {'x', "v"}, {'t', "-1"}}, "h=false"},
        {"required option missing", 2, {{'u', ""}}, "Expected option(-u) is not provided."},
        {"explicitly empty value", 1, {{'u', "a"}, {'y', ""}}, "Expected option(-y) is not provided."},
        {"dependency given", 2, {{'u', "a"}, {'x', "v"}}, "d=false;h=false;q=false;u=a;x=v"},
        {"dependency missing", 1, {{'x', "v"}}, "Dependency option(-u) for option(-x) is not provided."},
        {"exclusion violated", 1, {{'u', "a"}, {'x', "v"}, {'y', "w"}}, "Unexpected option(-y) with option(-x) is provided."},
        // An absent Boolean filled in as false was not given: it does not clash with an
        // exclusion and does not satisfy a dependency.
        {"absent Boolean does not clash", 2, {{'u', "a"}, {'q', "true"}}, "d=false;h=false;q=true;u=a"},
        {"given Boolean clashes", 2, {{'u', "a"}, {'q', "true"}, {'d', "true"}},
         "Unexpected option(-d) with option(-q) is provided."},
        {"absent Boolean is no dependency", 2, {{'u', "a"}, {'v', "3"}}, "Dependency option(-d) for option(-v) is not provided."},
        {"validator refuses", 1, {{'t', "-1"}}, "Incorrect input provided for option: -t. Input validation failed for value: -1"},
    };
    for (auto const& c : cases) {
        auto adapters = std::make_shared<CannedAdapters>();
        adapters->values = c.values;
        // A fresh adapter and command per case, so no values carry over from one case to the next.
        auto command = ksvtest::MakeCommand(adapters, specs, {'h'});
        std::string outcome;
        try {
            command->Parse(c.argc, Argv);
            // After a successful parse, the outcome is what TryGet returns for each flag; absent
            // flags are left out.
            outcome = Held(*command, "udqxyvth");
        } catch (XInvalidTestInputError const& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // The command must pass Parse's argc through to the factory unchanged.
        EXPECT_EQ(adapters->lastArgc, c.argc);
    }
}

TEST(KsvCommand, ParseFailuresKeepEarlierValues) {
    auto adapters = std::make_shared<CannedAdapters>();
    auto command = ksvtest::MakeCommand(adapters, {{'u', "url", Type::String, Need::Optional, {}}});
    // Before any parse, TryGet throws instead of answering false.
    EXPECT_EQ(ErrorOf<XInvalidTestInputError>([&] { std::string v; command->TryGet('u', v); }),
              "Input has not been parsed yet.");
    adapters->values = {{'u', "first"}};
    command->Parse(1, Argv);
    adapters->failure = "adapter says no";
    // A failed parse leaves the values of the earlier successful parse in place.
    EXPECT_EQ(ErrorOf<XInvalidTestInputError>([&] { command->Parse(1, Argv); }), "adapter says no");
    EXPECT_EQ(Held(*command, "u"), "u=first");
    adapters->noAdapter = true;
    // A factory that hands out no adapter is an XBrokenInvariantsError, not an input error.
    EXPECT_EQ(ErrorOf<XBrokenInvariantsError>([&] { command->Parse(1, Argv); }), "Could not create an input parser.");
    // A parse that produced nothing counts as not parsed.
    adapters->noAdapter = false;
    adapters->failure.clear();
    adapters->values.clear();
    // The adapter returns an empty map, and the command then acts as if it had never parsed.
    command->Parse(1, Argv);
    EXPECT_EQ(ErrorOf<XInvalidTestInputError>([&] { std::string v; command->TryGet('u', v); }),
              "Input has not been parsed yet.");
}

TEST(KsvCommand, TypedLookups) {
    auto adapters = std::make_shared<CannedAdapters>();
    auto command = ksvtest::MakeCommand(adapters, {{'a', "a", Type::Any, Need::Optional, {}}});
    struct Case {
        std::string value;
        std::string asBool, asLong, asUnsigned, asDouble;
    } const cases[] = {
        {"TRUE", "true", "~a integer", "~an unsigned integer", "~a double"},
        {"False", "false", "~a integer", "~an unsigned integer", "~a double"},
        {"yes", "!", "~a integer", "~an unsigned integer", "~a double"},
        {"30", "!", "30", "30", "30"},
        // The leading number counts and the rest is ignored; an unsigned reading wraps a minus
        // sign around, as the standard conversions do.
        {" -7 ", "!", "-7", "18446744073709551609", "-7"},
        {"30s", "!", "30", "30", "30"},
        {"-1", "!", "-1", "18446744073709551615", "-1"},
        {"18446744073709551615", "!", "#", "18446744073709551615", "1.84467e+19"},
        {"99999999999999999999", "!", "#", "#", "1e+20"},
        {"2.5", "!", "2", "2", "2.5"},
        {"1e999", "!", "1", "1", "#"},
        {"abc", "!", "~a integer", "~an unsigned integer", "~a double"},
    };
    // "!" the Boolean error, "~kind" the conversion error, "#" the range error.
    auto expected = [](std::string const& code, char const* routine) -> std::string {
        // The table writes "~a integer" so the columns line up; the lambda turns it into "an
        // integer". The conversion routine's name is appended directly after the flag.
        if (code == "!") {
            return "Non-boolean input provided for the option with short-flag: a";
        }
        if (code == "#") {
            return std::string("Value out-of-range for option short-flag: a") + routine;
        }
        if (code[0] == '~') {
            std::string kind = code.substr(1) == "a integer" ? "an integer" : code.substr(1);
            return "Value could not be converted to " + kind + " for option short-flag: a" + routine;
        }
        return code;
    };
    for (auto const& c : cases) {
        adapters->values = {{'a', c.value}};
        command->Parse(1, Argv);
        auto outcome = [&](auto read) -> std::string {
            try {
                return read();
            } catch (XInvalidTestInputError const& error) {
                return error.what();
            }
        };
        // Each typed look-up runs on its own, so a throw from one does not stop the others.
        // Boolean reading ignores case ("TRUE", "False") and refuses anything else.
        EXPECT_EQ(outcome([&] { bool b = false; command->TryGet('a', b); return std::string(b ? "true" : "false"); }),
                  expected(c.asBool, "")) << c.value;
        EXPECT_EQ(outcome([&] { long l = 0; command->TryGet('a', l); return std::to_string(l); }),
                  expected(c.asLong, "stoll")) << c.value;
        EXPECT_EQ(outcome([&] { unsigned long u = 0; command->TryGet('a', u); return std::to_string(u); }),
                  expected(c.asUnsigned, "stoull")) << c.value;
        EXPECT_EQ(outcome([&] { double d = 0; command->TryGet('a', d); std::ostringstream s; s << d; return s.str(); }),
                  expected(c.asDouble, "stod")) << c.value;
    }

    // A flag without value answers false and leaves the output alone.
    long untouched = 42;
    // An unknown flag answers false without throwing and leaves the output as it was.
    EXPECT_FALSE(command->TryGet('z', untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(KsvCommand, HelpText) {
    auto adapters = std::make_shared<CannedAdapters>();
    auto single = ksvtest::MakeCommand(adapters, {{'u', "url", Type::String, Need::RequiredForCliAndJson,
                                                   {"Capabilities", "test.common.url"}}});
    // Each option block starts with a blank line, and the Datakey line appears only for options
    // that have a datakey, its parts joined with "/" behind a leading "/".
    EXPECT_EQ(single->GetHelpMessage(),
              "\nCommand Name: probe\nCommand Description: A command for tests.\n"
              "\nFlags: -u, --url\nDatakey: /Capabilities/test.common.url\nDescription: About url."
              "\nRequirement: Required for CLI. Required for JSON.\nInput Type: String\n");

    // Requirement 9 is printed as optional for both sources. Dependency and exclusion flags are
    // listed sorted, each followed by a comma. Type Any is printed as "String".
    auto rich = ksvtest::MakeCommand(adapters, {
        {'j', "json-only", Type::Double, Need::RequiredForJsonOnly, {"Settings", "J"}},
        {'c', "cli-only", Type::Integer, Need::RequiredForCliOnly, {}, {'j', 'a'}},
        {'o', "odd", Type::Unsigned, static_cast<Need>(9), {}, {}, {'j', 'c'}},
        {'b', "flag", Type::Boolean, Need::Optional, {}},
        {'a', "any", Type::Any, Need::Optional, {}},
    });
    EXPECT_EQ(rich->GetHelpMessage(),
              "\nCommand Name: probe\nCommand Description: A command for tests.\n"
              "\nFlags: -j, --json-only\nDatakey: /Settings/J\nDescription: About json-only."
              "\nRequirement: Optional for CLI. Required for JSON.\nInput Type: Double\n"
              "\nFlags: -c, --cli-only\nDescription: About cli-only."
              "\nRequirement: Required for CLI. Optional for JSON.\nInput Type: Integer\nDepends On: -a, -j,\n"
              "\nFlags: -o, --odd\nDescription: About odd."
              "\nRequirement: Optional for CLI. Optional for JSON.\nInput Type: Unsigned\nMutually Exclusive With: -c, -j,\n"
              "\nFlags: -b, --flag\nDescription: About flag."
              "\nRequirement: Optional for CLI. Optional for JSON.\nInput Type: Boolean\n"
              "\nFlags: -a, --any\nDescription: About any."
              "\nRequirement: Optional for CLI. Optional for JSON.\nInput Type: String\n");
}

// The command-line adapter on argument vectors made here (the process's own argv is
// exercised through a child process in CommandProcessTest).
TEST(KsvCliInputParserAdapter, Parses) {
    // The options are built once and shared by every case; the adapter only reads them.
    auto const options = [] {
        std::vector<std::unique_ptr<IKsvCommandOption>> list;
        for (auto const& spec : ksvtest::ProgramLikeOptions()) {
            list.push_back(ksvtest::MakeOption(spec));
        }
        return list;
    }();
    struct Case {
        std::vector<char const*> argv;
        std::string outcome;
    } const cases[] = {
        {{"p", "-u", "x"}, "u=x"},
        {{"p", "--url", "x", "-d"}, "d=true;u=x"},
        {{"p", "--url=x", "--debug"}, "d=true;u=x"},
        {{"p", "--ur", "x", "--deb"}, "d=true;u=x"},
        {{"p", "-ux", "-t5"}, "t=5;u=x"},
        {{"p", "-u", "-6"}, "u=-6"},
        {{"p", "-u", ""}, "u="},
        {{"p", "-u", "a", "-u", "b"}, "u=b"},
        {{"p", "stray", "-u", "x", "other"}, "u=x"},
        {{"p", "-d"}, "d=true;u="},
        {{"p", "-h"}, "h=true;u="},
        {{"p"}, "u="},
        {{"p", "-z"}, "Unknown flag provided: z"},
        {{"p", "--nosuch"}, "Unknown flag provided: --nosuch"},
        {{"p", "--nosuch=1", "-u", "x"}, "Unknown flag provided: --nosuch=1"},
        {{"p", "--debug=yes"}, "Unknown flag provided: d"},
        {{"p", "--d"}, "Unknown flag provided: --d"},
        {{"p", "-u"}, "Option requires a value but none was provided."},
        {{"p", "-d", "--url"}, "Option requires a value but none was provided."},
        // A parse that stopped inside "-zd" must not leave "d" to the next one.
        {{"p", "-zd"}, "Unknown flag provided: z"},
        {{"p", "-u", "after"}, "u=after"},
    };
    // One adapter serves every case, so "-zd" followed by "-u after" checks that a stopped parse
    // leaves no pending flag behind.
    CliInputParserAdapter adapter;
    for (auto const& c : cases) {
        // The copies own the strings, so the c_str pointers stay valid through the parse, and argv
        // ends with nullptr. The cases show that an absent required option comes back as an empty
        // value and that absent Booleans are not filled in by this adapter.
        std::vector<std::string> copies(c.argv.begin(), c.argv.end());
        std::vector<char const*> argv;
        for (auto const& arg : copies) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        std::string outcome;
        try {
            outcome = ksvtest::Describe(adapter.Parse(static_cast<int>(copies.size()), argv.data(), options));
        } catch (XInvalidTestInputError const& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << copies.back();
        // The caller's vector is left in its order.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            // Comparing pointers shows that the parse left the caller's argv in its original
            // order.
            EXPECT_EQ(argv[i], copies[i].c_str());
        }
    }
    // argc 1 with a null argv is refused with an input error.
    EXPECT_EQ(ErrorOf<XInvalidTestInputError>([&] { adapter.Parse(1, nullptr, options); }), "argv provided is null.");
}

}  // namespace

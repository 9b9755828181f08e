/*
 * Tests the JSON input adapter, which reads one line from standard input and fills option values
 * by datakey, and the factory that picks between the JSON and command-line adapters. CannedStdin
 * stands in for standard input, giving a fixed line or throwing a fixed failure and recording the
 * time-out it was asked for. ParseLine builds the options from specs, runs the adapter and returns
 * either the sorted values or the error text marked with "!". Other tests call the value
 * conversion directly and check the constructors' null and time-out checks.
 */
#include "IoHandler/CommandFixtures.hpp"
#include "Serialization/MockJsonWrapper.hpp"
#include "ksvlibrary/IoHandler/CliInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/InputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/JsonInputParserAdapter.hpp"
#include "ksvlibrary/IoHandler/StdinInputHandler.hpp"
#include "ksvlibrary/IoHandler/StreamInputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapper.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary::IoHandler;
using namespace std::chrono_literals;
using ksvtest::OptionSpec;
using Type = InputValueTypeEnum;
using Need = OptionRequirementEnum;

// Standard input as a canned line or a canned failure, with the time-out it was asked for.
class CannedStdin : public IStreamInputHandler {
public:
    // When fail is set, line_ becomes the text of the XInputOutputError instead of the returned
    // input.
    explicit CannedStdin(std::string line, bool fail = false) : line_(std::move(line)), fail_(fail) {}
    std::string ReadInput(std::chrono::milliseconds timeout) override {
        // Records the time-out so a test can check that the adapter passes its configured value
        // on.
        askedTimeout = timeout;
        if (fail_) {
            throw XInputOutputError(line_);
        }
        return line_;
    }
    std::chrono::milliseconds askedTimeout{0};

private:
    std::string line_;
    bool fail_;
};

std::vector<std::unique_ptr<IKsvCommandOption>> Options(std::vector<OptionSpec> const& specs) {
    std::vector<std::unique_ptr<IKsvCommandOption>> list;
    for (auto const& spec : specs) {
        list.push_back(ksvtest::MakeOption(spec));
    }
    return list;
}

std::string ParseLine(std::string const& line, std::vector<OptionSpec> const& specs, bool stdinFails = false) {
    auto stdinHandler = std::make_shared<CannedStdin>(line, stdinFails);
    // The JSON adapter is given argc 1 and a null argv; the parse still works, because this
    // adapter takes its input from the stdin handler.
    JsonInputParserAdapter adapter(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>(), stdinHandler, 5000ms);
    try {
        return ksvtest::Describe(adapter.Parse(1, nullptr, Options(specs)));
    } catch (XInvalidTestInputError const& error) {
        // The "!" prefix keeps error texts apart from value strings in the same outcome column.
        return std::string("!") + error.what();
    }
}

// Url and OptionalUrl share a datakey and differ in requirement. The cases show that a required
// option missing from the JSON comes back as an empty value ("u="), while a missing optional one
// is left out.
OptionSpec const Url{'u', "url", Type::String, Need::RequiredForCliAndJson, {"Capabilities", "test.common.url"}};
OptionSpec const OptionalUrl{'o', "opt", Type::String, Need::Optional, {"Capabilities", "test.common.url"}};

TEST(KsvJsonInputParserAdapter, ReadsOptionsByDatakey) {
    struct Case {
        std::string line;
        std::vector<OptionSpec> options;
        std::string outcome;
    } const cases[] = {
        {R"({"Capabilities":{"test.common.url":"abc"}})", {Url}, "u=abc"},
        {R"({"Capabilities":{}})", {Url}, "u="},
        {R"({})", {Url}, "u="},
        {R"({})", {OptionalUrl}, ""},
        {R"({"Capabilities":{"test.common.url":"abc"}})", {OptionalUrl}, "o=abc"},
        {R"({"Capabilities":{"test":{"common":{"url":"x"}}}})", {Url}, "u="},
        {R"({"Capabilities":{"test.common.url":5}})", {Url}, "!Input value of type string was expected."},
        {R"({"Capabilities":{"test.common.url":null}})", {Url}, "!Input value of type string was expected."},
        {R"([1])", {Url}, "!Error occurred when trying to lookup key: test.common.url"},
        {R"("x")", {Url}, "!Error occurred when trying to lookup key: test.common.url"},
        {R"(null)", {Url}, "!Error occurred when trying to lookup key: test.common.url"},
        {R"({"Capabilities":5})", {Url}, "!Error occurred when trying to lookup key: test.common.url"},
        {"", {Url}, "!Empty string provided when a serialized Json was required."},
        {"   ", {Url}, "!Invalid JSON input provided. Failed to parse the input string."},
        {R"({"Capabilities":)", {Url}, "!Invalid JSON input provided. Failed to parse the input string."},
        // Options without a datakey are not read from JSON.
        {R"({"h":true})", {{'h', "help", Type::Boolean, Need::Optional, {}}}, ""},
    };
    // The dotted key "test.common.url" is looked up as one key, so nested objects do not match it.
    // A root or "Capabilities" value that is not an object gives the lookup error.
    for (auto const& c : cases) {
        EXPECT_EQ(ParseLine(c.line, c.options), c.outcome) << c.line;
    }
}

TEST(KsvJsonInputParserAdapter, ConvertsByValueType) {
    // Each case holds one optional option of the given type under Settings/V.
    auto spec = [](Type type) { return std::vector<OptionSpec>{{'v', "value", type, Need::Optional, {"Settings", "V"}}}; };
    // Puts the raw JSON text in place, so value "3000" gives {"Settings":{"V":3000}} and "\"a b\""
    // gives a string.
    auto line = [](std::string const& value) { return R"({"Settings":{"V":)" + value + "}}"; };
    struct Case {
        Type type;
        std::string value;
        std::string outcome;
    } const cases[] = {
        {Type::Integer, "3000", "v=3000"},
        {Type::Integer, "-2", "v=-2"},
        {Type::Integer, "3000.0", "!Input value of type integer was expected."},
        {Type::Unsigned, "3000", "v=3000"},
        {Type::Unsigned, "-2", "!Input value of type unsigned integer was expected."},
        {Type::Double, "2", "v=2"},
        {Type::Double, "2.5", "v=2.5"},
        {Type::Double, "\"2.5\"", "!Input value of type double was expected."},
        {Type::Boolean, "true", "v=true"},
        {Type::Boolean, "false", "v=false"},
        {Type::Boolean, "\"true\"", "!Input value of type boolean was expected."},
        {Type::String, "\"a b\"", "v=a b"},
        {Type::Any, "5000000", "v=5000000"},
        {Type::Any, "\"abc\"", "v=abc"},
        {Type::Any, "null", "v=null"},
        {Type::Any, R"({ "a" : 1 })", R"(v={"a":1})"},
        {Type::Any, "[1, true]", "v=[1,true]"},
        {static_cast<Type>(9), "1", "v="},
    };
    for (auto const& c : cases) {
        // Type::Any writes non-string values in compact JSON, e.g. { "a" : 1 } becomes {"a":1}. A
        // type cast from 9 gives an empty value instead of an error.
        EXPECT_EQ(ParseLine(line(c.value), spec(c.type)), c.outcome) << c.value;
    }

    // The type Unknown never leaves the builder; the conversion refuses it all the same.
    JsonInputParserAdapter adapter(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>(),
                                   std::make_shared<CannedStdin>("{}"), 1ms);
    try {
        // The conversion is called directly because the builder refuses Unknown, so Parse could
        // never reach this branch.
        adapter.GetInputValueAsString(KsvLibrary::Serialization::NlohmannJsonWrapper(nlohmann::json(1)), Type::Unknown);
        ADD_FAILURE();
    } catch (XInvalidTestInputError const& error) {
        EXPECT_STREQ(error.what(), "Unknown input value type, cannot determine string representation.");
    }
}

TEST(KsvJsonInputParserAdapter, WrapperErrorsDuringConversionAreInvalidInput) {
    testing::NiceMock<ksvtest::MockJsonWrapper> node;
    // IsString answers false, so the Any branch goes on to ToString, which throws XJsonError. The
    // adapter must report this as XInvalidTestInputError with its own prefix.
    ON_CALL(node, IsString()).WillByDefault(testing::Return(false));
    ON_CALL(node, ToString()).WillByDefault(testing::Throw(KsvLibrary::Serialization::XJsonError("bad bytes")));
    JsonInputParserAdapter adapter(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>(),
                                   std::make_shared<CannedStdin>("{}"), 1ms);
    try {
        adapter.GetInputValueAsString(node, Type::Any);
        ADD_FAILURE();
    } catch (XInvalidTestInputError const& error) {
        EXPECT_STREQ(error.what(), "Invalid JSON test input provided via stdin. bad bytes");
    }
}

TEST(KsvJsonInputParserAdapter, StdinFailuresAndConstruction) {
    // A failed stdin read is reported with "Unable to read test input. " before the handler's
    // text.
    EXPECT_EQ(ParseLine("Timed out while waiting for input from stdin.", {Url}, true),
              "!Unable to read test input. Timed out while waiting for input from stdin.");

    auto stdinHandler = std::make_shared<CannedStdin>("{}");
    JsonInputParserAdapter adapter(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>(), stdinHandler, 1234ms);
    // With no options and argc 0, the handler is still read once, and it must be read with the
    // time-out passed to the constructor.
    adapter.Parse(0, nullptr, {});
    EXPECT_EQ(stdinHandler->askedTimeout, 1234ms);

    auto wrapper = std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapper>();
    struct Case {
        std::function<void()> make;
        std::string message;
    } const cases[] = {
        {[&] { JsonInputParserAdapter(nullptr, nullptr, 0ms); },
         "Could not create JsonInputParserAdapter object. Null json wrapper provided."},
        {[&] { JsonInputParserAdapter(wrapper, nullptr, 0ms); },
         "Could not create JsonInputParserAdapter object. Null stdin input handler provided."},
        {[&] { JsonInputParserAdapter(wrapper, stdinHandler, 0ms); },
         "Could not create JsonInputParserAdapter object. Non-positive stdin timeout provided."},
        {[&] { JsonInputParserAdapter(wrapper, stdinHandler, -1ms); },
         "Could not create JsonInputParserAdapter object. Non-positive stdin timeout provided."},
        {[&] { InputParserAdapterFactory(nullptr, nullptr); }, "Json wrapper factory is null."},
        {[&] { InputParserAdapterFactory(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>(), nullptr); },
         "Stdin handler factory is null."},
    };
    for (auto const& c : cases) {
        try {
            c.make();
            ADD_FAILURE() << c.message;
        } catch (KsvLibrary::XBrokenInvariantsError const& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// The factory picks the JSON adapter when argc is exactly 1, which is a bare program name; 0, 2
// and 5 give the command-line adapter.
TEST(KsvInputParserAdapterFactory, ChoosesByArgumentCount) {
    InputParserAdapterFactory factory(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>(),
                                      std::make_shared<StreamInputHandlerFactory>());
    std::shared_ptr<IInputParserAdapter> adapter;
    factory.Create(1, adapter);
    EXPECT_TRUE(std::dynamic_pointer_cast<JsonInputParserAdapter>(adapter));
    for (int argc : {0, 2, 5}) {
        factory.Create(argc, adapter);
        EXPECT_TRUE(std::dynamic_pointer_cast<CliInputParserAdapter>(adapter)) << argc;
    }
}

}  // namespace

/*
 * Exercises the TestResult JSON document through its public calls with GoogleTest: each test
 * starts from the fixed skeleton or from imported text, applies setters, addressing, merges,
 * renames or imports, and compares the compact text from to_string with an exact expected string.
 * The helpers at the top build expected texts and capture the message of a thrown
 * Network_tools::exception through failure, which also checks that the error carries code 0 and
 * asks for no JSON output. Index arguments always run result, step, metric, and a negative index
 * stops the walk at the level above it. Many expectations pin member order, because replacing a
 * key keeps its place and removing one moves the last member into the gap.
 */
#include "wrapper/TestResult.hpp"

#include "wrapper/Exception.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using Network_tools::TestResult;
using Network_tools::json::Value;

// The text a fresh or reinitialised document prints: one result with one step whose Metrics array,
// OtherData and PageResults are empty, plus empty result and root OtherData objects. Expected
// texts compare byte for byte, so member order and the absence of spaces matter.
const std::string skeleton =
    R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";

// The one-result, one-step document with the given contents of step 0's "Metrics" and of the
// "OtherData" objects of step 0, result 0 and the root.
std::string document_with(const std::string& metrics, const std::string& step_other,
                          const std::string& result_other = "", const std::string& root_other = "") {
    // Each argument is pasted unchanged between the brackets or braces, so callers pass bare
    // member lists: document_with("", R"("i":-3)") puts "i":-3 into step 0's OtherData. Empty
    // arguments give an empty array or object, and all four empty give the skeleton.
    return R"({"MonitorResults":[{"StepResults":[{"Metrics":[)" + metrics + R"(],"OtherData":{)" + step_other +
           R"(},"PageResults":{}}],"OtherData":{)" + result_other + R"(}}],"OtherData":{)" + root_other + "}}";
}

// The message of the framework error that action throws, which must carry code 0 and no
// document; "no failure" when nothing is thrown.
std::string failure(const std::function<void()>& action) {
    // Only Network_tools::exception is caught, so any other exception escapes and fails the
    // calling test; a nonzero code or a JSON output request is recorded as a failed expectation,
    // but the message is still returned.
    try {
        action();
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 0);
        EXPECT_FALSE(e.need_JSON_output());
        return e.what();
    }
    return "no failure";
}

// Text as a quoted value: inner quotation marks and backslashes escaped, then quoted.
std::string quoted(const std::string& text) {
    // For example the text a"b becomes "a\"b". Tests use it to wrap a whole document so import
    // receives it as one quoted value.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Depth 3 gives [[[]]], that is, depth arrays each nested in the one before.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class TestResultTest : public ::testing::Test {
protected:
    // Imports text into document, ignoring a failed shape check (which keeps the imported value).
    static void load(TestResult& document, std::string text) {
        // Import can fail after the text has been read as JSON, when the shape check rejects it.
        // Swallowing that failure lets a test load malformed documents such as {} or [1] on
        // purpose and then probe how other calls fail on them.
        try {
            document.import(text);
        } catch (const Network_tools::exception&) {
        }
    }

    // logger is declared before doc, so it is constructed first and destroyed last; TestResult
    // receives it in its constructor.
    Network_tools::Logger logger;
    TestResult doc{logger};
};

// initialize_JSON_object discards both added data and an imported document that lacks the usual
// members, returning to the skeleton.
TEST_F(TestResultTest, FreshAndReinitialisedDocumentsPrintTheSkeleton) {
    EXPECT_EQ(doc.to_string(), skeleton);
    doc.add_metric_data("m", 2, 1, 1, 1);
    doc.add_other_data("k", 1, -1, -1);
    doc.initialize_JSON_object();
    EXPECT_EQ(doc.to_string(), skeleton);

    load(doc, "{}");
    doc.initialize_JSON_object();
    EXPECT_EQ(doc.to_string(), skeleton);
}

// Each input is stored as a text in the root OtherData and then printed. Valid text passes through
// unchanged, and for each invalid input the expected text gives the exact run of replacement
// characters it prints as.
TEST_F(TestResultTest, TextsThatAreNotUtf8PrintAsReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string value;
        std::string printed;
    } const cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", "h\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid
        {"a\xFF\xC3(b", "a" + replacement + replacement + "(b"},  // stray byte, cut sequence
        {"\xC0\x80", replacement + replacement},                   // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
        {"end\xE2\x82", "end" + replacement + replacement},          // cut at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Reinitialising per case leaves k as the only root member, so the search finds this
        // case's value and not an earlier one.
        doc.initialize_JSON_object();
        doc.add_other_data("k", c.value, -1, -1);
        const std::string text = doc.to_string();
        EXPECT_NE(text.find("\"k\":\"" + c.printed + "\""), std::string::npos) << text;
    }
}

TEST_F(TestResultTest, AddressingCreatesMissingResultsAndSteps) {
    // Asking for step 0 of result 2 fills results 1 and 2. Result 1, only passed over, gets an
    // empty StepResults array, while result 2 gets a full step 0. Metric index -1 returns the step
    // object itself, as the expected text shows.
    Value* step = doc.retrieve_data_level_pointer(2, 0, -1);
    ASSERT_TRUE(step->IsObject());
    EXPECT_TRUE(step->HasMember("PageResults"));
    const std::string step_text = R"({"Metrics":[],"OtherData":{},"PageResults":{}})";
    EXPECT_EQ(doc.to_string(), R"({"MonitorResults":[{"StepResults":[)" + step_text +
                                   R"(],"OtherData":{}},{"StepResults":[],"OtherData":{}},{"StepResults":[)" +
                                   step_text + R"(],"OtherData":{}}],"OtherData":{}})");
}

TEST_F(TestResultTest, AddressingCreatesMetricEntriesAndReusesThem) {
    // Metric index 2 on an empty Metrics array appends entries 0, 1 and 2, each {"MetricData":{}},
    // and returns entry 2's MetricData object. The later request for index 1 finds that entry
    // already there, so the count stays 3.
    Value* data = doc.retrieve_data_level_pointer(0, 0, 2);
    ASSERT_TRUE(data->IsObject());
    EXPECT_EQ(data->MemberCount(), 0u);
    data->AddMember("x", 1, doc.get_allocator());
    doc.retrieve_data_level_pointer(0, 0, 1);
    EXPECT_EQ(doc.get_metrics_count(0, 0), 3u);
    EXPECT_EQ(doc.to_string(), document_with(R"({"MetricData":{}},{"MetricData":{}},{"MetricData":{"x":1}})", ""));

    // A negative index ends the walk: nothing below it is created.
    const std::string before = doc.to_string();
    // Result -1 returns the root object and step -1 returns the result object, whatever indices
    // follow them.
    EXPECT_TRUE(doc.retrieve_data_level_pointer(-1, 5, 5)->HasMember("MonitorResults"));
    EXPECT_TRUE(doc.retrieve_data_level_pointer(0, -1, 7)->HasMember("StepResults"));
    EXPECT_EQ(doc.to_string(), before);
}

TEST_F(TestResultTest, AddressingStopsAtTheEntryLimit) {
    // Index 65535 fills the array to 65536 entries, the most allowed. Index 65536 throws before
    // appending, so the count is the same after the failure.
    doc.retrieve_data_level_pointer(0, 0, 65535);
    EXPECT_EQ(doc.get_metrics_count(0, 0), 65536u);
    EXPECT_EQ(failure([&] { doc.retrieve_data_level_pointer(0, 0, 65536); }),
              "Attempt to address metric ID 65536 at result ID 0, step ID 0 beyond the limit of 65536 entries");
    EXPECT_EQ(doc.get_metrics_count(0, 0), 65536u);
}

// Each case runs on its own document, fresh or loaded from one of the malformed texts below, and
// pins the exact message. Messages repeat the indices passed, negative ones included, while some
// calls name only the missing member.
TEST_F(TestResultTest, FailureTexts) {
    // Step 0 of result 0 is empty; result 1 has no "StepResults".
    const char* bare_step = R"({"MonitorResults":[{"StepResults":[{}],"OtherData":{}},{"OtherData":{}}],"OtherData":{}})";
    // The metric entry of step 0 has no "MetricData".
    const char* bare_entry =
        R"({"MonitorResults":[{"StepResults":[{"Metrics":[{}],"OtherData":{},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    const char* no_results = "{}";
    const char* not_an_object = "[1]";
    // The string overloads of add_other_data report this form, with a comma after the step ID;
    // remove_other_data and the other add_other_data overloads report the form below without it.
    const std::string no_other_text = " at result ID 0, step ID 0, with no OtherData available";
    const std::string no_other = " at result ID 0, step ID 0 with no OtherData available";

    struct Case {
        const char* document;  // imported first; null: a fresh document
        std::function<void(TestResult&)> action;
        std::string message;
    } const cases[] = {
        {nullptr, [](TestResult& d) { d.add_step(1); }, "Missing results in pos 1"},
        {nullptr, [](TestResult& d) { d.add_step(-1); }, "Missing results in pos -1"},
        {nullptr, [](TestResult& d) { d.get_metrics_count(0, -1); }, "Missing Metrics at result ID 0, step ID -1"},
        {nullptr, [](TestResult& d) { d.get_metrics_count(-1, -1); }, "Missing Metrics at result ID -1, step ID -1"},
        {nullptr,
         [](TestResult& d) {
             // A fresh document has only result 0, and step -1 addresses the result object, which
             // has no Metrics array to push into.
             Value v(rapidjson::kObjectType);
             d.push_back_metric_data(v, 0, -1);
         },
         "Missing Metrics at result ID 0, step ID -1"},
        {nullptr,
         [](TestResult& d) {
             // The member holds a number, so appending a text to it fails instead of converting
             // it.
             d.add_metric_data("n", 7, 0, 0, 0);
             d.append_string_to_metric_data("n", "x", 0, 0, 0);
         },
         "Attempt to append to non-string key n at result ID 0, step ID 0, metric ID 0"},
        {nullptr, [](TestResult& d) { d.retrieve_data_level_pointer(INT_MAX, 0, 0); },
         "Attempt to address result ID 2147483647 beyond the limit of 65536 entries"},
        {nullptr, [](TestResult& d) { d.add_other_data("k", 1, 0, 70000); },
         "Attempt to address step ID 70000 at result ID 0 beyond the limit of 65536 entries"},
        {nullptr, [](TestResult& d) { d.add_metric_data("k", 1, 0, 0, INT_MAX); },
         "Attempt to address metric ID 2147483647 at result ID 0, step ID 0 beyond the limit of 65536 entries"},
        {bare_step, [](TestResult& d) { d.retrieve_data_level_pointer(0, 0, 0); },
         "Missing Metrics at result ID 0, step ID 0"},
        {bare_step, [](TestResult& d) { d.retrieve_data_level_pointer(1, 0, -1); }, "Missing StepResults at result ID 1"},
        {bare_step, [](TestResult& d) { d.add_step(1); }, "Missing StepResults"},
        {bare_step, [](TestResult& d) { d.get_metrics_count(0, 0); }, "Missing Metrics at result ID 0, step ID 0"},
        {bare_step, [](TestResult& d) { d.remove_other_data("k", 0, 0); },
         "Attempt to remove OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.add_other_data("k", std::string("v"), 0, 0); },
         "Attempt to add OtherData with key k" + no_other_text},
        {bare_step, [](TestResult& d) { d.add_other_data("k", "v", 0, 0); },
         "Attempt to add OtherData with key k" + no_other_text},
        {bare_step, [](TestResult& d) { d.add_other_data("k", -1, 0, 0); }, "Attempt to add OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.add_other_data("k", 1u, 0, 0); }, "Attempt to add OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.add_other_data("k", 1ul, 0, 0); }, "Attempt to add OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.add_other_data("k", 1.5f, 0, 0); }, "Attempt to add OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.add_other_data("k", true, 0, 0); }, "Attempt to add OtherData with key k" + no_other},
        {bare_step, [](TestResult& d) { d.change_option_key_pattern("a", "b"); }, "Missing Metrics"},
        {bare_entry, [](TestResult& d) { d.add_metric_data("k", 1, 0, 0, 0); },
         "Missing MetricData at result ID 0, step ID 0, metric ID 0"},
        {bare_entry, [](TestResult& d) { d.change_option_key_pattern("a", "b"); }, "Missing MetricData"},
        {no_results, [](TestResult& d) { d.add_result(); }, "Missing MonitorResults"},
        {no_results, [](TestResult& d) { d.add_step(0); }, "Missing MonitorResults"},
        {no_results, [](TestResult& d) { d.add_other_data("k", 1, 0, 0); }, "Missing MonitorResults"},
        {no_results, [](TestResult& d) { d.change_option_key_pattern("a", "b"); }, "Missing MonitorResults"},
        {not_an_object, [](TestResult& d) { d.add_other_data("k", 1, -1, -1); },
         "Attempt to add OtherData with key k at result ID -1, step ID -1 with no OtherData available"},
        {not_an_object, [](TestResult& d) { d.add_metric_data("k", 1, -1, 0, 0); },
         "Missing MetricData at result ID -1, step ID 0, metric ID 0"},
    };
    // load ignores shape failures, so bare_step, bare_entry, {} and [1] are kept as imported for
    // the action to run on.
    for (const auto& c : cases) {
        TestResult d(logger);
        if (c.document) load(d, c.document);
        EXPECT_EQ(failure([&] { c.action(d); }), c.message) << (c.document ? c.document : "fresh");
    }
}

TEST_F(TestResultTest, SettingKeepsThePlaceOfAKeyAndAppendsNewKeys) {
    // Setting an existing key replaces its value where it stands, even when the kind changes, and
    // new keys are appended. Result -1 targets the root, step -1 the result object, and metric -1
    // the step object, so "s" lands after PageResults.
    doc.add_other_data("b", "1", 0, 0);
    doc.add_other_data("a", 2, 0, 0);
    doc.add_other_data("b", -5, 0, 0);  // a text becomes a number where it stands
    doc.add_other_data("c", -5, 0, 0);
    doc.add_other_data("r", true, 0, -1);
    doc.add_other_data("d", 4294967295u, -1, 7);  // a negative result index means the root, whatever the step
    doc.add_other_data("u", 18446744073709551615ul, -1, -1);
    doc.add_other_data(std::string("k\0z", 3), std::string("v\0w", 3), -1, -1);  // texts end at a NUL
    doc.add_metric_data("s", std::string("x"), 0, 0, -1);  // the step object itself
    doc.add_metric_data("m", 1u, 0, 0, 0);
    doc.add_metric_data("t", false, 0, 0, 0);
    doc.add_metric_data("f", 0.1f, 0, 0, 0);
    doc.add_metric_data("big", 18446744073709551615ul, 0, 0, 0);
    doc.add_metric_data("m", "text", 0, 0, 0);

    // Unsigned values keep their full width: 4294967295 and 18446744073709551615 print unchanged,
    // and the later text "m" replaces the unsigned 1 in the first position.
    EXPECT_EQ(doc.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"m":"text","t":false,"f":0.1,)"
              R"("big":18446744073709551615}}],"OtherData":{"b":-5,"a":2,"c":-5},"PageResults":{},"s":"x"}],)"
              R"("OtherData":{"r":true}}],"OtherData":{"d":4294967295,"u":18446744073709551615,"k":"v"}})");

    const Value& data = *doc.retrieve_data_level_pointer(0, 0, 0);
    // The float is widened exactly, so 0.1f is held as 0.10000000149011612; only printing cuts it
    // to three decimals, giving 0.100 and then 0.1.
    EXPECT_EQ(data["f"].GetDouble(), 0.10000000149011612);
    const Value& other = (*doc.retrieve_data_level_pointer(0, 0, -1))["OtherData"];
    // The number -5 replaced the text "1" and is held as an int.
    EXPECT_TRUE(other["b"].IsInt());
    EXPECT_EQ(other["b"].GetInt(), -5);
}

TEST_F(TestResultTest, NumbersAreCutAfterTheThirdDecimalPlace) {
    struct Case {
        double value;
        const char* text;
    } const cases[] = {
        {0.1239, "0.123"},
        {2.0, "2.0"},
        {0.0004, "0.0"},
        {-0.0004, "-0.0"},
        {1.25, "1.25"},
        {0.9999, "0.999"},
        {-12.3456, "-12.345"},
        {123456.7891, "123456.789"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e21"},
        {static_cast<double>(1000.1f), "1000.099"},
        {static_cast<double>(0.1f), "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        // The double goes straight into the root OtherData through the pointer and allocator, so
        // each case tests the printing rule on the exact double given.
        TestResult d(logger);
        (*d.retrieve_data_level_pointer(-1, -1, -1))["OtherData"].AddMember("v", Value(c.value), d.get_allocator());
        EXPECT_EQ(d.to_string(), document_with("", "", "", std::string(R"("v":)") + c.text)) << c.text;
    }

    // Through add_other_data the float 1000.1f prints as 1000.099 too, and an int prints with no
    // decimal point.
    doc.add_other_data("f", 1000.1f, 0, 0);
    doc.add_other_data("i", -3, 0, 0);
    EXPECT_EQ(doc.to_string(), document_with("", R"("f":1000.099,"i":-3)"));
}

// Removing a member moves the last member into its slot instead of shifting the rest, so removing
// a from a,b,c leaves c,b. Removing the last member or an absent key leaves the others in order.
TEST_F(TestResultTest, RemovingMovesTheLastMemberIntoTheGap) {
    struct Case {
        const char* removed;
        const char* remaining;
    } const cases[] = {
        {"a", R"("c":3,"b":2)"},
        {"b", R"("a":1,"c":3)"},
        {"c", R"("a":1,"b":2)"},
        {"x", R"("a":1,"b":2,"c":3)"},
    };
    for (const auto& c : cases) {
        TestResult d(logger);
        d.add_other_data("a", 1, 0, 0);
        d.add_other_data("b", 2, 0, 0);
        d.add_other_data("c", 3, 0, 0);
        d.remove_other_data(c.removed, 0, 0);
        EXPECT_EQ(d.to_string(), document_with("", c.remaining)) << c.removed;
    }

    // Result -1 addresses the root whatever the step, so removing its only member gives the
    // skeleton again.
    doc.add_other_data("only", 1, -1, -1);
    doc.remove_other_data("only", -1, 3);
    EXPECT_EQ(doc.to_string(), skeleton);
}

TEST_F(TestResultTest, RetrieveErrorReadsTextsOnly) {
    // retrieve_error returns the value only when the member is a text; a number, a boolean or an
    // absent key gives an empty string. Step 0 has its own OtherData, so the key stored at step
    // -1, the result level, is not found there.
    doc.add_other_data("common.results.error-code", "dns-error", 0, -1);
    doc.add_other_data("number", 3, 0, -1);
    doc.add_other_data("flag", true, 0, -1);
    doc.add_other_data("root", "r", -1, -1);
    EXPECT_EQ(doc.retrieve_error("common.results.error-code", 0, -1), "dns-error");
    EXPECT_EQ(doc.retrieve_error("root", -1, 4), "r");
    EXPECT_EQ(doc.retrieve_error("number", 0, -1), "");
    EXPECT_EQ(doc.retrieve_error("flag", 0, -1), "");
    EXPECT_EQ(doc.retrieve_error("absent", 0, -1), "");
    EXPECT_EQ(doc.retrieve_error("common.results.error-code", 0, 0), "");

    // It addresses like every other operation: missing levels are created.
    EXPECT_EQ(doc.retrieve_error("k", 1, 1), "");
    // Result 1 and its step 1 now exist with an empty Metrics array, so the count is 0 instead of
    // a failure.
    EXPECT_EQ(doc.get_metrics_count(1, 1), 0u);

    // The root of a document imported as [1] is not an object, and retrieve_error still returns an
    // empty string without throwing.
    load(doc, "[1]");
    EXPECT_EQ(doc.retrieve_error("k", -1, -1), "");
}

// Presence checks walk the same addresses as the setters but create nothing: each miss, whether
// the key, the metric entry, the step or the result is absent, returns false, and the printed text
// is compared before and after. Result -1 checks the root and step -1 the result level.
TEST_F(TestResultTest, PresenceChecksCreateNothing) {
    doc.add_metric_data("m", 1, 0, 0, 0);
    doc.add_other_data("o", 1, 0, 0);
    doc.add_other_data("r", 1, 0, -1);
    doc.add_other_data("d", 1, -1, -1);
    const std::string before = doc.to_string();

    struct Case {
        bool metric;
        const char* key;
        int result, step, metric_index;
        bool present;
    } const cases[] = {
        {true, "m", 0, 0, 0, true},   {true, "m", 0, 0, 1, false},   {true, "x", 0, 0, 0, false},
        {true, "m", 1, 0, 0, false},  {true, "m", 0, -1, 0, false},  {true, "m", 0, 3, 0, false},
        {false, "o", 0, 0, 0, true},  {false, "r", 0, -1, 0, true},  {false, "d", -1, 5, 0, true},
        {false, "o", 0, 1, 0, false}, {false, "o", 3, 0, 0, false},  {false, "d", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const bool present = c.metric ? doc.check_metric_data_presence(c.key, c.result, c.step, c.metric_index)
                                      : doc.check_other_data_presence(c.key, c.result, c.step);
        EXPECT_EQ(present, c.present) << c.key << " " << c.result << " " << c.step << " " << c.metric_index;
    }
    EXPECT_EQ(doc.to_string(), before);
}

// push_back_metric_data appends the value as a new metric entry of the step and takes it over by
// move, leaving the caller's value null. Its members are built with the document's allocator, so
// they stay valid inside the document after the move.
TEST_F(TestResultTest, PushBackMovesAWholeValueIn) {
    doc.add_metric_data("first", 1, 0, 0, 0);
    Value value(rapidjson::kObjectType);
    value.AddMember("k", Value("t", doc.get_allocator()), doc.get_allocator());
    value.AddMember("list", Value(rapidjson::kArrayType).PushBack(1, doc.get_allocator()), doc.get_allocator());
    // The count before the push, 1, is the index the new entry takes.
    const auto index = doc.get_metrics_count(0, 0);
    doc.push_back_metric_data(value, 0, 0);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(doc.to_string(), document_with(R"({"MetricData":{"first":1}},{"MetricData":{"k":"t","list":[1]}})", ""));
}

TEST_F(TestResultTest, AppendingExtendsOrCreatesATextAndLeavesOtherKindsAlone) {
    // Appending to an absent key creates it from the text, and appending to a text concatenates.
    // Appending to a number throws and leaves the number as it was.
    doc.append_string_to_metric_data("list", "1,2", 0, 0, 0);
    doc.append_string_to_metric_data("list", ",3", 0, 0, 0);
    doc.add_metric_data("n", 7, 0, 0, 0);
    EXPECT_NE(failure([&] { doc.append_string_to_metric_data("n", "x", 0, 0, 0); }), "no failure");
    EXPECT_EQ(doc.to_string(), document_with(R"({"MetricData":{"list":"1,2,3","n":7}})", ""));
}

// A source whose step 0 holds one metric entry and an "OtherData" object, each with the member v.
std::string source_with(const std::string& value) {
    return document_with(R"({"MetricData":{"v":)" + value + "}}", R"("v":)" + value);
}

// merge_metric_data takes the source's result, step and metric indices, then the destination's:
// source 0,0,0 goes to destination result 0, step 1, metric 2, which are created, so step 1 ends
// with three entries. Members are copied in order until one cannot be, so "after" is never copied
// while those before it stay. The message names the destination indices.
TEST_F(TestResultTest, MergeCopiesByKindAndStopsAtTheFirstUnhandledMember) {
    TestResult source(logger);
    load(source, document_with(R"({"MetricData":{"s":"text","i":2147483647,"u":2147483648,"b":true,)"
                               R"("f":1234567.891,"w":5.0,"n":-2147483649,"after":1}})",
                               ""));
    EXPECT_EQ(failure([&] { doc.merge_metric_data(source, 0, 0, 0, 0, 1, 2); }),
              "Error in source while merging JSON: Attempt to merge unhandled MetricData type member n which is of "
              "type Number at result ID 0, step ID 1, metric ID 2");
    const Value& data = *doc.retrieve_data_level_pointer(0, 1, 2);
    // An int that fits stays an int, while 2147483648 is kept as an unsigned 64-bit number.
    EXPECT_TRUE(data["i"].IsInt());
    EXPECT_FALSE(data["u"].IsInt());
    EXPECT_TRUE(data["u"].IsUint64());
    // A fractional double is copied as a float: 1234567.891 has no exact float, and at this size
    // floats are 0.125 apart, so the nearest is 1234567.875. The whole number written 5.0 is still
    // held as a double.
    EXPECT_EQ(data["f"].GetDouble(), 1234567.875);
    EXPECT_TRUE(data["w"].IsDouble());
    EXPECT_EQ(doc.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}},)"
              R"({"Metrics":[{"MetricData":{}},{"MetricData":{}},{"MetricData":{"s":"text","i":2147483647,)"
              R"("u":2147483648,"b":true,"f":1234567.875,"w":5.0}}],"OtherData":{},"PageResults":{}}],)"
              R"("OtherData":{}}],"OtherData":{}})");
}

// Each source holds the value both as a metric member and as an OtherData member, and both merges
// must agree. Null, objects, arrays and numbers outside the handled range are reported with their
// kind; the rest are copied and then found present at the destination. The pairs of large values
// on either side pin where doubles stop being accepted.
TEST_F(TestResultTest, MergeKindsTable) {
    struct Case {
        const char* value;
        const char* kind;  // null: copied
    } const cases[] = {
        {"null", "Null"},        {"{}", "Object"},          {"[]", "Array"},           {"-2147483649", "Number"},
        {"3.4028235e38", "Number"}, {"-3.4028235e38", "Number"}, {"3.4028234e38", nullptr}, {"-3.4028234e38", nullptr},
        {"false", nullptr},      {"\"t\"", nullptr},        {"4294967296", nullptr},   {"-1", nullptr},
    };
    const std::string wrap = "Error in source while merging JSON: ";
    for (const auto& c : cases) {
        TestResult source(logger);
        load(source, source_with(c.value));
        TestResult d(logger);
        // The metric merge targets result 2, step 1, metric 0 and the OtherData merge result 1,
        // step -1, the result level, both in the empty d, so destination levels are created on
        // demand.
        const std::string metric = failure([&] { d.merge_metric_data(source, 0, 0, 0, 2, 1, 0); });
        const std::string other = failure([&] { d.merge_other_data(source, 0, 0, 1, -1); });
        if (c.kind) {
            EXPECT_EQ(metric, wrap + "Attempt to merge unhandled MetricData type member v which is of type " + c.kind +
                                  " at result ID 2, step ID 1, metric ID 0");
            EXPECT_EQ(other, wrap + "Attempt to merge unhandled OtherData type member v which is of type " + c.kind +
                                 " at result ID 1, step ID -1");
        } else {
            EXPECT_EQ(metric, "no failure") << c.value;
            EXPECT_EQ(other, "no failure") << c.value;
            EXPECT_TRUE(d.check_metric_data_presence("v", 2, 1, 0)) << c.value;
            EXPECT_TRUE(d.check_other_data_presence("v", 1, -1)) << c.value;
        }
    }
}

TEST_F(TestResultTest, MergeReplacesKeysInPlaceAndCreatesNothingForAnEmptySource) {
    doc.add_metric_data("b", "old", 0, 0, 0);
    doc.add_metric_data("z", 1, 0, 0, 0);
    TestResult source(logger);
    source.add_metric_data("a", 1, 0, 0, 0);
    source.add_metric_data("b", 2, 0, 0, 0);
    // Merging replaces b in its place and appends a after z.
    doc.merge_metric_data(source, 0, 0, 0, 0, 0, 0);
    source.retrieve_data_level_pointer(0, 0, 1);  // an empty "MetricData"
    // Merging an empty MetricData into destination metric 5 creates no entries, so Metrics keeps
    // its single entry.
    doc.merge_metric_data(source, 0, 0, 1, 0, 0, 5);
    EXPECT_EQ(doc.to_string(), document_with(R"({"MetricData":{"b":2,"z":1,"a":1}})", ""));

    source.add_other_data("s", "t", 0, -1);
    source.add_other_data("i", -1, 0, -1);
    source.add_other_data("u", 4294967296ul, 0, -1);
    source.add_other_data("b", false, 0, -1);
    source.add_other_data("f", 0.5f, 0, -1);
    doc.add_other_data("i", 0, -1, -1);
    doc.add_other_data("keep", 0, -1, -1);
    // Merging into the root replaces i, keeps keep and appends the other members in source order;
    // 0.5 is exact as a float and prints unchanged.
    doc.merge_other_data(source, 0, -1, -1, -1);
    EXPECT_EQ(doc.to_string(), document_with(R"({"MetricData":{"b":2,"z":1,"a":1}})", "", "",
                                             R"("i":-1,"keep":0,"s":"t","u":4294967296,"b":false,"f":0.5)"));
}

// Failures on either side come back with the same prefix and the indices given. The destination
// doc prints the skeleton afterwards, so a failing source adds nothing to it, not even the metric
// entry at destination metric 0.
TEST_F(TestResultTest, MergeRewrapsSourceAndDestinationFailures) {
    const char* bare_step = R"({"MonitorResults":[{"StepResults":[{}],"OtherData":{}}],"OtherData":{}})";
    const char* bare_entry =
        R"({"MonitorResults":[{"StepResults":[{"Metrics":[{}],"OtherData":{},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    TestResult no_other(logger);
    load(no_other, bare_step);
    TestResult no_data(logger);
    load(no_data, bare_entry);
    TestResult source(logger);
    source.add_other_data("s", "t", 0, 0);

    const std::string wrap = "Error in source while merging JSON: ";
    EXPECT_EQ(failure([&] { doc.merge_other_data(no_other, 0, 0, 0, 0); }),
              wrap + "Attempt to merge OtherData at result ID 0, step ID 0 without original OtherData available");
    EXPECT_EQ(failure([&] { doc.merge_metric_data(no_data, 0, 0, 0, 0, 0, 0); }),
              wrap + "Missing MetricData at result ID 0, step ID 0, metric ID 0");
    // Here the destination lacks OtherData at step 0, and its failure carries the same prefix as
    // source failures.
    EXPECT_EQ(failure([&] { no_other.merge_other_data(source, 0, 0, 0, 0); }),
              wrap + "Attempt to add OtherData with key s at result ID 0, step ID 0, with no OtherData available");
    EXPECT_EQ(doc.to_string(), skeleton);
}

// change_option_key_pattern rewrites the first occurrence of the pattern in each key of
// MetricData, step OtherData, PageResults, result OtherData and root OtherData. Text values, keys
// of nested objects and later occurrences in the same key stay as they were, so x.hv-delv.hv-delv
// becomes x.hv-dns.delv.hv-delv.
TEST_F(TestResultTest, RenamingRewritesTheFirstOccurrenceInEveryKeyOfEveryLevel) {
    load(doc, R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-delv.a":"hv-delv.text",)"
              R"("x.hv-delv.hv-delv":{"hv-delv.nested":1}}},{"MetricData":{}}],"OtherData":{"hv-delv.o":1},)"
              R"("PageResults":{"hv-delv.p":true}},{"Metrics":[],"OtherData":{"plain":2},"PageResults":{}}],)"
              R"("OtherData":{"hv-delv.r":"v"}},{"StepResults":[],"OtherData":{"hv-delv.r2":[1]}}],)"
              R"("OtherData":{"hv-delv.d":null,"hv-delv.":0}})");
    doc.change_option_key_pattern("hv-delv.", "hv-dns.delv.");
    EXPECT_EQ(doc.to_string(),
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-dns.delv.a":"hv-delv.text",)"
              R"("x.hv-dns.delv.hv-delv":{"hv-delv.nested":1}}},{"MetricData":{}}],"OtherData":{"hv-dns.delv.o":1},)"
              R"("PageResults":{"hv-dns.delv.p":true}},{"Metrics":[],"OtherData":{"plain":2},"PageResults":{}}],)"
              R"("OtherData":{"hv-dns.delv.r":"v"}},{"StepResults":[],"OtherData":{"hv-dns.delv.r2":[1]}}],)"
              R"("OtherData":{"hv-dns.delv.d":null,"hv-dns.delv.":0}})");
}

// An empty pattern matches at the start and so prefixes every key. A rename can produce two equal
// keys, and both are kept. A pattern longer than the key never matches.
TEST_F(TestResultTest, RenamingCases) {
    struct Case {
        const char* keys;  // members of step 0's "OtherData"
        const char* pattern;
        const char* replacement;
        const char* renamed;
    } const cases[] = {
        {R"("a.b.a":1)", "a", "x", R"("x.b.a":1)"},
        {R"("k":1,"m":2)", "", "p.", R"("p.k":1,"p.m":2)"},
        {R"("a.1":1,"b.1":2)", "a.", "b.", R"("b.1":1,"b.1":2)"},
        {R"("abc":1)", "abcd", "x", R"("abc":1)"},
    };
    for (const auto& c : cases) {
        TestResult d(logger);
        load(d, document_with("", c.keys));
        d.change_option_key_pattern(c.pattern, c.replacement);
        EXPECT_EQ(d.to_string(), document_with("", c.renamed)) << c.keys;
    }

    // Of two equal keys, a later set replaces the first.
    load(doc, document_with("", R"("b.1":1,"b.1":2)"));
    // Setting b.1 finds the first of the two equal members and replaces it, leaving the second.
    doc.add_other_data("b.1", 9, 0, 0);
    EXPECT_EQ(doc.to_string(), document_with("", R"("b.1":9,"b.1":2)"));
}

TEST_F(TestResultTest, RenamingKeepsWhatItRewroteBeforeAMissingMember) {
    // Renaming writes each change at once and visits a step's MetricData and OtherData before
    // PageResults. This step lacks PageResults, so the failure leaves b.k and b.o renamed, while
    // the result's a.r, visited later, keeps its name.
    load(doc, R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"a.k":1}}],"OtherData":{"a.o":2}}],)"
              R"("OtherData":{"a.r":3}}],"OtherData":{}})");
    EXPECT_EQ(failure([&] { doc.change_option_key_pattern("a.", "b."); }), "Missing PageResults");
    EXPECT_EQ(doc.to_string(), R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"b.k":1}}],)"
                               R"("OtherData":{"b.o":2}}],"OtherData":{"a.r":3}}],"OtherData":{}})");
}

TEST_F(TestResultTest, ImportRoundTripOfASavedDocument) {
    std::ifstream file(HV_FIXTURES_DIR "/result/saved-monitor-state.json");
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    ASSERT_FALSE(text.empty());
    // import reads only the first whitespace-delimited word, so the rest of the file is ignored
    // and the printed text equals the first line.
    const std::string saved = text.substr(0, text.find('\n'));

    doc.import(text);
    EXPECT_EQ(doc.to_string(), saved);

    // Leading whitespace is skipped, the quoted form is unescaped back to the same document, and
    // the words after the closing quotation mark are ignored. Result 0's OtherData in the fixture
    // holds a member whose text is itself a small JSON document.
    std::string quoted_text = "  \n" + quoted(saved) + " trailing words";
    TestResult again(logger);
    again.import(quoted_text);
    EXPECT_EQ(again.to_string(), saved);
    EXPECT_EQ(again.retrieve_error("common.results.monitor.state", 0, -1), R"({"MonitorResults":[]})");
}

TEST_F(TestResultTest, ImportReadsOneWordOrOneQuotedText) {
    // Unquoted text ends at the first space, so the document holding "two words" is cut inside a
    // string and fails as Invalid JSON. The argument string is left as passed and the document
    // keeps its previous content.
    const std::string with_space = document_with("", R"("note":"two words")");
    std::string bare = with_space;
    EXPECT_EQ(failure([&] { doc.import(bare); }), "Invalid JSON");
    EXPECT_EQ(bare, with_space);
    EXPECT_EQ(doc.to_string(), skeleton);

    std::string quoted_text = quoted(with_space);
    doc.import(quoted_text);
    EXPECT_EQ(doc.to_string(), with_space);

    // A missing closing quotation mark ends the value at the end of the text.
    std::string open_quote = quoted(skeleton);
    // Without its final quotation mark the whole text is still imported, and the import replaces
    // the earlier content, so k is gone.
    open_quote.pop_back();
    TestResult d(logger);
    d.add_other_data("k", 1, -1, -1);
    d.import(open_quote);
    EXPECT_EQ(d.to_string(), skeleton);
}

// Text that is not JSON, with trailing characters, a comment, NaN or anything after an embedded
// NUL, leaves the skeleton in place. Text that parses but fails a shape check replaces the
// document and is kept, as after shows. The argument string is unchanged in every case, and
// two_results passes though its second result is an empty object.
TEST_F(TestResultTest, ImportFailuresTable) {
    const std::string two_results = R"({"MonitorResults":[{"StepResults":[{}],"OtherData":{}},{}],"OtherData":{}})";
    struct Case {
        std::string text;
        std::string message;
        std::string after;  // the document afterwards
    } const cases[] = {
        {"", "Invalid JSON", skeleton},
        {" \t\n ", "Invalid JSON", skeleton},
        {"not json", "Invalid JSON", skeleton},
        {R"({"a":1,})", "Invalid JSON", skeleton},
        {"[NaN]", "Invalid JSON", skeleton},
        {"{}//", "Invalid JSON", skeleton},
        {"{}x", "Invalid JSON", skeleton},
        {std::string("{}\0{}", 5), "Invalid JSON", skeleton},
        {"{}", "Missing MonitorResults", "{}"},
        {"[1]", "Missing MonitorResults", "[1]"},
        {R"({"MonitorResults":{}})", "MonitorResults is not an array", R"({"MonitorResults":{}})"},
        {R"({"MonitorResults":[]})", "MonitorResults is empty", R"({"MonitorResults":[]})"},
        {R"({"MonitorResults":[{}]})", "Missing OtherData in monitor results", R"({"MonitorResults":[{}]})"},
        {R"({"MonitorResults":[1],"OtherData":{}})", "Missing StepResults", R"({"MonitorResults":[1],"OtherData":{}})"},
        {R"({"MonitorResults":[{"StepResults":{}}],"OtherData":{}})", "StepResults is not an array",
         R"({"MonitorResults":[{"StepResults":{}}],"OtherData":{}})"},
        {R"({"MonitorResults":[{"StepResults":[]}],"OtherData":{}})", "StepResults is empty",
         R"({"MonitorResults":[{"StepResults":[]}],"OtherData":{}})"},
        {R"({"MonitorResults":[{"StepResults":[1]}],"OtherData":{}})", "Missing OtherData in step results",
         R"({"MonitorResults":[{"StepResults":[1]}],"OtherData":{}})"},
        {two_results, "no failure", two_results},
    };
    for (const auto& c : cases) {
        TestResult d(logger);
        std::string text = c.text;
        EXPECT_EQ(failure([&] { d.import(text); }), c.message) << c.text;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(d.to_string(), c.after) << c.text;
    }
}

TEST_F(TestResultTest, HostileNestingFailsCleanly) {
    // Two million levels, balanced or not and also inside a member, fail as Invalid JSON and leave
    // the document as it was.
    const std::size_t hostile = 2000000;
    const std::string deep_member = document_with("", "", "", R"("deep":)" + nested_arrays(hostile));
    const std::string cases[] = {std::string(hostile, '['), nested_arrays(hostile), deep_member};
    for (const auto& c : cases) {
        std::string text = c;
        EXPECT_EQ(failure([&] { doc.import(text); }), "Invalid JSON");
        EXPECT_EQ(doc.to_string(), skeleton);
    }

    // The bound counts every level, the root included: 256 levels are read, 257 are not.
    const std::string deepest = document_with("", "", "", R"("deep":)" + nested_arrays(254));
    std::string text = deepest;
    doc.import(text);
    EXPECT_EQ(doc.to_string(), deepest);
    text = document_with("", "", "", R"("deep":)" + nested_arrays(255));
    EXPECT_EQ(failure([&] { doc.import(text); }), "Invalid JSON");
    EXPECT_EQ(doc.to_string(), deepest);
}

// Calling GetString on a number trips a rapidjson check, which is configured to throw a
// Network_tools::exception with code 0; rfind at position 0 tests that the message starts with the
// fixed prefix.
TEST(RapidjsonConfig, LibraryChecksThrowInsteadOfAborting) {
    Value number(1.5);
    const std::string message = failure([&] { (void)number.GetString(); });
    EXPECT_EQ(message.rfind("JSON library check failed: ", 0), 0u) << message;
}

}  // namespace

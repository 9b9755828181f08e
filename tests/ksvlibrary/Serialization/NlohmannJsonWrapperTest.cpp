/*
 * Checks NlohmannJsonWrapper, the library's JSON document built on nlohmann::json, through the
 * IJsonWrapper interface. NewRoot and Parsed create documents through the factory. Each wrapper
 * returned by CreateEmptyObject, Set, PushBack or TryGet is a view into the same document, while
 * values passed in are copied. The tests cover key order, building and replacing members, the
 * lifetime of child views, lookups, type tests, number conversion and its range errors, the exact
 * XJsonError texts for refused operations, parse limits, and serialization of text.
 */
#include "ErrorText.hpp"
#include "Serialization/MockJsonWrapper.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapper.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary::Serialization;

std::shared_ptr<IJsonWrapper> NewRoot() {
    std::shared_ptr<IJsonWrapper> root;
    // Each Create gives a new document holding an empty object.
    NlohmannJsonWrapperFactory().Create(root);
    return root;
}

std::shared_ptr<IJsonWrapper> Parsed(std::string const& text) {
    auto root = NewRoot();
    root->Parse(text);
    return root;
}

// Fixes the error type to XJsonError, so each check reads as a call plus its expected text.
std::string ErrorOf(std::function<void()> const& action) {
    return ksvtest::ErrorOf<XJsonError>(action);
}

using Foreign = testing::NiceMock<ksvtest::MockJsonWrapper>;

TEST(KsvJsonWrapper, MembersAreWrittenInKeyOrder) {
    auto root = NewRoot();
    EXPECT_EQ(root->ToString(), "{}");
    root->Set("b", 1L);
    root->Set("a", "x");
    // Members come out sorted by key, not in insertion order, because nlohmann::json keeps objects
    // in an ordered map by default.
    EXPECT_EQ(root->ToString(), R"({"a":"x","b":1})");
    auto other = NewRoot();
    EXPECT_EQ(other->ToString(), "{}") << "every Create gives a new document";
}

TEST(KsvJsonWrapper, BuildingADocument) {
    auto root = NewRoot();
    auto metric = root->CreateEmptyObject("MetricData");
    // The largest unsigned long survives unchanged because the unsigned overload stores it as an
    // unsigned number.
    metric->Set("u", 18446744073709551615UL);
    metric->Set("n", -5L);
    metric->Set("d", 0.25);
    metric->Set("t", true);
    metric->Set("s", std::string("ab\0cd", 5));  // the text ends at the first NUL
    root->SetNull("z");
    // PushBack makes an array at a key that has none and appends to it; duplicate values are kept,
    // in order.
    root->PushBack("list", 1L);
    root->PushBack("list", 1L);
    root->PushBack("list", std::string("x"));
    root->PushBack("list", false);
    root->PushBack("list", 1.5);
    root->PushBack("list", 2UL);
    EXPECT_EQ(root->ToString(),
              R"({"MetricData":{"d":0.25,"n":-5,"s":"ab","t":true,"u":18446744073709551615},)"
              R"("list":[1,1,"x",false,1.5,2],"z":null})");

    // Replacing: a scalar over an array, an empty object over data.
    root->Set("list", 3L);
    // CreateEmptyObject on an existing key replaces that key's data with an empty object.
    root->CreateEmptyObject("MetricData");
    EXPECT_EQ(root->ToString(), R"({"MetricData":{},"list":3,"z":null})");
}

TEST(KsvJsonWrapper, CopiesAreIndependentReturnedWrappersAreNot) {
    auto root = NewRoot();
    auto part = NewRoot();
    part->Set("k", 1L);
    // Set and PushBack store copies, so the later change to part does not reach the root; the
    // wrappers they return point at the stored copies, so writes through them do.
    auto stored = root->Set("copy", std::shared_ptr<IJsonWrapper const>(part));
    auto pushed = root->PushBack("arr", part);
    part->Set("k", 2L);
    EXPECT_EQ(root->ToString(), R"({"arr":[{"k":1}],"copy":{"k":1}})");
    stored->Set("k", 3L);
    pushed->Set("k", 4L);
    EXPECT_EQ(root->ToString(), R"({"arr":[{"k":4}],"copy":{"k":3}})");
    // A value may be set into itself: it is copied before the member changes.
    root->Set("self", std::shared_ptr<IJsonWrapper const>(root));
    // TryGet gives a view of the stored copy, which holds the root as it was before "self" was
    // added.
    EXPECT_EQ(root->TryGet("self")->ToString(), R"({"arr":[{"k":4}],"copy":{"k":3}})");
}

TEST(KsvJsonWrapper, ChildWrappersKeepTheDocumentAlive) {
    std::shared_ptr<IJsonWrapper> child;
    {
        auto root = Parsed(R"({"a":{"b":"c"}})");
        // The child view shares ownership of the whole document, so it stays usable after root
        // goes away.
        child = root->TryGet("a");
    }
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ToString(), R"({"b":"c"})");
    // Parse on a child replaces the node it points at, here turning an object into an array.
    child->Parse("[1]");
    EXPECT_TRUE(child->IsArray());
}

TEST(KsvJsonWrapper, Lookups) {
    auto root = Parsed(R"({"a":{"b":null},"s":"t"})");
    // A missing key gives a null pointer, not an error.
    EXPECT_FALSE(root->TryGet("missing"));
    EXPECT_FALSE(root->TryGet("A")) << "keys compare case-sensitively";
    auto b = root->TryGet("a")->TryGet("b");
    ASSERT_TRUE(b) << "a member holding null is found";
    EXPECT_TRUE(b->IsNull());
    std::shared_ptr<IJsonWrapper const> constRoot = root;
    EXPECT_EQ(constRoot->TryGet("s")->ToString(), "\"t\"");
    // On any node that is not an object, both the const and the non-const TryGet raise the same
    // text instead of returning null.
    for (std::string text : {"[1]", "\"x\"", "null", "5"}) {
        EXPECT_EQ(ErrorOf([&] { Parsed(text)->TryGet("x"); }),
                  "Current node is not an object. No internal node exists to be retrieved at key: x")
            << text;
        std::shared_ptr<IJsonWrapper const> node = Parsed(text);
        EXPECT_EQ(ErrorOf([&] { node->TryGet("x"); }),
                  "Current node is not an object. No internal node exists to be retrieved at key: x");
    }
}

TEST(KsvJsonWrapper, TypeTests) {
    struct Case {
        std::string text;
        // The field named number is compared with IsDouble, which the rows show is true for every
        // numeric value. IsInt is true only for integers written without a fraction or exponent,
        // and IsUnsigned only for the non-negative ones.
        bool null, boolean, object, array, integer, unsignedInteger, number, string;
    } const cases[] = {
        {"null", true, false, false, false, false, false, false, false},
        {"true", false, true, false, false, false, false, false, false},
        {"{}", false, false, true, false, false, false, false, false},
        {"[]", false, false, false, true, false, false, false, false},
        {"5", false, false, false, false, true, true, true, false},
        {"-5", false, false, false, false, true, false, true, false},
        {"5.0", false, false, false, false, false, false, true, false},
        {"1e3", false, false, false, false, false, false, true, false},
        {"\"5\"", false, false, false, false, false, false, false, true},
    };
    for (auto const& c : cases) {
        auto node = Parsed(c.text);
        EXPECT_EQ(node->IsNull(), c.null) << c.text;
        EXPECT_EQ(node->IsBool(), c.boolean) << c.text;
        EXPECT_EQ(node->IsObject(), c.object) << c.text;
        EXPECT_EQ(node->IsArray(), c.array) << c.text;
        EXPECT_EQ(node->IsInt(), c.integer) << c.text;
        EXPECT_EQ(node->IsUnsigned(), c.unsignedInteger) << c.text;
        EXPECT_EQ(node->IsDouble(), c.number) << c.text;
        EXPECT_EQ(node->IsString(), c.string) << c.text;
    }
}

TEST(KsvJsonWrapper, NumberConversions) {
    struct Case {
        std::string text;
        long asLong;
        unsigned long asUnsigned;
        double asDouble;
    } const cases[] = {
        {"3", 3, 3, 3.0},
        {"3.9", 3, 3, 3.9},
        {"-0.5", 0, 0, -0.5},
        {"-3", -3, 18446744073709551613UL, -3.0},
        {"18446744073709551615", -1, 18446744073709551615UL, 18446744073709551615.0},
    };
    for (auto const& c : cases) {
        auto node = Parsed(c.text);
        long l = 0;
        unsigned long u = 0;
        double d = 0;
        node->GetAs(l);
        node->GetAs(u);
        node->GetAs(d);
        EXPECT_EQ(l, c.asLong) << c.text;
        EXPECT_EQ(u, c.asUnsigned) << c.text;
        EXPECT_DOUBLE_EQ(d, c.asDouble) << c.text;
    }
    long l = 0;
    Parsed("-3.9")->GetAs(l);
    EXPECT_EQ(l, -3);
}

TEST(KsvJsonWrapper, FloatingValuesOutOfIntegerRangeAreErrors) {
    struct Case {
        std::string text;
        bool longFails;
        bool unsignedFails;
    } const cases[] = {
        {"1e300", true, true},
        {"-1e300", true, true},
        {"9223372036854775808.0", true, false},
        {"18446744073709551616.0", true, true},
        {"-3.9", false, true},
        {"-9223372036854775808.0", false, true},
    };
    for (auto const& c : cases) {
        auto node = Parsed(c.text);
        long l = 7;
        unsigned long u = 7;
        std::string const longError = ErrorOf([&] { node->GetAs(l); });
        std::string const unsignedError = ErrorOf([&] { node->GetAs(u); });
        // rfind from position 0 tests whether the text starts with the prefix; whatever follows
        // the prefix is not checked.
        EXPECT_EQ(longError.rfind("Error in extracting value from node.. [Extra] ", 0) == 0, c.longFails)
            << c.text << ": " << longError;
        EXPECT_EQ(unsignedError.rfind("Error in extracting value from node.. [Extra] ", 0) == 0, c.unsignedFails)
            << c.text << ": " << unsignedError;
        // On failure the output keeps its earlier value of 7.
        if (c.longFails) {
            EXPECT_EQ(l, 7);
        }
        if (c.unsignedFails) {
            EXPECT_EQ(u, 7u);
        }
    }
}

TEST(KsvJsonWrapper, ExtractionOfTheWrongKind) {
    auto text = Parsed(R"("true")");
    bool flag = true;
    EXPECT_EQ(ErrorOf([&] { text->GetAs(flag); }),
              "Error in extracting value from node.. [Extra] [json.exception.type_error.302] type must be boolean, but is string");
    EXPECT_TRUE(flag);
    long number = 0;
    EXPECT_EQ(ErrorOf([&] { Parsed("null")->GetAs(number); }),
              "Error in extracting value from node.. [Extra] [json.exception.type_error.302] type must be number, but is null");
    std::string out = "kept";
    EXPECT_EQ(ErrorOf([&] { Parsed("[1]")->GetAs(out); }),
              "Error in extracting value from node.. [Extra] [json.exception.type_error.302] type must be string, but is array");
    EXPECT_EQ(out, "kept");
    Parsed(R"("caf\u00e9")")->GetAs(out);
    EXPECT_EQ(out, "caf\xC3\xA9");
}

TEST(KsvJsonWrapper, BuildingErrors) {
    auto array = Parsed("[1]");
    auto object = Parsed(R"({"s":"x"})");
    char const* nullText = nullptr;
    // Mock wrappers play a foreign implementation, which this wrapper refuses as a value for Set
    // and PushBack.
    std::shared_ptr<IJsonWrapper const> foreign = std::make_shared<Foreign>();
    std::shared_ptr<IJsonWrapper> foreignValue = std::make_shared<Foreign>();
    // Each row is one refused call with its full text. The wording differs by call, for example
    // "Node is not an object" for a scalar Set but "Current node is not an object" for a wrapper
    // Set.
    struct Case {
        std::function<void()> action;
        std::string message;
    } const cases[] = {
        {[&] { array->Set("k", 1L); }, "Node is not an object. Error in setting value at key: k"},
        {[&] { array->Set("k", "v"); }, "Node is not an object. Error in setting value at key: k"},
        {[&] { object->Set("k", nullText); }, "null value provided instead of string for key: k"},
        {[&] { array->Set("k", std::shared_ptr<IJsonWrapper const>(object)); },
         "Current node is not an object. Error in setting value at key: k"},
        {[&] { object->Set("k", std::shared_ptr<IJsonWrapper const>()); }, "Null object passed to set at key: k"},
        {[&] { object->Set("k", foreign); }, "Invalid object passed to set at key: k"},
        {[&] { array->SetNull("k"); }, "Current node is not an object."},
        {[&] { object->PushBack("k", std::shared_ptr<IJsonWrapper>()); }, "Cannot push null value at key: k"},
        {[&] { array->PushBack("k", object); }, "Current node is not an object. Value could not be pushed at key: k"},
        {[&] { object->PushBack("s", 1L); }, "Value can't be pushed. Node is not an array at key: s"},
        {[&] { object->PushBack("k", nullText); }, "null value provided instead of string for key: k"},
        {[&] { array->CreateEmptyObject("k"); },
         "Current node is not an object. Empty object could not be created at key: k"},
        {[&] { NlohmannJsonWrapper(std::make_shared<nlohmann::json>(), nullptr); }, "Subnode provided is null."},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ErrorOf(c.action), c.message);
    }
    EXPECT_EQ(object->ToString(), R"({"s":"x"})") << "failed operations change nothing";
    EXPECT_EQ(array->ToString(), "[1]");

    // The one exception: the array inserted for a refused foreign value stays.
    EXPECT_EQ(ErrorOf([&] { object->PushBack("new", foreignValue); }), "Invalid value passed to be pushed for key: new");
    // The array is created before the value is checked, so the failed push leaves "new":[] behind.
    EXPECT_EQ(object->ToString(), R"({"new":[],"s":"x"})");
}

TEST(KsvJsonWrapper, Parsing) {
    auto root = Parsed(R"({"keep":1})");
    // The refused inputs include trailing content, a comment, a trailing comma, single quotes,
    // invalid UTF-8, a cut-off literal, and nesting one level deeper than MaxParseDepth.
    for (std::string const& bad : std::vector<std::string>{"", "   ", "{} {}", "[1] // note", "{\"a\":1,}", "{'a':1}", "\"\xC3\x28\"", "nul",
                            std::string(NlohmannJsonWrapper::MaxParseDepth + 1, '[') +
                                std::string(NlohmannJsonWrapper::MaxParseDepth + 1, ']')}) {
        EXPECT_EQ(ErrorOf([&] { root->Parse(bad); }), "Failed to parse the input string.") << bad.substr(0, 20);
        // A failed Parse leaves the document exactly as it was.
        EXPECT_EQ(root->ToString(), R"({"keep":1})");
    }
    // Nesting of exactly MaxParseDepth is still accepted.
    root->Parse(std::string(NlohmannJsonWrapper::MaxParseDepth, '[') + std::string(NlohmannJsonWrapper::MaxParseDepth, ']'));
    EXPECT_TRUE(root->IsArray());
    // Brackets inside strings are not nesting.
    root->Parse("[\"" + std::string(2000, '[') + "\\\"{\"]");
    // The escaped quote inside the string must not end it, so the "{" after it is also string
    // content and the whole input is a one-element array.
    EXPECT_TRUE(root->IsArray());
    root->Parse("  [1,2]  ");
    EXPECT_EQ(root->ToString(), "[1,2]");
    root->Parse(R"({"a":1,"a":2})");
    // When a key repeats, the last value wins.
    EXPECT_EQ(root->ToString(), R"({"a":2})");

    // A child's Parse replaces only that member.
    auto doc = Parsed(R"({"a":{"x":1},"b":2})");
    doc->TryGet("a")->Parse("[true]");
    EXPECT_EQ(doc->ToString(), R"({"a":[true],"b":2})");
}

TEST(KsvJsonWrapper, Writing) {
    auto root = NewRoot();
    root->Set("u", "\xC3\xA9\xE2\x82\xAC");
    root->Set("d", 0.1);
    root->Set("q", "a\"b\n");
    EXPECT_EQ(root->ToString(), "{\"d\":0.1,\"q\":\"a\\\"b\\n\",\"u\":\"\xC3\xA9\xE2\x82\xAC\"}");
    // Set accepts bytes that are not valid UTF-8; the error appears only when ToString serializes
    // the document.
    root->Set("bad", "\xFF\xFE");
    EXPECT_EQ(ErrorOf([&] { root->ToString(); }),
              "Error while serializing the JSON object. Verify if a non utf-8 string stored in JSON.");
}

}  // namespace

/*
 * Tests StringFormat, which fills each {} of a template with the next argument through its stream
 * output, including user types such as Record. The cases fix the edge rules: missing and surplus
 * arguments, doubled and lone braces, braces inside an argument, numeric limits, null C strings
 * and the text used for bool.
 */
#include "ksvlibrary/KsvLogger/StringFormat.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using KsvLibrary::KsvLogger::StringFormat;

struct Record {
    bool flag;
    int number;
};

// Lets Record go through the same stream insertion as the built-in types; the expected text shows
// the bool printed as true.
std::ostream& operator<<(std::ostream& stream, Record const& record) {
    return stream << "Record{" << record.flag << ", " << record.number << "}";
}

TEST(KsvStringFormat, Placeholders) {
    char const* nullText = nullptr;
    // Missing arguments print [MissingArgument], surplus ones are ignored, a null C string prints
    // nothing, and text placed into a {} is not scanned again for placeholders.
    struct Case {
        std::string name;
        std::string actual;
        std::string expected;
    } const cases[] = {
        {"empty template", StringFormat("", 1, 2), ""},
        {"no placeholder", StringFormat("plain text", 1), "plain text"},
        {"missing argument", StringFormat("{}{}", 5), "5[MissingArgument]"},
        {"no argument at all", StringFormat("a{}b"), "a[MissingArgument]b"},
        {"surplus argument", StringFormat("a{}b", 1, 2), "a1b"},
        {"doubled braces", StringFormat("{{}}", std::string("x")), "{x}"},
        {"index is plain text", StringFormat("{0} {}", 7), "{0} 7"},
        {"inserted braces not rescanned", StringFormat("{} {}", std::string("{}"), 3), "{} 3"},
        {"negative numbers", StringFormat("{}/{}", -1, 40L), "-1/40"},
        {"unsigned short", StringFormat("port={}", static_cast<unsigned short>(65535)), "port=65535"},
        {"unsigned long", StringFormat("{} bytes", 18446744073709551615UL), "18446744073709551615 bytes"},
        {"C string", StringFormat("[{}]", "text"), "[text]"},
        {"null C string", StringFormat("[{}]", nullText), "[]"},
        {"record with a bool", StringFormat("Test Input: {}", Record{true, 3}), "Test Input: Record{true, 3}"},
        {"six arguments", StringFormat("{} {} {} {} {} {}", std::string("h"), std::string("ip"),
                                       static_cast<unsigned short>(123), 2, 10, std::string("s")),
         "h ip 123 2 10 s"},
        {"lone brace", StringFormat("{ } {", 1), "{ } {"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

}  // namespace

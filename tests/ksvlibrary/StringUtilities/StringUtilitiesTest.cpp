/*
 * Table-driven checks of the ASCII-only string helpers. Each case runs through both the copying
 * and the in-place form of case mapping and trimming, and both forms must give the same result.
 * Hex validation and case-insensitive comparison are probed with edge inputs: empty text, a
 * prefix, a trailing space and bytes above 127.
 */
#include "ksvlibrary/StringUtilities/StringUtilities.hpp"

#include <gtest/gtest.h>

namespace {

namespace Text = KsvLibrary::StringUtilities;

// The third case holds only bytes above 127, and every form must leave them unchanged.
TEST(KsvStringUtilities, CaseMappingTouchesOnlyAsciiLetters) {
    struct Case {
        std::string input;
        std::string lower;
        std::string upper;
    } const cases[] = {
        {"", "", ""},
        {"MiXeD 09-_!", "mixed 09-_!", "MIXED 09-_!"},
        {"\xC4\xE4\xFF\x80", "\xC4\xE4\xFF\x80", "\xC4\xE4\xFF\x80"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Text::ToLowerCopy(c.input), c.lower);
        EXPECT_EQ(Text::ToUpperCopy(c.input), c.upper);
        // The in-place forms work on a copy, so the const case keeps its input for the next check.
        std::string lower = c.input;
        Text::ToLowerInplace(lower);
        EXPECT_EQ(lower, c.lower);
        std::string upper = c.input;
        Text::ToUpperInplace(upper);
        EXPECT_EQ(upper, c.upper);
    }
}

TEST(KsvStringUtilities, Trimming) {
    struct Case {
        std::string input;
        std::string trimmed;
    } const cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"a", "a"},
        {"\t x  y \r\n", "x  y"},
        // A byte above 127 is not white space, also where a signed char would be negative.
        {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Text::TrimCopy(c.input), c.trimmed);
        std::string inPlace = c.input;
        Text::TrimInplace(inPlace);
        EXPECT_EQ(inPlace, c.trimmed);
        // IsEmptyOrWhitespace must agree with trimming: it is true exactly when the trimmed text
        // is empty, e.g. true for " \t\n\v\f\r" and false for "a".
        EXPECT_EQ(Text::IsEmptyOrWhitespace(c.input), c.trimmed.empty());
    }
}

TEST(KsvStringUtilities, HexAndCaseInsensitiveTests) {
    EXPECT_FALSE(Text::IsValidHexString(""));
    EXPECT_TRUE(Text::IsValidHexString("abc"));
    EXPECT_TRUE(Text::IsValidHexString("0123456789abcdefABCDEF"));
    // The "0x" prefix and the trailing space both fail, so every character is checked, not just a
    // leading run of hex digits.
    EXPECT_FALSE(Text::IsValidHexString("0x1f"));
    EXPECT_FALSE(Text::IsValidHexString("12 "));
    EXPECT_FALSE(Text::IsValidHexString("\xE9"));

    // Two empty strings are equal; a longer string is unequal even when its prefix matches, and
    // two different bytes above 127 stay unequal.
    EXPECT_TRUE(Text::IsCaseInsensitiveEqual("", ""));
    EXPECT_TRUE(Text::IsCaseInsensitiveEqual("Hv-Ntp", "hV-nTP"));
    EXPECT_FALSE(Text::IsCaseInsensitiveEqual("abc", "ABCD"));
    EXPECT_FALSE(Text::IsCaseInsensitiveEqual("abc", "abd"));
    EXPECT_FALSE(Text::IsCaseInsensitiveEqual("\xE4", "\xC4"));
}

}  // namespace

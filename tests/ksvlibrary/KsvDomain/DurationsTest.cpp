/*
 * Checks the two duration value types: Milliseconds accepts counts from 0 to 2147483647 and throws
 * XBrokenInvariantsError for anything else, a default-built Milliseconds is a not-measured state
 * whose reads throw XInvalidOperationError, and Seconds converts to and from Milliseconds.
 * MillisecondsFromSeconds is tested as the checked path from a std::chrono::seconds count, where
 * the product in milliseconds saturates before the range check. Printed turns any streamable value
 * into text so that the output operators can be compared exactly.
 */
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvDomain/Seconds.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvDomain::Seconds;

// Streams the value into a fresh string, so each output operator is checked as exact text.
template <typename T>
std::string Printed(T const& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

TEST(KsvDurations, MillisecondsRange) {
    // The bounds and their neighbours: 2147483647 is the largest accepted count, 2147483648 and -1
    // each sit one step outside it, and the most negative 32-bit value is refused too.
    struct Case {
        long count;
        bool valid;
    } const cases[] = {{0, true}, {1500, true}, {2147483647L, true}, {-1, false}, {2147483648L, false}, {-2147483648L, false}};
    for (auto const& c : cases) {
        if (c.valid) {
            Milliseconds value(c.count);
            EXPECT_TRUE(static_cast<bool>(value)) << c.count;
            EXPECT_EQ(value.GetValue(), c.count);
            EXPECT_EQ(static_cast<long>(value), c.count);
            EXPECT_EQ(static_cast<std::chrono::milliseconds>(value).count(), c.count);
            // A valid count prints as its digits with an ms suffix, e.g. 1500 becomes 1500ms.
            EXPECT_EQ(Printed(value), std::to_string(c.count) + "ms");
        } else {
            try {
                Milliseconds value(c.count);
                // Reached only if the constructor accepted an out-of-range count.
                ADD_FAILURE() << "accepted " << c.count;
            } catch (KsvLibrary::XBrokenInvariantsError const& error) {
                // The refusal text ends with the rejected count, so each case checks its own
                // message.
                EXPECT_EQ(std::string(error.what()),
                          "Expected durationMilliseconds value is between [0,2147483647]. Provided: " +
                              std::to_string(c.count));
            }
        }
    }
    EXPECT_EQ(Milliseconds(2147483647L), Milliseconds::Max());
    // Max hands back the same object on every call, not a new value.
    EXPECT_EQ(&Milliseconds::Max(), &Milliseconds::Max());
}

TEST(KsvDurations, NotMeasuredState) {
    Milliseconds notMeasured;
    EXPECT_FALSE(static_cast<bool>(notMeasured));
    EXPECT_EQ(Printed(notMeasured), "<Invalid Milliseconds>");
    // A not-measured value is unequal even to itself, so two missing measurements never compare as
    // the same.
    EXPECT_FALSE(notMeasured == notMeasured);
    EXPECT_TRUE(notMeasured != notMeasured);
    auto const readMessage = "Invalid operation: Cannot retrieve value, the Milliseconds' duration is not domain-valid.";
    try {
        (void)notMeasured.GetValue();
        ADD_FAILURE();
    } catch (KsvLibrary::XInvalidOperationError const& error) {
        EXPECT_STREQ(error.what(), readMessage);
    }
    EXPECT_THROW((void)static_cast<long>(notMeasured), KsvLibrary::XInvalidOperationError);
    EXPECT_THROW((void)static_cast<std::chrono::milliseconds>(notMeasured), KsvLibrary::XInvalidOperationError);
    try {
        // Converting the not-measured state to Seconds fails with a broken-invariant error, not
        // with the read error above.
        Seconds from(notMeasured);
        ADD_FAILURE();
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        EXPECT_STREQ(error.what(), "Cannot convert invalid Milliseconds to Seconds.");
    }
}

TEST(KsvDurations, Conversions) {
    // Seconds drop the remainder: 1999 ms gives 1 s, and 2147483647 ms gives 2147483 s. Going back
    // multiplies by 1000, so 1999 ms returns as 1000 ms.
    struct Case {
        long milliseconds;
        long seconds;
    } const cases[] = {{0, 0}, {999, 0}, {1999, 1}, {30000, 30}, {2147483647L, 2147483}};
    for (auto const& c : cases) {
        Seconds seconds{Milliseconds(c.milliseconds)};
        EXPECT_EQ(seconds.GetValue(), c.seconds) << c.milliseconds;
        EXPECT_EQ(static_cast<std::chrono::seconds>(seconds).count(), c.seconds);
        EXPECT_EQ(Printed(seconds), std::to_string(c.seconds) + "s");
        EXPECT_EQ(Milliseconds(seconds).GetValue(), c.seconds * 1000);
    }
    EXPECT_EQ(Seconds(Milliseconds(2147483647L)), Seconds::Max());
    EXPECT_EQ(Seconds::Max().GetValue(), 2147483);
    // Seconds::Max back in milliseconds is 2147483 * 1000 = 2147483000, below Milliseconds::Max,
    // so this round trip stays in range.
    Milliseconds const fromMax(Seconds::Max());
    EXPECT_EQ(fromMax.GetValue(), 2147483000L);
    EXPECT_LT(fromMax.GetValue(), Milliseconds::Max().GetValue());
}

// Configured time-outs in seconds become budgets in milliseconds: a count whose product
// would leave the 64-bit range saturates and is refused, never wrapped into a short budget.
TEST(KsvDurations, SecondsCountsBecomeMillisecondsOrAreRefused) {
    // A leading ! marks a refusal. For example, 2147484 s is 2147484000 ms, which is past
    // 2147483647, so it is refused with that product in the text. The last three counts overflow
    // when multiplied by 1000, so the text shows the clamped 64-bit limit instead.
    struct Case {
        long long seconds;
        std::string outcome;  // the count, or the refusal's text after "Provided: "
    } const cases[] = {
        {0, "0"},
        {30, "30000"},
        {2147483, "2147483000"},
        {2147484, "!2147484000"},
        {-1, "!-1000"},
        {18446744073709552LL, "!9223372036854775807"},  // 1000 times it is 2^64 and a little more
        {9223372036854776LL, "!9223372036854775807"},   // 1000 times it is 2^63 and a little more
        {-9223372036854776LL, "!-9223372036854775808"},
    };
    for (auto const& c : cases) {
        std::string outcome;
        try {
            outcome = std::to_string(
                KsvLibrary::KsvDomain::MillisecondsFromSeconds(std::chrono::seconds(c.seconds)).GetValue());
        } catch (KsvLibrary::XBrokenInvariantsError const& error) {
            std::string const text = error.what();
            std::string const head = "Expected durationMilliseconds value is between [0,2147483647]. Provided: ";
            // Strips the fixed head so that only the provided value is compared; a message with
            // any other head is kept whole and fails the comparison.
            outcome = text.rfind(head, 0) == 0 ? "!" + text.substr(head.size()) : text;
        }
        EXPECT_EQ(outcome, c.outcome) << c.seconds;
    }
}

TEST(KsvDurations, ComparisonsNeedBothValid) {
    EXPECT_TRUE(Milliseconds(5) == Milliseconds(5));
    EXPECT_FALSE(Milliseconds(5) != Milliseconds(5));
    EXPECT_TRUE(Milliseconds(5) != Milliseconds(6));
    // A not-measured value differs even from a measured zero.
    EXPECT_TRUE(Milliseconds() != Milliseconds(0));
    // Comparisons with plain numbers go through the checked read and stay unambiguous.
    EXPECT_TRUE(Milliseconds(5) < 6L);
    EXPECT_TRUE(Milliseconds(5).GetValue() == 5);
}

}  // namespace

/*
 * Checks both sides of the logger. format_line puts an optional [ID=…] and [tag] before the time
 * and the message, and escapes line breaks and control bytes in the id so that one call always
 * yields one line. write prints to standard error only the levels that the current threshold
 * admits.
 */
#include "wrapper/Logger.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace {

using Network_tools::level_t;
using Network_tools::Logger;

TEST(Logger, LineFormat) {
    struct Case {
        std::string id, tag, expected;
    } const cases[] = {
        {"", "", "2021-03-04 05:06:07 - hello"},
        {"t1", "INPUT", "[ID=t1] [INPUT] 2021-03-04 05:06:07 - hello"},
        {"t1", "", "[ID=t1] 2021-03-04 05:06:07 - hello"},
        {"", "NATIVE INPUT", "[NATIVE INPUT] 2021-03-04 05:06:07 - hello"},
        // An id from the request cannot split the line or forge another one.
        {"a\n[ERROR] 2021-03-04 05:06:07 - forged", "",
         "[ID=a\\n[ERROR] 2021-03-04 05:06:07 - forged] 2021-03-04 05:06:07 - hello"},
        {std::string("t\r\t\x1b[2J\x7f\0z", 10), "", "[ID=t\\r\\t\\x1b[2J\\x7f\\x00z] 2021-03-04 05:06:07 - hello"},
    };
    for (const auto& c : cases) {
        Logger logger;
        logger.test_id = c.id;
        // 1614834367 is 2021-03-04 05:06:07 UTC, the time that every expected line shows; an empty
        // id or tag leaves out its bracket.
        EXPECT_EQ(logger.format_line(c.tag, "hello", 1614834367), c.expected);
    }
}

TEST(Logger, WritesByThreshold) {
    Logger logger;
    logger.threshold = 5;
    // Capture covers every write, so a suppressed line would show up in err; a threshold change
    // takes effect on the next write.
    testing::internal::CaptureStderr();
    logger.write(level_t::warning, "WARNING", "suppressed");
    logger.write(level_t::error, "ERROR", "shown");
    logger.threshold = 2;
    logger.write(level_t::warning, "WARNING", "now shown");
    logger.write(level_t::debug, "", "too low");
    std::string err = testing::internal::GetCapturedStderr();
    std::regex expected(
        "\\[ERROR\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - shown\n"
        "\\[WARNING\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - now shown\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

}  // namespace

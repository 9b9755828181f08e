/*
 * Checks that Network_tools::exception keeps its message, code and document text, and that a copy
 * thrown and caught as std::exception still reports the same message.
 */
#include "wrapper/Exception.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Exception, KeepsMessageCodeAndDocument) {
    Network_tools::exception plain("bad", 1007, "");
    EXPECT_STREQ(plain.what(), "bad");
    EXPECT_EQ(plain.error_code(), 1007);
    // An empty document text means the error needs no JSON output.
    EXPECT_FALSE(plain.need_JSON_output());

    Network_tools::exception with_doc("bad", 3, "{\"a\":1}");
    Network_tools::exception copy = with_doc;
    EXPECT_TRUE(copy.need_JSON_output());
    EXPECT_EQ(copy.error_message(), "{\"a\":1}");
    EXPECT_EQ(copy.error_code(), 3);
    try {
        throw copy;
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad");
    }
}

}  // namespace

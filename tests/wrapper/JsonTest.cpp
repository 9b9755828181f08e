// The wrapper family's JSON documents with memory running out at each allocation in turn:
// rapidjson's own allocator would hand the parser or the writer a null pointer to write
// through; ours throws std::bad_alloc, and a document that failed to take new text keeps the
// value it had.

#include "wrapper/Json.hpp"
#include "wrapper/Wrapper.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

namespace json = Network_tools::json;

// Allocations on this thread fail after `successes` more, until the guard ends.
class out_of_memory_after {
public:
    explicit out_of_memory_after(long successes) { json::fail_allocations_after(successes); }
    ~out_of_memory_after() { json::fail_allocations_after(-1); }
    out_of_memory_after(const out_of_memory_after&) = delete;
    out_of_memory_after& operator=(const out_of_memory_after&) = delete;
};

constexpr unsigned long_length = 100000;

// A string long enough to make the parser's stack and the pool grow, beside nested values.
const std::string input = R"({"Capabilities":{"long":")" + std::string(long_length, 'x') +
                          R"(","list":[1,2,{"a":null}]},"Settings":{}})";

// Runs `action` with its first allocation failing, then its second, and so on, until a run has
// all it needs; calls `on_failure` after each run that ran out and returns how many did.
template <typename Action, typename OnFailure>
long fail_each_allocation_in_turn(Action action, OnFailure on_failure) {
    long failures = 0;
    for (long successes = 0; successes < 10000; ++successes) {
        bool ran_out = false;
        {
            out_of_memory_after plan(successes);
            try {
                action();
            } catch (const std::bad_alloc&) {
                ran_out = true;
            }
        }
        if (!ran_out) {
            return failures;
        }
        ++failures;
        on_failure(successes);
    }
    ADD_FAILURE() << "still out of memory after 10000 allocations";
    return failures;
}

TEST(CheckedAllocator, ParseOutOfMemoryThrowsAndKeepsTheDocument) {
    const std::string earlier = R"({"earlier":[true,"kept"]})";
    json::Document document;
    ASSERT_TRUE(json::parse_bounded(document, earlier));
    bool parsed = false;
    const long failures = fail_each_allocation_in_turn(
        [&] { parsed = json::parse_bounded(document, input); },
        [&](long successes) {
            EXPECT_EQ(Network_tools::JSON_to_string(document), earlier) << "allocation " << successes + 1 << " failed";
        });
    // The very first allocation and later ones (the long string's) failed before one parse
    // had all it needed, and the document still takes the text once memory is there.
    EXPECT_GE(failures, 3);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(document["Capabilities"]["long"].GetStringLength(), long_length);
    EXPECT_EQ(document["Capabilities"]["list"][2]["a"].IsNull(), true);
}

TEST(CheckedAllocator, WritingOutOfMemoryThrows) {
    json::Document document;
    ASSERT_TRUE(json::parse_bounded(document, input));
    std::string text;
    const long failures = fail_each_allocation_in_turn([&] { text = Network_tools::JSON_to_string(document); },
                                                       [&](long) { EXPECT_EQ(text, ""); });
    EXPECT_GE(failures, 2);
    EXPECT_EQ(text, input);
}

}  // namespace

// The answer-cache file of a run out of memory: under an address-space limit swept over the
// load, the merge and the write of a large file, the file never loses an answer. A run without
// the memory for the file goes on without it and does not store; what a store needs is had
// before its first write, so that one that cannot have it leaves the file as it was.
#include "CacheTestSupport.hpp"

#include "blackbox/Sandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace cachetest;
using namespace std::chrono_literals;

constexpr int old_answers = 600;
constexpr std::size_t raw_bytes = 10000;
constexpr int new_answers = 3;

std::string answer_name(const std::string& prefix, int i) {
    return prefix + "-" + std::to_string(i) + ".test.";
}

// Whether the file at `path` loads with every old answer and, with `stored`, the run's too.
bool holds_every_answer(const std::string& path, bool stored) {
    Network_tools::Logger quiet;
    quiet.threshold = 5;
    Cache cache(quiet, path, 10000000);
    cache.load_cache();
    const auto& answers = cache.get_answers();
    for (int i = 0; i < old_answers; ++i) {
        if (answers.count(answer_name("old", i)) == 0) {
            return false;
        }
    }
    for (int i = 0; stored && i < new_answers; ++i) {
        if (answers.count(answer_name("new", i)) == 0) {
            return false;
        }
    }
    return true;
}

class CacheLimits : public testing::TestWithParam<const char*> {
protected:
    TempDir dir;
    std::string path = dir.file("cache.dat");
    std::string old_bytes;
    // The lines of the runs that ran out of memory while reading the file and before writing it.
    std::set<std::string> seen;

    void SetUp() override {
        {
            Network_tools::Logger quiet;
            quiet.threshold = 5;
            Cache old(quiet, path, 10000000);
            const std::string raw(raw_bytes, 'r');
            for (int i = 0; i < old_answers; ++i) {
                old.set_cache_answer(answer_name("old", i), {server("ns.test", "192.0.2.9", 1)}, 86400, raw, "{}");
            }
        }
        old_bytes = read_file(path);
        ASSERT_GT(old_bytes.size(), old_answers * raw_bytes);
    }

    // One run of the helper under an address-space limit of `limit` bytes, on the old file: it
    // loads the file first with load "1" (then writes it back with its answers), or only merges
    // into it with "0". True when it stored; the file must hold every old answer either way.
    bool run_under(std::uint64_t limit) {
        write_bytes(path, old_bytes);
        const hvtest::RunResult result =
            hvtest::run_plain({"prlimit", "--as=" + std::to_string(limit), "--", helper_program(), "store", path, "new",
                               std::to_string(new_answers), GetParam(), "100"},
                              120s);
        EXPECT_FALSE(result.timed_out) << limit;
        const bool stored = result.err.find("Cache stored correctly") != std::string::npos;
        for (const char* line : {"the cache file is kept as it is, error: Cannot allocate memory",
                                 "Unable to write answer entries, error: Cannot allocate memory"}) {
            if (result.err.find(line) != std::string::npos) {
                seen.insert(line);
            }
        }
        if (read_file(path) != old_bytes || stored) {
            EXPECT_TRUE(holds_every_answer(path, stored))
                << "under " << limit << " bytes: " << result.err.substr(0, 3000);
        }
        return stored;
    }
};

TEST_P(CacheLimits, FileNeverLosesAnAnswerWhateverTheMemory) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // The least limit a run stores under, found by halving: below it something runs out.
    std::uint64_t low = 8 * mib;
    std::uint64_t high = std::uint64_t{4} << 30;
    ASSERT_TRUE(run_under(high)) << "a run with memory to spare did not store";
    while (high - low > 64 * 1024 && !HasFailure()) {
        const std::uint64_t middle = low + (high - low) / 2;
        (run_under(middle) ? high : low) = middle;
    }
    // Below it, in fine steps where a write's buffers run out (the window is about 1 MiB wide),
    // then in coarser ones over the merge and the load, down to a run that cannot start.
    const std::uint64_t lowest = high > 4 * old_bytes.size() + 8 * mib ? high - 4 * old_bytes.size() : 8 * mib;
    for (std::uint64_t limit = high; limit >= lowest && !HasFailure();) {
        run_under(limit);
        const std::uint64_t step = high - limit < 3 * mib ? 128 * 1024 : 2 * mib;
        if (limit < lowest + step) {
            break;
        }
        limit -= step;
    }
    // The sweep met both: a run out of memory on the file, and one out of it for the writing.
    EXPECT_EQ(seen.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(LoadedOrMerged, CacheLimits, testing::Values("1", "0"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "1" ? std::string("Loaded") : std::string("Merged");
                         });

}  // namespace

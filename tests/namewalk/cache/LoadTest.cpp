// Many runs at once on one answer-cache file at the default entry bound, as on a busy test node:
// eight runs per core, up to 64, each loading the file, adding an answer and storing. Every run
// ends normally and stores unless its store waited past the lock's time bound (which a busy
// machine can make it do whatever the store costs), and afterwards the file reads back clean
// with every entry it held and the answer of every run that stored.
#include "TestSupport.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>

namespace {

using namespace cachetest;

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

std::string answer_name(const std::string& prefix, int i) {
    return prefix + "-" + std::to_string(i) + ".test.";
}

TEST(CacheUnderLoad, EightRunsPerCoreOnAFullFileAllLoadAndStore) {
    const int processes = std::clamp(8 * usable_cores(), 16, 64);
    constexpr int entries = 10000;
    // Each answer holds 2000 bytes of stored text, about half what a referral's dig text and
    // document take: a file of 21 MB (the benchmark runs the full size).
    const std::string text_bytes = "2000";
    TempDir dir;
    const std::string path = dir.file("cache.dat");
    const hvtest::RunResult filled =
        hvtest::run_plain({helper_program(), "store", path, "full", std::to_string(entries), "0", text_bytes});
    ASSERT_EQ(filled.status, 0) << filled.err;

    std::vector<std::unique_ptr<Helper>> runs;
    for (int p = 0; p < processes; ++p) {
        runs.push_back(std::make_unique<Helper>(
            std::vector<std::string>{helper_program(), "store", path, "run" + std::to_string(p), "1", "1", text_bytes}));
    }
    const std::vector<bool> stored = runs_that_stored(runs);
    const auto stores = static_cast<std::size_t>(std::count(stored.begin(), stored.end(), true));
    RecordProperty("runs_whose_store_waited_past_the_lock_bound", static_cast<int>(processes - stores));

    Network_tools::Logger logger;
    logger.threshold = 2;
    Cache cache(logger, path, 10000000);
    const std::string log = logged([&] { cache.load_cache(); });
    EXPECT_EQ(log.find("[CACHE ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[CACHE WARNING]"), std::string::npos) << log;
    EXPECT_EQ(cache.get_answers().size(), entries + stores);
    EXPECT_EQ(cache.get_query_stats().size(), entries + stores);
    for (int i = 0; i < entries; ++i) {
        ASSERT_EQ(cache.get_answers().count(answer_name("full", i)), 1u) << i;
    }
    for (int p = 0; p < processes; ++p) {
        EXPECT_EQ(cache.get_answers().count(answer_name("run" + std::to_string(p), 0)), stored[p] ? 1u : 0u) << p;
    }
}

}  // namespace

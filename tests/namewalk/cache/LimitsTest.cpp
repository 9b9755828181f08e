// The answer-cache file of a run out of memory: under an address-space limit swept over the
// load, the merge and the write of a large file, the file never loses an answer. A run without
// the memory for the file goes on without it and does not store; what a store needs is had
// before its first write, so that one that cannot have it leaves the file as it was. The program
// itself, out of memory at the load, goes on as with an empty cache.
#include "TestSupport.hpp"

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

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

// namewalk itself on a cache file, under address-space limits swept over its load. Where the
// load runs out of memory the run goes on as with an empty cache: it prints its document
// wherever a run with an empty cache file prints it under the same limit, and where even that
// cannot run, it ends with an error that names what failed, nothing on standard output. The file
// keeps every answer. A large file and a small one: the small one runs out on its first read
// only under limits near the least a run needs at all, where what a failed load keeps counts
// most.
class RunLimits : public testing::Test {
protected:
    struct File {
        int answers;
        std::size_t raw_bytes;
        std::string bytes;
    };
    TempDir dir;

    struct Outcome {
        hvtest::RunResult result;
        bool load_ran_out = false;
        bool document = false;
    };

    void SetUp() override { REQUIRE_SANDBOX(); }

    File make_file(int answers, std::size_t raw_bytes) {
        // A file of its own: the helper merges into one that holds answers.
        const std::string path = dir.file("made-" + std::to_string(answers) + ".dat");
        const hvtest::RunResult made = hvtest::run_plain(
            {helper_program(), "store", path, "big", std::to_string(answers), "0", std::to_string(raw_bytes)}, 120s);
        EXPECT_EQ(made.status, 0) << made.err;
        File file{answers, raw_bytes, read_file(path)};
        EXPECT_GT(file.bytes.size(), static_cast<std::size_t>(answers) * raw_bytes);
        return file;
    }

    // Whether `bytes`, as a cache file, loads with every answer of `file`.
    bool holds_the_file(const std::string& bytes, const File& file) {
        const std::string path = dir.file("check.dat");
        write_bytes(path, bytes);
        Network_tools::Logger quiet;
        quiet.threshold = 6;
        Cache cache(quiet, path, 10000000);
        cache.load_cache();
        for (int i = 0; i < file.answers; ++i) {
            if (cache.get_answers().count("big-" + std::to_string(i) + ".test.") == 0) {
                return false;
            }
        }
        return true;
    }

    // One walk of www.example.test with the cache file `file` (none: an empty one), under an
    // address-space limit of `limit_kib`; the file left behind must hold what it held.
    Outcome run_under(std::uint64_t limit_kib, const File* file) {
        hvtest::Sandbox box;
        box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig",
                          {{hvtest::fixture("dig/walk-root-ns.txt"), 0},
                           {hvtest::fixture("dig/walk-tld-ns.txt"), 0},
                           {hvtest::fixture("dig/walk-referral.txt"), 0},
                           {hvtest::fixture("dig/walk-answer.txt"), 0}});
        const std::string content = file != nullptr ? file->bytes : std::string();
        const std::string path = box.write_file("cache.dat", content);
        hvtest::RunOptions options;
        options.argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit_kib) + " && exec \"$@\"", "sh",
                        std::string(HV_BIN_DIR) + "/namewalk", "-j", "-C", path, "www.example.test"};
        options.timeout = hvtest::hang_limit(30s);
        Outcome outcome;
        outcome.result = box.run(options);
        EXPECT_FALSE(outcome.result.timed_out) << limit_kib;
        outcome.load_ran_out = outcome.result.err.find("the cache file is kept as it is") != std::string::npos;
        outcome.document = outcome.result.status == 0 && nlohmann::json::accept(outcome.result.out);
        const std::string after = read_file(path);
        if (file != nullptr && after != content) {
            EXPECT_TRUE(holds_the_file(after, *file)) << "under " << limit_kib << " KiB";
        }
        return outcome;
    }

    // A run with `file` under `limit_kib`: where its load ran out of memory, it goes on as a run
    // with an empty cache file does under the same limit. True when the load ran out.
    bool goes_on_as_with_an_empty_cache(std::uint64_t limit_kib, const File& file) {
        const Outcome loaded = run_under(limit_kib, &file);
        if (!loaded.load_ran_out || loaded.document) {
            return loaded.load_ran_out;
        }
        const Outcome empty = run_under(limit_kib, nullptr);
        EXPECT_FALSE(empty.document) << "under " << limit_kib << " KiB a run with an empty cache prints its document, "
                                     << "one whose load of " << file.bytes.size()
                                     << " bytes ran out of memory does not:\n" << loaded.result.err;
        // Then an error that says what failed, and no document.
        EXPECT_EQ(loaded.result.out, "") << limit_kib;
        EXPECT_EQ(loaded.result.status, 1) << limit_kib;
        std::string last;
        std::istringstream lines(loaded.result.err);
        for (std::string line; std::getline(lines, line);) {
            last = line.empty() ? last : line;
        }
        const bool error_line = last.rfind("Caught exception: ", 0) == 0 || last.rfind("Fatal error: ", 0) == 0 ||
                                last.rfind("Internal error: ", 0) == 0;
        EXPECT_TRUE(error_line) << limit_kib << ": " << last;
        EXPECT_EQ(last.find("returned nothing"), std::string::npos) << limit_kib << ": " << last;
        return true;
    }
};

TEST_F(RunLimits, RunOutOfMemoryAtTheLoadGoesOnAsWithAnEmptyCache) {
    const struct {
        int answers;
        std::size_t raw_bytes;
    } cases[] = {{50, 20000}, {1000, 20000}};  // about 1 MB and 20 MB
    for (const auto& c : cases) {
        if (HasFailure()) {
            break;  // the sweeps below stop at a failure, and would report nothing found
        }
        const File file = make_file(c.answers, c.raw_bytes);
        SCOPED_TRACE(std::to_string(file.bytes.size()) + " bytes");
        // The least limit (KiB) under which the whole file loads, found by halving; below it
        // the load runs out.
        std::uint64_t low = 4096;
        std::uint64_t high = 4 * 1024 * 1024;
        ASSERT_FALSE(run_under(high, &file).load_ran_out);
        while (high - low > 256 && !HasFailure()) {
            const std::uint64_t middle = low + (high - low) / 2;
            (run_under(middle, &file).load_ran_out ? low : high) = middle;
        }
        // From there down over twice the file's size, where the load runs out at one point or
        // another (the end of the heap lies elsewhere for every limit).
        const std::uint64_t span = 2 * file.bytes.size() / 1024;
        int ran_out = 0;
        for (std::uint64_t limit = high; limit + span > high && limit > 4096 && !HasFailure(); limit -= 512) {
            ran_out += goes_on_as_with_an_empty_cache(limit, file) ? 1 : 0;
        }
        EXPECT_GT(ran_out, 0);
        // The least limit under which a run with an empty cache file prints its document, found
        // by halving; just above it every KiB that a failed load keeps shows, so that the sweep
        // is fine there.
        std::uint64_t none = 4096;
        std::uint64_t prints = high;
        ASSERT_TRUE(run_under(prints, nullptr).document);
        while (prints - none > 8 && !HasFailure()) {
            const std::uint64_t middle = none + (prints - none) / 2;
            (run_under(middle, nullptr).document ? prints : none) = middle;
        }
        int ran_out_near_the_least = 0;
        for (std::uint64_t limit = prints + 256; limit + 32 >= prints && !HasFailure(); limit -= 8) {
            ran_out_near_the_least += goes_on_as_with_an_empty_cache(limit, file) ? 1 : 0;
        }
        EXPECT_GT(ran_out_near_the_least, 0);
    }
}

}  // namespace

// The cache file shared by several processes: the bounded lock wait, concurrent stores, a
// termination in the middle of a store and a write that fails halfway.
#include "CacheTestSupport.hpp"

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

using namespace cachetest;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string store_helper_answer(const std::string& prefix, int i) {
    return prefix + "-" + std::to_string(i) + ".test.";
}

class CacheProcesses : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("cache.dat");
    Network_tools::Logger logger = debug_logger();

    // Stores `count` answers "PREFIX-i.test." from this process.
    void store_here(const std::string& prefix, int count) {
        Network_tools::Logger quiet;
        quiet.threshold = 5;
        Cache cache(quiet, path, 10000000);
        for (int i = 0; i < count; ++i) {
            cache.set_cache_answer(store_helper_answer(prefix, i), {server("ns.test", "192.0.2.9", 1)}, 86400);
        }
    }

    // Loads the file as a fresh run does; the file must read back clean.
    std::unique_ptr<Cache> load_file() {
        auto cache = std::make_unique<Cache>(logger, path, 10000000);
        const std::string log = logged([&] { cache->load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log.substr(0, 2000);
        return cache;
    }
};

// A load shares the lock with other readers; a store waits for every holder. A wait ends at
// three seconds and the run goes on without the file.
TEST_F(CacheProcesses, LockHeldElsewhereIsAwaitedAtMostThreeSecondsAndTheRunGoesOn) {
    store_here("kept", 1);
    struct Case {
        const char* holder;
        bool load_waits;
    } const cases[] = {{"exclusive", true}, {"shared", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        // The run of the case before stored its answer when it ended.
        const std::string bytes = read_file(path);
        const std::string locked = dir.file(std::string("locked-") + c.holder);
        const std::string release = dir.file(std::string("release-") + c.holder);
        std::vector<std::string> argv{helper_program(), "hold", path, locked, release};
        if (std::string(c.holder) == "shared") {
            argv.emplace_back("shared");
        }
        Helper holder(argv, 90s);
        // Whatever happens below, the helper is let go before the test waits for it.
        struct Release {
            std::string path;
            ~Release() { write_bytes(path, "go"); }
        } release_at_end{release};
        ASSERT_TRUE(wait_for([&] { return exists(locked); }, 30s)) << "the helper never took the lock";

        Cache cache(logger, path, 10000);
        for (const bool loading : {true, false}) {
            SCOPED_TRACE(loading ? "load" : "store");
            const bool waits = !loading || c.load_waits;
            const auto started = steady::now();
            const std::string log = logged([&] {
                if (loading) {
                    cache.load_cache();
                } else {
                    cache.set_cache_answer("lost.test.", {server("ns.test", "192.0.2.9", 1)}, 60);
                    cache.store_cache();
                }
            });
            const auto elapsed = steady::now() - started;
            if (!waits) {
                EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
                EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
                continue;
            }
            // Timed around the one call that waits, in this process: the wait ends at its
            // deadline whatever the machine's load, late only by the wake-up of its timer.
            // Three seconds of margin hold on a busy machine; a wait of twice the bound does not.
            EXPECT_GE(elapsed, 3s);
            EXPECT_LT(elapsed, 6s) << "waited past the three-second bound";
            EXPECT_NE(log.find("[CACHE WARNING] "), std::string::npos) << log;
            EXPECT_NE(log.find("timed out locking file in 'ab+': " + path), std::string::npos) << log;
            EXPECT_NE(log.find("Cache cannot be stored because the storage could not be opened"), std::string::npos)
                << log;
        }
        // What this run set itself, and what the load read when it did not wait.
        EXPECT_EQ(cache.get_answers().size(), c.load_waits ? 1u : 2u);
        EXPECT_EQ(read_file(path), bytes);

        write_bytes(release, "go");
        const hvtest::RunResult& result = holder.finish();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST_F(CacheProcesses, ConcurrentStoresLoseNoEntry) {
    constexpr int processes = 12;
    constexpr int entries = 25;
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int p = 0; p < processes; ++p) {
        helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
            helper_program(), "store", path, "p" + std::to_string(p), std::to_string(entries), "1", "40"}));
    }
    for (int p = 0; p < processes; ++p) {
        const hvtest::RunResult& result = helpers[p]->finish();
        EXPECT_EQ(result.status, 0) << p << "\n" << result.err;
        EXPECT_NE(result.err.find("Cache stored correctly"), std::string::npos) << p << "\n" << result.err;
    }
    const auto cache = load_file();
    EXPECT_EQ(cache->get_answers().size(), static_cast<std::size_t>(processes * entries));
    EXPECT_EQ(cache->get_query_stats().size(), static_cast<std::size_t>(processes * entries));
    for (int p = 0; p < processes; ++p) {
        for (int i = 0; i < entries; ++i) {
            const std::string prefix = "p" + std::to_string(p);
            const auto found = cache->get_answers().find(store_helper_answer(prefix, i));
            ASSERT_NE(found, cache->get_answers().end()) << prefix << " " << i;
            ASSERT_EQ(found->second.name_servers.size(), 1u);
            EXPECT_EQ(found->second.name_servers[0].host_name, "ns-" + prefix + "-" + std::to_string(i) + ".test");
            EXPECT_EQ(found->second.raw_output, std::string(40, 'r'));
            EXPECT_EQ(cache->get_query_stats().count("ns-" + prefix + "-" + std::to_string(i) + ".test"), 1u);
        }
    }
}

// Many runs at once on a file at the default entry bound: every one gets the lock for its load
// and for its store within the bound (the lock is held across the reopen, and waiters are woken
// as soon as it is let go), and no entry of the file or of any run is lost.
TEST_F(CacheProcesses, ManyRunsOnAFullFileAllLoadAndStore) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int processes = 4;  // each process runs several times slower
#else
    constexpr int processes = 8;
#endif
    constexpr int entries = 10000;
    store_here("full", entries);
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int p = 0; p < processes; ++p) {
        helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
            helper_program(), "store", path, "run" + std::to_string(p), "1", "1", "40"}));
    }
    for (int p = 0; p < processes; ++p) {
        const hvtest::RunResult& result = helpers[p]->finish();
        EXPECT_EQ(result.status, 0) << p << "\n" << result.err;
        EXPECT_EQ(result.err.find("timed out"), std::string::npos) << p << "\n" << result.err;
        EXPECT_NE(result.err.find("Cache stored correctly"), std::string::npos) << p << "\n" << result.err;
    }
    const auto cache = load_file();
    EXPECT_EQ(cache->get_answers().size(), static_cast<std::size_t>(entries + processes));
    for (int i = 0; i < entries; i += 997) {
        EXPECT_EQ(cache->get_answers().count(store_helper_answer("full", i)), 1u) << i;
    }
    for (int p = 0; p < processes; ++p) {
        EXPECT_EQ(cache->get_answers().count(store_helper_answer("run" + std::to_string(p), 0)), 1u) << p;
    }
}

// True while the process holds SIGTERM blocked, as the store does while it rewrites the file.
bool holds_termination(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1u;
        }
    }
    return false;
}

// A signal that arrives while the store rewrites the file. SIGTERM waits for the rewrite (the
// program's handler runs right after it) and the file holds the whole merged content. SIGKILL
// cannot wait: the file then holds the old content, the whole new one, or content that every
// reader refuses as a whole (the version is written last), never part of the one with part of
// the other; and the next run's store replaces it.
TEST_F(CacheProcesses, SignalDuringAStoreLeavesAFileReadWholeOrRefused) {
    store_here("old", 50);
    const std::string old_bytes = read_file(path);
    constexpr int entries = 20000;
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGKILL");
        bool caught = false;
        // The helper may finish its store before this test looks at it: then it tries again.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            write_bytes(path, old_bytes);
            const std::string run = std::to_string(signal_number) + "-" + std::to_string(attempt);
            const std::string pid_file = dir.file("pid" + run);
            const std::string done_file = dir.file("done" + run);
            Helper storer(
                {helper_program(), "store", path, "new", std::to_string(entries), "0", "300", pid_file, done_file});
            ASSERT_TRUE(wait_for([&] { return exists(pid_file); }, 30s));
            const std::string pid = read_file(pid_file);
            wait_for(
                [&] {
                    if (holds_termination(pid)) {
                        caught = ::kill(std::stoi(pid), signal_number) == 0;
                        return true;
                    }
                    return exists(done_file);
                },
                30s);
            if (!caught) {
                // Missed the store: end the helper, which waits for a signal after storing.
                ::kill(std::stoi(pid), SIGTERM);
                storer.finish();
                continue;
            }
            const hvtest::RunResult& result = storer.finish();
            if (signal_number == SIGTERM) {
                EXPECT_EQ(result.status, 1) << result.err;
                const auto stored = result.err.find("Cache stored correctly");
                ASSERT_NE(stored, std::string::npos) << result.err;
                EXPECT_NE(result.err.find("Terminated\n", stored), std::string::npos) << result.err;
                const auto cache = load_file();
                EXPECT_EQ(cache->get_answers().size(), static_cast<std::size_t>(entries + 50));
                EXPECT_EQ(cache->get_answers().count(store_helper_answer("old", 49)), 1u);
                EXPECT_EQ(cache->get_answers().count(store_helper_answer("new", entries - 1)), 1u);
                continue;
            }
            EXPECT_EQ(result.status, 128 + SIGKILL) << result.err;
            Cache left(logger, path, 10000000);
            const std::string log = logged([&] { left.load_cache(); });
            const std::size_t size = left.get_answers().size();
            if (log.find("Cache loaded correctly") != std::string::npos) {
                EXPECT_TRUE(size == 50 || size == entries + 50) << size;
            } else {
                EXPECT_NE(log.find("Incompatible version: 0"), std::string::npos) << log.substr(0, 3000);
                EXPECT_EQ(size, 0u);
            }
            store_here("after", 1);
            const auto cache = load_file();
            EXPECT_EQ(cache->get_answers().count(store_helper_answer("after", 0)), 1u);
        }
        EXPECT_TRUE(caught) << "the store was never seen holding termination signals off";
    }
}

// A write that fails halfway (here at the file-size limit) leaves an empty file, never a mix of
// new and old records, and does not end the process.
TEST_F(CacheProcesses, FailedRewriteEmptiesTheFile) {
    store_here("old", 5);
    ASSERT_LT(read_file(path).size(), 16000u);
    const hvtest::RunResult result = hvtest::run_plain(
        {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" store \"$1\" big 400 1 1000", helper_program(), path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Unable to write "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(path), "");
    Cache cache(logger, path, 10000);
    const std::string log = logged([&] { cache.load_cache(); });
    EXPECT_NE(log.find("No cache available"), std::string::npos) << log;
}

// The memory made ready for a load follows what the file holds: a process that loads a file of
// a few entries peaks within a few MiB of one that loads nothing.
TEST_F(CacheProcesses, TinyFileCostsLittleMemory) {
    store_here("tiny", 2);
    ASSERT_LT(read_file(path).size(), 2048u);
    const auto peak_kib = [&](const std::string& file) {
        const hvtest::RunResult r = hvtest::run_plain({helper_program(), "peak", file});
        EXPECT_EQ(r.status, 0) << r.err;
        return std::strtol(r.out.c_str(), nullptr, 10);
    };
    const long without = peak_kib("-");
    const long with = peak_kib(path);
    ASSERT_GT(without, 0);
    EXPECT_LT(with - without, 4096) << with << " KiB against " << without << " KiB";
}

// A store that grows the file on a full file system (a small tmpfs of the test's own mount
// namespace, filled up) leaves the old content byte for byte: every answer stays readable,
// whether the store rewrites the file it loaded or merges into one that changed meanwhile. The
// failure is logged.
TEST_F(CacheProcesses, FullFileSystemKeepsTheOldContent) {
    REQUIRE_SANDBOX();
    for (const char* load : {"1", "0"}) {
        SCOPED_TRACE(std::string("load ") + load);
        const std::string mount = dir.file(std::string("fs") + load);
        std::filesystem::create_directory(mount);
        const std::string before = dir.file(std::string("before") + load + ".dat");
        const std::string after = dir.file(std::string("after") + load + ".dat");
        const std::string script =
            "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 90\n"
            "\"$0\" store \"$1/cache.dat\" old 200 0 100 2>/dev/null || exit 91\n"
            "cp \"$1/cache.dat\" \"$2\" || exit 92\n"
            // Until the file system is full: dd ends with an error then, at most 1 MiB later.
            "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
            "[ \"$(df --output=avail -k \"$1\" | tail -n 1 | tr -d ' ')\" = 0 ] || exit 93\n"
            "\"$0\" store \"$1/cache.dat\" new 50 \"$4\" 1000 || exit 94\n"
            "cp \"$1/cache.dat\" \"$3\"\n";
        const hvtest::RunResult result = hvtest::run_plain(
            {"unshare", "--mount", "--net", "/bin/sh", "-c", script, helper_program(), mount, before, after, load});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("could not update file: " + mount + "/cache.dat error: No space left on device"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
        ASSERT_GT(read_file(before).size(), 20000u);
        const std::string kept = read_file(after);
        EXPECT_TRUE(kept == read_file(before)) << kept.size() << " bytes, not the " << read_file(before).size()
                                               << " bytes before";
        Cache cache(logger, after, 10000000);
        const std::string log = logged([&] { cache.load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
        int readable = 0;
        for (int i = 0; i < 200; ++i) {
            readable += static_cast<int>(cache.get_answers().count(store_helper_answer("old", i)));
        }
        EXPECT_EQ(readable, 200);
        EXPECT_EQ(cache.get_answers().size(), 200u);
    }
}

}  // namespace

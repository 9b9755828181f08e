#pragma once
// Shared pieces of the answer-cache tests: a private directory, a settable clock, a logger that
// writes every line, log capture and small builders of cache contents.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeLines.hpp"
#include "blackbox/Sandbox.hpp"
#include "namewalk/cache/Cache.hpp"
#include "wrapper/Logger.hpp"

namespace cachetest {

using hvtest::read_file;

using Network_tools::Namewalk::Cache;
using Network_tools::Namewalk::ServerInfo;

// A fresh directory, removed with its content at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The clock a cache reads when its now_seconds is set to fixed_now.
extern std::int64_t fixed_time;
std::int64_t fixed_now();

// A logger that lets every line through.
Network_tools::Logger debug_logger();

// Runs `action` and returns what it logged on standard error.
template <typename Action>
std::string logged(Action&& action);

ServerInfo server(const std::string& name, const std::string& address, int resolution_ms);

// Both tables as sorted text lines, for comparisons that show what differs.
std::string dump(const Cache& cache);

void write_bytes(const std::string& path, const std::string& bytes);
std::string fixture(const std::string& name);

// The path of a helper program built next to the tests.
std::string helper_program();

// Checks one run of the helper's "store" among many on one file, and tells whether it stored.
// A run may miss its store only by the lock's time bound: its store waited that long, said so,
// and stored nothing. How many runs a busy machine makes wait that long is a figure of the
// benchmarks (bench/cache-sizes), not a test's.
bool stored_unless_the_lock_timed_out(const hvtest::RunResult& result, const std::string& run);

// Polls `condition` until it holds or `limit` has passed.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a program (the helper, as a rule) on a thread of its own; the destructor waits for it.
class Helper {
public:
    explicit Helper(std::vector<std::string> argv, std::chrono::milliseconds limit = std::chrono::seconds(60));
    ~Helper() { finish(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const hvtest::RunResult& finish();

private:
    std::thread thread_;
    hvtest::RunResult result_;
};

// `stored_unless_the_lock_timed_out` of every run, in order ("run0", "run1", ...), once each
// has ended; at least one must have stored.
std::vector<bool> runs_that_stored(const std::vector<std::unique_ptr<Helper>>& runs);

}  // namespace cachetest

#include <gtest/gtest.h>

template <typename Action>
std::string cachetest::logged(Action&& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

/*
 * Supports the answer-cache tests with a temporary directory, a fixed clock, a logger, a builder
 * of server entries and a text dump of a cache. It also builds fixture and helper paths from
 * build-time directories and checks helper runs. Helper starts a program on its own thread, and
 * finish joins that thread and returns the result. runs_that_stored finishes each run in turn and
 * judges it with stored_unless_the_lock_timed_out.
 */
#include "TestSupport.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cachetest {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX of this buffer in place, so after success the string
    // holds the created directory's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "hv-namewalk-cache.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Tests may reassign this, and fixed_now reads it afresh on each call.
std::int64_t fixed_time = 2000000000;

std::int64_t fixed_now() {
    return fixed_time;
}

Network_tools::Logger debug_logger() {
    Network_tools::Logger logger;
    logger.threshold = 1;
    return logger;
}

ServerInfo server(const std::string& name, const std::string& address, int resolution_ms) {
    ServerInfo info;
    info.host_name = name;
    // An empty address leaves info.address default-constructed instead of parsing an empty string.
    if (!address.empty()) {
        info.address = Network_tools::IP::Address(address);
    }
    info.resolution_time_ms = resolution_ms;
    return info;
}

std::string dump(const Cache& cache) {
    std::vector<std::string> lines;
    for (const auto& [name, answer] : cache.get_answers()) {
        std::ostringstream line;
        line << "answer " << name << " expires " << answer.expiration << " servers";
        for (const auto& info : answer.name_servers) {
            line << " " << info.host_name << "/" << info.address.family << ":" << info.address.to_string() << "/"
                 << info.resolution_time_ms;
        }
        line << " raw [" << answer.raw_output << "] json [" << answer.json_output << "]";
        lines.push_back(line.str());
    }
    for (const auto& [name, stats] : cache.get_query_stats()) {
        lines.push_back("stats " + name + " " + std::to_string(stats.duration_ms) + " at " +
                        std::to_string(stats.timestamp));
    }
    // Sorting makes the text independent of each table's iteration order, so equal caches dump
    // equal, and every "answer" line precedes every "stats" line.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open also leaves the stream failed, so this one check covers both opening and
    // writing.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string fixture(const std::string& name) {
    return std::string(HV_FIXTURES_DIR) + "/namewalk/cache/" + name;
}

std::string helper_program() {
    return std::string(HV_TEST_BIN_DIR) + "/namewalk_cache_probe";
}

bool stored_unless_the_lock_timed_out(const hvtest::RunResult& result, const std::string& run) {
    EXPECT_EQ(result.status, 0) << run << "\n" << result.err;
    const std::size_t begins = result.err.find(store_begins);
    EXPECT_NE(begins, std::string::npos) << run << "\n" << result.err;
    // With no marker the log is empty, so the finds below fail as test expectations rather than
    // reading past the end.
    const std::string store_log = begins == std::string::npos ? std::string() : result.err.substr(begins);
    if (store_log.find("Cache stored correctly") != std::string::npos) {
        return true;
    }
    EXPECT_NE(store_log.find("timed out locking file"), std::string::npos) << run << "\n" << result.err;
    EXPECT_NE(store_log.find("Cache cannot be stored because the storage could not be opened"), std::string::npos)
        << run << "\n" << result.err;
    // A lower bound, which no slow machine can miss: the store gave up only after the bound.
    const std::size_t took = store_log.find(store_took_ms);
    EXPECT_NE(took, std::string::npos) << run << "\n" << result.err;
    // Parsing starts right after the marker text, and atoll stops at the first non-digit. A
    // missing marker yields 0, which then fails the bound.
    const long long store_ms = took == std::string::npos ? 0 : std::atoll(store_log.c_str() + took + sizeof store_took_ms - 1);
    // For example, a lock_timeout_seconds of 5 requires at least 5000 ms.
    EXPECT_GE(store_ms, Cache::lock_timeout_seconds * 1000LL) << run << "\n" << result.err;
    return false;
}

std::vector<bool> runs_that_stored(const std::vector<std::unique_ptr<Helper>>& runs) {
    std::vector<bool> stored(runs.size());
    for (std::size_t p = 0; p < runs.size(); ++p) {
        // finish blocks until that run has ended, so runs are checked in order.
        stored[p] = stored_unless_the_lock_timed_out(runs[p]->finish(), "run" + std::to_string(p));
    }
    EXPECT_NE(std::count(stored.begin(), stored.end(), true), 0) << "no run stored";
    return stored;
}

Helper::Helper(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    // The lambda captures this, so the Helper must outlive the thread. The destructor's finish
    // guarantees that, and result_ is read only after the join.
    thread_ = std::thread([this, argv = std::move(argv), limit] {
        hvtest::RunOptions options;
        options.argv = argv;
        options.timeout = limit;
        result_ = hvtest::run_plain(options);
    });
}

const hvtest::RunResult& Helper::finish() {
    // The joinable check lets finish be called again, as the destructor does after an explicit
    // call.
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

}  // namespace cachetest

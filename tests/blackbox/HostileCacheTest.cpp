// The answer-cache file of namewalk against damage and interruption: a file that is cut
// short, of another version, full of garbage or announcing a text of 4 GiB never stops a
// walk, and the run leaves a sound file behind; a run ended by SIGTERM leaves the file as
// it found it.

#include "blackbox/Require.hpp"
#include "namewalk/Cache.hpp"
#include "wrapper/Logger.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Network_tools::Namewalk::Cache;

const std::string namewalk = std::string(HV_BIN_DIR) + "/namewalk";
const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";

std::string fixture(const std::string& path) { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/" + path); }

// The four answers of a whole walk of www.example.test: the resolver's root servers, a root
// server's referral to test., test.'s referral to example.test and the final answer.
std::vector<hvtest::FakeAnswer> walk_answers() {
    return {{fixture("dig/walk-root-ns.txt"), 0},
            {fixture("dig/walk-tld-ns.txt"), 0},
            {fixture("dig/walk-referral.txt"), 0},
            {fixture("dig/walk-answer.txt"), 0}};
}

const std::vector<std::string> walk_arguments = {"-j", "-t", "a", "www.example.test"};

struct ReadBack {
    bool sound = false;
    Cache::answers_t answers;
};

// Reads the file as the next run would, without locking or rewriting it.
ReadBack read_back(const std::string& path) {
    Network_tools::Logger logger;
    logger.threshold = 6;  // a cache without a file of its own says so; nothing here needs that line
    Cache cache(logger, "", 1000);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        return {};
    }
    ReadBack result;
    result.sound = cache.deserialize(file.get());
    result.answers = cache.get_answers();
    return result;
}

// Little-endian bytes of `value`.
template <typename T>
std::string le(T value) {
    std::string bytes;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
    }
    return bytes;
}

// A run with a damaged file still walks, prints its document with status 0, and the store at
// its end replaces the file with the run's own entries: nothing of the damaged file is trusted.
TEST(HostileCache, DamagedFileIsReplacedByTheRunsEntries) {
    REQUIRE_SANDBOX();
    const std::string sample = fixture("namewalk/cache/sample.dat");
    // One answer "a.test." valid until 2100 whose raw text claims 4294967295 bytes.
    const std::string huge_length = le<std::uint16_t>(2) + le<std::uint32_t>(1) + "a.test." + '\0' +
                                    le<std::int64_t>(4102444800) + "\n" + le<std::uint32_t>(0xffffffff) + "short";
    struct Case {
        std::string label;
        std::string content;
    } const cases[] = {
        {"cut inside an answer record", sample.substr(0, sample.size() / 2)},
        {"version 3", le<std::uint16_t>(3) + sample.substr(2)},
        {"garbage", std::string(300, '\xa5') + "no cache at all\n"},
        {"a text length of 4 GiB", huge_length},
        {"one byte after the last record", sample + '\0'},
    };
    for (const auto& c : cases) {
        hvtest::Sandbox box;
        box.add_fake_tool(dig_tool, walk_answers());
        const std::string file = box.write_file("cache.dat", c.content);
        std::vector<std::string> argv = {namewalk, "-C", file};
        argv.insert(argv.end(), walk_arguments.begin(), walk_arguments.end());
        hvtest::RunOptions options;
        options.argv = argv;
        options.timeout = hvtest::hang_limit(10s);
        const auto r = box.run(options);
        EXPECT_FALSE(r.timed_out) << c.label;
        EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err;
        ASSERT_TRUE(nlohmann::json::accept(r.out)) << c.label << ": no document\n" << r.out.substr(0, 400);
        const auto document = nlohmann::json::parse(r.out);
        EXPECT_TRUE(document.contains("MonitorResults")) << c.label << "\n" << r.out.substr(0, 400);

        const ReadBack back = read_back(file);
        EXPECT_TRUE(back.sound) << c.label << ": the file left behind does not read back";
        EXPECT_FALSE(back.answers.empty()) << c.label << ": the run's entries were not stored";
        for (const char* name : {"bare.test.", "dup.test.", "a.test."}) {
            EXPECT_EQ(back.answers.count(name), 0u) << c.label << ": " << name << " came from the damaged file";
        }
    }
}

// SIGTERM in the middle of a walk (the cache loaded, entries learnt, the second query
// running): the run ends as a terminated run does and leaves the file byte for byte as the
// previous run wrote it, so that the next run loads it.
TEST(HostileCache, SigtermDuringTheWalkLeavesTheFileAsItWas) {
    REQUIRE_SANDBOX();
    hvtest::TempDir data;
    const std::string file = data.file("cache.dat");
    std::vector<std::string> argv = {namewalk, "-C", file};
    argv.insert(argv.end(), walk_arguments.begin(), walk_arguments.end());

    // A whole run writes the file first.
    hvtest::Sandbox whole;
    const int first = whole.add_fake_tool(dig_tool, walk_answers());
    auto r = whole.run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(whole.calls(first).size(), 4u);
    const std::string stored = hvtest::read_file(file);
    ASSERT_TRUE(read_back(file).sound);

    // The second run's dig sits 300 s in its second call; the wrapper in front of it flags
    // that call once the first one is on record.
    hvtest::Sandbox box;
    auto answers = walk_answers();
    answers[1].delay_seconds = 300;
    const int slow = box.add_fake_tool(dig_tool + ".slow", answers);
    const std::string flag = box.dir() + "/second-call";
    const std::string script = box.write_file(
        "flagging-dig", "#!/bin/sh\nif [ -e '" + box.calls_file(slow) + "' ]; then : >'" + flag + "'; fi\nexec " +
                            dig_tool + ".slow \"$@\"\n");
    box.add_real_tool(dig_tool, script);
    hvtest::RunOptions options;
    options.argv = argv;
    options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, flag);
    options.timeout = hvtest::hang_limit(10s);
    r = box.run(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.size() >= 11 && r.err.compare(r.err.size() - 11, 11, "Terminated\n") == 0) << r.err;
    EXPECT_EQ(hvtest::read_file(file), stored) << "the terminated run changed the file";
    const ReadBack back = read_back(file);
    EXPECT_TRUE(back.sound);
    EXPECT_FALSE(back.answers.empty());
}

}  // namespace

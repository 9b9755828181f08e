// The answer-cache file of namewalk against damage and interruption: a file that is cut
// short, of another version, full of garbage or announcing a text of 4 GiB never stops a
// walk, and the run leaves a sound file behind; a run ended by SIGTERM leaves the file as
// it found it.

#include "blackbox/Require.hpp"
#include "namewalk/cache/Cache.hpp"
#include "wrapper/Logger.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Network_tools::Namewalk::Cache;

const std::string namewalk = std::string(HV_BIN_DIR) + "/namewalk";
const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";

using hvtest::fixture;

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

// One answer record: servers given as (name, IPv4 address text or "" for none).
std::string answer_record(const std::string& name, std::int64_t expiration,
                          const std::vector<std::pair<std::string, std::string>>& servers, const std::string& raw = "",
                          const std::string& json = "") {
    std::string record = name + '\0' + le<std::int64_t>(expiration);
    for (const auto& [server, address] : servers) {
        record += server + '\0';
        if (address.empty()) {
            record += le<std::uint8_t>(0);
        } else {
            const Network_tools::IP::Address parsed(address);
            record += le<std::uint8_t>(2) + std::string(reinterpret_cast<const char*>(parsed.address.data()), 4);
        }
        record += le<std::int32_t>(1);
    }
    return record + "\n" + le<std::uint32_t>(static_cast<std::uint32_t>(raw.size())) + raw +
           le<std::uint32_t>(static_cast<std::uint32_t>(json.size())) + json;
}

std::string cache_file(const std::vector<std::string>& records) {
    std::string file = le<std::uint16_t>(2) + le<std::uint32_t>(static_cast<std::uint32_t>(records.size()));
    for (const auto& record : records) file += record;
    return file + le<std::uint32_t>(0);
}

std::int64_t in_a_day() { return static_cast<std::int64_t>(std::time(nullptr)) + 86400; }

// Runs namewalk in its own sandbox on the cache file `content` (extended with a hole to
// `sparse_size` when given), through `shell_prefix` when given, with the dig answers given.
struct CacheRun {
    hvtest::RunResult result;
    std::size_t dig_calls = 0;
    ReadBack file;
    off_t size_after = 0;
};

CacheRun run_with_cache(const std::string& content, const std::vector<hvtest::FakeAnswer>& answers,
                        const std::vector<std::string>& arguments, const std::string& shell_prefix = "",
                        off_t sparse_size = 0) {
    hvtest::Sandbox box;
    const int dig = box.add_fake_tool(dig_tool, answers);
    const std::string file = box.write_file("cache.dat", content);
    if (sparse_size != 0 && ::truncate(file.c_str(), sparse_size) != 0) {
        ADD_FAILURE() << "cannot extend " << file;
    }
    std::vector<std::string> argv = {namewalk, "-C", file};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!shell_prefix.empty()) {
        argv.insert(argv.begin(), {"/bin/sh", "-c", shell_prefix + " && exec \"$@\"", "sh"});
    }
    hvtest::RunOptions options;
    options.argv = argv;
    options.timeout = hvtest::hang_limit(20s);
    CacheRun run;
    run.result = box.run(options);
    run.dig_calls = box.calls(dig).size();
    run.file = read_back(file);
    struct stat status {};
    run.size_after = ::stat(file.c_str(), &status) == 0 ? status.st_size : -1;
    return run;
}

// Cached levels that no run could use (servers without an address, a step the results model
// refuses) are misses: the level is asked again, the run reports no error, and the file left
// behind no longer holds them. Each of these used to fail every run until the entry expired.
TEST(HostileCache, UnusableCachedLevelsAreAskedAgain) {
    REQUIRE_SANDBOX();
    const std::string root = answer_record(".", in_a_day(), {{"a.root-servers.test.", "127.0.1.1"}});
    const std::string tld = answer_record("test.", in_a_day(), {{"ns1.nic.test.", "127.0.2.1"}});
    const std::string level3 = "www.example.test. a";
    const std::vector<std::string> cached_level3 = {"-j", "-c", "-t", "a", "www.example.test"};
    struct Case {
        std::string label;
        std::string content;
        std::vector<hvtest::FakeAnswer> answers;
        std::vector<std::string> arguments;
        std::string refused_key;  // must not be in the file afterwards with the refused content
    } const cases[] = {
        {"root servers without an address",
         cache_file({answer_record(".", in_a_day(), {{"a.root-servers.test.", ""}})}), walk_answers(),
         walk_arguments, "."},
        {"level-3 servers without an address",
         cache_file({root, tld,
                     answer_record(level3, in_a_day(), {{"ns.hoster.example.", ""}}, "raw", R"({"OtherData":{}})")}),
         {walk_answers()[2], walk_answers()[3]}, cached_level3, level3},
        {"level-3 step without OtherData",
         cache_file({root, tld,
                     answer_record(level3, in_a_day(), {{"ns1.example.test.", "127.0.3.1"}}, "raw",
                                   R"({"Metrics":[]})")}),
         {walk_answers()[3]}, cached_level3, level3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CacheRun run = run_with_cache(c.content, c.answers, c.arguments);
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.dig_calls, c.answers.size()) << run.result.err;
        ASSERT_TRUE(nlohmann::json::accept(run.result.out)) << run.result.out.substr(0, 400);
        EXPECT_EQ(run.result.out.find("common.results.error-code"), std::string::npos) << run.result.out;
        EXPECT_TRUE(run.file.sound);
        const auto left = run.file.answers.find(c.refused_key);
        if (left != run.file.answers.end()) {
            EXPECT_NE(left->second.json_output, R"({"Metrics":[]})");
            for (const auto& server : left->second.name_servers) {
                EXPECT_NE(server.address.family, 0) << server.host_name;
            }
        }
    }
}

// A level-3 answer cached by a Namewalk run is not one a traversal run can report (its step has
// no server metric), nor the reverse: each test type has entries of its own.
TEST(HostileCache, EachTestTypeHasItsOwnLevel3Entries) {
    REQUIRE_SANDBOX();
    const CacheRun first = run_with_cache("", walk_answers(), {"-j", "-c", "-t", "a", "www.example.test"});
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    ASSERT_EQ(first.file.answers.count("www.example.test. a"), 1u);
    std::string content;
    {
        hvtest::TempDir dir;
        // The file the first run left, hidden levels included.
        Network_tools::Logger logger;
        logger.threshold = 6;
        Cache cache(logger, dir.file("copy.dat"), 1000);
        for (const auto& [name, answer] : first.file.answers) {
            cache.set_cache_answer(name, answer.name_servers, 86400, answer.raw_output, answer.json_output);
        }
        cache.store_cache();
        content = hvtest::read_file(dir.file("copy.dat"));
    }
    // The traversal run finds the hidden levels in the cache but asks level 3 itself (both
    // servers of test.) and then both servers of example.test; reading the other test type's
    // entry, it would ask level 4 only.
    const CacheRun traversal =
        run_with_cache(content, {walk_answers()[2], walk_answers()[2], walk_answers()[3], walk_answers()[3]},
                       {"-j", "-g", "-c", "-t", "a", "www.example.test"});
    EXPECT_EQ(traversal.result.status, 0) << traversal.result.err;
    EXPECT_EQ(traversal.dig_calls, 4u) << traversal.result.err;
    EXPECT_EQ(traversal.file.answers.count("www.example.test. a +traversal"), 1u);
}

// A file far beyond anything namewalk writes (15 million server records in one answer, or a
// sparse file whose text length claims 1.5 GiB) is refused as corrupt without the run running
// out of memory, even under a 1 GB address-space limit, and replaced by the run's entries.
// Only the test's own preparation touches the file's hundred megabytes (the test runner's
// time-out bounds it); namewalk stops at the first field past its bounds, one read chunk of a
// megabyte at most, so its walk time-out covers none of that memory.
TEST(HostileCache, OversizedFilesAreRefusedWithinBoundedMemory) {
    REQUIRE_SANDBOX();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizers' shadow memory needs more address space than the limit
#else
    const std::string limit = "ulimit -v 1000000";
#endif
    std::string crowded = le<std::uint16_t>(2) + le<std::uint32_t>(1) + "." + '\0' +
                          le<std::int64_t>(static_cast<std::int64_t>(std::time(nullptr)) + 3600);
    const std::string server = std::string("n\0\0", 3) + le<std::int32_t>(1);
    crowded.reserve(crowded.size() + 15000000 * server.size() + 16);
    for (int i = 0; i < 15000000; ++i) crowded += server;
    crowded += "\n" + le<std::uint32_t>(0) + le<std::uint32_t>(0) + le<std::uint32_t>(0);
    std::string sparse = le<std::uint16_t>(2) + le<std::uint32_t>(1) + "a.test." + '\0' +
                         le<std::int64_t>(in_a_day()) + "n" + '\0' + le<std::uint8_t>(0) + le<std::int32_t>(1) +
                         "\n" + le<std::uint32_t>(0x60000000);
    struct Case {
        std::string label;
        std::string content;
        off_t size;  // the file is extended to this size with a hole
        std::string refusal;
    } const cases[] = {
        {"15 million servers", std::move(crowded), 0, "Unable to read hostname cache is considered corrupted"},
        {"sparse text of 1.5 GiB", std::move(sparse), 0x70000000,
         "Unable to read serialized string length cache is considered corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CacheRun run = run_with_cache(c.content, walk_answers(), walk_arguments, limit, c.size);
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.status, 0) << run.result.err.substr(0, 2000);
        EXPECT_NE(run.result.err.find(c.refusal), std::string::npos) << run.result.err.substr(0, 2000);
        EXPECT_TRUE(nlohmann::json::accept(run.result.out)) << run.result.out.substr(0, 400);
        EXPECT_EQ(run.dig_calls, 4u);
        EXPECT_TRUE(run.file.sound);
        EXPECT_EQ(run.file.answers.count("."), 1u);
        EXPECT_GT(run.size_after, 0);
        EXPECT_LT(run.size_after, 100000);
    }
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

    // The second run starts at the referral (the hidden levels come from the file) and its
    // dig sits 300 s in its second call, the answer; the wrapper in front of it flags that call
    // once the first one is on record.
    hvtest::Sandbox box;
    const auto whole_walk = walk_answers();
    std::vector<hvtest::FakeAnswer> answers(whole_walk.end() - 2, whole_walk.end());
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

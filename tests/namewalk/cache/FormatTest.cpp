// The cache file's byte layout: what the writer produces, what the reader accepts, and every
// kind of damaged file being refused as a whole.
#include "TestSupport.hpp"
#include "FailingAllocation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace cachetest;

// Builds cache-file bytes by the layout, noting where each field begins and the text the reader
// reports when the file ends inside that field.
struct Bytes {
    std::string data;
    std::vector<std::pair<std::size_t, std::string>> fields;

    Bytes& field(const std::string& text) {
        fields.emplace_back(data.size(), text);
        return *this;
    }
    template <typename T>
    Bytes& integer(T value) {
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            data.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        }
        return *this;
    }
    Bytes& raw(const std::string& bytes) {
        data += bytes;
        return *this;
    }
    Bytes& name(const std::string& text) {
        data += text;
        data.push_back('\0');
        return *this;
    }
};

// The parts of a one-answer, one-statistic file that the damage cases change.
struct Layout {
    std::uint16_t version = 2;
    std::uint32_t answer_count = 1;
    std::string target = "example.test.";
    std::uint8_t first_family = 2;
    std::uint32_t raw_length = 8;
    std::int64_t expiration = 4102444800;
    std::uint32_t stats_count = 1;
    std::string stats_name = "ns1.example.test";
    std::string trailer;
    bool unaddressed_server = true;  // a third server, without address
};

const std::string v6_bytes("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x53", 16);

Bytes build(const Layout& layout = Layout()) {
    Bytes b;
    b.field("version").integer<std::uint16_t>(layout.version);
    b.field("answer entries").integer<std::uint32_t>(layout.answer_count);
    b.field("hostname").name(layout.target);
    b.field("expiration timestamp").integer<std::int64_t>(layout.expiration);
    b.field("hostname").name("ns1.example.test");
    b.field("address type").integer<std::uint8_t>(layout.first_family);
    b.field("address v4").raw(std::string("\xc0\x00\x02\x01", 4));
    b.field("name resolution time milliseconds").integer<std::int32_t>(12);
    b.field("hostname").name("ns2.example.test");
    b.field("address type").integer<std::uint8_t>(10);
    b.field("address v6").raw(v6_bytes);
    b.field("name resolution time milliseconds").integer<std::int32_t>(-1);
    if (layout.unaddressed_server) {
        b.field("hostname").name("ns3.example.test");
        b.field("address type").integer<std::uint8_t>(0);
        b.field("name resolution time milliseconds").integer<std::int32_t>(7);
    }
    b.field("hostname").raw("\n");  // the end of the server list
    b.field("serialized string length").integer<std::uint32_t>(layout.raw_length);
    b.field("serialized string").raw(std::string("raw\0text", 8));
    b.field("serialized string length").integer<std::uint32_t>(2);
    b.field("serialized string").raw("{}");
    b.field("answer entries").integer<std::uint32_t>(layout.stats_count);
    b.field("hostname").name(layout.stats_name);
    b.field("last query duration").integer<std::int32_t>(15);
    b.field("last query duration").integer<std::int64_t>(1700000000);
    b.raw(layout.trailer);
    return b;
}

const std::string built_dump =
    "answer example.test. expires 4102444800 servers ns1.example.test/2:192.0.2.1/12 "
    "ns2.example.test/10:2001:db8::53/-1 raw [" +
    std::string("raw\0text", 8) +
    "] json [{}]\n"
    "stats ns1.example.test 15 at 1700000000\n";

class CacheFormat : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("cache.dat");
    Network_tools::Logger logger = debug_logger();

    void SetUp() override { fixed_time = 2000000000; }

    // Loads the file into a fresh cache; returns the log and leaves the tables in `dump_text`.
    std::string load(std::string& dump_text) {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        const std::string log = logged([&] { cache.load_cache(); });
        dump_text = dump(cache);
        return log;
    }
};

TEST_F(CacheFormat, HandWrittenFileLoadsByTheReadingRules) {
    write_bytes(path, read_file(fixture("sample.dat")));
    std::string tables;
    const std::string log = load(tables);
    EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
    // First record of a name wins; an expired record is dropped without hiding a later one. A
    // server without an address cannot be asked: it is left out, and a record left without any
    // server is dropped like an expired one.
    EXPECT_EQ(tables,
              "answer dup.test. expires 4102444800 servers first.dup.test/2:192.0.2.21/1 raw [] json []\n"
              "answer example.test. expires 4102444800 servers ns1.example.test/2:192.0.2.1/12 "
              "ns2.example.test/10:2001:db8::53/-1 raw [;; raw dig text\n] "
              "json [{\"Metrics\":[]}]\n"
              "answer old.test. expires 4102444800 servers kept.old.test/2:192.0.2.32/4 raw [] json []\n"
              "answer test. expires 4102444800 servers a.nic.test/2:198.51.100.7/0 raw [] json []\n"
              "answer unresolved.test. expires 4102444800 servers ns2.unresolved.test/2:192.0.2.41/6 raw [] "
              "json []\n"
              "stats ns1.example.test 15 at 1700000000\n"
              "stats ns2.example.test 2147483647 at 1700000001\n");

    // An answer is still valid in its expiration second, as in memory; a second later it is dropped.
    struct Case {
        std::int64_t expiration;
        bool kept;
    } const cases[] = {{fixed_time, true}, {fixed_time - 1, false}};
    for (const auto& c : cases) {
        Layout layout;
        layout.expiration = c.expiration;
        write_bytes(path, build(layout).data);
        const std::string row_log = load(tables);
        EXPECT_NE(row_log.find("Cache loaded correctly"), std::string::npos) << c.expiration << "\n" << row_log;
        EXPECT_EQ(tables.find("answer example.test. expires " + std::to_string(c.expiration)) == 0, c.kept)
            << c.expiration << "\n" << tables;
    }
}

TEST_F(CacheFormat, WriterProducesTheLayoutByteForByte) {
    {
        // A cache that holds nothing is the version and two zero counts.
        Cache empty(logger, path, 10000);
        empty.store_cache();
    }
    EXPECT_EQ(read_file(path), std::string("\x02\0\0\0\0\0\0\0\0\0", 10));

    {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        cache.set_cache_answer("example.test.",
                               {server("ns1.example.test", "192.0.2.1", 12), server("ns2.example.test", "2001:db8::53", -1),
                                server("ns3.example.test", "", 7)},
                               static_cast<int>(4102444800 - fixed_time), std::string("raw\0text", 8), "{}");
        fixed_time = 1700000000;
        cache.set_last_query_time("ns1.example.test", 15);
        fixed_time = 2000000000;
    }
    // The server without an address is never written.
    Layout written;
    written.unaddressed_server = false;
    EXPECT_EQ(read_file(path), build(written).data);
}

TEST_F(CacheFormat, PopulatedCacheReadsBackUnchanged) {
    std::string written;
    {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        const std::string long_name(256, 'n');
        cache.set_cache_answer(".", {server("a.root.test", "192.0.2.10", 0), server("b.root.test", "2001:db8::b", 0)},
                               86400);
        cache.set_cache_answer("test.", {server(long_name, "192.0.2.20", -1)}, 3600);
        cache.set_cache_answer("www.example.test.", {server("ns.example.test", "198.51.100.1", 25)}, 7200,
                               std::string("line one\nline\0two\n", 18), "{\"Metrics\":[{\"MetricData\":{}}]}");
        cache.set_last_query_time("a.root.test", 11);
        cache.set_last_query_time("b.root.test", -5);
        cache.set_last_query_time(long_name, 0);
        written = dump(cache);
    }
    std::string tables;
    const std::string log = load(tables);
    EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
    EXPECT_EQ(tables, written);
}

// Entries whose names the reader would refuse, or would read as other records, are not written:
// one odd name must not make the whole shared file unreadable.
TEST_F(CacheFormat, WriterSkipsNamesTheReaderRefuses) {
    const std::vector<std::string> bad_names = {std::string(257, 'x'), "new\nline", std::string("nul\0byte", 8), ""};
    std::string expected;
    std::string log;
    {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        for (const auto& bad : bad_names) {
            cache.set_cache_answer(bad, {server("ns.test", "192.0.2.1", 1)}, 60);
            cache.set_last_query_time(bad, 1);
        }
        // A bad server is left out of its answer; an answer left without servers is not written.
        cache.set_cache_answer("mixed.test.",
                               {server(bad_names[1], "192.0.2.1", 1), server("good.test", "192.0.2.2", 2)}, 60);
        cache.set_cache_answer("only-bad.test.",
                               {server(bad_names[0], "192.0.2.3", 1), server(bad_names[3], "192.0.2.4", 1)}, 60);
        cache.set_last_query_time("good.test", 2);
        log = logged([&] { cache.store_cache(); });
    }
    // Each cause is told apart: four answers and four statistics with bad names, one answer whose
    // every server has one.
    EXPECT_NE(log.find("8 cache entries not stored: their names cannot be written to the cache "
                       "file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("1 cache entries not stored: they hold no name server with an address "
                       "that can be written to the cache file"),
              std::string::npos)
        << log;
    std::string tables;
    const std::string load_log = load(tables);
    EXPECT_NE(load_log.find("Cache loaded correctly"), std::string::npos) << load_log;
    EXPECT_EQ(tables,
              "answer mixed.test. expires 2000000060 servers good.test/2:192.0.2.2/2 raw [] json []\n"
              "stats good.test 2 at 2000000000\n");
}

TEST_F(CacheFormat, FileEndingInsideAnyFieldIsRefusedAsAWhole) {
    const Bytes file = build();
    std::string tables;
    write_bytes(path, file.data);
    load(tables);
    ASSERT_EQ(tables, built_dump);

    // Each field in turn: the file ends inside it (or right before a one-byte field).
    for (std::size_t i = 0; i < file.fields.size(); ++i) {
        const auto& [offset, text] = file.fields[i];
        const std::size_t end = i + 1 < file.fields.size() ? file.fields[i + 1].first : file.data.size();
        const std::size_t cut = end - offset > 1 ? offset + 1 : offset;
        write_bytes(path, file.data.substr(0, cut));
        const std::string log = load(tables);
        SCOPED_TRACE("cut at " + std::to_string(cut) + " in " + text);
        EXPECT_EQ(tables, "");
        EXPECT_NE(log.find("[CACHE ERROR] "), std::string::npos) << log;
        EXPECT_NE(log.find("Unable to read " + text + " cache is considered corrupted, error: "), std::string::npos)
            << log;
        EXPECT_NE(log.find("Cache load failed"), std::string::npos) << log;
    }
    // And every other length short of the whole file.
    for (std::size_t cut = 1; cut < file.data.size(); ++cut) {
        write_bytes(path, file.data.substr(0, cut));
        const std::string log = load(tables);
        EXPECT_EQ(tables, "") << cut;
        EXPECT_NE(log.find("Unable to read "), std::string::npos) << cut;
    }
}

TEST_F(CacheFormat, DamagedFilesLoadAsEmptyWithTheirReason) {
    struct Case {
        std::string what;
        Layout layout;
        std::string line;
    };
    std::vector<Case> cases;
    auto add = [&](const std::string& what, auto change, const std::string& line) {
        Layout layout;
        change(layout);
        cases.push_back({what, layout, line});
    };
    add("older version", [](Layout& l) { l.version = 1; }, "Incompatible version: 1");
    add("newer version", [](Layout& l) { l.version = 3; }, "Incompatible version: 3");
    add("text length beyond the file", [](Layout& l) { l.raw_length = 1000; },
        "Unable to read serialized string cache is considered corrupted");
    add("answer count beyond the file", [](Layout& l) { l.answer_count = 0xffffffff; }, "Unable to read ");
    add("statistics count beyond the file", [](Layout& l) { l.stats_count = 1000; },
        "Unable to read hostname cache is considered corrupted");
    // Beyond what namewalk ever writes, whatever the file's size.
    add("answer count over the largest table", [](Layout& l) { l.answer_count = Cache::max_entries_per_table + 1; },
        "Unable to read answer entries cache is considered corrupted");
    add("statistics count over the largest table",
        [](Layout& l) { l.stats_count = Cache::max_entries_per_table + 1; },
        "Unable to read answer entries cache is considered corrupted");
    add("text length over the longest text", [](Layout& l) { l.raw_length = Cache::max_text_length + 1; },
        "Unable to read serialized string length cache is considered corrupted");
    add("unknown family", [](Layout& l) { l.first_family = 7; }, "Unable to read address type cache is considered corrupted");
    add("empty target name", [](Layout& l) { l.target = ""; }, "Unable to read hostname cache is considered corrupted");
    add("target name of 257 characters", [](Layout& l) { l.target = std::string(257, 't'); },
        "Unable to read hostname cache is considered corrupted");
    add("empty statistics name", [](Layout& l) { l.stats_name = ""; },
        "Unable to read hostname cache is considered corrupted");
    add("one byte too many", [](Layout& l) { l.trailer = "x"; }, "Leftover data inside the cache, cannot trust the data");

    for (const auto& c : cases) {
        write_bytes(path, build(c.layout).data);
        std::string tables;
        const std::string log = load(tables);
        EXPECT_EQ(tables, "") << c.what;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("Cache load failed"), std::string::npos) << c.what << "\n" << log;
    }

    // One server too many for an answer: the reader stops there.
    Bytes crowded;
    crowded.integer<std::uint16_t>(2).integer<std::uint32_t>(1).name("crowded.test.").integer<std::int64_t>(4102444800);
    for (std::size_t i = 0; i <= Cache::max_servers_per_answer; ++i) {
        crowded.name("n").integer<std::uint8_t>(2).raw(std::string("\xc0\x00\x02\x01", 4)).integer<std::int32_t>(1);
    }
    crowded.raw("\n").integer<std::uint32_t>(0).integer<std::uint32_t>(0).integer<std::uint32_t>(0);
    write_bytes(path, crowded.data);
    {
        std::string tables;
        const std::string log = load(tables);
        EXPECT_EQ(tables, "");
        EXPECT_NE(log.find("Unable to read hostname cache is considered corrupted"), std::string::npos) << log;
    }

    // A sparse file that does hold the 1.5 GiB its text length claims.
    Layout sparse;
    sparse.raw_length = 0x60000000;
    write_bytes(path, build(sparse).data);
    ASSERT_EQ(::truncate(path.c_str(), 0x70000000), 0);
    {
        std::string tables;
        const std::string log = load(tables);
        EXPECT_EQ(tables, "");
        EXPECT_NE(log.find("Unable to read serialized string length cache is considered corrupted"), std::string::npos)
            << log;
    }

    Layout longest;
    longest.target = std::string(256, 't');
    write_bytes(path, build(longest).data);
    std::string tables;
    const std::string log = load(tables);
    EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
    EXPECT_NE(tables.find("answer " + longest.target + " "), std::string::npos);
}

// One allocation of a store fails, at every index in turn: before the first byte of the file is
// written the file stays as it was, after the version it holds the whole new content; no index
// leaves it in between (refused by the next run, which would replace it with its own few answers).
// Both ways a store writes: the tables of a run that loaded the file, and a merge with the file.
TEST_F(CacheFormat, AllocationFailingAnywhereInAStoreLosesNoAnswer) {
    Network_tools::Logger quiet;
    quiet.threshold = 6;
    const auto name = [](const std::string& prefix, int i) { return prefix + "-" + std::to_string(i) + ".test."; };
    constexpr int old_answers = 20;
    constexpr int new_answers = 3;
    {
        Cache old(quiet, path, 10000);
        for (int i = 0; i < old_answers; ++i) {
            old.set_cache_answer(name("old", i), {server("ns.old.test", "192.0.2.9", i)}, 86400, "raw", "{}");
        }
    }
    const std::string old_bytes = read_file(path);
    // Whether the file loads with every old answer, and with the run's too when `stored`.
    const auto holds = [&](bool stored) {
        Cache next(quiet, path, 10000);
        next.load_cache();
        for (int i = 0; i < old_answers; ++i) {
            if (next.get_answers().count(name("old", i)) == 0) {
                return false;
            }
        }
        for (int i = 0; stored && i < new_answers; ++i) {
            if (next.get_answers().count(name("new", i)) == 0) {
                return false;
            }
        }
        return true;
    };
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "tables of a run that loaded the file" : "merged with the file");
        bool reached_the_end = false;
        std::uint64_t failed_stores = 0;
        for (std::uint64_t index = 1; !reached_the_end; ++index) {
            write_bytes(path, old_bytes);
            std::uint64_t counted = 0;
            {
                auto run = std::make_unique<Cache>(quiet, path, 10000);
                if (loaded) {
                    run->load_cache();
                }
                for (int i = 0; i < new_answers; ++i) {
                    run->set_cache_answer(name("new", i), {server("ns.new.test", "192.0.2.10", i)}, 86400, "raw", "{}");
                }
                // The store runs as the cache goes.
                fail_allocation_at(index);
                run.reset();
                counted = allocations_counted();
                fail_allocation_at(0);
            }
            // Past the store's last allocation nothing failed: that store must have written.
            reached_the_end = counted < index;
            const std::string bytes = read_file(path);
            if (bytes == old_bytes && !reached_the_end) {
                ++failed_stores;
                continue;
            }
            if (!holds(true)) {
                ADD_FAILURE() << "allocation " << index << " of " << counted << " failed; the file starts "
                              << static_cast<int>(static_cast<unsigned char>(bytes.empty() ? 'x' : bytes[0]));
                break;
            }
        }
        // The sweep did reach allocations that stopped the store.
        EXPECT_GT(failed_stores, 0u);
    }
}

// One allocation of a load fails, at every index in turn: the load ends (nothing thrown) with
// the whole file in the tables or with none of it, never a part, and the store of that run,
// which then finds the file unknown to it, merges with it: no answer of the file is lost.
TEST_F(CacheFormat, AllocationFailingAnywhereInALoadLeavesAllOrNothingAndLosesNoAnswer) {
    Network_tools::Logger quiet;
    quiet.threshold = 6;
    const auto name = [](const std::string& prefix, int i) { return prefix + "-" + std::to_string(i) + ".test."; };
    constexpr int old_answers = 20;
    {
        Cache old(quiet, path, 10000);
        for (int i = 0; i < old_answers; ++i) {
            old.set_cache_answer(name("old", i), {server("ns.old.test", "192.0.2.9", i)}, 86400, "raw", "{}");
        }
    }
    const std::string old_bytes = read_file(path);
    bool reached_the_end = false;
    std::uint64_t emptied_loads = 0;
    for (std::uint64_t index = 1; !reached_the_end && !HasFailure(); ++index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " of the load fails");
        write_bytes(path, old_bytes);
        {
            Cache run(quiet, path, 10000);
            fail_allocation_at(index);
            EXPECT_NO_THROW(run.load_cache());
            const std::uint64_t counted = allocations_counted();
            fail_allocation_at(0);
            reached_the_end = counted < index;
            const std::size_t loaded = run.get_answers().size();
            EXPECT_TRUE(loaded == 0 || loaded == static_cast<std::size_t>(old_answers)) << loaded;
            EXPECT_TRUE(!reached_the_end || loaded == static_cast<std::size_t>(old_answers));
            emptied_loads += loaded == 0 ? 1 : 0;
            run.set_cache_answer(name("new", 0), {server("ns.new.test", "192.0.2.10", 0)}, 86400, "raw", "{}");
        }
        Cache next(quiet, path, 10000);
        next.load_cache();
        for (int i = 0; i < old_answers; ++i) {
            EXPECT_EQ(next.get_answers().count(name("old", i)), 1u) << name("old", i);
        }
        EXPECT_EQ(next.get_answers().count(name("new", 0)), 1u);
    }
    // The sweep did reach allocations that stopped the load.
    EXPECT_GT(emptied_loads, 0u);
}

}  // namespace

// The answer-cache file: loading and storing it with the number of entries the cache holds at
// most, each answer a level-3 referral as the walk stores it (name servers with addresses, the
// native tool's text and the parsed document).
//
//   cache_bench [benchmark options]   in process: load and store for growing entry counts
//   cache_bench fill FILE ENTRIES     writes a file of ENTRIES answers and as many server statistics
//   cache_bench fill-small FILE ENTRIES
//                                     writes a file of ENTRIES answers of name servers alone, as the
//                                     hidden levels keep them (about 170 bytes each)
//   cache_bench cycle FILE ENTRIES [NAME]
//                                     one run's use of an existing file, as a separate process:
//                                     load, renew one answer (or add one for NAME), store;
//                                     prints "load_ms store_ms"
//   cache_bench count FILE            prints the number of answers and statistics the file holds
//
// `cycle` is meant to be started many times at once: each waits for the file's lock in turn,
// and a wait that passes the lock bound is logged as a warning on standard error.
#include "dns/Dig/Wrapper.hpp"
#include "namewalk/cache/Cache.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Network_tools::Namewalk::Cache;
using Network_tools::Namewalk::ServerInfo;

Network_tools::Logger& logger() {
    static Network_tools::Logger quiet = [] {
        Network_tools::Logger shown;
        shown.threshold = static_cast<std::uint8_t>(Network_tools::level_t::warning);
        return shown;
    }();
    return quiet;
}

std::string zone_of(int index) { return "zone" + std::to_string(index) + ".test."; }

// What a top-level-domain server answers for a name of the zone: a referral to four name
// servers with IPv4 and IPv6 glue.
std::string referral_text(int index) {
    const std::string zone = zone_of(index);
    std::string text = "\n; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> -u +comment +question -4 +cd +tries=1 +timeout=2 "
                       "@127.0.2.1 -t a www." + zone +
                       "\n; (1 server found)\n;; global options: +cmd\n;; Got answer:\n"
                       ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 21498\n"
                       ";; flags: qr rd cd; QUERY: 1, ANSWER: 0, AUTHORITY: 4, ADDITIONAL: 9\n"
                       ";; WARNING: recursion requested but not available\n\n;; OPT PSEUDOSECTION:\n"
                       "; EDNS: version: 0, flags:; udp: 1232\n;; QUESTION SECTION:\n;www." + zone +
                       "\t\tIN\tA\n\n;; AUTHORITY SECTION:\n";
    for (int n = 1; n <= 4; ++n) {
        text += zone + "\t\t172800\tIN\tNS\tns" + std::to_string(n) + "." + zone + "\n";
    }
    text += "\n;; ADDITIONAL SECTION:\n";
    for (int n = 1; n <= 4; ++n) {
        text += "ns" + std::to_string(n) + "." + zone + "\t172800\tIN\tA\t127.0.3." + std::to_string(n) + "\n";
        text += "ns" + std::to_string(n) + "." + zone + "\t172800\tIN\tAAAA\tfd00:3::" + std::to_string(n) + "\n";
    }
    text += "\n;; Query time: 209 usec\n;; SERVER: 127.0.2.1#53(127.0.2.1) (UDP)\n"
            ";; WHEN: Mon Dec 14 06:14:39 UTC 2026\n;; MSG SIZE  rcvd: 313\n\n";
    return text;
}

struct Entry {
    std::string host;
    std::vector<ServerInfo> servers;
    std::string raw;
    std::string json;
};

// The document is the dig wrapper's own, parsed once: every entry has the same shape and size.
Entry level3_entry(int index) {
    static const std::string json = [] {
        Network_tools::Dig::Parameters parameters;
        parameters.JSON_output = true;
        Network_tools::Dig::Wrapper wrapper(logger(), parameters);
        wrapper.test_result.initialize_JSON_object();
        return wrapper.output_to_JSON(referral_text(0));
    }();
    Entry entry{"www." + zone_of(index), {}, referral_text(index), json};
    for (int n = 1; n <= 4; ++n) {
        entry.servers.push_back({"ns" + std::to_string(n) + "." + zone_of(index),
                                 Network_tools::IP::Address("127.0.3." + std::to_string(n)), 3});
    }
    return entry;
}

void fill(Cache& cache, int entries) {
    for (int i = 0; i < entries; ++i) {
        const Entry entry = level3_entry(i);
        cache.set_cache_answer(entry.host, entry.servers, 86400, entry.raw, entry.json);
        cache.set_last_query_time("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 5 + i % 200);
    }
}

void write_file(const std::string& path, int entries) {
    std::remove(path.c_str());
    Cache cache(logger(), path, static_cast<std::uint32_t>(entries));
    fill(cache, entries);
}  // the destructor stores

void write_small_file(const std::string& path, int entries) {
    std::remove(path.c_str());
    Cache cache(logger(), path, static_cast<std::uint32_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const Entry entry = level3_entry(i);
        cache.set_cache_answer(zone_of(i), entry.servers, 86400);
    }
}  // the destructor stores

std::string scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/hv-cache-bench.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
        }
        return std::string(name);
    }();
    return path;
}

void BM_CacheLoad(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = scratch_path();
    write_file(path, entries);
    for (auto _ : state) {
        Cache cache(logger(), path, static_cast<std::uint32_t>(entries));
        cache.load_cache();
        if (cache.get_answers().size() != static_cast<std::size_t>(entries)) {
            state.SkipWithError("the file did not load whole");
            break;
        }
    }
    state.SetComplexityN(entries);
    state.counters["entries"] = entries;
}

// The store alone: the end of a run also frees the cache in memory, timed apart below.
void BM_CacheStore(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = scratch_path();
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        std::optional<Cache> cache;
        cache.emplace(logger(), path, static_cast<std::uint32_t>(entries));
        fill(*cache, entries);
        state.ResumeTiming();
        cache->store_cache();
        state.PauseTiming();
        cache.reset();  // stores once more, untimed
        state.ResumeTiming();
    }
    state.SetComplexityN(entries);
}

// A store that finds the file rewritten by another run since its load, and merges: the time it
// holds the lock when many runs share one file.
void BM_CacheMerge(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = scratch_path();
    write_file(path, entries);
    const Entry renewed = level3_entry(entries / 2);
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Cache> cache;
        cache.emplace(logger(), path, static_cast<std::uint32_t>(entries));
        cache->load_cache();
        {
            Cache other(logger(), path, static_cast<std::uint32_t>(entries));
            other.load_cache();
            const Entry entry = level3_entry(entries / 3);
            other.set_cache_answer(entry.host, entry.servers, 86400 + 1, entry.raw, entry.json);
        }  // stores
        cache->set_cache_answer(renewed.host, renewed.servers, 86400 + 2, renewed.raw, renewed.json);
        state.ResumeTiming();
        cache->store_cache();
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(entries);
}

// Freeing a loaded cache that has nothing to store: what the end of a run adds to the store.
void BM_CacheFree(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const std::string path = scratch_path();
    write_file(path, entries);
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Cache> cache;
        cache.emplace(logger(), path, static_cast<std::uint32_t>(entries));
        cache->load_cache();
        state.ResumeTiming();
        cache.reset();
    }
    state.SetComplexityN(entries);
}

// Added answers stay under the bound: room for as many as the concurrent rounds add.
constexpr int added_room = 2000;

int cycle(const std::string& path, int entries, const std::string& name) {
    using clock = std::chrono::steady_clock;
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto start = clock::now();
    std::optional<Cache> cache;
    cache.emplace(logger(), path, static_cast<std::uint32_t>(entries + added_room));
    cache->load_cache();
    const double load_ms = ms(clock::now() - start);
    if (cache->get_answers().size() < static_cast<std::size_t>(entries)) {
        std::cerr << "cache_bench: " << cache->get_answers().size() << " answers loaded, not " << entries << "\n";
        return 1;
    }
    Entry entry = level3_entry(static_cast<int>(::getpid() % entries));
    if (!name.empty()) {
        entry.host = name;
    }
    cache->set_cache_answer(entry.host, entry.servers, 86400, entry.raw, entry.json);
    const auto stored = clock::now();
    cache.reset();  // the destructor stores
    std::printf("%.3f %.3f\n", load_ms, ms(clock::now() - stored));
    return 0;
}

}  // namespace

BENCHMARK(BM_CacheLoad)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheStore)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheMerge)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_CacheFree)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int entries = argc > 3 ? std::atoi(argv[3]) : 0;
    const bool filling = mode == "fill" || mode == "fill-small";
    if ((filling || mode == "cycle") && (argc < 4 || argc > (mode == "cycle" ? 5 : 4) || entries < 1)) {
        std::cerr << "usage: cache_bench fill|fill-small FILE ENTRIES | cycle FILE ENTRIES [NAME]\n";
        return 2;
    }
    if (filling) {
        (mode == "fill" ? write_file : write_small_file)(argv[2], entries);
        return 0;
    }
    if (mode == "cycle") {
        return cycle(argv[2], entries, argc == 5 ? argv[4] : "");
    }
    if (mode == "count") {
        if (argc != 3) {
            std::cerr << "usage: cache_bench count FILE\n";
            return 2;
        }
        Cache cache(logger(), argv[2], 10000000);
        cache.load_cache();
        std::printf("%zu %zu\n", cache.get_answers().size(), cache.get_query_stats().size());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(scratch_path().c_str());
    return 0;
}

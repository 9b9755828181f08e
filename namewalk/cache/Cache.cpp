// The two tables of the answer cache in memory: set, get, expiry and the size bound.
#include "namewalk/cache/Cache.hpp"
#include "namewalk/cache/File.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <malloc.h>
#include <unistd.h>
#include <utility>

namespace Network_tools::Namewalk {

namespace {

const std::string tag_info = "CACHE";
const std::string tag_warning = "CACHE WARNING";

std::int64_t system_now_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Removes from `table` the `count` entries with the smallest time values.
template <typename Table, typename TimeOf>
void remove_earliest(Table& table, std::size_t count, TimeOf time_of) {
    if (count == 0) {
        return;
    }
    std::vector<typename Table::iterator> order;
    order.reserve(table.size());
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        order.push_back(entry);
    }
    count = std::min(count, order.size());
    lowest_first(order, count, [&time_of](const auto& entry) { return time_of(entry->second); });
    for (std::size_t i = 0; i < count; ++i) {
        table.erase(order[i]);
    }
}

}  // namespace

std::int64_t Cache::system_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Cache::Cache(Logger& logger, std::string cache_path, std::uint32_t max_cached_entries)
    : logger(&logger), cache_path(std::move(cache_path)), max_cached_entries(max_cached_entries) {}

Cache::~Cache() {
    // A destructor must not throw: a failure here only loses this run's additions.
    try {
        if (cache_path.empty()) {
            log(level_t::warning, tag_warning,
                "Root is not a valid storage location for the cache. Cache storage is disabled");
        } else if (changed) {
            const std::int64_t start = system_now_microseconds();
            store_cache();
            const std::int64_t end = system_now_microseconds();
            log(level_t::debug, tag_info, "Storing the cache took: " + std::to_string(end - start) + "us");
        } else {
            log(level_t::debug, tag_info, "Cache did not change no need to update permanent storage");
        }
    } catch (...) {
    }
}

void Cache::log(level_t level, const std::string& tag, const std::string& message) const {
    logger->write(level, tag, message);
}

void Cache::go_on_without_file() noexcept {
    // Emptied with their buckets: clear() would keep the bucket arrays.
    answers_t().swap(answers);
    query_stats_t().swap(query_stats);
    seen_signature.reset();
    // The heap is kept once grown (the load makes it ready, and a run that read its file needs
    // it): what the reading took is handed back to the system here, as far as the allocator
    // lets it go (the load sets room aside for the rest). The free room the top had before is
    // kept: without it the next allocation would grow the heap by the allocator's whole margin,
    // which a run with an empty cache never asks for.
    ::malloc_trim(heap_top_before_load);
}

void Cache::set_cache_answer(const std::string& host, const std::vector<ServerInfo>& servers, int ttl,
                             const std::string& raw, const std::string& json) {
    log(level_t::debug, tag_info, "Setting answer cache for target host: " + host);
    // A server without an address cannot be asked: kept, it would make the cached level fail
    // every run until the answer expires.
    std::vector<ServerInfo> usable;
    usable.reserve(servers.size());
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(usable), has_address);
    if (usable.empty()) {
        drop_cached_answer(host);
        return;
    }
    answers[host] = AnswerData{now_seconds() + ttl, std::move(usable), raw, json};
    changed = true;
}

void Cache::drop_cached_answer(const std::string& host) {
    const auto found = answers.find(host);
    if (found == answers.end()) {
        return;
    }
    log(level_t::debug, tag_info, "Dropping answer cache for target host: " + host);
    std::int64_t& dropped = dropped_answers[host];
    dropped = std::max(dropped, found->second.expiration);
    answers.erase(found);
    changed = true;
}

void Cache::set_cache_answer(const std::string& host, const std::vector<ServerInfo>& servers, int ttl) {
    set_cache_answer(host, servers, ttl, std::string(), std::string());
}

bool Cache::get_cached_answer(const std::string& host, output_t what, std::vector<ServerInfo>& servers,
                              std::string& raw, std::string& json) const {
    log(level_t::debug, tag_info, "Getting answer cache for target host: " + host);
    auto found = answers.find(host);
    // An answer without a name server to ask cannot be walked on: it is as good as none.
    if (found == answers.end() ||
        std::none_of(found->second.name_servers.begin(), found->second.name_servers.end(), has_address)) {
        log(level_t::debug, tag_info, "Answer cache miss for target host: " + host);
        return false;
    }
    const AnswerData& entry = found->second;
    if (entry.expiration < now_seconds()) {
        log(level_t::debug, tag_info, "Expired answer cache entry for: " + host);
        return false;
    }
    log(level_t::debug, tag_info, "Answer cache found for target host: " + host);
    if (what == output_t::servers_only) {
        servers = entry.name_servers;
        return true;
    }
    if (what == output_t::raw_and_json) {
        if (entry.raw_output.empty()) {
            log(level_t::warning, tag_warning,
                "Cached entry does not have requested raw output cached (cache is corrupted?)");
            return false;
        }
        raw = entry.raw_output;
    }
    if (entry.json_output.empty()) {
        log(level_t::warning, tag_warning, "Cached entry does not have json output cached (cache is corrupted?)");
        return false;
    }
    json = entry.json_output;
    servers = entry.name_servers;
    return true;
}

void Cache::set_last_query_time(const std::string& server, int ms) {
    log(level_t::debug, tag_info, "Setting query stats cache for: " + server + " duration: " + std::to_string(ms));
    if (ms < 0) {
        log(level_t::info, tag_info,
            "Query duration for: " + server +
                " is negative (indicating a resolution error), turned into very query time");
        ms = failed_query_ms;
    }
    query_stats[server] = QueryStatsData{ms, now_seconds()};
    changed = true;
}

bool Cache::get_last_query_time(const std::string& server, int& ms) const {
    log(level_t::debug, tag_info, "Getting query stats cache for: " + server);
    auto found = query_stats.find(server);
    if (found == query_stats.end()) {
        log(level_t::debug, tag_info, "Answer query stats miss for name server: " + server);
        ms = failed_query_ms;
        return false;
    }
    ms = found->second.duration_ms;
    return true;
}

void Cache::filter_expired_entries() {
    const std::int64_t now = now_seconds();
    std::erase_if(answers, [now](const auto& entry) { return entry.second.expiration < now; });
    remove_earliest(answers, entries_over_bound(answers.size(), max_cached_entries),
                    [](const AnswerData& data) { return data.expiration; });
    remove_earliest(query_stats, entries_over_bound(query_stats.size(), max_cached_entries),
                    [](const QueryStatsData& data) { return static_cast<std::int64_t>(data.duration_ms); });
}

void Cache::trim(WritePlan& plan) const {
    const std::int64_t now = now_seconds();
    std::erase_if(plan.answers, [now](const WritePlan::Answer& answer) { return answer.expiration < now; });
    const auto cut = [](auto& items, std::size_t count, auto rank) {
        if (count == 0) {
            return;
        }
        lowest_first(items, count, rank);
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
        // Back in the file's order, so that neighbouring records of the file are written as one.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            const std::size_t a_at = a.record != nullptr ? a.record->begin : SIZE_MAX;
            const std::size_t b_at = b.record != nullptr ? b.record->begin : SIZE_MAX;
            return a_at < b_at;
        });
    };
    cut(plan.answers, entries_over_bound(plan.answers.size(), max_cached_entries),
        [](const WritePlan::Answer& answer) { return answer.expiration; });
    cut(plan.statistics, entries_over_bound(plan.statistics.size(), max_cached_entries),
        [](const WritePlan::Statistic& statistic) { return static_cast<std::int64_t>(statistic.duration_ms); });
}

void Cache::FileCloser::operator()(std::FILE* file) const {
    std::fclose(file);
    if (lock_fd >= 0) {
        ::close(lock_fd);
    }
}

}  // namespace Network_tools::Namewalk

#pragma once
// The answer cache of the walk: the name servers learnt for each target name, with their
// expiry, and the duration of the last query sent to each name server. It lives in memory for
// one run and, when a file is configured, is loaded from and written back to a file shared by
// every concurrent namewalk process (under a record lock: shared by loads, exclusive for a store).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "namewalk/ServerInfo.hpp"
#include "wrapper/Logger.hpp"

namespace Network_tools::Namewalk {

class FileImage;
class FormatStream;
struct FileRecord;
struct FileRecords;
struct WritePlan;

class Cache {
public:
    // What get_cached_answer delivers besides the name servers.
    enum class output_t : std::uint8_t { servers_only = 0, json = 1, raw_and_json = 2 };

    struct AnswerData {
        std::int64_t expiration = 0;  // seconds since the epoch; valid while not before now
        std::vector<ServerInfo> name_servers;
        std::string raw_output;   // empty: none cached
        std::string json_output;  // empty: none cached
    };

    struct QueryStatsData {
        int duration_ms = 0;  // failed_query_ms after a failed query
        std::int64_t timestamp = 0;
    };

    using answers_t = std::unordered_map<std::string, AnswerData>;
    using query_stats_t = std::unordered_map<std::string, QueryStatsData>;

    static constexpr int failed_query_ms = 2147483647;
    static constexpr std::uint16_t current_cache_version = 2;
    // What a rewrite puts at the head of the file until it is done: no version the reader takes.
    static constexpr std::uint16_t unfinished_version = 0;
    // Longest host name the file holds; longer names are never written.
    static constexpr std::size_t max_hostname_length = 256;
    // Bounds of what a file written by namewalk can hold, so that a damaged or forged file cannot
    // make a load allocate without end: the name servers of one answer come from one DNS
    // message (at most 65535 bytes, at least 14 bytes per record), its texts from the native
    // tool's report of that message, and the tables never outgrow the largest entry bound the
    // parameters accept.
    static constexpr std::size_t max_servers_per_answer = 8192;
    static constexpr std::uint32_t max_text_length = std::uint32_t{64} << 20;
    static constexpr std::uint32_t max_entries_per_table = 10000000;

    // A server the walk can ask: one whose name was resolved to an address.
    static bool has_address(const ServerInfo& server) {
        return server.address.family == 2 || server.address.family == 10;
    }

    // Everything that tells whether the file was rewritten since it was last seen.
    struct FileSignature {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t mtime_sec = 0;
        long mtime_nsec = 0;
        std::int64_t ctime_sec = 0;
        long ctime_nsec = 0;
        // False when the file was written within the current tick of the file-system clock:
        // a later write in the same tick could leave every time stamp as it was.
        bool settled = false;
        bool operator==(const FileSignature&) const = default;
    };

    // The open cache file and the descriptor that holds its lock; a file that close_storage did
    // not take is still closed, with the lock's descriptor (which drops the lock).
    struct FileCloser {
        int lock_fd = -1;
        void operator()(std::FILE* file) const;
    };
    using storage_t = std::unique_ptr<std::FILE, FileCloser>;

    Cache(Logger& logger, std::string cache_path, std::uint32_t max_cached_entries);
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    // Writes the cache back when it changed and a path is set.
    virtual ~Cache();

    virtual void set_cache_answer(const std::string& host, const std::vector<ServerInfo>& servers, int ttl,
                                  const std::string& raw, const std::string& json);
    void set_cache_answer(const std::string& host, const std::vector<ServerInfo>& servers, int ttl);
    // Forgets the answer of host, also in the file at the next store, unless another process
    // stored a newer one meanwhile.
    void drop_cached_answer(const std::string& host);
    virtual bool get_cached_answer(const std::string& host, output_t what, std::vector<ServerInfo>& servers,
                                   std::string& raw, std::string& json) const;
    virtual void set_last_query_time(const std::string& server, int ms);
    virtual bool get_last_query_time(const std::string& server, int& ms) const;

    // Fills the (empty) tables from the file.
    void load_cache();
    // Writes the tables to the file, merged with what other processes wrote since the load.
    void store_cache();

    // Opens the file (created when missing) and locks it, waiting at most lock_timeout_seconds:
    // for reading alone when `shared` (other readers may hold it too), else for rewriting.
    // Nothing on any failure (logged). `empty` tells whether the file holds no byte.
    storage_t open_storage(bool& empty, bool shared = false);
    void close_storage(storage_t storage) const;

    // Writes the tables from the stream's position; false (logged) when a field cannot be written.
    bool serialize(std::FILE* file);
    // Adds the file's records, from the stream's position, to the tables; false (logged) when
    // the file is of another version (tables kept) or corrupt (tables emptied).
    bool deserialize(std::FILE* file);
    // The largest file for which a load or a merge makes its memory ready before locking it.
    static constexpr std::uint64_t max_prepared_size = std::uint64_t{128} << 20;
    // Drops expired answers, then halves each table that is above the bound.
    void filter_expired_entries();

    const answers_t& get_answers() const { return answers; }
    const query_stats_t& get_query_stats() const { return query_stats; }
    bool is_changed() const { return changed; }
    std::int64_t get_last_modification_time() const { return last_modification_time; }

    static constexpr int lock_timeout_seconds = 3;

    // Source of "now" in whole seconds since the epoch; the system clock unless a test sets it.
    std::int64_t (*now_seconds)() = system_now_seconds;
    static std::int64_t system_now_seconds();

private:
    Logger* logger;
    answers_t answers;
    query_stats_t query_stats;
    // Answers this run dropped, with the expiration they had: the store removes the file's answer
    // of such a name unless it expires later (stored by another process after the drop).
    std::unordered_map<std::string, std::int64_t> dropped_answers;
    std::string cache_path;
    std::uint32_t max_cached_entries;
    std::int64_t last_modification_time = 0;  // microseconds, as seen by the last open
    bool changed = false;
    // The file as the last open saw it; none when that open could not read its status.
    std::optional<FileSignature> seen_signature;
    // Free bytes at the heap's top when the load began: a load that runs out gives back what
    // lies above them, and no more, so that the run goes on with the heap it would have had.
    std::size_t heap_top_before_load = 0;

    void log(level_t level, const std::string& tag, const std::string& message) const;

    // A run without the memory to read the file goes on as with an empty cache: the tables are
    // emptied and what they took is given back to the system (a tool started later needs room
    // to start in), and the store must read the file again and merge, never write the tables
    // alone over it.
    void go_on_without_file() noexcept;

    // `no_memory`: the run had no memory for the file, which says nothing about its bytes.
    enum class file_read_t : std::uint8_t { read, other_version, corrupt, no_memory };
    // Reads the file from the stream's position (logged when refused): into the tables, or, with
    // an image, into the image, noting in `records` where each record worth keeping lies.
    file_read_t read_file(FormatStream& stream, FileImage* image, FileRecords* records);
    // An answer record of the image, decoded (its servers without an address left out).
    answers_t::value_type decode_record(const FileImage& image, const FileRecord& record) const;

    // Every entry of the tables, as written by a store that does not merge.
    void plan_tables(WritePlan& plan) const;
    // The file's records merged with the tables: an entry of the run replaces the file's only
    // when strictly newer, and what the run dropped leaves the file unless stored anew since.
    // False when no entry of the run won, so that the file stays as it is. `decoded` keeps the
    // file's answers that could not be copied as they were.
    bool merge_entries(const FileImage& image, const FileRecords& records, answers_t& decoded, WritePlan& plan);
    // Drops expired answers, then halves each list that is above the bound, as the tables are.
    void trim(WritePlan& plan) const;
    // How a writing ended: whole, failed before its first byte reached the file (which is then
    // as it was), or failed after.
    enum class write_t : std::uint8_t { written, untouched, broken };
    // Writes the plan from the stream's position, headed by `version`. The memory it writes
    // with is had first; then, with `make_room`, it hands that the file length the writing will
    // reach; when either fails nothing is written.
    write_t write_plan(FormatStream& stream, const WritePlan& plan, std::uint16_t version,
                       const std::function<bool(std::uint64_t)>& make_room = {});
    // The rewrite of the open file: from its start, cut to what was written.
    void rewrite(std::FILE* file, const WritePlan& plan);
};

}  // namespace Network_tools::Namewalk

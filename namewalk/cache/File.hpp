#pragma once
// What a store works with besides the tables: the file's bytes as read under the lock, where
// each of its records lies in them, and the list of records a rewrite writes. A merging store
// copies the file's records as bytes instead of decoding them, so that the time it holds the
// lock goes to reading and writing the file, not to rebuilding tables of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "namewalk/cache/Cache.hpp"

namespace Network_tools::Namewalk {

// Memory a process touches for the first time comes page fault by page fault, which on some
// machines (virtual ones above all) costs far more than reading the file. What a reading of the
// file will use is touched before the lock is requested, in huge pages where the system gives
// them (a few faults instead of one per 4 KiB), so that the time the lock is held goes to the
// reading itself.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t small_page = 4096;

// Touches every page of the memory, asking for huge pages where whole ones fit.
void touch(unsigned char* memory, std::size_t size);

// A copy of the file in memory of its own (huge pages where the system gives them), made ready
// before the lock is requested so that filling it under the lock costs no page faults.
class FileImage {
public:
    FileImage() = default;
    ~FileImage();
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;

    // Reserves and touches room for `bytes`; nothing when that memory cannot be had (the image
    // then grows as it is filled).
    void prepare(std::size_t bytes);
    // Room for `size` more bytes after the filled ones; throws std::bad_alloc when none is left.
    unsigned char* room(std::size_t size);
    // Counts `size` bytes of the room as filled.
    void fill(std::size_t size) { used += size; }

    const unsigned char* data() const { return memory; }
    std::size_t size() const { return used; }

private:
    unsigned char* memory = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    bool reserve(std::size_t bytes);
};

// One record of the file: its bytes in the image and what a merge decides on.
struct FileRecord {
    std::size_t begin = 0;  // the record's first byte (its name)
    std::size_t end = 0;    // one past its last byte
    std::size_t name_length = 0;
    std::int64_t time = 0;         // an answer's expiration, a statistic's time stamp
    std::int32_t duration_ms = 0;  // a statistic's duration
    // An answer whose every server has an address: written back as it is. Otherwise the
    // servers without one are left out, which needs the record decoded.
    bool whole = true;
};

// The records of a file that a load would keep: answers not expired and with a server to ask.
struct FileRecords {
    std::vector<FileRecord> answers;
    std::vector<FileRecord> statistics;
};

// What a rewrite writes, in this order: each entry either one of the tables' (own) or a record
// of the file, copied from its image.
struct WritePlan {
    struct Answer {
        const Cache::answers_t::value_type* own = nullptr;
        const FileRecord* record = nullptr;
        std::int64_t expiration = 0;
    };
    struct Statistic {
        const Cache::query_stats_t::value_type* own = nullptr;
        const FileRecord* record = nullptr;
        std::int32_t duration_ms = 0;
    };
    std::vector<Answer> answers;
    std::vector<Statistic> statistics;
    const FileImage* image = nullptr;  // where the records' bytes are
};

// How many entries a list of `size` loses to the bound: it halves a list that is over it, so that
// a file that has grown too big shrinks well below the bound and is not trimmed at every run.
inline std::size_t entries_over_bound(std::size_t size, std::uint32_t bound) {
    return bound < size ? bound / 2 : 0;
}

// Moves the `count` items of lowest rank to the front.
template <typename Item, typename Rank>
void lowest_first(std::vector<Item>& items, std::size_t count, Rank rank) {
    count = std::min(count, items.size());
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count), items.end(),
                     [&rank](const Item& a, const Item& b) { return rank(a) < rank(b); });
}

}  // namespace Network_tools::Namewalk

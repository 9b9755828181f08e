// The answer-cache file format: version 2, little-endian, packed.
//
//   version u16 | answer count u32 | answers | statistics count u32 | statistics
//   answer:     name NUL | expiration i64 | servers | '\n' | raw text | JSON text
//   server:     name NUL | family u8 (0, 2 or 10) | 0, 4 or 16 address bytes | resolution ms i32
//   statistic:  name NUL | duration ms i32 | time stamp i64
//   text:       length u32 | bytes
//
// A name read as empty (the newline, or a NUL at once) ends a server list, so names in the file
// are never empty and hold neither NUL nor newline. The file is outside data: every length and
// count is bounded by the bytes left in it, and anything that does not fit the layout rejects
// the whole file.
//
// The format reads and writes a FormatStream: it never opens, locks or sizes the file itself,
// which is the storage's (Storage.cpp), the one that calls it.
#include "namewalk/cache/Cache.hpp"
#include "namewalk/cache/File.hpp"
#include "namewalk/cache/FormatStream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

namespace Network_tools::Namewalk {

namespace {

const std::string tag_info = "CACHE";
const std::string tag_warning = "CACHE WARNING";
const std::string tag_error = "CACHE ERROR";

// A field that could not be written or read; caught only by read_file and write_plan.
class InternalInputOutError : public std::runtime_error {
public:
    InternalInputOutError(const std::string& field, int error_number)
        : std::runtime_error(field), error_number(error_number) {}
    int error_number;  // the cause, kept before any other call can change errno
};

// Error numbers for refusals that no system call reported.
constexpr int too_short = ENODATA;
constexpr int malformed = EINVAL;

// A file at the entry bound runs to tens of megabytes: it is written and read in large chunks,
// not in the stream's few kilobytes.
constexpr std::size_t chunk_size = std::size_t{1} << 20;

// Collects the fields and hands them to the stream a chunk at a time; a failed write names the
// field that was being added. Records copied from the file's image go to the stream straight
// from the image, neighbours as one write.
// Without a stream it only counts the bytes it would write.
class Writer {
public:
    explicit Writer(FormatStream* stream) : stream(stream) {
        if (stream != nullptr) {
            pending.reserve(chunk_size);
        }
    }

    void write_bytes(const void* data, std::size_t size, const char* field) {
        if (stream == nullptr) {
            counted += size;
            return;
        }
        flush_copied(field);
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The buffer never grows once writing has begun: memory that runs out then would stop
        // the rewrite halfway. A field larger than the room left goes to the stream as it is.
        if (size > pending.capacity() - pending.size()) {
            flush_pending(field);
            put(bytes, size, field);
            return;
        }
        pending.insert(pending.end(), bytes, bytes + size);
        if (pending.size() >= chunk_size) {
            flush_pending(field);
        }
    }

    template <typename T>
    void write_integer(T value, const char* field) {
        unsigned char bytes[sizeof(T)];
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        write_bytes(bytes, sizeof bytes, field);
    }

    // Bytes that stay where they are until the next flush.
    void copy(const unsigned char* data, std::size_t size, const char* field) {
        if (stream == nullptr) {
            counted += size;
            return;
        }
        flush_pending(field);
        if (copied != nullptr && copied + copied_size != data) {
            flush_copied(field);
        }
        if (copied == nullptr) {
            copied = data;
        }
        copied_size += size;
    }

    void flush(const char* field) {
        flush_pending(field);
        flush_copied(field);
    }

    std::uint64_t counted_bytes() const { return counted; }
    // Whether a byte has been handed to the stream.
    bool began() const { return handed; }

private:
    FormatStream* stream;
    std::uint64_t counted = 0;
    std::vector<unsigned char> pending;
    const unsigned char* copied = nullptr;
    std::size_t copied_size = 0;
    bool handed = false;

    void put(const unsigned char* data, std::size_t size, const char* field) {
        handed = handed || size != 0;
        if (size != 0 && !stream->write(data, size)) {
            throw InternalInputOutError(field, errno);
        }
    }
    void flush_pending(const char* field) {
        put(pending.data(), pending.size(), field);
        pending.clear();
    }
    void flush_copied(const char* field) {
        put(copied, copied_size, field);
        copied = nullptr;
        copied_size = 0;
    }
};

void serialize_hostname(const std::string& name, Writer& writer) {
    // The name and its NUL.
    writer.write_bytes(name.c_str(), name.size() + 1, "hostname");
}

void serialize_string(const std::string& text, Writer& writer) {
    writer.write_integer(static_cast<std::uint32_t>(text.size()), "string to serialize length");
    writer.write_bytes(text.data(), text.size(), "string to serialize");
}

// Reads the stream from its current position, never past the size it had when reading began, or
// bytes in memory. Offsets are counted from where reading began.
class Reader {
public:
    // `field` follows the field being read, for a failure that is not the reader's own. With
    // `image`, every byte read is kept there, at its offset.
    Reader(FormatStream& stream, const char*& field, FileImage* image = nullptr)
        : stream(&stream), image(image), field(field) {
        if (!stream.left(left)) {
            throw InternalInputOutError("version", errno);
        }
    }

    Reader(const unsigned char* data, std::size_t size, const char*& field)
        : field(field), left(size), window(data), window_size(size) {}

    std::size_t offset() const { return taken; }

    // Refuses a field longer than what is left of the file.
    void require(std::uint64_t size, const char* field) const {
        if (size > left) {
            throw InternalInputOutError(field, too_short);
        }
    }

    void read_bytes(void* data, std::size_t size, const char* field) { take(static_cast<unsigned char*>(data), size, field); }

    // Passes over `size` bytes.
    void skip(std::size_t size, const char* field) { take(nullptr, size, field); }

    template <typename T>
    T read_integer(const char* field) {
        unsigned char bytes[sizeof(T)];
        read_bytes(bytes, sizeof bytes, field);
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
        }
        return static_cast<T>(bits);
    }

    // Takes the bytes up to a NUL or a newline, which is taken too: into `name` when given.
    // Returns their count, or `limit` + 1 as soon as that many bytes came without an end.
    std::size_t read_name(std::string* name, std::size_t limit) {
        std::size_t length = 0;
        while (true) {
            this->field = "hostname";
            if (left == 0) {
                throw InternalInputOutError("hostname", too_short);
            }
            if (position == window_size) {
                fill("hostname");
            }
            // The bytes at hand that belong to the file, searched without a call per byte.
            const std::size_t at_hand = static_cast<std::size_t>(std::min<std::uint64_t>(window_size - position, left));
            const unsigned char* start = window + position;
            const unsigned char* end = start;
            const unsigned char* const stop = start + std::min(at_hand, limit + 1 - length);
            while (end != stop && *end != '\0' && *end != '\n') {
                ++end;
            }
            const auto part = static_cast<std::size_t>(end - start);
            if (name != nullptr) {
                name->append(reinterpret_cast<const char*>(start), part);
            }
            length += part;
            const bool ended = end != stop && (*end == '\0' || *end == '\n');
            const std::size_t used = part + (ended ? 1 : 0);
            position += used;
            left -= used;
            taken += used;
            if (ended || length > limit) {
                return length;
            }
        }
    }

    // True when a byte is left after what the layout describes.
    bool has_leftover() { return left > 0 || (stream != nullptr && stream->more()); }

private:
    FormatStream* stream = nullptr;
    FileImage* image = nullptr;
    const char*& field;
    std::uint64_t left = 0;  // bytes not yet taken, buffered ones included
    std::size_t taken = 0;
    std::vector<unsigned char> chunk;
    const unsigned char* window = nullptr;  // the bytes at hand: the last chunk, or all of the image
    std::size_t window_size = 0;
    std::size_t position = 0;  // next byte of the window

    void take(unsigned char* out, std::size_t size, const char* field) {
        this->field = field;
        require(size, field);
        while (size != 0) {
            if (position == window_size) {
                fill(field);
            }
            const std::size_t part = std::min(size, window_size - position);
            if (out != nullptr) {
                std::memcpy(out, window + position, part);
                out += part;
            }
            position += part;
            size -= part;
            left -= part;
            taken += part;
        }
    }

    // Reads the next chunk once the window is used up: never past the size the file had.
    void fill(const char* field) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size));
        unsigned char* into = nullptr;
        if (image != nullptr) {
            into = image->room(size);
        } else {
            chunk.resize(size);
            into = chunk.data();
        }
        if (stream == nullptr || !stream->read(into, size)) {
            throw InternalInputOutError(field, stream != nullptr && stream->failed() ? errno : too_short);
        }
        if (image != nullptr) {
            image->fill(size);
            window = image->data();
            window_size = image->size();
        } else {
            window = chunk.data();
            window_size = size;
            position = 0;
        }
    }
};

// Reads a name up to its NUL or newline, into `name` when given; returns its length.
std::size_t read_hostname(Reader& reader, std::string* name) {
    const std::size_t length = reader.read_name(name, Cache::max_hostname_length);
    if (length > Cache::max_hostname_length) {
        throw InternalInputOutError("hostname", ENAMETOOLONG);
    }
    return length;
}

// A name that must not be empty (a table key).
std::size_t read_key(Reader& reader, std::string* name) {
    const std::size_t length = read_hostname(reader, name);
    if (length == 0) {
        throw InternalInputOutError("hostname", malformed);
    }
    return length;
}

// A text, into `text` when given, else passed over.
void read_text(Reader& reader, std::string* text) {
    const auto size = reader.read_integer<std::uint32_t>("serialized string length");
    // A damaged length must not allocate more than the file could hold, nor more than any text
    // namewalk writes (a sparse file can claim gigabytes it does not hold on disk).
    if (size > Cache::max_text_length) {
        throw InternalInputOutError("serialized string length", EOVERFLOW);
    }
    reader.require(size, "serialized string");
    if (text == nullptr) {
        reader.skip(size, "serialized string");
        return;
    }
    text->assign(size, '\0');
    reader.read_bytes(text->data(), size, "serialized string");
}

// A record count: never more than the largest table namewalk writes.
std::uint32_t read_count(Reader& reader) {
    const auto count = reader.read_integer<std::uint32_t>("answer entries");
    if (count > Cache::max_entries_per_table) {
        throw InternalInputOutError("answer entries", EOVERFLOW);
    }
    return count;
}

// What an answer record holds after its name: into `answer` when given (servers without an
// address left out), else only checked and passed over. `whole` tells whether every server has
// an address, `any` whether one has.
void read_answer_fields(Reader& reader, Cache::AnswerData* answer, std::int64_t& expiration, bool& whole, bool& any) {
    expiration = reader.read_integer<std::int64_t>("expiration timestamp");
    whole = true;
    any = false;
    std::size_t server_records = 0;
    ServerInfo server;
    while (read_hostname(reader, answer != nullptr ? &server.host_name : nullptr) != 0) {
        if (++server_records > Cache::max_servers_per_answer) {
            throw InternalInputOutError("hostname", EOVERFLOW);
        }
        const int family = reader.read_integer<std::uint8_t>("address type");
        if (family == 2) {
            reader.read_bytes(server.address.address.data(), 4, "address v4");
        } else if (family == 10) {
            reader.read_bytes(server.address.address.data(), 16, "address v6");
        } else if (family != 0) {
            throw InternalInputOutError("address type", malformed);
        }
        server.address.family = family;
        server.resolution_time_ms = reader.read_integer<std::int32_t>("name resolution time milliseconds");
        // A server without an address cannot be asked; an answer left without any is a miss.
        if (Cache::has_address(server)) {
            any = true;
            if (answer != nullptr) {
                answer->name_servers.push_back(server);
            }
        } else {
            whole = false;
        }
        server = ServerInfo{};
    }
    read_text(reader, answer != nullptr ? &answer->raw_output : nullptr);
    read_text(reader, answer != nullptr ? &answer->json_output : nullptr);
}

void read_statistic_fields(Reader& reader, Cache::QueryStatsData& stats) {
    stats.duration_ms = reader.read_integer<std::int32_t>("last query duration");
    stats.timestamp = reader.read_integer<std::int64_t>("last query duration");
}

// A name the file can hold: the reader takes an empty name, NUL or newline as an end mark and
// refuses names over the length limit, so one such name would make the whole file unreadable.
bool storable(const std::string& name) {
    return !name.empty() && name.size() <= Cache::max_hostname_length && name.find('\0') == std::string::npos &&
           name.find('\n') == std::string::npos;
}

// A server is written only when the walk can ask it: its name is storable and it has an address.
bool storable(const ServerInfo& server) {
    return Cache::has_address(server) && storable(server.host_name);
}

// Why an answer is not written.
enum class unstorable_t { none, name, servers };

unstorable_t unstorable(const std::string& name, const Cache::AnswerData& answer) {
    if (!storable(name) || answer.raw_output.size() > Cache::max_text_length ||
        answer.json_output.size() > Cache::max_text_length ||
        answer.name_servers.size() > Cache::max_servers_per_answer) {
        return unstorable_t::name;
    }
    // Read back, an answer without a server to ask is a miss: not worth its bytes.
    const bool any = std::any_of(answer.name_servers.begin(), answer.name_servers.end(),
                                 [](const ServerInfo& server) { return storable(server); });
    return any ? unstorable_t::none : unstorable_t::servers;
}

void serialize_answer(const std::string& name, const Cache::AnswerData& answer, Writer& writer) {
    serialize_hostname(name, writer);
    writer.write_integer(answer.expiration, "answer entries");
    for (const ServerInfo& server : answer.name_servers) {
        if (!storable(server)) {
            continue;
        }
        serialize_hostname(server.host_name, writer);
        const int family = server.address.family;
        writer.write_integer(static_cast<std::uint8_t>(family), "address type");
        if (family == 2) {
            writer.write_bytes(server.address.address.data(), 4, "address v4");
        } else {
            writer.write_bytes(server.address.address.data(), 16, "address v6");
        }
        writer.write_integer(static_cast<std::int32_t>(server.resolution_time_ms), "name resolution time milliseconds");
    }
    // The end of the server list.
    writer.write_bytes("\n", 1, "answer entries");
    serialize_string(answer.raw_output, writer);
    serialize_string(answer.json_output, writer);
}

void serialize_statistic(const std::string& name, const Cache::QueryStatsData& stats, Writer& writer) {
    serialize_hostname(name, writer);
    writer.write_integer(static_cast<std::int32_t>(stats.duration_ms), "last query duration");
    writer.write_integer(stats.timestamp, "last query duration");
}

}  // namespace

void Cache::plan_tables(WritePlan& plan) const {
    plan.answers.reserve(plan.answers.size() + answers.size());
    for (const auto& entry : answers) {
        plan.answers.push_back({&entry, nullptr, entry.second.expiration});
    }
    plan.statistics.reserve(plan.statistics.size() + query_stats.size());
    for (const auto& entry : query_stats) {
        plan.statistics.push_back({&entry, nullptr, entry.second.duration_ms});
    }
}

Cache::write_t Cache::write_plan(FormatStream& stream, const WritePlan& plan, std::uint16_t version,
                                 const std::function<bool(std::uint64_t)>& make_room) {
    // The file's records were read from it: only the tables' entries can be unfit for it.
    std::size_t unwritable_names = 0;
    std::size_t without_servers = 0;
    const auto written = [&](const WritePlan::Answer& answer) {
        if (answer.own == nullptr) {
            return true;
        }
        switch (unstorable(answer.own->first, answer.own->second)) {
            case unstorable_t::none: return true;
            case unstorable_t::servers: ++without_servers; return false;
            case unstorable_t::name: ++unwritable_names; return false;
        }
        return false;
    };
    const auto statistic_written = [&](const WritePlan::Statistic& statistic) {
        if (statistic.own == nullptr || storable(statistic.own->first)) {
            return true;
        }
        ++unwritable_names;
        return false;
    };
    const auto answer_records = static_cast<std::uint32_t>(std::count_if(plan.answers.begin(), plan.answers.end(), written));
    const auto stats_records =
        static_cast<std::uint32_t>(std::count_if(plan.statistics.begin(), plan.statistics.end(), statistic_written));
    if (unwritable_names != 0) {
        log(level_t::warning, tag_warning,
            std::to_string(unwritable_names) +
                " cache entries not stored: their names cannot be written to the cache file");
    }
    if (without_servers != 0) {
        log(level_t::warning, tag_warning,
            std::to_string(without_servers) +
                " cache entries not stored: they hold no name server with an address that can be written to the "
                "cache file");
    }
    const auto record_bytes = [&](const FileRecord& record) { return plan.image->data() + record.begin; };
    const auto emit = [&](Writer& writer) {
        writer.write_integer(version, "version");
        writer.write_integer(answer_records, "answer entries");
        for (const WritePlan::Answer& answer : plan.answers) {
            if (answer.record != nullptr) {
                writer.copy(record_bytes(*answer.record), answer.record->end - answer.record->begin, "answer entries");
            } else if (unstorable(answer.own->first, answer.own->second) == unstorable_t::none) {
                serialize_answer(answer.own->first, answer.own->second, writer);
            }
        }
        writer.write_integer(stats_records, "answer entries");
        for (const WritePlan::Statistic& statistic : plan.statistics) {
            if (statistic.record != nullptr) {
                writer.copy(record_bytes(*statistic.record), statistic.record->end - statistic.record->begin,
                            "last query duration");
            } else if (storable(statistic.own->first)) {
                serialize_statistic(statistic.own->first, statistic.own->second, writer);
            }
        }
        writer.flush("answer entries");
    };
    // Whether the failure came before the first byte reached the stream: the file is then as it
    // was. Running out of memory says nothing of the file, whose bytes must outlive it.
    std::optional<Writer> writer;
    const auto failed = [&writer] { return writer && writer->began() ? write_t::broken : write_t::untouched; };
    try {
        // The write buffer first, then the room: nothing the writing needs is asked for once it
        // has begun.
        writer.emplace(&stream);
        if (make_room) {
            Writer counter(nullptr);
            emit(counter);
            const std::int64_t position = stream.position();
            if (!make_room(static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0)) + counter.counted_bytes())) {
                return write_t::untouched;
            }
        }
        emit(*writer);
    } catch (const InternalInputOutError& failure) {
        log(level_t::error, tag_error,
            std::string("Unable to write ") + failure.what() + ", error: " + std::strerror(failure.error_number));
        return failed();
    } catch (const std::bad_alloc&) {
        log(level_t::error, tag_error, std::string("Unable to write answer entries, error: ") + std::strerror(ENOMEM));
        return failed();
    }
    if (!stream.flush()) {
        const int error_number = errno;
        log(level_t::error, tag_error,
            "could not update file: " + cache_path + " error: " + std::strerror(error_number));
        return write_t::broken;
    }
    // Said by the caller: a rewrite has its version still to write, and nothing that can fail
    // (a log line that finds no memory) may come before it.
    return write_t::written;
}

Cache::file_read_t Cache::read_file(FormatStream& stream, FileImage* image, FileRecords* records) {
    // Into the tables, or, with an image, only where each record lies (the tables untouched).
    const bool into_tables = image == nullptr;
    const char* reading_field = "version";
    const auto refuse_file = [&](const char* field, int error_number) {
        log(level_t::error, tag_error,
            std::string("Unable to read ") + field + " cache is considered corrupted, error: " +
                std::strerror(error_number));
        return file_read_t::corrupt;
    };
    // Running out of memory on the file says nothing about its bytes: the file is not refused
    // but left as it is, and the run goes on without it. What the reading took is given back
    // before anything else (the log line) is asked for, which would sit at the heap's top.
    const auto no_memory = [&](const char* field) {
        if (into_tables) {
            go_on_without_file();
        }
        log(level_t::error, tag_error,
            std::string("Unable to read ") + field + ", the cache file is kept as it is, error: " +
                std::strerror(ENOMEM));
        return file_read_t::no_memory;
    };
    // Set when memory ran out; handled once the exception is gone, with all it held.
    const char* no_memory_field = nullptr;
    try {
        Reader reader(stream, reading_field, image);
        const auto version = reader.read_integer<std::uint16_t>("version");
        if (version != current_cache_version) {
            log(level_t::error, tag_error, "Incompatible version: " + std::to_string(version));
            return file_read_t::other_version;
        }
        const auto answer_count = read_count(reader);
        const std::int64_t now = now_seconds();
        // Every record takes bytes of the file, so the counts cannot run the loops past its end.
        for (std::uint32_t i = 0; i < answer_count; ++i) {
            FileRecord record;
            record.begin = reader.offset();
            std::string target;
            record.name_length = read_key(reader, into_tables ? &target : nullptr);
            AnswerData answer;
            bool any = false;
            read_answer_fields(reader, into_tables ? &answer : nullptr, record.time, record.whole, any);
            record.end = reader.offset();
            if (record.time < now || !any) {
                continue;
            }
            if (into_tables) {
                answer.expiration = record.time;
                answers.emplace(std::move(target), std::move(answer));
            } else {
                records->answers.push_back(record);
            }
        }
        const auto stats_count = read_count(reader);
        for (std::uint32_t i = 0; i < stats_count; ++i) {
            FileRecord record;
            record.begin = reader.offset();
            std::string server;
            record.name_length = read_key(reader, into_tables ? &server : nullptr);
            QueryStatsData stats;
            read_statistic_fields(reader, stats);
            record.end = reader.offset();
            if (into_tables) {
                query_stats.emplace(std::move(server), stats);
            } else {
                record.time = stats.timestamp;
                record.duration_ms = stats.duration_ms;
                records->statistics.push_back(record);
            }
        }
        log(level_t::debug, tag_info, "Deserialization completed, checking for leftover data");
        if (reader.has_leftover()) {
            log(level_t::error, tag_error, "Leftover data inside the cache, cannot trust the data");
            return file_read_t::corrupt;
        }
    } catch (const InternalInputOutError& failure) {
        return refuse_file(failure.what(), failure.error_number);
    } catch (const std::bad_alloc&) {
        no_memory_field = reading_field;
    } catch (const std::length_error&) {
        no_memory_field = reading_field;
    }
    if (no_memory_field != nullptr) {
        return no_memory(no_memory_field);
    }
    log(level_t::debug, tag_info, "Deserialization completed");
    return file_read_t::read;
}

Cache::answers_t::value_type Cache::decode_record(const FileImage& image, const FileRecord& record) const {
    const char* reading_field = "hostname";
    Reader reader(image.data() + record.begin, record.end - record.begin, reading_field);
    std::string name;
    read_key(reader, &name);
    AnswerData answer;
    bool whole = false;
    bool any = false;
    read_answer_fields(reader, &answer, answer.expiration, whole, any);
    return {std::move(name), std::move(answer)};
}

}  // namespace Network_tools::Namewalk

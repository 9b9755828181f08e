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
#include "namewalk/Cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

namespace Network_tools::Namewalk {

namespace {

const std::string tag_info = "CACHE";
const std::string tag_warning = "CACHE WARNING";
const std::string tag_error = "CACHE ERROR";

// A field that could not be written or read; caught only by serialize and deserialize.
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
// field that was being added.
class Writer {
public:
    explicit Writer(std::FILE* file) : file(file) { pending.reserve(chunk_size); }

    void write_bytes(const void* data, std::size_t size, const char* field) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        pending.insert(pending.end(), bytes, bytes + size);
        if (pending.size() >= chunk_size) {
            flush(field);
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

    void flush(const char* field) {
        if (!pending.empty() && std::fwrite(pending.data(), 1, pending.size(), file) != pending.size()) {
            throw InternalInputOutError(field, errno);
        }
        pending.clear();
    }

private:
    std::FILE* file;
    std::vector<unsigned char> pending;
};

void serialize_hostname(const std::string& name, Writer& writer) {
    // The name and its NUL.
    writer.write_bytes(name.c_str(), name.size() + 1, "hostname");
}

void serialize_string(const std::string& text, Writer& writer) {
    writer.write_integer(static_cast<std::uint32_t>(text.size()), "string to serialize length");
    writer.write_bytes(text.data(), text.size(), "string to serialize");
}

// Reads the file from its current position, never past the size it had when reading began.
class Reader {
public:
    // `field` follows the field being read, for a failure that is not the reader's own.
    Reader(std::FILE* file, const char*& field) : file(file), field(field) {
        struct stat status {};
        const long position = std::ftell(file);
        if (::fstat(::fileno(file), &status) != 0 || position < 0) {
            throw InternalInputOutError("version", errno);
        }
        left = status.st_size > position ? static_cast<std::uint64_t>(status.st_size - position) : 0;
    }

    // Refuses a field longer than what is left of the file.
    void require(std::uint64_t size, const char* field) const {
        if (size > left) {
            throw InternalInputOutError(field, too_short);
        }
    }

    void read_bytes(void* data, std::size_t size, const char* field) {
        this->field = field;
        require(size, field);
        auto* out = static_cast<unsigned char*>(data);
        while (size != 0) {
            if (position == buffered.size()) {
                fill(field);
            }
            const std::size_t part = std::min(size, buffered.size() - position);
            std::memcpy(out, buffered.data() + position, part);
            position += part;
            out += part;
            size -= part;
            left -= part;
        }
    }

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

    int read_byte(const char* field) {
        this->field = field;
        if (left == 0) {
            throw InternalInputOutError(field, too_short);
        }
        if (position == buffered.size()) {
            fill(field);
        }
        --left;
        return buffered[position++];
    }

    // True when a byte is left after what the layout describes.
    bool has_leftover() { return left > 0 || std::getc(file) != EOF; }

private:
    std::FILE* file;
    const char*& field;
    std::uint64_t left = 0;  // bytes of the file not yet taken, buffered ones included
    std::vector<unsigned char> buffered;
    std::size_t position = 0;  // next byte of `buffered`

    // Reads the next chunk once the buffer is used up: never past the size the file had.
    void fill(const char* field) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size));
        buffered.resize(size);
        position = 0;
        if (std::fread(buffered.data(), 1, size, file) != size) {
            buffered.clear();
            throw InternalInputOutError(field, std::ferror(file) ? errno : too_short);
        }
    }
};

std::string deserialize_hostname(Reader& reader) {
    std::string name;
    while (true) {
        const int byte = reader.read_byte("hostname");
        if (byte == '\0' || byte == '\n') {
            return name;
        }
        if (name.size() == Cache::max_hostname_length) {
            throw InternalInputOutError("hostname", ENAMETOOLONG);
        }
        name.push_back(static_cast<char>(byte));
    }
}

// A name that must not be empty (a table key).
std::string deserialize_key(Reader& reader) {
    std::string name = deserialize_hostname(reader);
    if (name.empty()) {
        throw InternalInputOutError("hostname", malformed);
    }
    return name;
}

std::string deserialize_string(Reader& reader) {
    const auto size = reader.read_integer<std::uint32_t>("serialized string length");
    // A damaged length must not allocate more than the file could hold, nor more than any text
    // namewalk writes (a sparse file can claim gigabytes it does not hold on disk).
    if (size > Cache::max_text_length) {
        throw InternalInputOutError("serialized string length", EOVERFLOW);
    }
    reader.require(size, "serialized string");
    std::string text(size, '\0');
    reader.read_bytes(text.data(), size, "serialized string");
    return text;
}

// A record count: never more than the largest table namewalk writes.
std::uint32_t read_count(Reader& reader) {
    const auto count = reader.read_integer<std::uint32_t>("answer entries");
    if (count > Cache::max_entries_per_table) {
        throw InternalInputOutError("answer entries", EOVERFLOW);
    }
    return count;
}

ServerInfo deserialize_server(std::string name, Reader& reader) {
    ServerInfo server;
    server.host_name = std::move(name);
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
    return server;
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

}  // namespace

bool Cache::serialize(std::FILE* file) {
    if (file == nullptr) {
        log(level_t::error, tag_error, "Trying to serialize to an invalid file, skipping the operation");
        return false;
    }
    std::vector<const answers_t::value_type*> answer_records;
    answer_records.reserve(answers.size());
    std::size_t without_servers = 0;
    for (const auto& entry : answers) {
        switch (unstorable(entry.first, entry.second)) {
            case unstorable_t::none: answer_records.push_back(&entry); break;
            case unstorable_t::servers: ++without_servers; break;
            case unstorable_t::name: break;
        }
    }
    std::vector<const query_stats_t::value_type*> stats_records;
    stats_records.reserve(query_stats.size());
    for (const auto& entry : query_stats) {
        if (storable(entry.first)) {
            stats_records.push_back(&entry);
        }
    }
    const std::size_t unwritable_names = answers.size() - answer_records.size() - without_servers +
                                         query_stats.size() - stats_records.size();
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
    try {
        Writer writer(file);
        writer.write_integer(current_cache_version, "version");
        writer.write_integer(static_cast<std::uint32_t>(answer_records.size()), "answer entries");
        for (const auto* record : answer_records) {
            serialize_hostname(record->first, writer);
            writer.write_integer(record->second.expiration, "answer entries");
            for (const ServerInfo& server : record->second.name_servers) {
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
                writer.write_integer(static_cast<std::int32_t>(server.resolution_time_ms),
                              "name resolution time milliseconds");
            }
            // The end of the server list.
            writer.write_bytes("\n", 1, "answer entries");
            serialize_string(record->second.raw_output, writer);
            serialize_string(record->second.json_output, writer);
        }
        writer.write_integer(static_cast<std::uint32_t>(stats_records.size()), "answer entries");
        for (const auto* record : stats_records) {
            serialize_hostname(record->first, writer);
            writer.write_integer(static_cast<std::int32_t>(record->second.duration_ms), "last query duration");
            writer.write_integer(record->second.timestamp, "last query duration");
        }
        writer.flush("answer entries");
    } catch (const InternalInputOutError& failure) {
        log(level_t::error, tag_error,
            std::string("Unable to write ") + failure.what() + ", error: " + std::strerror(failure.error_number));
        return false;
    }
    if (std::fflush(file) != 0) {
        const int error_number = errno;
        log(level_t::error, tag_error,
            "could not update file: " + cache_path + " error: " + std::strerror(error_number));
        return false;
    }
    log(level_t::debug, tag_info, "Cache successfully serialized");
    return true;
}

bool Cache::deserialize(std::FILE* file) {
    if (file == nullptr) {
        log(level_t::error, tag_error, "Trying to deserialize to an invalid file, skipping the operation");
        return false;
    }
    const char* reading_field = "version";
    const auto refuse_file = [&](const char* field, int error_number) {
        log(level_t::error, tag_error,
            std::string("Unable to read ") + field + " cache is considered corrupted, error: " +
                std::strerror(error_number));
        answers.clear();
        query_stats.clear();
        return false;
    };
    try {
        Reader reader(file, reading_field);
        const auto version = reader.read_integer<std::uint16_t>("version");
        if (version != current_cache_version) {
            log(level_t::error, tag_error, "Incompatible version: " + std::to_string(version));
            return false;
        }
        const auto answer_count = read_count(reader);
        const std::int64_t now = now_seconds();
        // Every record takes bytes of the file, so the counts cannot run the loops past its end.
        for (std::uint32_t i = 0; i < answer_count; ++i) {
            std::string target = deserialize_key(reader);
            AnswerData answer;
            answer.expiration = reader.read_integer<std::int64_t>("expiration timestamp");
            std::size_t server_records = 0;
            for (std::string name = deserialize_hostname(reader); !name.empty();
                 name = deserialize_hostname(reader)) {
                if (++server_records > max_servers_per_answer) {
                    throw InternalInputOutError("hostname", EOVERFLOW);
                }
                ServerInfo server = deserialize_server(std::move(name), reader);
                // A server without an address cannot be asked; an answer left without any is a miss.
                if (has_address(server)) {
                    answer.name_servers.push_back(std::move(server));
                }
            }
            answer.raw_output = deserialize_string(reader);
            answer.json_output = deserialize_string(reader);
            if (answer.expiration >= now && !answer.name_servers.empty()) {
                answers.emplace(std::move(target), std::move(answer));
            }
        }
        const auto stats_count = read_count(reader);
        for (std::uint32_t i = 0; i < stats_count; ++i) {
            std::string server = deserialize_key(reader);
            QueryStatsData stats;
            stats.duration_ms = reader.read_integer<std::int32_t>("last query duration");
            stats.timestamp = reader.read_integer<std::int64_t>("last query duration");
            query_stats.emplace(std::move(server), stats);
        }
        log(level_t::debug, tag_info, "Deserialization completed, checking for leftover data");
        if (reader.has_leftover()) {
            log(level_t::error, tag_error, "Leftover data inside the cache, cannot trust the data");
            answers.clear();
            query_stats.clear();
            return false;
        }
    } catch (const InternalInputOutError& failure) {
        return refuse_file(failure.what(), failure.error_number);
    } catch (const std::bad_alloc&) {
        // Whatever the file holds, running out of memory on it makes it a corrupt file, not the
        // end of the run.
        return refuse_file(reading_field, ENOMEM);
    } catch (const std::length_error&) {
        return refuse_file(reading_field, ENOMEM);
    }
    log(level_t::debug, tag_info, "Deserialization completed");
    return true;
}

}  // namespace Network_tools::Namewalk

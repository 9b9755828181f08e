// The answer-cache file as namewalk meets it: a file that any process on the node may have
// written (or cut short). It is loaded into the cache's tables and written back, and a run that
// did not load it stores into it, merging the file's records as bytes. Whatever the file holds,
// what a store leaves must load.
#include "FuzzSupport.hpp"
#include "namewalk/cache/Cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using Network_tools::Namewalk::Cache;

// The file every input is written to, removed when the fuzzer ends.
const std::string& scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/hv-fuzz-cache.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        ::close(fd);
        static std::string kept = name;
        std::atexit([] { ::unlink(kept.c_str()); });
        return std::string(name);
    }();
    return path;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || (size != 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    ::close(fd);
}

// Reads the file at the path into `cache` as a load does, the file being neither empty nor locked.
bool read_into(Cache& cache, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::abort();
    }
    const bool read = cache.deserialize(file);
    std::fclose(file);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Logger logger = hvfuzz::quiet_logger();
    const std::string& path = scratch_path();
    write_file(path, data, size);
    {
        // No path: this cache never opens a file of its own, and its destructor stores nothing.
        Cache cache(logger, "", 1000);
        if (size != 0 && read_into(cache, path)) {
            // What was read must write back.
            char* text = nullptr;
            std::size_t length = 0;
            std::FILE* out = ::open_memstream(&text, &length);
            if (out != nullptr) {
                if (!cache.serialize(out)) __builtin_trap();
                std::fclose(out);
                std::free(text);
            }
        }
    }
    {
        Cache run(logger, path, 1000);
        Network_tools::Namewalk::ServerInfo server;
        server.host_name = "ns.fuzz.test";
        server.address = Network_tools::IP::Address("192.0.2.1");
        run.set_cache_answer("fuzz.test.", {server}, 60, "raw", "{}");
        run.set_last_query_time("ns.fuzz.test", 5);
    }  // stores
    Cache after(logger, "", 1000);
    if (!read_into(after, path)) __builtin_trap();
    return 0;
}

// The answer-cache file as namewalk reads it: a file that any process on the node may have
// written (or cut short), read into the cache's tables and written back.
#include "FuzzSupport.hpp"
#include "namewalk/Cache.hpp"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Logger logger = hvfuzz::quiet_logger();
    // No path: the cache never opens a file of its own, and its destructor stores nothing.
    Network_tools::Namewalk::Cache cache(logger, "", 1000);
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;  // fmemopen refuses an empty buffer
    const bool read = cache.deserialize(file);
    std::fclose(file);
    if (read) {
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
    return 0;
}

// The wrapper family's stdin document: one JSON line with "Capabilities" and "Settings",
// dispatched to the ping or the dig wrapper (first byte) as each probe does.
#include "FuzzSupport.hpp"
#include "dns/Dig/Wrapper.hpp"
#include "ping/Wrapper.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Network_tools::Logger logger = hvfuzz::quiet_logger();
    std::stringbuf line(hvfuzz::text(data + 1, size - 1) + "\n");
    hvfuzz::expecting_probe_errors([&] {
        if (data[0] & 1) {
            Network_tools::Dig::Wrapper wrapper(logger, "/nowhere/", &line);
        } else {
            Network_tools::Ping::Wrapper wrapper(logger, "/nowhere/", &line);
        }
    });
    return 0;
}

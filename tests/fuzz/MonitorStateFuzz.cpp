// A saved monitor state handed back to ping for a resumed run: a whole result document,
// imported and checked before the run writes into it.
#include "FuzzSupport.hpp"
#include "ping/Wrapper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Logger logger = hvfuzz::quiet_logger();
    Network_tools::Ping::Parameters parameters;
    parameters.host = "192.0.2.7";
    parameters.protocol = Network_tools::protocol_t::icmp;
    parameters.JSON_output = true;
    hvfuzz::expecting_probe_errors([&] {
        Network_tools::Ping::Wrapper wrapper(logger, parameters);
        wrapper.resume_from_monitor_state(hvfuzz::text(data, size));
        wrapper.test_result.to_string();
    });
    return 0;
}

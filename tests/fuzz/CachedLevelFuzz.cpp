// A level's answer kept as JSON text in the answer cache (a file any process on the node may
// write) read back into the results model, joined with a second copy of itself, and turned into
// the result document.
#include "FuzzSupport.hpp"
#include "namewalk/Parameters.hpp"
#include "namewalk/results/Results.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Logger logger = hvfuzz::quiet_logger();
    const std::string text = hvfuzz::text(data, size);
    hvfuzz::expecting_probe_errors([&] {
        Network_tools::Namewalk::Results results(logger);
        const std::vector<Network_tools::Namewalk::ServerInfo> servers = {{"ns1.example.test", {}, -1}};
        for (int level : {2, 3, 3}) {
            std::string zone = "example.test.";
            results.add_level(text, servers, level, true, zone);
        }
        std::string host = "www.example.test";
        results.get_closest_level(host);
        Network_tools::TestResult document(logger);
        results.fill_test_results(document, Network_tools::Namewalk::Parameters());
        document.to_string();
    });
    return 0;
}

// The delv wrapper's parser of the validation trace into the trust chain.
#include "FuzzSupport.hpp"
#include "dns/Delv/Wrapper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Delv::Parameters parameters;
    parameters.name = "www.secure.test";
    hvfuzz::parse_output<Network_tools::Delv::Wrapper>(parameters, hvfuzz::text(data, size));
    return 0;
}

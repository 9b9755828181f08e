// The dig wrapper's parser of dig's text: header, flags, sections, EDNS lines, server line.
#include "FuzzSupport.hpp"
#include "dns/Dig/Wrapper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Network_tools::Dig::Parameters parameters;
    parameters.name = "www.example.test";
    parameters.query_type = "a";
    hvfuzz::parse_output<Network_tools::Dig::Wrapper>(parameters, hvfuzz::text(data, size));
    return 0;
}

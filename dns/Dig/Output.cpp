// The parser of the dig tool's output into the result document.
#include "dns/Dig/Wrapper.hpp"

namespace Network_tools {
namespace Dig {

// Not written yet: the answer's header, flags, sections, EDNS data and the merged DNSSEC trace.
std::string Wrapper::output_to_JSON(const std::string& output) {
    (void)output;
    return test_result.to_string();
}

}  // namespace Dig
}  // namespace Network_tools

// The dig wrapper's input check and run: the tries over the name servers, the DNSSEC
// trust-chain run through the delv wrapper and the "hostname.bind" run.
#include "dns/Dig/Wrapper.hpp"

namespace Network_tools {
namespace Dig {

// Not written yet: the checks of a query (query type, server names, reverse lookups).
void Wrapper::input_sanity_check() {}

// Not written yet: the tries, the DNSSEC and hostname.bind runs and the parse of the answer.
std::string Wrapper::run() { throw_internal_error("The dig run is not available yet"); }

}  // namespace Dig
}  // namespace Network_tools

// Ping diagnostics of the servers met in the traversal test.
#include "namewalk/Wrapper.hpp"

namespace Network_tools::Namewalk {

void Wrapper::apply_ping_diagnostics_if_needed() {}

}  // namespace Network_tools::Namewalk

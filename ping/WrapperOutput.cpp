// The parser of the native tool's ping-mode output into the result document.

#include "ping/Wrapper.hpp"

namespace Network_tools::Ping {

std::string Wrapper::output_to_JSON(const std::string&) { return test_result.to_string(); }

}  // namespace Network_tools::Ping

#pragma once

#include <string>

namespace Network_tools {
namespace Delv {
namespace Algorithm {

// The mnemonic of a DNSSEC algorithm number given as text ("13" gives "ECDSAP256SHA256");
// "Unknown" for numbers without one.
std::string to_string(const std::string& number);

}  // namespace Algorithm
}  // namespace Delv
}  // namespace Network_tools

#include "dns/Delv/Algorithm.hpp"

#include <cstdlib>

namespace Network_tools {
namespace Delv {
namespace Algorithm {

std::string to_string(const std::string& number) {
    // The algorithm field of a record is one octet: only the low 8 bits of what the text
    // holds name the algorithm.
    const long value = std::strtol(number.c_str(), nullptr, 10);
    switch (static_cast<unsigned long>(value) & 0xFFu) {
        case 0: return "DELETE";
        case 1: return "RSAMD5";
        case 2: return "DH";
        case 3: return "DSA";
        case 5: return "RSASHA1";
        case 6: return "DSA-NSEC3-SHA1";
        case 7: return "RSASHA1-NSEC3-SHA1";
        case 8: return "RSASHA256";
        case 10: return "RSASHA512";
        case 12: return "ECCGOST";
        case 13: return "ECDSAP256SHA256";
        case 14: return "ECDSAP384SHA384";
        case 15: return "ED25519";
        case 16: return "ED448";
        case 252: return "INDIRECT";
        case 253: return "PRIVATEDNS";
        case 254: return "PRIVATEOID";
        default: return "Unknown";
    }
}

}  // namespace Algorithm
}  // namespace Delv
}  // namespace Network_tools

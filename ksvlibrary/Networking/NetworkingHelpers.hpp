#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"

#include <string>

namespace KsvLibrary::Networking::NetworkingHelpers {

// IPv4 or IPv6 for a bare address literal, Any for anything else (brackets, a port, a zone
// suffix or surrounding blanks included).
AddressFamilyEnum GetAddressType(std::string const& text);

}  // namespace KsvLibrary::Networking::NetworkingHelpers

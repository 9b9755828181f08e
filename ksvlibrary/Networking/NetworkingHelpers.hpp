#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"

#include <string>

namespace KsvLibrary::Networking::NetworkingHelpers {

// IPv4 or IPv6 for a bare address literal, Any for anything else (brackets, a port, a zone
// suffix or surrounding blanks included).
AddressFamilyEnum GetAddressType(std::string const& text);

// The family's name as the test modules print it: "IPv4", "IPv6" or "Any".
char const* AddressFamilyName(AddressFamilyEnum family);

}  // namespace KsvLibrary::Networking::NetworkingHelpers

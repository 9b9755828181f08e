/*
 * Classifies text as an IPv4 or IPv6 literal by trying inet_pton for each family in turn, and
 * gives each family a printable name.
 */
#include "ksvlibrary/Networking/NetworkingHelpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace KsvLibrary::Networking::NetworkingHelpers {

AddressFamilyEnum GetAddressType(std::string const& text) {
    // An in6_addr is large enough for either family's result, so one buffer serves both attempts.
    in6_addr buffer{};
    if (::inet_pton(AF_INET, text.c_str(), &buffer) == 1) {
        return AddressFamilyEnum::IPv4;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &buffer) == 1) {
        return AddressFamilyEnum::IPv6;
    }
    return AddressFamilyEnum::Any;
}

char const* AddressFamilyName(AddressFamilyEnum family) {
    switch (family) {
    case AddressFamilyEnum::IPv4:
        return "IPv4";
    case AddressFamilyEnum::IPv6:
        return "IPv6";
    case AddressFamilyEnum::Any:
        return "Any";
    }
    // Reached only for a value outside the three enumerators, for example one cast from another
    // int.
    return "";
}

}  // namespace KsvLibrary::Networking::NetworkingHelpers

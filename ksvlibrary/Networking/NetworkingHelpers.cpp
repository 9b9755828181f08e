#include "ksvlibrary/Networking/NetworkingHelpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace KsvLibrary::Networking::NetworkingHelpers {

AddressFamilyEnum GetAddressType(std::string const& text) {
    in6_addr buffer{};
    if (::inet_pton(AF_INET, text.c_str(), &buffer) == 1) {
        return AddressFamilyEnum::IPv4;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &buffer) == 1) {
        return AddressFamilyEnum::IPv6;
    }
    return AddressFamilyEnum::Any;
}

}  // namespace KsvLibrary::Networking::NetworkingHelpers

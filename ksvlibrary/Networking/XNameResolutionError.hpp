#pragma once

#include <stdexcept>

namespace KsvLibrary::Networking {

// A host name could not be turned into an address of the wanted family.
class XNameResolutionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KsvLibrary::Networking

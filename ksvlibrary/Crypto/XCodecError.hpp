#pragma once

#include <stdexcept>
#include <string>

namespace KsvLibrary::Crypto {

// Data could not be encoded or decoded.
class XCodecError : public std::runtime_error {
public:
    explicit XCodecError(std::string const& message);
};

}  // namespace KsvLibrary::Crypto

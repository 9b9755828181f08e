#pragma once

#include <string>
#include <vector>

namespace KsvLibrary::Crypto {

// Base64 (standard alphabet, "=" padding, one line) through OpenSSL's EVP routines.
class Base64Codec {
public:
    static void Encode(std::string const& input, std::string& output);
    static void Encode(std::vector<unsigned char> const& input, std::string& output);
    // The string form changes its output only when decoding succeeded.
    static void Decode(std::string const& input, std::string& output);
    static void Decode(std::string const& input, std::vector<unsigned char>& output);
};

}  // namespace KsvLibrary::Crypto

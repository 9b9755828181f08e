#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

namespace KsvLibrary::Crypto {

// Base64 (standard alphabet, "=" padding, one line) through OpenSSL's EVP routines.
class Base64Codec {
public:
    static void Encode(std::string const& input, std::string& output);
    static void Encode(std::vector<unsigned char> const& input, std::string& output);
    // Appends the text to `output`, which keeps what it held before: a document can take the
    // text of a large input in place, without a second copy of it. On failure `output` is as
    // it was.
    static void EncodeAppend(std::vector<unsigned char> const& input, std::string& output);
    // The largest input encoded: EVP_EncodeBlock returns the text's length as an int.
    static constexpr std::size_t MaxEncodeInput = static_cast<std::size_t>(INT_MAX) / 4 * 3;
    // Throws the codec error of an input too large to encode.
    static void CheckEncodable(std::size_t inputSize);
    // The length of the text of `inputSize` bytes.
    static std::size_t EncodedLength(std::size_t inputSize) { return (inputSize + 2) / 3 * 4; }
    // The string form changes its output only when decoding succeeded.
    static void Decode(std::string const& input, std::string& output);
    static void Decode(std::string const& input, std::vector<unsigned char>& output);
};

}  // namespace KsvLibrary::Crypto

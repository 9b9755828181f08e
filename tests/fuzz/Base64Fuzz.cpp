// Base64 decoding of outside text; whatever decodes encodes back to the same bytes.
#include "FuzzSupport.hpp"
#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/Crypto/XCodecError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using KsvLibrary::Crypto::Base64Codec;
    const std::string input = hvfuzz::text(data, size);
    try {
        std::string decoded;
        Base64Codec::Decode(input, decoded);
        std::string encoded;
        Base64Codec::Encode(decoded, encoded);
        std::string again;
        Base64Codec::Decode(encoded, again);
        if (again != decoded) __builtin_trap();
    } catch (const KsvLibrary::Crypto::XCodecError&) {
    }
    // Any bytes encode, and decode back unchanged.
    std::string encoded;
    Base64Codec::Encode(input, encoded);
    std::string decoded;
    Base64Codec::Decode(encoded, decoded);
    if (decoded != input) __builtin_trap();
    return 0;
}

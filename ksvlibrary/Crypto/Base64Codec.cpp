/*
 * Encodes bytes or text to Base64 and decodes it back through OpenSSL's EVP routines, reporting
 * failures as XCodecError. Both Encode overloads funnel into EncodeAppend, which sizes the output
 * with EncodedLength, lets EVP_EncodeBlock write in place and then trims the NUL it leaves. Both
 * Decode overloads funnel into the file-local Base64DecodeEVP, which screens every character
 * before OpenSSL reads any. The size limits on both paths come from the int lengths that the
 * OpenSSL calls take and return.
 */
#include "ksvlibrary/Crypto/Base64Codec.hpp"

#include "ksvlibrary/Crypto/XCodecError.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace KsvLibrary::Crypto {

namespace {

// EVP_DecodeUpdate takes the text's length as an int.
constexpr std::size_t MaxDecodeInput = INT_MAX;

// The characters the decoder is given: the alphabet, padding and the line breaks and blanks
// it skips. OpenSSL reads "-" as an end marker and silently drops everything after it;
// that and any other byte make the input invalid instead.
bool IsDecodable(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void Base64DecodeEVP(std::vector<unsigned char> const& input, std::vector<unsigned char>& output) {
    // Cleared first, so an empty input yields an empty output.
    output.clear();
    if (input.empty()) {
        return;
    }
    // Checked before the static_cast to int in the EVP_DecodeUpdate call, where a larger size
    // would not fit.
    if (input.size() > MaxDecodeInput) {
        throw XCodecError("Input data size exceeds maximum allowed size for Base64 decoding.");
    }
    for (unsigned char c : input) {
        if (!IsDecodable(c)) {
            throw XCodecError("EVP_DecodeUpdate: invalid Base64 input");
        }
    }
    // Each 4 characters decode to at most 3 bytes, so size * 3 / 4 is enough room; for example, 8
    // characters reserve 6 bytes.
    output.resize(input.size() * 3 / 4);
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(), &EVP_ENCODE_CTX_free);
    if (!context) {
        throw XCodecError("EVP_ENCODE_CTX_new failed");
    }
    EVP_DecodeInit(context.get());
    int updated = 0;
    if (EVP_DecodeUpdate(context.get(), output.data(), &updated, input.data(), static_cast<int>(input.size())) < 0) {
        throw XCodecError("EVP_DecodeUpdate: invalid Base64 input");
    }
    int finished = 0;
    // Final writes any bytes still held in the context, so it starts right after the ones Update
    // produced.
    if (EVP_DecodeFinal(context.get(), output.data() + updated, &finished) < 0) {
        throw XCodecError("EVP_DecodeFinal: invalid padding");
    }
    // Padding and skipped blanks make the real length shorter than the space reserved; for
    // example, 8 characters ending in "==" reserve 6 bytes but give 3 + 1 = 4.
    output.resize(static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished));
}

}  // namespace

void Base64Codec::Encode(std::string const& input, std::string& output) {
    // Copies the text into a byte vector so that the vector overload does the work.
    Encode(std::vector<unsigned char>(input.begin(), input.end()), output);
}

void Base64Codec::Encode(std::vector<unsigned char> const& input, std::string& output) {
    // Cleared first, so Encode replaces the output rather than appending to it; an empty input
    // leaves an empty string.
    output.clear();
    EncodeAppend(input, output);
}

void Base64Codec::CheckEncodable(std::size_t inputSize) {
    if (inputSize > MaxEncodeInput) {
        throw XCodecError("Input data size exceeds maximum allowed size for Base64 encoding.");
    }
}

void Base64Codec::EncodeAppend(std::vector<unsigned char> const& input, std::string& output) {
    // An empty input appends nothing and skips both the size check and the OpenSSL call.
    if (input.empty()) {
        return;
    }
    CheckEncodable(input.size());
    std::size_t const start = output.size();
    // Every 3 input bytes, or any part of 3, become 4 characters; for example, 5 bytes give (5 +
    // 2) / 3 * 4 = 8.
    std::size_t const length = EncodedLength(input.size());
    // EVP_EncodeBlock writes a terminating NUL after the text: room for it, then cut it off.
    output.resize(start + length + 1);
    int const written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(output.data() + start), input.data(),
                                        static_cast<int>(input.size()));
    if (written < 0) {
        output.resize(start);
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        throw XCodecError(std::string("EVP_EncodeBlock failed: ") + text);
    }
    // Cuts off the NUL; for 5 input bytes, start + 8 keeps exactly the 8 characters.
    output.resize(start + length);
}

void Base64Codec::Decode(std::string const& input, std::string& output) {
    std::vector<unsigned char> bytes;
    Base64DecodeEVP(std::vector<unsigned char>(input.begin(), input.end()), bytes);
    output.assign(bytes.begin(), bytes.end());
}

void Base64Codec::Decode(std::string const& input, std::vector<unsigned char>& output) {
    Base64DecodeEVP(std::vector<unsigned char>(input.begin(), input.end()), output);
}

}  // namespace KsvLibrary::Crypto

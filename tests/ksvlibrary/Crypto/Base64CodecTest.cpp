/*
 * Checks the Base64 codec against the standard vectors, long binary round trips, rejected texts
 * with their exact messages, appending encodes and the largest encodable size. Encode and Decode
 * are run into both strings and byte vectors, each target holding stale content first so that
 * replacement is checked. ksvtest::ErrorOf turns each expected failure into its what() text for
 * comparison, and a refused decode must leave its target untouched.
 */
#include "ErrorText.hpp"
#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/Crypto/XCodecError.hpp"

#include <gtest/gtest.h>

namespace {

using KsvLibrary::Crypto::Base64Codec;
using KsvLibrary::Crypto::XCodecError;

TEST(KsvBase64Codec, Rfc4648Vectors) {
    struct Case {
        std::string bytes;
        std::string text;
    } const cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto const& c : cases) {
        // Starting from "stale" shows Encode replaces the text rather than appending; the vector
        // overload then overwrites a text already holding the answer.
        std::string text = "stale";
        Base64Codec::Encode(c.bytes, text);
        EXPECT_EQ(text, c.text);
        // Braces make one element of value 9, so decoding into the vector must also drop what it
        // held.
        std::vector<unsigned char> bytes{9};
        Base64Codec::Encode(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()), text);
        EXPECT_EQ(text, c.text);
        std::string decoded = "stale";
        Base64Codec::Decode(c.text, decoded);
        EXPECT_EQ(decoded, c.bytes);
        Base64Codec::Decode(c.text, bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
}

TEST(KsvBase64Codec, BinaryRoundTripOnOneLine) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 100000; ++i) {
        // Truncating to a byte gives a varied, repeatable pattern; the full 100000 bytes encode to
        // (100002 / 3) * 4 = 133336 characters.
        bytes.push_back(static_cast<unsigned char>(i * 7 + i / 256));
    }
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{255}, bytes.size()}) {
        std::vector<unsigned char> input(bytes.begin(), bytes.begin() + static_cast<long>(size));
        std::string text;
        Base64Codec::Encode(input, text);
        // Padding rounds up to whole groups of four: 1 byte gives 4 characters, 255 bytes give
        // 340.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find('\0'), std::string::npos);
        std::vector<unsigned char> decoded;
        Base64Codec::Decode(text, decoded);
        EXPECT_EQ(decoded, input) << size;
    }
    std::vector<unsigned char> request;
    Base64Codec::Decode("AQL/", request);
    EXPECT_EQ(request, (std::vector<unsigned char>{1, 2, 255}));
    // Line breaks and blanks inside the text are skipped.
    std::string spaced;
    Base64Codec::Decode("Zm9v\r\nYmFy \t", spaced);
    EXPECT_EQ(spaced, "foobar");
}

TEST(KsvBase64Codec, InvalidTexts) {
    // The two messages tell apart a text refused while decoding from one refused at the final
    // padding check.
    std::string const update = "Codec error: EVP_DecodeUpdate: invalid Base64 input";
    std::string const padding = "Codec error: EVP_DecodeFinal: invalid padding";
    struct Case {
        std::string text;
        std::string message;
    } const cases[] = {
        {"Zm9v*", update},
        {"*", update},
        // OpenSSL stops silently at "-"; the rest of the text must not be lost unnoticed.
        {"Zm9v-Zm9v", update},
        {"Zm9vYmFy-", update},
        {"Zm9v\xC3\xA9", update},
        {std::string("Zm9v\0Zm9v", 9), update},
        {"Zg==Zg==", update},
        {"Zg", padding},
        {"Z", padding},
        {"Zm9vY", padding},
    };
    for (auto const& c : cases) {
        std::string kept = "kept";
        EXPECT_EQ(ksvtest::ErrorOf<XCodecError>([&] { Base64Codec::Decode(c.text, kept); }), c.message) << c.text;
        // A failed decode leaves the target string as it was.
        EXPECT_EQ(kept, "kept");
        std::vector<unsigned char> bytes;
        EXPECT_EQ(ksvtest::ErrorOf<XCodecError>([&] { Base64Codec::Decode(c.text, bytes); }), c.message) << c.text;
    }
}

// Appending keeps what the text held and adds the encoding of the input; an empty input adds
// nothing.
TEST(KsvBase64Codec, EncodeAppendKeepsWhatWasThere) {
    struct Case {
        std::string before;
        std::vector<unsigned char> input;
        std::string after;
    };
    for (Case const& c : {Case{"", {'a', 'b', 'c'}, "YWJj"}, Case{"{\"x\":\"", {0xff, 0x00}, "{\"x\":\"/wA="},
                          Case{"kept", {}, "kept"}}) {
        std::string text = c.before;
        KsvLibrary::Crypto::Base64Codec::EncodeAppend(c.input, text);
        EXPECT_EQ(text, c.after);
        // EncodedLength counts exactly what was appended: 3 bytes give 4 characters, 2 bytes give
        // 4 with padding, none gives 0.
        EXPECT_EQ(text.size() - c.before.size(), KsvLibrary::Crypto::Base64Codec::EncodedLength(c.input.size()));
    }
}

// The largest input whose text an int can count is encodable; one byte more is refused with
// the size error, before anything is allocated (a caller checks a large input first).
TEST(KsvBase64Codec, CheckEncodableRefusesWhatCannotBeEncoded) {
    struct Case {
        std::size_t size;
        bool refused;
    };
    // (1610612733 + 2) / 3 * 4 = 2147483644 fits in 2^31 - 1; one byte more gives (1610612736 / 3)
    // * 4 = 2147483648, which does not.
    std::size_t const largest = 1610612733;  // 2^31 - 1 characters hold the text of this many bytes
    // The largest size_t is refused as well, not only sizes just past the limit.
    for (Case const& c : {Case{0, false}, Case{largest, false}, Case{largest + 1, true}, Case{2147483648u, true},
                          Case{static_cast<std::size_t>(-1), true}}) {
        EXPECT_EQ(ksvtest::ErrorOf<XCodecError>([&] { Base64Codec::CheckEncodable(c.size); }),
                  c.refused ? "Codec error: Input data size exceeds maximum allowed size for Base64 encoding."
                            : "(no error)")
            << c.size;
        EXPECT_LE(Base64Codec::EncodedLength(largest), 2147483647u);
    }
}

}  // namespace

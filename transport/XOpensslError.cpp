/*
 * Builds the exception text from the caller's message plus the description of the TLS library's
 * oldest queued error, or a fixed sentence when the queue is empty.
 */
#include "transport/XOpensslError.hpp"

#include <openssl/err.h>

namespace Transport {

XOpensslError::XOpensslError(std::string const& message) : std::runtime_error(message + GetOpensslError()) {}

std::string XOpensslError::GetOpensslError() {
    unsigned long const code = ERR_get_error();
    if (code == 0) {
        return "SSL error occurred. No specific OpenSSL error code available.";
    }
    char text[512] = {};
    // The call cuts the description to fit the 512-byte buffer and terminates it.
    ERR_error_string_n(code, text, sizeof text);
    return std::string(" OpenSSL error: ") + text + " (code: " + std::to_string(code) + ").";
}

}  // namespace Transport

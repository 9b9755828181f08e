/*
 * Builds the codec exception, prefixing each message with "Codec error: ".
 */
#include "ksvlibrary/Crypto/XCodecError.hpp"

namespace KsvLibrary::Crypto {

XCodecError::XCodecError(std::string const& message) : std::runtime_error("Codec error: " + message) {}

}  // namespace KsvLibrary::Crypto

#pragma once

// The only way into rapidjson for wrapper-family code: our configuration first, then the library.
#include "wrapper/RapidjsonConfig.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace Network_tools::json {

// Deeper than any document the framework builds; shallow enough that printing or copying a
// parsed value (both recursive) stays far from the end of the stack.
inline constexpr unsigned max_depth = 256;

// Parses text as one strict JSON value (nothing but whitespace after it) into document.
// Returns false, and leaves document as it was, when the text does not parse, holds a NUL
// character or nests objects and arrays deeper than max_depth.
bool parse_bounded(rapidjson::Document& document, const std::string& text);
// The same, giving the reason of a failure: rapidjson's own code, kParseErrorTermination for
// too deep a nesting, kParseErrorValueInvalid for a NUL character.
bool parse_bounded(rapidjson::Document& document, const std::string& text, rapidjson::ParseErrorCode& error);

// rapidjson's English text for an error code, or "Unknown error." beyond its table.
std::string parse_error_text(rapidjson::ParseErrorCode error);

}  // namespace Network_tools::json

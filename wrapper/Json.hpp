#pragma once

// The only way into rapidjson for wrapper-family code: our configuration first, then the library.
#include "wrapper/RapidjsonConfig.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <string>

namespace Network_tools::json {

// rapidjson's own C allocator answers an exhausted memory with a null pointer, and the parser,
// the document's pool and its stacks write through that pointer unchecked: a large input under
// an address-space limit would crash the probe. This allocator throws std::bad_alloc instead,
// as every other allocation of the program does, so that such a run ends through the entry
// point's error path. Its shape is rapidjson's allocator concept.
class checked_allocator {
public:
    static const bool kNeedFree = true;

    void* Malloc(std::size_t size);
    // A failed growth throws and leaves the original block to its owner.
    void* Realloc(void* original, std::size_t original_size, std::size_t new_size);
    static void Free(void* block) noexcept;
};

// Lets a test run out of memory on purpose: after `successes` more successful allocations on
// the calling thread, the next one throws. A negative count (the default) never fails.
void fail_allocations_after(long successes);

// Every document and value of the wrapper family: rapidjson's DOM over the checked allocator,
// for its pool and its parsing stack alike.
using Allocator = rapidjson::MemoryPoolAllocator<checked_allocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, checked_allocator>;
using Value = Document::ValueType;
// A document's text is as large as the document: a long input string echoed into a result
// reaches the writer too, so its buffer and its stack are checked as well.
using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, checked_allocator>;
using Writer = rapidjson::Writer<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, checked_allocator>;

// Deeper than any document the framework builds; shallow enough that printing or copying a
// parsed value (both recursive) stays far from the end of the stack.
inline constexpr unsigned max_depth = 256;

// Parses text as one strict JSON value (nothing but whitespace after it) into document.
// Returns false, and leaves document as it was, when the text does not parse, holds a NUL
// character or nests objects and arrays deeper than max_depth.
// Memory running out while parsing throws std::bad_alloc; document is left as it was then too.
bool parse_bounded(Document& document, const std::string& text);
// The same, giving the reason of a failure: rapidjson's own code, kParseErrorTermination for
// too deep a nesting, kParseErrorValueInvalid for a NUL character.
bool parse_bounded(Document& document, const std::string& text, rapidjson::ParseErrorCode& error);

// rapidjson's English text for an error code, or "Unknown error." beyond its table.
std::string parse_error_text(rapidjson::ParseErrorCode error);

}  // namespace Network_tools::json

#include "wrapper/Json.hpp"

#include "wrapper/Exception.hpp"

#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace Network_tools {

namespace detail {

void rapidjson_check_failed(const char* condition) {
    throw exception(std::string("JSON library check failed: ") + condition, 0, "");
}

}  // namespace detail

namespace json {

namespace {

thread_local long allocations_before_failure = -1;

// Throws where a test asked the allocation to fail; counts the allocation down otherwise.
void allow_allocation() {
    if (allocations_before_failure < 0) {
        return;
    }
    if (allocations_before_failure == 0) {
        throw std::bad_alloc();
    }
    --allocations_before_failure;
}

}  // namespace

void fail_allocations_after(long successes) { allocations_before_failure = successes; }

void* checked_allocator::Malloc(std::size_t size) {
    // rapidjson's convention: nothing to allocate gives the null pointer, not a failure.
    if (size == 0) {
        return nullptr;
    }
    allow_allocation();
    void* block = std::malloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* checked_allocator::Realloc(void* original, std::size_t, std::size_t new_size) {
    if (new_size == 0) {
        std::free(original);
        return nullptr;
    }
    allow_allocation();
    void* block = std::realloc(original, new_size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void checked_allocator::Free(void* block) noexcept { std::free(block); }

namespace {

// Passes every event on to the document and refuses to open more than max_depth levels.
class depth_bounded_handler {
public:
    explicit depth_bounded_handler(Document& target) : target_(target) {}

    bool Null() { return target_.Null(); }
    bool Bool(bool b) { return target_.Bool(b); }
    bool Int(int i) { return target_.Int(i); }
    bool Uint(unsigned u) { return target_.Uint(u); }
    bool Int64(std::int64_t i) { return target_.Int64(i); }
    bool Uint64(std::uint64_t u) { return target_.Uint64(u); }
    bool Double(double d) { return target_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return target_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return target_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return target_.Key(s, n, copy); }
    bool StartObject() { return open() && target_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { --depth_; return target_.EndObject(members); }
    bool StartArray() { return open() && target_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { --depth_; return target_.EndArray(elements); }

private:
    bool open() { return ++depth_ <= max_depth; }

    Document& target_;
    unsigned depth_ = 0;
};

}  // namespace

bool parse_bounded(Document& document, const std::string& text) {
    rapidjson::ParseErrorCode ignored;
    return parse_bounded(document, text, ignored);
}

bool parse_bounded(Document& document, const std::string& text, rapidjson::ParseErrorCode& error) {
    // rapidjson reads a NUL as the end of the text, which would hide what follows it.
    if (text.find('\0') != std::string::npos) {
        error = rapidjson::kParseErrorValueInvalid;
        return false;
    }
    error = rapidjson::kParseErrorNone;
    auto generate = [&text, &error](Document& target) {
        depth_bounded_handler handler(target);
        rapidjson::StringStream stream(text.c_str());
        // The parser's own stack holds a whole string value while it is read: the largest
        // allocation of a parse, checked as the document's are.
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, checked_allocator> reader;
        error = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).Code();
        return error == rapidjson::kParseErrorNone;
    };
    document.Populate(generate);
    return error == rapidjson::kParseErrorNone;
}

std::string parse_error_text(rapidjson::ParseErrorCode error) {
    if (static_cast<unsigned>(error) > static_cast<unsigned>(rapidjson::kParseErrorTermination)) {
        return "Unknown error.";
    }
    return rapidjson::GetParseError_En(error);
}

}  // namespace json

}  // namespace Network_tools

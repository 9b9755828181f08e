/*
 * Implements IJsonWrapper on nlohmann::json. Each wrapper holds an aliasing shared_ptr that points
 * at one node but shares ownership of the whole document. So the wrappers returned by TryGet, Set,
 * PushBack and CreateEmptyObject keep the document alive and write into it directly. Library calls
 * run inside Guard, which turns nlohmann exceptions into XJsonError, and keyed writes first
 * require this node to be an object. Values taken from other wrappers are deep-copied, and Parse
 * bounds the nesting depth before the text reaches the parser.
 */
#include "ksvlibrary/Serialization/NlohmannJsonWrapper.hpp"

#include "ksvlibrary/Serialization/XJsonError.hpp"

#include <limits>

namespace KsvLibrary::Serialization {

namespace {

// Runs `action`; an exception of the JSON library becomes XJsonError with `message` + `key`
// and the library's text as details. The wrapper's own XJsonError passes unchanged.
template <typename Action>
auto Guard(std::string_view message, std::string const& key, Action&& action) -> decltype(action()) {
    // Non-keyed calls pass an empty key, so their message is only the prefix; exceptions of any
    // other kind are not caught here.
    try {
        return action();
    } catch (nlohmann::json::exception const& error) {
        throw XJsonError(std::string(message) + key, error.what());
    }
}

// True when the arrays and objects of `text` nest deeper than `limit`. Brackets inside
// strings do not count; malformed text is left to the parser.
bool NestsDeeperThan(std::string const& text, std::size_t limit) {
    // With limit 1, "[[1]]" reaches depth 2 and returns true, while ["[["] stays at depth 1
    // because those brackets sit in a string. An escaped quote such as \" does not end the string.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Returns at the first level past the limit without scanning the rest.
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

constexpr char NullString[] = "null value provided instead of string for key: ";
constexpr char ExtractFailure[] = "Error in extracting value from node.";

}  // namespace

// A fresh document holding an empty object, so keyed Set and PushBack work at once.
NlohmannJsonWrapper::NlohmannJsonWrapper() : node_(std::make_shared<nlohmann::json>(nlohmann::json::object())) {}

// The value is copied into a document owned by this wrapper alone; PushBackScalar builds its
// temporary wrappers this way.
NlohmannJsonWrapper::NlohmannJsonWrapper(nlohmann::json const& value) : node_(std::make_shared<nlohmann::json>(value)) {}

// Aliasing constructor: node_ points at node but shares ownership of document, keeping the whole
// document alive as long as this wrapper lives.
NlohmannJsonWrapper::NlohmannJsonWrapper(std::shared_ptr<nlohmann::json> document, nlohmann::json* node) {
    if (node == nullptr) {
        throw XJsonError("Subnode provided is null.");
    }
    node_ = std::shared_ptr<nlohmann::json>(std::move(document), node);
}

// node_ already shares the document's ownership, so the child wrapper shares it too.
std::shared_ptr<NlohmannJsonWrapper> NlohmannJsonWrapper::Wrap(nlohmann::json& node) const {
    return std::make_shared<NlohmannJsonWrapper>(node_, &node);
}

// find, unlike operator[], never inserts, so looking up an absent key leaves the document
// unchanged and yields null.
std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::TryGet(std::string const& key) {
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object. No internal node exists to be retrieved at key: " + key);
    }
    return Guard("Error finding a JSON object at key: ", key, [&]() -> std::shared_ptr<IJsonWrapper> {
        auto member = node_->find(key);
        if (member == node_->end()) {
            return nullptr;
        }
        return Wrap(*member);
    });
}

std::shared_ptr<IJsonWrapper const> NlohmannJsonWrapper::TryGet(std::string const& key) const {
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object. No internal node exists to be retrieved at key: " + key);
    }
    return Guard("Error finding a JSON object in key: ", key, [&]() -> std::shared_ptr<IJsonWrapper const> {
        auto member = node_->find(key);
        if (member == node_->end()) {
            return nullptr;
        }
        // The wrapper is handed out as read-only.
        return Wrap(*member);
    });
}

// get<bool> on a non-boolean node throws a library type error, which Guard turns into XJsonError.
void NlohmannJsonWrapper::GetAs(bool& out) const {
    out = Guard(ExtractFailure, {}, [&] { return node_->get<bool>(); });
}

// A floating value is truncated toward zero; one whose truncation the integer type cannot
// hold (or not a number at all) is refused rather than converted with undefined result.
template <typename T>
void NlohmannJsonWrapper::GetInteger(T& out) const {
    // Only floating nodes take this path. As long, 3.9 gives 3; as unsigned long, -0.5 gives 0,
    // while -1.0 and 1e20 are refused.
    if (node_->is_number_float()) {
        double const value = node_->get<double>();
        // Both bounds are powers of two, exact as doubles: [-2^63, 2^63) and (-1, 2^64).
        bool const fits = std::numeric_limits<T>::is_signed
                              ? value >= -9223372036854775808.0 && value < 9223372036854775808.0
                              : value > -1.0 && value < 18446744073709551616.0;
        if (!fits) {
            throw XJsonError(ExtractFailure, "number " + node_->dump() + " is out of the range of the requested integer type");
        }
        out = static_cast<T>(value);
        return;
    }
    // Integer nodes and non-numbers go to the library, whose type errors Guard converts.
    out = Guard(ExtractFailure, {}, [&] { return node_->get<T>(); });
}

void NlohmannJsonWrapper::GetAs(long& out) const {
    GetInteger(out);
}

void NlohmannJsonWrapper::GetAs(unsigned long& out) const {
    GetInteger(out);
}

void NlohmannJsonWrapper::GetAs(double& out) const {
    out = Guard(ExtractFailure, {}, [&] { return node_->get<double>(); });
}

void NlohmannJsonWrapper::GetAs(std::string& out) const {
    out = Guard(ExtractFailure, {}, [&] { return node_->get<std::string>(); });
}

// The node is checked first because operator[] with a key silently turns a null node into an
// object. On an object it creates the member, or overwrites the existing one whatever its type.
template <typename T>
std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::SetHelper(std::string const& key, T value) {
    if (!node_->is_object()) {
        throw XJsonError("Node is not an object. Error in setting value at key: " + key);
    }
    return Guard("Error in setting value at key: ", key, [&] {
        nlohmann::json& member = (*node_)[key];
        member = value;
        return Wrap(member);
    });
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, std::string const& value) {
    // The text ends at its first NUL character, as the C-string form reads it.
    return Set(key, value.c_str());
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, char const* value) {
    // A null pointer is refused with its own message before any member is created.
    if (value == nullptr) {
        throw XJsonError(NullString + key);
    }
    return SetHelper(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, long value) {
    return SetHelper(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, unsigned long value) {
    return SetHelper(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, double value) {
    return SetHelper(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, bool value) {
    return SetHelper(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::Set(std::string const& key, std::shared_ptr<IJsonWrapper const> value) {
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object. Error in setting value at key: " + key);
    }
    if (!value) {
        throw XJsonError("Null object passed to set at key: " + key);
    }
    // Only a NlohmannJsonWrapper can be copied from, which dynamic_cast detects; any other
    // implementation is refused.
    auto const* other = dynamic_cast<NlohmannJsonWrapper const*>(value.get());
    if (other == nullptr) {
        throw XJsonError("Invalid object passed to set at key: " + key);
    }
    return Guard("Failed to set inner object at key: ", key, [&] {
        // Copied before the member is touched: the value may be this node or one inside it.
        nlohmann::json copy = *other->node_;
        nlohmann::json& member = (*node_)[key];
        member = std::move(copy);
        return Wrap(member);
    });
}

void NlohmannJsonWrapper::SetNull(std::string const& key) {
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object.");
    }
    // Creates the member if it is absent, and otherwise overwrites it with null.
    Guard("Failed to set value as null at key: ", key, [&] { (*node_)[key] = nullptr; });
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, std::shared_ptr<IJsonWrapper> value) {
    // The checks run in this order: null value, then this node, then the member inside Guard. An
    // XJsonError thrown inside Guard passes through unchanged.
    if (!value) {
        throw XJsonError("Cannot push null value at key: " + key);
    }
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object. Value could not be pushed at key: " + key);
    }
    return Guard("Value could not be pushed at key: ", key, [&] {
        auto member = node_->find(key);
        if (member == node_->end()) {
            // An absent key gets a new empty array, so the first push creates the array.
            member = node_->emplace(key, nlohmann::json::array()).first;
        } else if (!member->is_array()) {
            throw XJsonError("Value can't be pushed. Node is not an array at key: " + key);
        }
        auto const* other = dynamic_cast<NlohmannJsonWrapper const*>(value.get());
        if (other == nullptr) {
            throw XJsonError("Invalid value passed to be pushed for key: " + key);
        }
        // Copied first for the same reason as in Set: the value may belong to this document, or
        // even be this very array.
        nlohmann::json copy = *other->node_;
        member->push_back(std::move(copy));
        // The returned wrapper addresses the element just appended, which is now the array's last.
        return Wrap(member->back());
    });
}

template <typename T>
std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBackScalar(std::string const& key, T value) {
    // The scalar becomes a standalone wrapper with its own document. So every push follows the
    // array rules of the wrapper form, and the value is copied once more there.
    return PushBack(key, std::make_shared<NlohmannJsonWrapper>(nlohmann::json(value)));
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, std::string const& value) {
    // As in Set, the text ends at its first NUL character.
    return PushBack(key, value.c_str());
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, char const* value) {
    if (value == nullptr) {
        throw XJsonError(NullString + key);
    }
    return PushBackScalar(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, long value) {
    return PushBackScalar(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, unsigned long value) {
    return PushBackScalar(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, double value) {
    return PushBackScalar(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::PushBack(std::string const& key, bool value) {
    return PushBackScalar(key, value);
}

std::shared_ptr<IJsonWrapper> NlohmannJsonWrapper::CreateEmptyObject(std::string const& key) {
    if (!node_->is_object()) {
        throw XJsonError("Current node is not an object. Empty object could not be created at key: " + key);
    }
    return Guard("Unable to create empty object at key: ", key, [&] {
        // Any earlier value at the key, even a filled object or array, is replaced by an empty
        // object.
        nlohmann::json& member = (*node_)[key];
        member = nlohmann::json::object();
        return Wrap(member);
    });
}

// test points to one of the library's noexcept type predicates, such as
// &nlohmann::json::is_object, and is called on this node.
bool NlohmannJsonWrapper::TypeTest(std::string_view failure, bool (nlohmann::json::*test)() const noexcept) const {
    if (!node_) {
        throw XJsonError("Cannot perform type check on node. Node does not exist.");
    }
    return Guard(failure, {}, [&] { return ((*node_).*test)(); });
}

bool NlohmannJsonWrapper::IsNull() const {
    return TypeTest("Unable to check if current node type is null.", &nlohmann::json::is_null);
}

bool NlohmannJsonWrapper::IsBool() const {
    return TypeTest("Unable to check if current node type is boolean.", &nlohmann::json::is_boolean);
}

bool NlohmannJsonWrapper::IsObject() const {
    return TypeTest("Unable to check if current node type is JSON object.", &nlohmann::json::is_object);
}

bool NlohmannJsonWrapper::IsArray() const {
    return TypeTest("Unable to check if current node type is JSON array.", &nlohmann::json::is_array);
}

bool NlohmannJsonWrapper::IsInt() const {
    return TypeTest("Unable to check if current node type is integer.", &nlohmann::json::is_number_integer);
}

bool NlohmannJsonWrapper::IsUnsigned() const {
    return TypeTest("Unable to check if current node type is unsigned integer.", &nlohmann::json::is_number_unsigned);
}

bool NlohmannJsonWrapper::IsDouble() const {
    return TypeTest("Unable to check if current node type is a floating-point number.", &nlohmann::json::is_number);
}

bool NlohmannJsonWrapper::IsString() const {
    return TypeTest("Unable to check if current node type is string.", &nlohmann::json::is_string);
}

std::string NlohmannJsonWrapper::ToString() const {
    if (!node_) {
        throw XJsonError("Cannot serialize JSON. Node does not exist.");
    }
    try {
        // dump() with no arguments writes compact text without indentation; the library throws on
        // invalid UTF-8 in strings.
        return node_->dump();
    } catch (nlohmann::json::exception const&) {
        throw XJsonError("Error while serializing the JSON object. Verify if a non utf-8 string stored in JSON.");
    }
}

void NlohmannJsonWrapper::Parse(std::string const& text) {
    constexpr char failure[] = "Failed to parse the input string.";
    // The depth check runs before parsing, so text nested deeper than MaxParseDepth never reaches
    // the library parser.
    if (NestsDeeperThan(text, MaxParseDepth)) {
        throw XJsonError(failure);
    }
    // The text is parsed into a local first, so a failed parse leaves this node untouched. On
    // success only this node's content is replaced, and every wrapper on the same document sees
    // the change.
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const&) {
        // The library's detail text is dropped, so depth and syntax failures give the same
        // message.
        throw XJsonError(failure);
    }
    *node_ = std::move(parsed);
}

}  // namespace KsvLibrary::Serialization

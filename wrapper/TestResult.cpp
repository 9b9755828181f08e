/*
 * Keeps a monitor-results JSON document in one rapidjson Document. It has a top-level
 * MonitorResults array and OtherData; each result holds StepResults and OtherData, and each step
 * holds Metrics (entries wrapping MetricData), OtherData and PageResults. Writers reach a level
 * through retrieve_data_level_pointer, which grows arrays up to the index within max_entries and
 * throws on a missing member. Readers use find_level, which never grows and returns null. A
 * negative index selects the enclosing level. Failures throw Network_tools::exception with code 0,
 * and merges prefix them as source errors.
 */
#include "wrapper/TestResult.hpp"

#include "wrapper/Exception.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <utility>

namespace Network_tools {

namespace {

using rapidjson::SizeType;
using json::Value;

// Member names of the document's shape.
constexpr const char* monitor_results = "MonitorResults";
constexpr const char* step_results = "StepResults";
constexpr const char* metrics = "Metrics";
constexpr const char* metric_data = "MetricData";
constexpr const char* other_data = "OtherData";
constexpr const char* page_results = "PageResults";

// Message pieces.
constexpr const char* missing = "Missing ";
constexpr const char* at_result = " at result ID ";
constexpr const char* at_step = ", step ID ";
constexpr const char* at_metric = ", metric ID ";
// Prefix put before the message of any framework failure raised inside merge_metric_data or
// merge_other_data.
constexpr const char* merge_wrapper = "Error in source while merging JSON: ";
// The text overloads of add_other_data word their failure with a comma before "with".
constexpr const char* no_other_data_text = ", with no OtherData available";
constexpr const char* no_other_data = " with no OtherData available";

constexpr SizeType max_entries = TestResult::max_entries;

// The largest magnitude a merged floating-point value may have: it is narrowed to single
// precision, and this is the double nearest 3.4028234e38, just under the largest float.
constexpr double max_float_magnitude = 3.4028234e38;

// Every failure in this file is thrown with code 0 and an empty document.
[[noreturn]] void fail(const std::string& message) { throw exception(message, 0, ""); }

// For example, indices(1, 2) gives " at result ID 1, step ID 2".
std::string indices(int result, int step) {
    return at_result + std::to_string(result) + at_step + std::to_string(step);
}

std::string indices(int result, int step, int metric) {
    return indices(result, step) + at_metric + std::to_string(metric);
}

// Returns null both for a non-object and for an absent name, so callers need no kind check first.
Value* find_member(Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto member = object.FindMember(name);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

// The first member of that name when it has the kind the document's shape gives it. A member of
// another kind (possible only in an imported document) counts as missing.
Value* find_array(Value& object, const char* name) {
    Value* member = find_member(object, name);
    return member && member->IsArray() ? member : nullptr;
}

Value* find_object(Value& object, const char* name) {
    Value* member = find_member(object, name);
    return member && member->IsObject() ? member : nullptr;
}

// The const overloads reuse the mutable ones; only lookups run through them, and nothing is
// written.
const Value* find_array(const Value& object, const char* name) {
    return find_array(const_cast<Value&>(object), name);
}

const Value* find_object(const Value& object, const char* name) {
    return find_object(const_cast<Value&>(object), name);
}

// The element at index, or null when the array is shorter or the index negative.
template <typename V>
V* element(V* array, int index) {
    // Accepts a null array, so lookups can be chained without a check at each level.
    if (!array || index < 0 || static_cast<SizeType>(index) >= array->Size()) return nullptr;
    return &(*array)[static_cast<SizeType>(index)];
}

// Refuses to grow an array to an index beyond max_entries.
void check_growth(const Value& array, int index, const std::string& what) {
    // An index already inside the array always passes; only growing the array to index max_entries
    // or beyond throws.
    if (static_cast<SizeType>(index) >= array.Size() && static_cast<SizeType>(index) >= max_entries)
        fail("Attempt to address " + what + " beyond the limit of " + std::to_string(max_entries) + " entries");
}

// A fresh result with an empty StepResults and an empty OtherData. StringRef names point at the
// constants above, which outlive any document.
Value new_result(json::Document::AllocatorType& allocator) {
    Value result(rapidjson::kObjectType);
    result.AddMember(rapidjson::StringRef(step_results), Value(rapidjson::kArrayType), allocator);
    result.AddMember(rapidjson::StringRef(other_data), Value(rapidjson::kObjectType), allocator);
    return result;
}

Value new_step(json::Document::AllocatorType& allocator) {
    Value step(rapidjson::kObjectType);
    step.AddMember(rapidjson::StringRef(metrics), Value(rapidjson::kArrayType), allocator);
    step.AddMember(rapidjson::StringRef(other_data), Value(rapidjson::kObjectType), allocator);
    step.AddMember(rapidjson::StringRef(page_results), Value(rapidjson::kObjectType), allocator);
    return step;
}

// AddMember moves data into the entry and leaves the caller's value null, so each entry needs its
// own value.
Value new_metric_entry(Value& data, json::Document::AllocatorType& allocator) {
    Value entry(rapidjson::kObjectType);
    entry.AddMember(rapidjson::StringRef(metric_data), data, allocator);
    return entry;
}

// Hands a merged value to store() with the argument type that selects its stored kind. Returns
// false for a kind that a merge does not carry.
template <typename Store>
bool store_by_kind(const Value& value, Store&& store) {
    // Order matters. An integer that fits int is stored as int, and a larger non-negative one as
    // unsigned long, since rapidjson reports a small integer as both IsInt and IsUint64. Negative
    // integers below the int range, nulls, arrays and objects fall through to false.
    if (value.IsString()) {
        store(value.GetString());
    } else if (value.IsInt()) {
        store(value.GetInt());
    } else if (value.IsUint64()) {
        store(static_cast<unsigned long>(value.GetUint64()));
    } else if (value.IsBool()) {
        store(value.GetBool());
    } else if (value.IsDouble() && value.GetDouble() >= -max_float_magnitude &&
               value.GetDouble() <= max_float_magnitude) {
        store(static_cast<float>(value.GetDouble()));
    } else {
        return false;
    }
    return true;
}

// Runs a merge; every framework failure inside it is reported as a failure of the source.
template <typename Merge>
void rewrap_merge_failures(Merge&& merge) {
    // Only Network_tools::exception is rewrapped; other exceptions pass through unchanged.
    try {
        merge();
    } catch (const exception& e) {
        fail(merge_wrapper + std::string(e.what()));
    }
}

void rename_keys(Value& object, const std::string& pattern, const std::string& replacement,
                 json::Document::AllocatorType& allocator) {
    // Only the first occurrence of pattern in each name is replaced. Every name is rewritten with
    // a copy from the allocator, even when it is unchanged.
    for (auto& member : object.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        auto position = name.find(pattern);
        if (position != std::string::npos) name.replace(position, pattern.size(), replacement);
        member.name.SetString(name.data(), static_cast<SizeType>(name.size()), allocator);
    }
}

// Printing writer that writes a value that is not finite as null: the plain writer would stop
// in the middle of the text.
class document_writer : public json::Writer {
public:
    using Writer::Writer;
    // Hides the base Double instead of overriding it. Document::Accept is a template over the
    // handler type, so this version is the one it calls.
    bool Double(double d) { return std::isfinite(d) ? Writer::Double(d) : Writer::Null(); }
};

}  // namespace

TestResult::TestResult(Logger& logger) : TestResult(&logger) {}

// Every new document starts with one result holding one step, so indices (0, 0) exist at once.
TestResult::TestResult(Logger* logger) : logger_(logger) { initialize_JSON_object(); }

TestResult::~TestResult() = default;

json::Document::AllocatorType& TestResult::get_allocator() { return document_.GetAllocator(); }

void TestResult::initialize_JSON_object() {
    // SetObject drops any previous content before the two top-level members are added.
    document_.SetObject();
    document_.AddMember(rapidjson::StringRef(monitor_results), Value(rapidjson::kArrayType), get_allocator());
    document_.AddMember(rapidjson::StringRef(other_data), Value(rapidjson::kObjectType), get_allocator());
    add_result();
    add_step(0);
}

void TestResult::add_result() {
    Value* results = find_array(document_, monitor_results);
    if (!results) fail(missing + std::string(monitor_results));
    // Always appends. retrieve_data_level_pointer calls it repeatedly until the wanted index
    // exists.
    results->PushBack(new_result(get_allocator()), get_allocator());
}

void TestResult::add_step(int result) {
    Value* results = find_array(document_, monitor_results);
    if (!results) fail(missing + std::string(monitor_results));
    Value* result_object = element(results, result);
    if (!result_object) fail("Missing results in pos " + std::to_string(result));
    Value* steps = find_array(*result_object, step_results);
    if (!steps) fail(missing + std::string(step_results));
    steps->PushBack(new_step(get_allocator()), get_allocator());
}

json::Value* TestResult::retrieve_data_level_pointer(int result, int step, int metric) {
    // Negative indices stop the descent: result -1 gives the document, step -1 the result and
    // metric -1 the step. Deeper indices are then ignored, so (0, -1, 5) returns result 0.
    if (result < 0) return &document_;

    Value* results = find_array(document_, monitor_results);
    if (!results) fail(missing + std::string(monitor_results));
    check_growth(*results, result, "result ID " + std::to_string(result));
    while (results->Size() <= static_cast<SizeType>(result)) add_result();
    Value& result_object = (*results)[static_cast<SizeType>(result)];
    if (step < 0) return &result_object;

    Value* steps = find_array(result_object, step_results);
    if (!steps) fail(missing + std::string(step_results) + at_result + std::to_string(result));
    check_growth(*steps, step, "step ID " + std::to_string(step) + at_result + std::to_string(result));
    while (steps->Size() <= static_cast<SizeType>(step)) add_step(result);
    Value& step_object = (*steps)[static_cast<SizeType>(step)];
    if (metric < 0) return &step_object;

    Value* entries = find_array(step_object, metrics);
    if (!entries) fail(missing + std::string(metrics) + indices(result, step));
    check_growth(*entries, metric, "metric ID " + std::to_string(metric) + indices(result, step));
    // New entries get an empty MetricData. The value is moved into the entry, so a fresh one is
    // built on each pass.
    while (entries->Size() <= static_cast<SizeType>(metric)) {
        Value data(rapidjson::kObjectType);
        entries->PushBack(new_metric_entry(data, get_allocator()), get_allocator());
    }
    // An imported entry whose MetricData is absent or not an object throws here even though the
    // index exists.
    Value* data = find_object((*entries)[static_cast<SizeType>(metric)], metric_data);
    if (!data) fail(missing + std::string(metric_data) + indices(result, step, metric));
    return data;
}

// Returns the empty text when OtherData is absent or the key is missing or not a string. The
// lookup can still grow the document or throw.
std::string TestResult::retrieve_error(const std::string& key, int result, int step) {
    Value* data = find_object(*retrieve_data_level_pointer(result, step, -1), other_data);
    if (!data) return "";
    auto member = data->FindMember(key.c_str());
    if (member == data->MemberEnd() || !member->value.IsString()) return "";
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// Grows the document to (result, step) like any write. With a negative step the level reached has
// no Metrics, so the call throws.
std::uint32_t TestResult::get_metrics_count(int result, int step) {
    Value* entries = find_array(*retrieve_data_level_pointer(result, step, -1), metrics);
    if (!entries) fail(missing + std::string(metrics) + indices(result, step));
    return entries->Size();
}

// A missing key is not an error; only a missing OtherData object throws.
void TestResult::remove_other_data(const std::string& key, int result, int step) {
    Value* data = find_object(*retrieve_data_level_pointer(result, step, -1), other_data);
    if (!data)
        fail("Attempt to remove OtherData with key " + key + indices(result, step) + no_other_data);
    auto member = data->FindMember(key.c_str());
    // rapidjson's RemoveMember moves the last member into the gap, the order callers see.
    if (member != data->MemberEnd()) data->RemoveMember(member);
}

// Const lookup that never grows: it returns null as soon as an index is past its array or a member
// is missing or of another kind.
const json::Value* TestResult::find_level(int result, int step, int metric) const {
    if (result < 0) return &document_;
    const Value* result_object = element(find_array(document_, monitor_results), result);
    if (!result_object || step < 0) return result_object;
    const Value* step_object = element(find_array(*result_object, step_results), step);
    if (!step_object || metric < 0) return step_object;
    const Value* entry = element(find_array(*step_object, metrics), metric);
    return entry ? find_object(*entry, metric_data) : nullptr;
}

bool TestResult::check_metric_data_presence(const std::string& key, int result, int step, int metric) const {
    // Any negative index answers false, unlike the writers, where it selects an outer level.
    if (result < 0 || step < 0 || metric < 0) return false;
    const Value* data = find_level(result, step, metric);
    return data && data->IsObject() && data->HasMember(key.c_str());
}

// Negative indices select outer levels as they do in the writers, so (-1, 0) checks the top-level
// OtherData.
bool TestResult::check_other_data_presence(const std::string& key, int result, int step) const {
    const Value* level = find_level(result, step, -1);
    const Value* data = level ? find_object(*level, other_data) : nullptr;
    return data && data->HasMember(key.c_str());
}

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts none.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    // Reading past the end yields 0x100, which no range accepts, so a sequence cut off by the end
    // of the text counts as invalid.
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
    auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
    const unsigned first = byte(at);
    if (first < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms and are refused, as is every lead byte above
    // 0xF4.
    if (in(first, 0xC2, 0xDF)) return in(byte(at + 1), 0x80, 0xBF) ? 2 : 0;
    unsigned low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (in(first, 0xE0, 0xEF)) {
        length = 3;
        // These second-byte limits exclude overlong forms (E0, F0), UTF-16 surrogates (ED) and
        // code points above U+10FFFF (F4).
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (in(first, 0xF0, 0xF4)) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!in(byte(at + 1), low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!in(byte(at + i), 0x80, 0xBF)) return 0;
    }
    return length;
}

// Values come from outside (a host name, a URL, a tool's output) and may hold bytes that are
// not UTF-8; the document stays valid JSON for strict readers by showing each such byte as
// U+FFFD. JSON's own characters are ASCII, so the document's structure is untouched.
std::string with_valid_utf8(std::string text) {
    // The first pass finds the first bad byte; text that is already valid is returned without
    // building a new string.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) break;
        at += length;
    }
    if (at == text.size()) return text;
    std::string repaired = text.substr(0, at);
    while (at < text.size()) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            repaired += "\xEF\xBF\xBD";
            // Each bad byte is replaced on its own and scanning resumes at the next byte, so "a",
            // 0xC3, "(" becomes "a", U+FFFD, "(".
            ++at;
        } else {
            repaired.append(text, at, length);
            at += length;
        }
    }
    return repaired;
}

}  // namespace

std::string TestResult::to_string() const {
    json::StringBuffer buffer;
    document_writer writer(buffer);
    // Applies to every double printed, so 0.12345 prints as 0.123.
    writer.SetMaxDecimalPlaces(3);
    document_.Accept(writer);
    // The repair runs on the printed text, after escaping.
    return with_valid_utf8(std::string(buffer.GetString(), buffer.GetSize()));
}

// The checks below look only at the top level and the first result; later results and every step's
// content are not checked.
void TestResult::import(std::string& text) {
    // The value is read as a quoted string extraction reads it: a quoted text with backslash
    // escapes, or else the text up to the first whitespace.
    std::istringstream in(text);
    std::string value;
    in >> std::quoted(value);
    if (!json::parse_bounded(document_, value)) fail("Invalid JSON");

    Value* results = find_member(document_, monitor_results);
    if (!results) fail(missing + std::string(monitor_results));
    if (!results->IsArray()) fail(monitor_results + std::string(" is not an array"));
    if (results->Empty()) fail(monitor_results + std::string(" is empty"));
    // OtherData only has to exist here. Its kind is not checked, and find_object later treats a
    // non-object as missing.
    if (!find_member(document_, other_data)) fail(missing + std::string(other_data) + " in monitor results");
    Value& first = (*results)[0];
    Value* steps = find_member(first, step_results);
    if (!steps) fail(missing + std::string(step_results));
    if (!steps->IsArray()) fail(step_results + std::string(" is not an array"));
    if (steps->Empty()) fail(step_results + std::string(" is empty"));
    if (!find_member(first, other_data)) fail(missing + std::string(other_data) + " in step results");
}

json::Value& TestResult::metric_level(int result, int step, int metric) {
    Value* level = retrieve_data_level_pointer(result, step, metric);
    // Only a negative index on an imported document of another shape yields a non-object.
    if (!level->IsObject()) fail(missing + std::string(metric_data) + indices(result, step, metric));
    return *level;
}

json::Value& TestResult::other_data_for_add(const std::string& key, int result, int step, const char* tail) {
    Value* data = find_object(*retrieve_data_level_pointer(result, step, -1), other_data);
    if (!data) fail("Attempt to add OtherData with key " + key + indices(result, step) + tail);
    return *data;
}

// An existing key keeps its position and takes the new value, even one of another kind; a new key
// is appended with a copied name. In both cases value is moved, leaving the caller's value null.
void TestResult::set_member(json::Value& object, const std::string& key, json::Value& value) {
    auto member = object.FindMember(key.c_str());
    if (member != object.MemberEnd()) {
        member->value = value;
    } else {
        object.AddMember(Value(key.c_str(), get_allocator()), value, get_allocator());
    }
}

// Copies the text into the document's allocator, so the caller's buffer is not needed afterwards.
json::Value TestResult::text_value(const char* text) {
    return Value(text, get_allocator());
}

void TestResult::add_metric_data(const std::string& key, const bool& value, int result, int step, int metric) {
    Value v(value);
    set_member(metric_level(result, step, metric), key, v);
}

void TestResult::add_metric_data(const std::string& key, int value, int result, int step, int metric) {
    Value v(value);
    set_member(metric_level(result, step, metric), key, v);
}

void TestResult::add_metric_data(const std::string& key, unsigned int value, int result, int step, int metric) {
    Value v(value);
    set_member(metric_level(result, step, metric), key, v);
}

void TestResult::add_metric_data(const std::string& key, unsigned long value, int result, int step, int metric) {
    // Stored as a 64-bit unsigned value; a merge hands such values back through this same
    // overload.
    Value v(static_cast<std::uint64_t>(value));
    set_member(metric_level(result, step, metric), key, v);
}

void TestResult::add_metric_data(const std::string& key, float value, int result, int step, int metric) {
    // Widened to double for storage; to_string prints it to three decimals.
    Value v(static_cast<double>(value));
    set_member(metric_level(result, step, metric), key, v);
}

void TestResult::add_metric_data(const std::string& key, const std::string& value, int result, int step,
                                 int metric) {
    // Passes through c_str, so any text after an embedded NUL is dropped.
    add_metric_data(key, value.c_str(), result, step, metric);
}

void TestResult::add_metric_data(const std::string& key, const char* value, int result, int step, int metric) {
    // The level is fetched before the text is copied, so a failing lookup allocates nothing for
    // the value.
    Value& level = metric_level(result, step, metric);
    Value v = text_value(value);
    set_member(level, key, v);
}

void TestResult::add_other_data(const std::string& key, const std::string& value, int result, int step) {
    add_other_data(key, value.c_str(), result, step);
}

void TestResult::add_other_data(const std::string& key, const char* value, int result, int step) {
    Value& data = other_data_for_add(key, result, step, no_other_data_text);
    Value v = text_value(value);
    set_member(data, key, v);
}

void TestResult::add_other_data(const std::string& key, int value, int result, int step) {
    Value v(value);
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

void TestResult::add_other_data(const std::string& key, unsigned int value, int result, int step) {
    Value v(value);
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

void TestResult::add_other_data(const std::string& key, unsigned long value, int result, int step) {
    Value v(static_cast<std::uint64_t>(value));
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

void TestResult::add_other_data(const std::string& key, float value, int result, int step) {
    Value v(static_cast<double>(value));
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

// add_other_data also accepts double, which add_metric_data does not; merges still pass floats
// here.
void TestResult::add_other_data(const std::string& key, double value, int result, int step) {
    Value v(value);
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

void TestResult::add_other_data(const std::string& key, bool value, int result, int step) {
    Value v(value);
    set_member(other_data_for_add(key, result, step, no_other_data), key, v);
}

// Appends a new Metrics entry that takes value by move. The new entry's index is get_metrics_count
// minus one, and its kind is not checked.
void TestResult::push_back_metric_data(json::Value& value, int result, int step) {
    Value* entries = find_array(*retrieve_data_level_pointer(result, step, -1), metrics);
    if (!entries) fail(missing + std::string(metrics) + indices(result, step));
    entries->PushBack(new_metric_entry(value, get_allocator()), get_allocator());
}

void TestResult::append_string_to_metric_data(const std::string& key, const std::string& text, int result, int step,
                                              int metric) {
    // A missing key is created with the text; appending to a key that holds another kind throws.
    Value& level = metric_level(result, step, metric);
    auto member = level.FindMember(key.c_str());
    if (member == level.MemberEnd()) {
        Value v = text_value(text.c_str());
        level.AddMember(Value(key.c_str(), get_allocator()), v, get_allocator());
        return;
    }
    if (!member->value.IsString())
        fail("Attempt to append to non-string key " + key + indices(result, step, metric));
    std::string joined(member->value.GetString(), member->value.GetStringLength());
    // c_str stops at an embedded NUL, as in the text setters.
    joined += text.c_str();
    member->value.SetString(joined.data(), static_cast<SizeType>(joined.size()), get_allocator());
}

// Copies each MetricData member of the source into (result, step, metric) here through the typed
// setters, overwriting members of the same name. A failure part way leaves the earlier members
// merged. The source is reached through its growing lookup, so a source index past its end adds
// empty levels there.
void TestResult::merge_metric_data(TestResult& source, int source_result, int source_step, int source_metric,
                                   int result, int step, int metric) {
    rewrap_merge_failures([&] {
        Value* data = source.retrieve_data_level_pointer(source_result, source_step, source_metric);
        if (!data->IsObject())
            fail(missing + std::string(metric_data) + indices(source_result, source_step, source_metric));
        for (const auto& member : data->GetObject()) {
            const std::string name(member.name.GetString(), member.name.GetStringLength());
            // The generic lambda receives the type store_by_kind chose, which selects the matching
            // add_metric_data overload.
            if (!store_by_kind(member.value, [&](auto v) { add_metric_data(name, v, result, step, metric); }))
                fail("Attempt to merge unhandled MetricData type member " + name + " which is of type " +
                     type_names[member.value.GetType()] + indices(result, step, metric));
        }
    });
}

void TestResult::merge_other_data(TestResult& source, int source_result, int source_step, int result, int step) {
    rewrap_merge_failures([&] {
        // With source_result -1 the source's top-level OtherData is read, the same way negative
        // indices work in every lookup.
        Value* data = find_object(*source.retrieve_data_level_pointer(source_result, source_step, -1), other_data);
        if (!data)
            fail("Attempt to merge OtherData" + indices(source_result, source_step) +
                 " without original OtherData available");
        for (const auto& member : data->GetObject()) {
            const std::string name(member.name.GetString(), member.name.GetStringLength());
            if (!store_by_kind(member.value, [&](auto v) { add_other_data(name, v, result, step); }))
                fail("Attempt to merge unhandled OtherData type member " + name + " which is of type " +
                     type_names[member.value.GetType()] + indices(result, step));
        }
    });
}

// Renames keys in every MetricData, OtherData and PageResults object of the document. Any missing
// container throws, possibly after earlier objects were already renamed.
void TestResult::change_option_key_pattern(const std::string& pattern, const std::string& replacement) {
    auto& allocator = get_allocator();
    auto rename_in = [&](Value& level, const char* name) {
        Value* object = find_object(level, name);
        if (!object) fail(missing + std::string(name));
        rename_keys(*object, pattern, replacement, allocator);
    };
    auto array_in = [](Value& level, const char* name) -> Value& {
        Value* array = find_array(level, name);
        if (!array) fail(missing + std::string(name));
        return *array;
    };

    for (auto& result_object : array_in(document_, monitor_results).GetArray()) {
        for (auto& step_object : array_in(result_object, step_results).GetArray()) {
            // Renames each step's MetricData first, then its OtherData and PageResults. Each
            // result's OtherData follows its steps, and the top level comes last.
            for (auto& entry : array_in(step_object, metrics).GetArray()) rename_in(entry, metric_data);
            rename_in(step_object, other_data);
            rename_in(step_object, page_results);
        }
        rename_in(result_object, other_data);
    }
    rename_in(document_, other_data);
}

}  // namespace Network_tools

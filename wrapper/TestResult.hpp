#pragma once

#include "wrapper/Json.hpp"
#include "wrapper/Logger.hpp"

#include <cstdint>
#include <string>

namespace Network_tools {

// Names of the JSON kinds, indexed by rapidjson's kind number (null 0 ... number 6).
inline constexpr const char* type_names[7] = {"Null", "Bool", "Bool", "Object", "Array", "String", "Number"};

// The result document of a wrapper run:
//   {"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{}}],"OtherData":{},"PageResults":{}}],
//                       "OtherData":{}}],
//    "OtherData":{}}
// Levels are addressed by (result, step, metric); a negative index means the level above.
// Every failure is a Network_tools::exception with code 0 and no document, which callers turn
// into their own tool's error.
class TestResult {
public:
    // The most results, steps or metric entries one array holds: indices come from parsed
    // tool output and saved documents, and one wild number must not allocate billions.
    static constexpr std::uint32_t max_entries = 65536;

    explicit TestResult(Logger& logger);
    explicit TestResult(Logger* logger);
    virtual ~TestResult();

    TestResult(const TestResult&) = delete;
    TestResult& operator=(const TestResult&) = delete;

    // Back to one result holding one step; the old content's memory stays in the pool.
    void initialize_JSON_object();

    // The object of the addressed level: the root (result < 0), a result (step < 0), a step
    // (metric < 0) or a metric entry's "MetricData". Creates missing results, steps and metric
    // entries. Valid until the next addition to an enclosing array or object.
    json::Value* retrieve_data_level_pointer(int result, int step, int metric);

    void add_result();
    void add_step(int result);

    // The text under key in the level's "OtherData"; empty when absent or not a text.
    std::string retrieve_error(const std::string& key, int result, int step);
    std::uint32_t get_metrics_count(int result, int step);
    // The last member moves into the place of the removed one.
    void remove_other_data(const std::string& key, int result, int step);

    // Neither creates nor throws.
    bool check_metric_data_presence(const std::string& key, int result, int step, int metric) const;
    bool check_other_data_presence(const std::string& key, int result, int step) const;

    // Compact JSON; floating-point numbers cut (not rounded) after the third decimal place.
    std::string to_string() const;

    // Replaces the document with a saved one: the first value of text, quoted or not.
    void import(std::string& text);

    // A key that is set again keeps its place; a new key is appended.
    void add_metric_data(const std::string& key, const bool& value, int result, int step, int metric);
    void add_metric_data(const std::string& key, int value, int result, int step, int metric);
    void add_metric_data(const std::string& key, unsigned int value, int result, int step, int metric);
    void add_metric_data(const std::string& key, unsigned long value, int result, int step, int metric);
    void add_metric_data(const std::string& key, float value, int result, int step, int metric);
    void add_metric_data(const std::string& key, const std::string& value, int result, int step, int metric);
    void add_metric_data(const std::string& key, const char* value, int result, int step, int metric);

    void add_other_data(const std::string& key, const std::string& value, int result, int step);
    void add_other_data(const std::string& key, const char* value, int result, int step);
    void add_other_data(const std::string& key, int value, int result, int step);
    void add_other_data(const std::string& key, unsigned int value, int result, int step);
    void add_other_data(const std::string& key, unsigned long value, int result, int step);
    void add_other_data(const std::string& key, float value, int result, int step);
    // For values read at full precision (the tools' durations).
    void add_other_data(const std::string& key, double value, int result, int step);
    void add_other_data(const std::string& key, bool value, int result, int step);

    // Appends {"MetricData": value}; value is moved from and must come from get_allocator().
    void push_back_metric_data(json::Value& value, int result, int step);
    void append_string_to_metric_data(const std::string& key, const std::string& text, int result, int step,
                                      int metric);

    // Copy the members of a level of another document into a level of this one.
    void merge_metric_data(TestResult& source, int source_result, int source_step, int source_metric, int result,
                           int step, int metric);
    void merge_other_data(TestResult& source, int source_result, int source_step, int result, int step);

    // Replaces the first occurrence of pattern in every key of every "MetricData", "OtherData"
    // and "PageResults" object.
    void change_option_key_pattern(const std::string& pattern, const std::string& replacement);

    // The document's allocator, for values handed to push_back_metric_data.
    json::Document::AllocatorType& get_allocator();

private:
    json::Value& metric_level(int result, int step, int metric);
    json::Value& other_data_for_add(const std::string& key, int result, int step, const char* tail);
    void set_member(json::Value& object, const std::string& key, json::Value& value);
    json::Value text_value(const char* text);
    const json::Value* find_level(int result, int step, int metric) const;

    [[maybe_unused]] Logger* logger_;  // handed in by the callers; the document logs nothing itself
    json::Document document_;
};

}  // namespace Network_tools

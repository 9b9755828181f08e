#pragma once
// Support of the results-model tests: the documents the walk gets from its dig wrapper, made by
// the real dig wrapper from captured tool outputs, and small JSON helpers.

#include "dns/CannedTools.hpp"
#include "namewalk/results/Results.hpp"

#include <memory>
#include <string>

namespace nwtest {

// One query of the walk, answered by a captured output (a path under tests/fixtures).
struct Query {
    std::string capture;
    std::string server;  // as the walk asks it: an address
    std::string name;
    std::string type = "a";
    int status = 0;  // the tool's exit status in the capture
};

// The dig wrapper after one run on the capture: its result document is what the walk records.
class Dig_run {
public:
    explicit Dig_run(const Query& query);
    Network_tools::TestResult& document() { return wrapper_->test_result; }
    int code() const { return code_; }  // the error the run raised, 0 when it returned

private:
    Network_tools::Logger logger_;
    dnstest::CannedTools tools_;
    std::unique_ptr<Network_tools::Dig::Wrapper> wrapper_;
    int code_ = 0;
};

// Replaces the document with a saved one (a line of JSON, as the fixtures hold them).
void import(Network_tools::TestResult& document, const std::string& text);

// Parses a JSON text (test input written by hand); fails the test when it does not parse.
Network_tools::json::Document json(const std::string& text);
std::string compact(const Network_tools::json::Value& value);

// A logger that writes everything, for tests that read the log through captured stderr.
Network_tools::Logger verbose_logger();

}  // namespace nwtest

#pragma once

// Runs dig wrappers in process against canned tool outputs: every command a wrapper starts
// (HV_dig and HV_delv, its sub-wrappers' included) is recorded and answered in turn with the
// outputs queued for that tool, through a real shell that prints them. Names are resolved by
// a table and the machine's name servers come from a resolv.conf text, so nothing reaches the
// network.

#include "dns/Dig/Wrapper.hpp"

#include <map>
#include <string>
#include <vector>

namespace dnstest {

// The text of tests/fixtures/<path>.
std::string fixture(const std::string& path);

struct Canned {
    std::string output;
    int status = 0;
    bool start = true;  // false: the command cannot be started
    bool hang = false;  // true: the tool writes its output and then runs on, its output open
};

class CannedTools {
public:
    CannedTools();
    ~CannedTools();
    CannedTools(const CannedTools&) = delete;
    CannedTools& operator=(const CannedTools&) = delete;

    // The tool directory of the parameters (with its trailing "/"): HV_dig and HV_delv exist
    // there, so the wrappers' tool checks pass.
    const std::string& dir() const { return dir_; }

    // Answers in turn; the last one repeats. A tool without answers prints nothing.
    void dig(const std::vector<Canned>& answers) { answer("HV_dig", answers); }
    void delv(const std::vector<Canned>& answers) { answer("HV_delv", answers); }

    // The machine's resolv.conf (empty: no name server at all).
    std::string resolv_conf;
    // Names that resolve, with the strategies they were asked with.
    std::map<std::string, std::string> hosts;
    std::vector<Network_tools::resolution_strategy_t> strategies;

    // Every command started, in order, and those of one tool only.
    std::vector<std::string> commands;
    std::vector<std::string> commands_of(const std::string& tool) const;

    // Gives the wrapper this directory's tools, names and name servers.
    void install(Network_tools::Wrapper& wrapper);

    // Parameters of an A query for `name` through these tools, with JSON output.
    Network_tools::Dig::Parameters query(const std::string& name, const std::string& type = "a") const;

private:
    void answer(const std::string& tool, const std::vector<Canned>& answers) {
        answers_[tool] = answers;
        calls_[tool] = 0;
    }

    std::string dir_;
    std::map<std::string, std::vector<Canned>> answers_;
    std::map<std::string, std::size_t> calls_;
    int files_ = 0;
};

// The keys of a document: the result's and the step's "OtherData" and every metric's
// "MetricData", each value as compact JSON ("<absent>" for a missing key).
class Document {
public:
    explicit Document(const std::string& text);
    std::string result(const std::string& key) const;
    std::string step(const std::string& key) const;
    std::string metric(int index, const std::string& key) const;
    int metrics() const;

private:
    std::string text_;
};

}  // namespace dnstest

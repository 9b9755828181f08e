#pragma once

// Small helpers of the DNS wrapper tests.

#include <string>
#include <vector>

namespace dnstest {

// An argument vector over owned strings, with argv[0] = "dig".
class Args {
public:
    explicit Args(std::vector<std::string> words, std::string program = "dig");
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// A regular expression that matches exactly this text at the end of standard error.
std::string ends_with(const std::string& text);

}  // namespace dnstest

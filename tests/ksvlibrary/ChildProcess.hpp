#pragma once

// Runs a helper program as a real child process with a scripted standard input, for the
// code that reads the process's own standard input or argument vector.

#include "blackbox/Sandbox.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ksvtest {

// Bytes written to the child's standard input after a pause.
struct Feed {
    std::chrono::milliseconds delay{0};
    std::string text;
};

struct ChildOptions {
    std::vector<std::string> argv;             // argv[0] is the program path
    std::optional<std::vector<Feed>> feeds;    // standard input is a pipe fed with these; nullopt: /dev/null
    bool closeStdinAfterFeeds = true;          // false: the pipe stays open and silent until the child ends
    std::chrono::milliseconds limit = hvtest::default_run_limit;  // the child is killed when it runs longer
};

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out;
};

ChildResult RunChild(ChildOptions const& options);

// Path of a helper program built next to the tests.
std::string TestProgram(std::string const& name);

}  // namespace ksvtest

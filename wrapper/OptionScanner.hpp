#pragma once

#include <getopt.h>
#include <string>
#include <vector>

namespace Network_tools {

// getopt_long over a command line, remembering what the error messages of the tools name:
// the option as it was written (letter or long name), the command-line element that holds
// it and the last element read. Non-option arguments may stand anywhere among the options.
class Option_scanner {
public:
    // short_options starts with ':' (or "-:", to have non-options returned in place as 1) so
    // that a missing value comes back as ':'.
    Option_scanner(int argc, char** argv, const char* short_options, const option* long_options);

    // The next option character, ':' for a missing value, '?' for an unknown option or a
    // misused long one, -1 at the end.
    int next();

    // The option just read: "--" + its long name, or "-" + its letter.
    std::string name() const;
    // Its value, or null.
    const char* value() const { return optarg; }
    // The command-line element holding the option (a whole group of letters), cut before
    // its first '='.
    std::string element() const;
    // The last command-line element read (the option's separate value when it took one),
    // cut before its first '='.
    std::string last_word() const;
    // The non-option arguments, once next() has returned -1.
    std::vector<std::string> remaining() const;

private:
    int argc_;
    char** argv_;
    const char* short_options_;
    const option* long_options_;
    int current_ = 0;
    int long_index_ = -1;
    int index_before_ = 1;
    int index_after_ = 1;
};

}  // namespace Network_tools

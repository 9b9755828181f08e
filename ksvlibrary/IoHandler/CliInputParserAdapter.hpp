#pragma once

#include "ksvlibrary/IoHandler/IInputParserAdapter.hpp"

namespace KsvLibrary::IoHandler {

// Reads the options from the argument vector with getopt_long: short and long forms, long
// options abbreviated to any unambiguous prefix, non-options skipped. Keeps no state; every
// Parse starts the C library's scanning afresh, so it can run more than once per process.
class CliInputParserAdapter : public IInputParserAdapter {
public:
    std::unordered_map<char, std::string> Parse(
        int argc, char const* const* argv, std::vector<std::unique_ptr<IKsvCommandOption>> const& options) override;
};

}  // namespace KsvLibrary::IoHandler

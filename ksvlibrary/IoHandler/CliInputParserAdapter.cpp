#include "ksvlibrary/IoHandler/CliInputParserAdapter.hpp"

#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"

#include <getopt.h>

namespace KsvLibrary::IoHandler {

namespace {

struct GetoptStructures {
    std::string optionString;
    std::vector<option> longOptions;
    std::unordered_map<char, bool> takesArgument;
    std::unordered_map<char, std::string> result;
};

GetoptStructures BuildGetoptStructures(std::vector<std::unique_ptr<IKsvCommandOption>> const& options) {
    GetoptStructures structures;
    // The leading ":" makes getopt_long report a missing value as ':' instead of '?', so that
    // it can be told apart from an unknown flag.
    structures.optionString = ":";
    for (auto const& commandOption : options) {
        char const flag = commandOption->GetShortFlag();
        bool const takesArgument = commandOption->GetValueType() != InputValueTypeEnum::Boolean;
        structures.optionString += flag;
        if (takesArgument) {
            structures.optionString += ':';
        }
        structures.longOptions.push_back(option{commandOption->GetLongFlag().c_str(),
                                                takesArgument ? required_argument : no_argument, nullptr, flag});
        structures.takesArgument[flag] = takesArgument;
        auto const requirement = commandOption->GetOptionRequirement();
        if (requirement == OptionRequirementEnum::RequiredForCliOnly ||
            requirement == OptionRequirementEnum::RequiredForCliAndJson) {
            structures.result[flag] = "";
        }
    }
    structures.longOptions.push_back(option{nullptr, 0, nullptr, 0});
    return structures;
}

}  // namespace

std::unordered_map<char, std::string> CliInputParserAdapter::Parse(
    int argc, char const* const* argv, std::vector<std::unique_ptr<IKsvCommandOption>> const& options) {
    if (argv == nullptr) {
        throw XInvalidTestInputError("argv provided is null.");
    }
    GetoptStructures structures = BuildGetoptStructures(options);

    // getopt_long permutes the vector it scans; it gets a copy so that the caller's stays as
    // it was.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(const_cast<char*>(argv[i]));
    }
    arguments.push_back(nullptr);
    int const count = static_cast<int>(arguments.size()) - 1;

    // optind = 0 makes glibc reinitialise all of its scanning state (not only the index), so
    // a second parse in the same process never continues inside an earlier argument.
    opterr = 0;
    optind = 0;
    for (;;) {
        optopt = 0;
        int const returned = getopt_long(count, arguments.data(), structures.optionString.c_str(),
                                         structures.longOptions.data(), nullptr);
        if (returned == -1) {
            return structures.result;
        }
        if (returned == ':') {
            throw XInvalidTestInputError("Option requires a value but none was provided.");
        }
        char const flag = static_cast<char>(returned);
        auto known = structures.takesArgument.find(flag);
        if (returned == '?' || known == structures.takesArgument.end()) {
            std::string const offending = optopt != 0 ? std::string(1, static_cast<char>(optopt))
                                                      : std::string(arguments[static_cast<std::size_t>(optind - 1)]);
            throw XInvalidTestInputError("Unknown flag provided: " + offending);
        }
        structures.result[flag] = known->second ? std::string(optarg) : std::string("true");
    }
}

}  // namespace KsvLibrary::IoHandler

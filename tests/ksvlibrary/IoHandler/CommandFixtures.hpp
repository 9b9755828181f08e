#pragma once

// Options and commands for the command tests, made through the library's own builders.

#include "ksvlibrary/IoHandler/IInputParserAdapterFactory.hpp"
#include "ksvlibrary/IoHandler/IKsvCommand.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ksvtest {

struct OptionSpec {
    char shortFlag;
    std::string longFlag;
    KsvLibrary::IoHandler::InputValueTypeEnum type;
    KsvLibrary::IoHandler::OptionRequirementEnum requirement;
    std::vector<std::string> datakey;
    std::unordered_set<char> dependsOn = {};
    std::unordered_set<char> exclusiveWith = {};
    KsvLibrary::IoHandler::OptionValueValidator validator = {};
};

std::unique_ptr<KsvLibrary::IoHandler::IKsvCommandOption> MakeOption(OptionSpec const& spec);

// A command named "probe" with `options`, the ones in `shortCircuit` added as short-circuit.
std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> MakeCommand(
    std::shared_ptr<KsvLibrary::IoHandler::IInputParserAdapterFactory> adapters, std::vector<OptionSpec> const& options,
    std::unordered_set<char> const& shortCircuit = {});

// The url/timeout/debug/data-directory/help command that both test programs resemble.
std::vector<OptionSpec> ProgramLikeOptions();

// Values in flag order, "f=value" joined by ";", for compact comparisons.
std::string Describe(std::unordered_map<char, std::string> const& values);

}  // namespace ksvtest

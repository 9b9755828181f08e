#pragma once

#include "ksvlibrary/IoHandler/IKsvCommandOption.hpp"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace KsvLibrary::IoHandler {

// A program's whole input grammar: parses the command line or the stdin JSON document,
// checks it, and answers typed look-ups by short flag.
class IKsvCommand {
public:
    virtual ~IKsvCommand() = default;
    virtual void Parse(int argc, char const* const* argv) = 0;
    virtual bool TryGet(char flag, bool& out) const = 0;
    virtual bool TryGet(char flag, long& out) const = 0;
    virtual bool TryGet(char flag, unsigned long& out) const = 0;
    virtual bool TryGet(char flag, double& out) const = 0;
    virtual bool TryGet(char flag, std::string& out) const = 0;
    virtual std::string GetHelpMessage() const = 0;
    virtual std::unordered_set<char> const& GetShortCircuitCommandOptionFlags() const = 0;
    virtual std::vector<std::unique_ptr<IKsvCommandOption>> const& GetCommandOptions() const = 0;
    virtual std::string const& GetName() const = 0;
    virtual std::string const& GetDescription() const = 0;
};

}  // namespace KsvLibrary::IoHandler

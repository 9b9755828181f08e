/*
 * Makes a command from its name, its description, the options whose ownership it takes and the
 * short-circuit flags, returned through a unique pointer.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"

namespace KsvLibrary::IoHandler {

class IKsvCommandFactory {
public:
    virtual ~IKsvCommandFactory() = default;
    virtual void Create(std::string const& name, std::string const& description,
                        std::vector<std::unique_ptr<IKsvCommandOption>> options, std::unordered_set<char> shortCircuitFlags,
                        std::unique_ptr<IKsvCommand>& out) = 0;
};

}  // namespace KsvLibrary::IoHandler

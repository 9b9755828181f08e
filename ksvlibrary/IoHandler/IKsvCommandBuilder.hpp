/*
 * Fluent assembly of a command. Options, short-circuit options, name and description are added by
 * chained calls that return the builder, then Build yields the owned command.
 */
#pragma once

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"

namespace KsvLibrary::IoHandler {

class IKsvCommandBuilder {
public:
    virtual ~IKsvCommandBuilder() = default;
    virtual IKsvCommandBuilder& AddOption(std::unique_ptr<IKsvCommandOption> option) = 0;
    virtual IKsvCommandBuilder& AddShortCircuitOption(std::unique_ptr<IKsvCommandOption> option) = 0;
    virtual IKsvCommandBuilder& AddCommandDetails(std::string const& name, std::string const& description) = 0;
    virtual std::unique_ptr<IKsvCommand> Build() = 0;
};

}  // namespace KsvLibrary::IoHandler

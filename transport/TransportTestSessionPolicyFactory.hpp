#pragma once

#include "transport/ITransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

#include <memory>

namespace Transport {

// Declares the program's options once and turns each run's input into a policy.
class TransportTestSessionPolicyFactory : public ITransportTestSessionPolicyFactory {
public:
    TransportTestSessionPolicyFactory(KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
                                      KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder,
                                      std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urlComponentsFactory);

    static std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> BuildKsvCommand(
        KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
        KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder);

    std::string CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                          std::unique_ptr<TransportTestSessionPolicy>& out) const override;

private:
    std::unique_ptr<TransportTestSessionPolicy> CreatePolicy() const;

    std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> command_;
    std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urlComponentsFactory_;
};

}  // namespace Transport

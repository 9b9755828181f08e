#pragma once

#include "ntp/INtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

namespace NTP {

// Declares the "Tickwright" command once and turns each run's input into a policy.
class NtpTestSessionPolicyFactory : public INtpTestSessionPolicyFactory {
public:
    // The builders are only borrowed while the command is declared.
    NtpTestSessionPolicyFactory(KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
                                KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder,
                                std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urlComponentsFactory);

    static std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> BuildKsvCommand(
        KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
        KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder);

    std::string CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                          std::unique_ptr<NtpTestSessionPolicy>& policy) const override;

private:
    std::unique_ptr<NtpTestSessionPolicy> CreatePolicy() const;

    std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> command_;
    std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urlComponentsFactory_;
};

}  // namespace NTP

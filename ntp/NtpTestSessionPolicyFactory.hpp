/*
 * Declares the policy factory for NTP tests. Its constructors are inherited from
 * TestSessionPolicyFactory. The static BuildKsvCommand declares the command, and the private
 * CreatePolicy override builds each run's policy from the parsed command.
 */
#pragma once

#include "ntp/INtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/KsvSession/TestSessionPolicyFactory.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

namespace NTP {

// Declares the "Tickwright" command once and turns each run's input into a policy.
class NtpTestSessionPolicyFactory
    : public KsvLibrary::KsvSession::TestSessionPolicyFactory<NtpTestSessionPolicyFactory, INtpTestSessionPolicyFactory,
                                                              NtpTestSessionPolicy> {
public:
    static constexpr char Name[] = "NtpTestSessionPolicyFactory";

    using TestSessionPolicyFactory::TestSessionPolicyFactory;

    // Static, so it needs no factory instance; the caller supplies the builders that produce the
    // command.
    static std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> BuildKsvCommand(
        KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
        KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder);

private:
    std::unique_ptr<NtpTestSessionPolicy> CreatePolicy() const override;
};

}  // namespace NTP

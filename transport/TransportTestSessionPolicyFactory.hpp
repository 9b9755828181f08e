/*
 * The factory plugs into the library's TestSessionPolicyFactory template, passing itself, its
 * interface and the policy type it builds, and it inherits the base constructors unchanged.
 * BuildKsvCommand is static and builds the command before any factory exists; CreatePolicy is the
 * private override that turns that command into a policy.
 */
#pragma once

#include "transport/ITransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IKsvCommand.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandBuilder.hpp"
#include "ksvlibrary/IoHandler/IKsvCommandOptionBuilder.hpp"
#include "ksvlibrary/KsvSession/TestSessionPolicyFactory.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

#include <memory>

namespace Transport {

// Declares the program's options once and turns each run's input into a policy.
class TransportTestSessionPolicyFactory
    : public KsvLibrary::KsvSession::TestSessionPolicyFactory<TransportTestSessionPolicyFactory,
                                                              ITransportTestSessionPolicyFactory,
                                                              TransportTestSessionPolicy> {
public:
    static constexpr char Name[] = "TransportTestSessionPolicyFactory";

    using TestSessionPolicyFactory::TestSessionPolicyFactory;

    static std::unique_ptr<KsvLibrary::IoHandler::IKsvCommand> BuildKsvCommand(
        KsvLibrary::IoHandler::IKsvCommandOptionBuilder& optionBuilder,
        KsvLibrary::IoHandler::IKsvCommandBuilder& commandBuilder);

private:
    // Private, so it is reached only through the base class's virtual call.
    std::unique_ptr<TransportTestSessionPolicy> CreatePolicy() const override;
};

}  // namespace Transport

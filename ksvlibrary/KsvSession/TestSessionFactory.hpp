#pragma once

#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"
#include "ksvlibrary/KsvSession/TestSession.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

#include <iostream>
#include <memory>
#include <string>

namespace KsvLibrary::KsvSession {

// The texts a module's session factory uses in its null checks.
struct TestSessionFactoryNames {
    char const* factory;        // the factory class
    char const* clientFactory;  // the client factory's name
};

// Makes a module's sessions: each gets its own result serializer and its own output handler
// over standard output, the one place a session is wired to it. Interface is the module's
// session factory interface, Session its session class and ResultSerializer its serializer;
// Module is the module's factory class, which names itself in its TestSessionFactoryNames
// `Names`.
template <typename Module, typename Interface, typename Session, typename ResultSerializer>
class TestSessionFactory : public Interface {
public:
    using PolicyFactory = typename Session::PolicyFactoryInterface;
    using ClientFactory = typename Session::ClientFactoryInterface;

    TestSessionFactory(std::shared_ptr<PolicyFactory> policyFactory, std::shared_ptr<ClientFactory> clientFactory,
                       std::shared_ptr<Serialization::IJsonWrapperFactory> jsonFactory,
                       std::shared_ptr<KsvLogger::ILogger> logger)
        : policyFactory_(std::move(policyFactory)),
          clientFactory_(std::move(clientFactory)),
          jsonFactory_(std::move(jsonFactory)),
          logger_(std::move(logger)) {
        char const* const owner = Module::Names.factory;
        RequireSet(policyFactory_ != nullptr, owner, "policyFactory");
        RequireSet(clientFactory_ != nullptr, owner, Module::Names.clientFactory);
        RequireSet(jsonFactory_ != nullptr, owner, "jsonFactory");
        RequireSet(logger_ != nullptr, owner, "logger");
    }

    void Create(std::unique_ptr<typename Session::SessionInterface>& out) const override {
        auto outputHandler = std::make_unique<IoHandler::OstreamOutputHandler>(&std::cout);
        auto serializer = std::make_unique<ResultSerializer>(jsonFactory_);
        out = std::make_unique<Session>(std::move(serializer), clientFactory_, policyFactory_, std::move(outputHandler),
                                        logger_);
    }

private:
    std::shared_ptr<PolicyFactory> policyFactory_;
    std::shared_ptr<ClientFactory> clientFactory_;
    std::shared_ptr<Serialization::IJsonWrapperFactory> jsonFactory_;
    std::shared_ptr<KsvLogger::ILogger> logger_;
};

}  // namespace KsvLibrary::KsvSession

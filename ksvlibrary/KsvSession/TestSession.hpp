#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Serialization/XJsonError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace KsvLibrary::KsvSession {

// Refuses a missing part of a session or of its factory: "<owner>: <what> cannot be null."
inline void RequireSet(bool set, char const* owner, char const* what) {
    if (!set) {
        throw XBrokenInvariantsError(std::string(owner) + ": " + what + " cannot be null.");
    }
}

// The texts that tell one module's sessions apart in the log.
struct TestSessionNames {
    char const* session;         // the class named in error lines
    char const* clientFactory;   // the client factory's name in the null check
    char const* loggerIdPrefix;  // put before the test ID as the logger's ID
};

// The T of the std::unique_ptr<T>& that a factory method fills, its last parameter: the
// module's policy and client types follow from its factory interfaces.
template <typename Method>
struct FilledType;

template <typename Class, typename Return, typename First, typename... Rest>
struct FilledType<Return (Class::*)(First, Rest...) const> : FilledType<Return (Class::*)(Rest...) const> {};

template <typename Class, typename Return, typename T>
struct FilledType<Return (Class::*)(std::unique_ptr<T>&) const> {
    using Type = T;
};

// One test of a test module from the process arguments to the printed document: read the
// input into a policy, make the client, connect and exchange within the test time-out, print
// the result. Every failure of a run ends here as a log line and a status: 0 when the test
// ran (a measured failure included, its document printed), 1 when it could not (invalid
// input, broken invariants, invalid operations; no document).
//
// Session is the module's session interface, implemented here; ClientError is its
// measurement failure, which still yields a document. Module is the module's session class,
// which names itself in its TestSessionNames `Names`.
template <typename Module, typename Session, typename PolicyFactory, typename ClientFactory, typename ResultSerializer,
          typename ClientError>
class TestSession : public Session {
public:
    using Policy = typename FilledType<decltype(&PolicyFactory::CreateOrReturnHelpMessage)>::Type;
    using Client = typename FilledType<decltype(&ClientFactory::Create)>::Type;
    using Result = std::remove_cvref_t<decltype(std::declval<Client const&>().GetResults())>;
    using SessionInterface = Session;
    using PolicyFactoryInterface = PolicyFactory;
    using ClientFactoryInterface = ClientFactory;

    int ExecuteTest(int argc, char const* const* argv) override {
        std::unique_ptr<Policy> policy;
        std::unique_ptr<Client> client;
        int status = ReadInputAndPerformTest(argc, argv, policy, client);
        if (status == 0 && policy && client) {
            Result result = TakeResults(*client);
            result.testId = policy->GetTestId();
            CompleteResult(result);
            status = SerializeAndPostTestResults(result);
        }
        // The client may hold on to the policy it was made from.
        client.reset();
        policy.reset();
        return status;
    }

    TestSession(std::unique_ptr<ResultSerializer> resultSerializer, std::shared_ptr<ClientFactory> clientFactory,
                std::shared_ptr<PolicyFactory> policyFactory,
                std::unique_ptr<IoHandler::IStreamOutputHandler> outputHandler,
                std::shared_ptr<KsvLogger::ILogger> logger)
        : resultSerializer_(std::move(resultSerializer)),
          clientFactory_(std::move(clientFactory)),
          policyFactory_(std::move(policyFactory)),
          outputHandler_(std::move(outputHandler)),
          logger_(std::move(logger)) {
        char const* const owner = Module::Names.session;
        RequireSet(resultSerializer_ != nullptr, owner, "resultSerializer");
        RequireSet(clientFactory_ != nullptr, owner, Module::Names.clientFactory);
        RequireSet(policyFactory_ != nullptr, owner, "policyFactory");
        RequireSet(outputHandler_ != nullptr, owner, "outputHandler");
        RequireSet(logger_ != nullptr, owner, "logger");
    }

protected:
    int ReadInputAndPerformTest(int argc, char const* const* argv, std::unique_ptr<Policy>& policy,
                                std::unique_ptr<Client>& client) {
        using KsvLogger::LogLevelEnum;
        using KsvLogger::StringFormat;
        client.reset();
        policy.reset();
        StartRun();
        try {
            std::string const help = policyFactory_->CreateOrReturnHelpMessage(argc, argv, policy);
            if (!help.empty()) {
                logger_->WriteLog(LogLevelEnum::Info, help);
                return 0;
            }
            if (!policy) {
                logger_->WriteLog(LogLevelEnum::Error,
                                  StringFormat("{}: Test policy is null. Cannot execute test.", Module::Names.session));
                return 1;
            }
            logger_->SetLoggerId(Module::Names.loggerIdPrefix + policy->GetTestId());
            logger_->SetLogLevelCutoff(policy->IsDebugModeEnabled() ? LogLevelEnum::Debug : LogLevelEnum::Info);
            LogTestInput(*policy);

            clientFactory_->Create(*policy, client);
            if (!client) {
                logger_->WriteLog(LogLevelEnum::Error,
                                  StringFormat("{}: Test client is null. Cannot execute test.", Module::Names.session));
                return 1;
            }

            KsvDomain::Milliseconds const budget = KsvDomain::MillisecondsFromSeconds(policy->GetTestTimeout());
            KsvDomain::Milliseconds const used =
                client->Connect(policy->GetHost(), policy->GetPort(), policy->GetPreferredAddressType(), budget);
            if (used.GetValue() < budget.GetValue()) {
                Exchange(*policy, *client, KsvDomain::Milliseconds(budget.GetValue() - used.GetValue()));
            } else {
                ExchangeSkipped();
            }
            return 0;
        } catch (IoHandler::XInvalidTestInputError const& error) {
            LogFailure("Invalid test input", error);
            return 1;
        } catch (XBrokenInvariantsError const& error) {
            LogFailure("Broken invariants", error);
            return 1;
        } catch (XInvalidOperationError const& error) {
            LogFailure("Invalid operation", error);
            return 1;
        } catch (ClientError const& error) {
            logger_->WriteLog(LogLevelEnum::Info, StringFormat("{}", error.what()));
            return 0;
        }
    }

    int SerializeAndPostTestResults(Result& result) {
        try {
            outputHandler_->WriteOutput(Document(result));
            return 0;
        } catch (Serialization::XJsonError const& error) {
            logger_->WriteLog(KsvLogger::LogLevelEnum::Error, error.what());
        } catch (IoHandler::XInputOutputError const& error) {
            logger_->WriteLog(KsvLogger::LogLevelEnum::Error, error.what());
        }
        return 1;
    }

    KsvLogger::ILogger& Logger() const { return *logger_; }

    // Called before each run reads its input.
    virtual void StartRun() {}
    // The policy on the debug record of the run.
    virtual void LogTestInput(Policy const& policy) {
        logger_->WriteLog(KsvLogger::LogLevelEnum::Debug, KsvLogger::StringFormat("Test Input: {}", policy));
    }
    // The exchange after the connection, with what is left of the test time-out.
    virtual void Exchange(Policy const& policy, Client& client, KsvDomain::Milliseconds remaining) = 0;
    // The connection (with its name lookup) used the whole test time-out.
    virtual void ExchangeSkipped() {}
    // The document of the record. A module whose record cannot always be written whole may
    // mend the record here and make its document again.
    virtual std::string Document(Result& result) { return resultSerializer_->Serialize(result); }
    // The document's last touches once the test ID is set.
    virtual void CompleteResult(Result& /*result*/) {}

private:
    // A copy of the client's record, or the record itself where the client can hand it over:
    // received data that may be large is then not held twice while the document is made.
    static Result TakeResults(Client& client) {
        if constexpr (requires { client.TakeResults(); }) {
            return client.TakeResults();
        } else {
            return client.GetResults();
        }
    }

    template <typename Error>
    void LogFailure(char const* kind, Error const& error) {
        logger_->WriteLog(KsvLogger::LogLevelEnum::Error,
                          KsvLogger::StringFormat("{}: {}: {}", Module::Names.session, kind, error.what()));
    }

    std::unique_ptr<ResultSerializer> resultSerializer_;
    std::shared_ptr<ClientFactory> clientFactory_;
    std::shared_ptr<PolicyFactory> policyFactory_;
    std::shared_ptr<IoHandler::IStreamOutputHandler> outputHandler_;
    std::shared_ptr<KsvLogger::ILogger> logger_;
};

}  // namespace KsvLibrary::KsvSession

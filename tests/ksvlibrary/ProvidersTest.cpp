/*
 * Checks the library's factory providers, which build each factory once and hand out the same
 * shared instance, then wires all of them into one end-to-end run. The first test counts shared
 * owners to show which factories are reused and which providers keep others alive. The second
 * shows that null dependencies are refused. The last follows one flow: parse a command line with
 * built options, split the URL, resolve it, open a socket, write a result document, and log a
 * formatted line to standard error.
 */
#include "ErrorText.hpp"
#include "TimeText.hpp"
#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"
#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/KsvDomain/CommonTestResults.hpp"
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/KsvLogger/LoggerLibraryFactoryProvider.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/NetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Networking/SocketHandle.hpp"
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary;

TEST(KsvProviders, HandOutTheSameFactories) {
    auto serialization = std::make_shared<Serialization::SerializationLibraryFactoryProvider>();
    auto first = serialization->GetJsonWrapperFactory();
    auto second = serialization->GetJsonWrapperFactory();
    // Repeated calls return the same object; the count of 3 is the provider's own reference plus
    // these two copies.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.use_count(), 3);

    // The input/output provider takes the serialization provider as a dependency, so it has to be
    // created after it.
    auto io = std::make_shared<IoHandler::IoHandlerLibraryFactoryProvider>(serialization);
    EXPECT_EQ(io->GetStreamOutputHandlerFactory(), io->GetStreamOutputHandlerFactory());
    EXPECT_EQ(io->GetInputParserAdapterFactory(), io->GetInputParserAdapterFactory());
    // The command factory is the one inside the command builder factory: the provider, the
    // builder factory and this copy hold it, and every builder made adds one.
    auto commandFactory = io->GetKsvCommandFactory();
    EXPECT_EQ(commandFactory.use_count(), 3);
    // Builders come back through an out-parameter, and each builder made holds the command
    // factory, as the next count shows.
    std::shared_ptr<IoHandler::IKsvCommandBuilder> builder;
    io->GetKsvCommandBuilderFactory()->Create(builder);
    EXPECT_EQ(commandFactory.use_count(), 4);
    auto optionFactory = io->GetKsvCommandOptionFactory();
    EXPECT_EQ(optionFactory.use_count(), 3);
    std::shared_ptr<IoHandler::IKsvCommandOptionBuilder> optionBuilder;
    io->GetKsvCommandOptionBuilderFactory()->Create(optionBuilder);
    EXPECT_EQ(optionFactory.use_count(), 4);
    // The input/output provider keeps the serialization provider alive.
    EXPECT_EQ(serialization.use_count(), 2);

    Networking::NetworkingLibraryFactoryProvider networking;
    auto wrapperFactory = networking.GetLinuxNetworkingWrapperFactory();
    EXPECT_EQ(wrapperFactory.use_count(), 3) << "shared with the name-resolution strategy factory";
    EXPECT_EQ(networking.GetUrlComponentsFactory(), networking.GetUrlComponentsFactory());
    EXPECT_EQ(networking.GetDnsResolutionStrategyFactory(), networking.GetDnsResolutionStrategyFactory());

    // The logger provider is built from the input/output provider, but the count below shows it
    // keeps no reference to it.
    KsvLogger::LoggerLibraryFactoryProvider logging(io);
    EXPECT_EQ(logging.GetLoggerFactory(), logging.GetLoggerFactory());
    EXPECT_EQ(logging.GetTimestampProviderFactory(), logging.GetTimestampProviderFactory());
    EXPECT_EQ(io.use_count(), 1) << "the logger provider does not keep the input/output provider";
}

TEST(KsvProviders, RefuseMissingProviders) {
    // Each provider raises XBrokenInvariantsError at construction when the provider it needs is
    // null.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { IoHandler::IoHandlerLibraryFactoryProvider p(nullptr); }),
              "SerializationLibraryFactoryProvider is null");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([] { KsvLogger::LoggerLibraryFactoryProvider p(nullptr); }),
              "ioHandlerLibraryFactoryProvider cannot be null");
}

// The whole library wired the way a program's composition root wires it, then used for one
// small test run: options from a command line, a URL, a resolved literal, a socket, a
// result document and a log line.
TEST(KsvProviders, WireTheWholeLibrary) {
    auto serialization = std::make_shared<Serialization::SerializationLibraryFactoryProvider>();
    auto networking = std::make_shared<Networking::NetworkingLibraryFactoryProvider>();
    auto io = std::make_shared<IoHandler::IoHandlerLibraryFactoryProvider>(serialization);
    std::shared_ptr<KsvLogger::ILoggerFactory> loggerFactory;
    {
        KsvLogger::LoggerLibraryFactoryProvider logging(io);
        // The logger factory is taken from a provider that is destroyed at the end of this block,
        // so the factory must work on its own.
        loggerFactory = logging.GetLoggerFactory();
    }
    std::shared_ptr<KsvLogger::ILogger> logger;
    loggerFactory->Create(logger);
    ASSERT_TRUE(logger) << "a logger factory outlives its provider";

    std::shared_ptr<IoHandler::IKsvCommandBuilder> commandBuilder;
    io->GetKsvCommandBuilderFactory()->Create(commandBuilder);
    std::shared_ptr<IoHandler::IKsvCommandOptionBuilder> optionBuilder;
    io->GetKsvCommandOptionBuilderFactory()->Create(optionBuilder);
    // Builder calls return the builder itself, so options chain; the same option builder is used
    // again for the second option after its first Build.
    commandBuilder->AddCommandDetails("wired", "The library through its providers.")
        .AddOption(optionBuilder->AddDescription("Target.")
                       .AddFlags('u', "url")
                       .AddDatakey({"Capabilities", KsvDomain::DataKeys::CommonTestOptions::Url})
                       .AddOptionRequirement(IoHandler::OptionRequirementEnum::RequiredForCliAndJson)
                       .AddInputValueType(IoHandler::InputValueTypeEnum::String)
                       .Build())
        .AddOption(optionBuilder->AddDescription("Seconds.")
                       .AddFlags('t', "timeout")
                       .AddOptionRequirement(IoHandler::OptionRequirementEnum::Optional)
                       .AddInputValueType(IoHandler::InputValueTypeEnum::Integer)
                       .AddValidator(IoHandler::TimeoutValidator())
                       .Build());
    auto command = commandBuilder->Build();
    // argv ends in nullptr as C programs expect, while the count of 5 leaves it out; the URL is
    // given by its long flag and the timeout by its short one.
    char const* argv[] = {"wired", "--url", "hv-transport-tcp://127.0.0.1:9", "-t", "3", nullptr};
    command->Parse(5, argv);
    std::string url;
    long timeout = 0;
    // TryGet looks an option up by its short flag and converts it to the type of the output
    // variable, here a string and a long.
    ASSERT_TRUE(command->TryGet('u', url));
    ASSERT_TRUE(command->TryGet('t', timeout));
    // The timeout is given in seconds, so 3 becomes a budget of 3000 milliseconds.
    KsvDomain::Milliseconds const budget(timeout * 1000);

    std::unique_ptr<Networking::UrlComponents> components;
    networking->GetUrlComponentsFactory()->Create(url, components);
    std::shared_ptr<Networking::IDnsResolutionStrategy> strategy;
    networking->GetDnsResolutionStrategyFactory()->Create(strategy);
    // The host is a numeric literal, so resolving it for IPv4 needs no name service; the port text
    // is passed as the service.
    Networking::AddressInfoList addresses =
        strategy->Resolve(components->GetHost(), components->GetPortAsString(), Networking::AddressFamilyEnum::IPv4);
    std::shared_ptr<Networking::ILinuxNetworkingWrapper> wrapper;
    networking->GetLinuxNetworkingWrapperFactory()->Create(wrapper);
    std::string const address = wrapper->AddressAsString(addresses.GetCurrentNode());
    // The socket is opened from the current resolved node but never connected; switching it to
    // non-blocking only shows that the call works on it.
    Networking::SocketHandle socket(addresses.GetCurrentNode());
    socket.MakeNonBlocking();

    std::shared_ptr<Serialization::IJsonWrapper> document;
    serialization->GetJsonWrapperFactory()->Create(document);
    auto metrics = document->CreateEmptyObject("MetricData");
    metrics->Set(KsvDomain::DataKeys::CommonTestResults::HostAddress, address);
    metrics->Set(KsvDomain::DataKeys::CommonTestResults::HostAddressPort,
                 static_cast<unsigned long>(components->GetPortAsNumber()));
    std::string encoded;
    Crypto::Base64Codec::Encode(std::string("abc"), encoded);
    metrics->Set("encoded", encoded);
    // Keys come out sorted, and the Base64 of "abc" is "YWJj", which fixes the whole expected
    // text.
    EXPECT_EQ(document->ToString(),
              R"({"MetricData":{"common.results.host.address":"127.0.0.1","common.results.host.address.port":9,"encoded":"YWJj"}})");

    logger->SetLoggerId("TRANSPORT:t1");
    // Log lines go to standard error, so capturing it is how the test reads what WriteLog wrote.
    testing::internal::CaptureStderr();
    logger->WriteLog(KsvLogger::LogLevelEnum::Info,
                     KsvLogger::StringFormat("Connecting to host: {}, port: {}, ipType: {}, timeout: {} ms", address,
                                             components->GetPortAsNumber(),
                                             static_cast<int>(components->GetAddressFamily()), budget.GetValue()));
    std::string const line = testing::internal::GetCapturedStderr();
    // The first 23 characters are a timestamp, checked only for form because its value changes;
    // the rest is compared exactly, with the level, the id set above and the formatted message.
    EXPECT_TRUE(ksvtest::IsLogTimestamp(std::string_view(line).substr(0, 23))) << line;
    // std::min keeps substr from throwing when the captured line is shorter than the timestamp.
    EXPECT_EQ(line.substr(std::min<std::size_t>(23, line.size())),
              " [INF][ID=TRANSPORT:t1] Connecting to host: 127.0.0.1, port: 9, ipType: 2, timeout: 3000 ms\n");
}

}  // namespace

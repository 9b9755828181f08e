// The command line of tickwright turned into a policy, or into its help text, or refused.

#include "ntp/NtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

namespace {

using NTP::NtpTestSessionPolicy;

// Takes a command builder and an option builder from the IoHandler library and hands them to the
// factory together with the URL components factory. The default argument supplies a real URL
// components factory; SettersRefuseNegativeTimeouts passes nullptr to test the refusal.
std::unique_ptr<NTP::NtpTestSessionPolicyFactory> MakeFactory(
    std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urls =
        std::make_shared<KsvLibrary::Networking::UrlComponentsFactory>()) {
    KsvLibrary::IoHandler::IoHandlerLibraryFactoryProvider io(
        std::make_shared<KsvLibrary::Serialization::SerializationLibraryFactoryProvider>());
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandBuilder> commands;
    io.GetKsvCommandBuilderFactory()->Create(commands);
    std::shared_ptr<KsvLibrary::IoHandler::IKsvCommandOptionBuilder> options;
    io.GetKsvCommandOptionBuilderFactory()->Create(options);
    return std::make_unique<NTP::NtpTestSessionPolicyFactory>(*options, *commands, std::move(urls));
}

// What one call produced: help text, a policy, or the text of an invalid-input error.
struct Outcome {
    std::string help;
    std::unique_ptr<NtpTestSessionPolicy> policy;
    std::string error;  // the text of an invalid-input error
};

Outcome Parse(std::vector<std::string> args) {
    // The program name is prepended as argv[0]. argv is ended with a null pointer, as main's argv
    // is, while argc counts only the real arguments.
    args.insert(args.begin(), "tickwright");
    std::vector<char const*> argv;
    for (auto const& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    Outcome outcome;
    // A policy left over from before must not survive a failed call.
    outcome.policy = std::make_unique<NtpTestSessionPolicy>(KsvLibrary::Networking::UrlComponents("stale"));
    try {
        // Any exception other than XInvalidTestInputError escapes Parse and fails the test that
        // called it.
        outcome.help = MakeFactory()->CreateOrReturnHelpMessage(static_cast<int>(args.size()), argv.data(), outcome.policy);
    } catch (KsvLibrary::IoHandler::XInvalidTestInputError const& error) {
        outcome.error = error.what();
        // Because the policy was filled before the call, this proves the factory resets the
        // out-parameter when it refuses.
        EXPECT_EQ(outcome.policy, nullptr) << outcome.error;
    }
    return outcome;
}

std::string Printed(NtpTestSessionPolicy const& policy) {
    // As the session logs it.
    return KsvLibrary::KsvLogger::StringFormat("{}", policy);
}

struct Case {
    std::vector<std::string> args;
    std::string printed;
};

TEST(NtpPolicy, CommandLinesGivePolicies) {
    std::string const prefix = "NtpTestSessionPolicy: {Host: ";
    // The first case shows the defaults: port 123, IPv4, timeouts of 30 and 3 seconds, debug off,
    // and an empty test id and data directory. For a test timeout of 0 the stored value is 2147483
    // s, because 2147483 × 1000 = 2147483000 fits under 2147483647 ms. 2147484 is kept as given,
    // although 2147484000 ms would not fit.
    for (Case const& c : std::vector<Case>{
             {{"-u", "hv-ntp://ntp.example.test"},
              "ntp.example.test, Port: 123, Preferred Address Type: IPv4, Test ID: , Test Timeout: 30 seconds, "
              "Send/Receive Timeout: 3 seconds, Debug Mode Enabled: false, Data Directory Path: }"},
             // Any scheme is taken; the port, the IPv6 literal without brackets.
             {{"-u", "other://[2001:db8::1]:4123/path?q#f", "-6", "-i", "abc", "-t", "7", "-s", "2", "-f", "/var/x", "-d"},
              "2001:db8::1, Port: 4123, Preferred Address Type: IPv6, Test ID: abc, Test Timeout: 7 seconds, "
              "Send/Receive Timeout: 2 seconds, Debug Mode Enabled: true, Data Directory Path: /var/x}"},
             {{"--url", "hv-ntp://127.0.0.1:1", "--use-ipv6", "--test-id", "x y", "--timeout", "1",
               "--send-receive-timeout", "9", "--data-directory", "d", "--debug"},
              "127.0.0.1, Port: 1, Preferred Address Type: IPv6, Test ID: x y, Test Timeout: 1 seconds, "
              "Send/Receive Timeout: 9 seconds, Debug Mode Enabled: true, Data Directory Path: d}"},
             // 0 means no limit.
             {{"-u", "hv-ntp://h:65535", "-t", "0", "-s", "0"},
              "h, Port: 65535, Preferred Address Type: IPv4, Test ID: , Test Timeout: 2147483 seconds, "
              "Send/Receive Timeout: 9223372036854775807 seconds, Debug Mode Enabled: false, Data Directory Path: }"},
             // Stored as given; the session's budget refuses it later.
             {{"-u", "hv-ntp://h", "-t", "2147484"},
              "h, Port: 123, Preferred Address Type: IPv4, Test ID: , Test Timeout: 2147484 seconds, "
              "Send/Receive Timeout: 3 seconds, Debug Mode Enabled: false, Data Directory Path: }"},
         }) {
        Outcome const outcome = Parse(c.args);
        // args[1] is the URL in every case and identifies a failing one.
        ASSERT_NE(outcome.policy, nullptr) << c.args[1] << ": " << outcome.error;
        EXPECT_EQ(outcome.help, "");
        EXPECT_EQ(Printed(*outcome.policy), prefix + c.printed);
    }
}

TEST(NtpPolicy, HelpNeedsNoUrl) {
    // -h alone, with no -u, gives help text, no policy and no error.
    Outcome const outcome = Parse({"-h"});
    EXPECT_EQ(outcome.policy, nullptr);
    EXPECT_EQ(outcome.error, "");
    EXPECT_NE(outcome.help.find("Tickwright"), std::string::npos);
    EXPECT_NE(outcome.help.find("NTP KSV prepares NTP server related metrics"), std::string::npos);
    EXPECT_NE(outcome.help.find("Supported scheme is: hv-ntp."), std::string::npos);
}

TEST(NtpPolicy, BadUrlsAreInvalidInput) {
    std::string const failed = "NtpTestSessionPolicyFactory::CreateOrReturnHelpMessage failed: ";
    for (std::vector<std::string> const& args : std::vector<std::vector<std::string>>{
             {"-u", "hv-ntp://h:0"},
             {"-u", "hv-ntp://h:65536"},
             {"-u", "hv-ntp://"},
             {"-u", "hv-ntp://[::1"},
         }) {
        Outcome const outcome = Parse(args);
        // rfind with position 0 checks that the error starts with the prefix. The next line checks
        // that a reason follows it. The cases are ports 0 and 65536, an empty host, and an
        // unclosed bracket.
        EXPECT_EQ(outcome.error.rfind(failed, 0), 0u) << args[1] << ": " << outcome.error;
        EXPECT_GT(outcome.error.size(), failed.size()) << args[1];
    }
}

// These messages come from the option library and reach the caller without the factory's prefix.
TEST(NtpPolicy, RefusedOptionsKeepTheLibrarysWords) {
    struct Refused {
        std::vector<std::string> args;
        std::string error;
    };
    for (Refused const& c : std::vector<Refused>{
             {{"-i", "abc"}, "Expected option(-u) is not provided."},
             {{"-u", "hv-ntp://h", "-t", "-1"}, "Incorrect input provided for option: -t. Input validation failed for value: -1"},
             {{"-u", "hv-ntp://h", "-s", "soon"},
              "stoll. Invalid timeout: soon. Timeout must be a non-negative number (>=0)."},
             {{"-u", "hv-ntp://h", "-x"}, "Unknown flag provided: x"},
         }) {
        Outcome const outcome = Parse(c.args);
        EXPECT_EQ(outcome.policy, nullptr);
        // The last argument labels each case.
        EXPECT_EQ(outcome.error, c.error) << c.args.back();
    }
}

TEST(NtpPolicy, SettersRefuseNegativeTimeouts) {
    NtpTestSessionPolicy policy(KsvLibrary::Networking::UrlComponents("h"));
    // Returns "(no error)" when nothing is thrown, so a missing refusal shows up as a mismatched
    // string.
    auto error = [&](std::function<void()> const& action) {
        try {
            action();
        } catch (KsvLibrary::XBrokenInvariantsError const& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(error([&] { policy.SetTestTimeout(std::chrono::seconds(-1)); }), "Test timeout cannot be negative.");
    EXPECT_EQ(error([&] { policy.SetSendReceiveTimeout(std::chrono::seconds(-1)); }),
              "Send/Receive timeout cannot be negative.");
    // The factory constructor itself refuses a null URL components factory.
    EXPECT_EQ(error([&] { MakeFactory(nullptr); }),
              "Test policy factory could not be created. urlComponentsFactory must not be null.");
}

}  // namespace

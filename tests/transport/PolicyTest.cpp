/*
 * Tests how command lines given to TransportTestSessionPolicyFactory become policies, errors or
 * help text. Each test gets a new factory from MakeFactory and passes its arguments through
 * Create, which adds the program name and builds a null-terminated argv. Results are checked in
 * three ways: by the policy's one-line print, by the text of the exception thrown, or by pieces of
 * the help text. The last test calls the policy's timeout setters directly and checks that the
 * factory refuses a null URL components factory.
 */
#include "ksvlibrary/ErrorText.hpp"
#include "transport/TransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/Crypto/XCodecError.hpp"
#include "ksvlibrary/IoHandler/IoHandlerLibraryFactoryProvider.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvLogger/StringFormat.hpp"
#include "ksvlibrary/Networking/NetworkingLibraryFactoryProvider.hpp"
#include "ksvlibrary/Serialization/SerializationLibraryFactoryProvider.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KsvLibrary;
using Transport::TransportTestSessionPolicy;
using Transport::TransportTestSessionPolicyFactory;

// The library's command and option builders, as the program gets them.
struct Builders {
    std::shared_ptr<IoHandler::IKsvCommandBuilder> command;
    std::shared_ptr<IoHandler::IKsvCommandOptionBuilder> option;

    // The provider lives only inside this constructor, so only the two builders it creates are
    // kept.
    Builders() {
        IoHandler::IoHandlerLibraryFactoryProvider io(std::make_shared<Serialization::SerializationLibraryFactoryProvider>());
        io.GetKsvCommandBuilderFactory()->Create(command);
        io.GetKsvCommandOptionBuilderFactory()->Create(option);
    }
};

// Each call builds new builders and a new networking provider. No factory state carries over from
// one test to another.
std::unique_ptr<TransportTestSessionPolicyFactory> MakeFactory() {
    Builders builders;
    Networking::NetworkingLibraryFactoryProvider networking;
    return std::make_unique<TransportTestSessionPolicyFactory>(*builders.option, *builders.command,
                                                               networking.GetUrlComponentsFactory());
}

// args is taken by value, so adding the program name leaves the caller's vector unchanged. The
// argv pointers point into args, which lives until the call returns. The trailing nullptr follows
// the argv convention and is not counted in argc: {"-u", url} gives argc 3.
std::string Create(TransportTestSessionPolicyFactory const& factory, std::vector<std::string> args,
                   std::unique_ptr<TransportTestSessionPolicy>& out) {
    args.insert(args.begin(), "portwright");
    std::vector<char const*> argv;
    for (auto const& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    return factory.CreateOrReturnHelpMessage(static_cast<int>(args.size()), argv.data(), out);
}

// An empty return means no help text was produced. A missing policy prints as "(no policy)", so
// the comparison fails with a readable message instead of dereferencing null.
std::string PrintOf(std::vector<std::string> const& args) {
    auto factory = MakeFactory();
    std::unique_ptr<TransportTestSessionPolicy> policy;
    EXPECT_EQ(Create(*factory, args, policy), "");
    return policy ? KsvLogger::StringFormat("{}", *policy) : "(no policy)";
}

// The whole policy through its one-line print: every field, and the texts of enumerations.
TEST(TransportPolicy, CommandLinesBecomePolicies) {
    // The print's tail after the preferred address type, shared by every case that keeps the
    // default settings.
    std::string const defaults =
        ", Test ID: , Test Timeout: 30 seconds, Send/Receive Timeout: 3 seconds, Download Bytes Limit: 5000000, "
        "Ignore SSL Errors: false, CA File Path: /etc/pki/tls/certs/ca-bundle.crt, CA Directory Path: , Debug Mode "
        "Enabled: false, Data Directory Path: , Wait For EOF: false, Request Data: Size=0, Data: []}";
    auto withLimit = [](std::string const& limit) {
        return "TransportTestSessionPolicy: {Host: 10.0.0.1, Port: 80, Test Type: TCP, Preferred Address Type: IPv4, "
               "Test ID: , Test Timeout: 30 seconds, Send/Receive Timeout: 3 seconds, Download Bytes Limit: " +
               limit +
               ", Ignore SSL Errors: false, CA File Path: /etc/pki/tls/certs/ca-bundle.crt, CA Directory Path: , "
               "Debug Mode Enabled: false, Data Directory Path: , Wait For EOF: false, Request Data: Size=0, Data: []}";
    };
    struct Case {
        std::vector<std::string> args;
        std::string print;
    };
    // -g wins over -b 100 and prints the largest signed 64-bit value. -b 0 is kept as 0, and a -b
    // value that cannot be parsed keeps the default 5000000. Zero test and send/receive timeouts
    // print as 2147483 seconds. The -r text is Base64 and prints as its decoded bytes.
    std::vector<Case> const cases = {
        {{"-u", "hv-transport-tcp://10.0.0.1:80"},
         "TransportTestSessionPolicy: {Host: 10.0.0.1, Port: 80, Test Type: TCP, Preferred Address Type: IPv4" +
             defaults},
        {{"-u", "hv-transport-udp://192.0.2.10:7"},
         "TransportTestSessionPolicy: {Host: 192.0.2.10, Port: 7, Test Type: UDP, Preferred Address Type: IPv4" +
             defaults},
        {{"--url", "hv-transport-tcps://[2001:db8::1]:443", "-6"},
         "TransportTestSessionPolicy: {Host: 2001:db8::1, Port: 443, Test Type: Secure TCP, Preferred Address Type: "
         "IPv6" +
             defaults},
        {{"-u", "hv-transport-tcp://10.0.0.1:80", "-g", "-b", "100"}, withLimit("9223372036854775807")},
        {{"-u", "hv-transport-tcp://10.0.0.1:80", "-b", "100"}, withLimit("100")},
        {{"-u", "hv-transport-tcp://10.0.0.1:80", "-b", "0"}, withLimit("0")},
        {{"-u", "hv-transport-tcp://10.0.0.1:80", "-b", "<Bytes.Invalid>"}, withLimit("5000000")},
        {{"-u", "hv-transport-udp://peer.test:9", "-t", "0", "-s", "0", "-i", "abc", "-r", "AQL/", "-d", "-e", "-w",
          "-c", "/ca.pem", "-p", "/ca.d", "-f", "/data"},
         "TransportTestSessionPolicy: {Host: peer.test, Port: 9, Test Type: UDP, Preferred Address Type: IPv4, Test "
         "ID: abc, Test Timeout: 2147483 seconds, Send/Receive Timeout: 2147483 seconds, Download Bytes Limit: "
         "5000000, Ignore SSL Errors: true, CA File Path: /ca.pem, CA Directory Path: /ca.d, Debug Mode Enabled: "
         "true, Data Directory Path: /data, Wait For EOF: true, Request Data: Size=3, Data: [1, 2, 255, ]}"},
        {{"-u", "hv-transport-tcp://peer.test:9", "-t", "45", "-s", "7"},
         "TransportTestSessionPolicy: {Host: peer.test, Port: 9, Test Type: TCP, Preferred Address Type: IPv4, Test "
         "ID: , Test Timeout: 45 seconds, Send/Receive Timeout: 7 seconds" +
             defaults.substr(defaults.find(", Download"))},
    };
    // In every case args[1] is the URL, so it names the failing case.
    for (auto const& c : cases) {
        EXPECT_EQ(PrintOf(c.args), c.print) << c.args[1];
    }
}

// URL faults come wrapped in the factory method's prefix. Faults the command rejects itself arrive
// in the library's own words, unwrapped.
TEST(TransportPolicy, InputErrors) {
    auto factory = MakeFactory();
    std::string const wrapped = "TransportTestSessionPolicyFactory::CreateOrReturnHelpMessage failed: ";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    std::vector<Case> const cases = {
        {{"-u", "hv-transport-tcp://192.0.2.10"}, wrapped + "Port cannot be empty in TransportTestSessionPolicy."},
        {{"-u", "ftp://192.0.2.10:21"}, wrapped + "Unsupported scheme provided in TransportTestSessionPolicy:ftp"},
        {{"-u", "HV-TRANSPORT-TCP://192.0.2.10:80"},
         wrapped + "Unsupported scheme provided in TransportTestSessionPolicy:HV-TRANSPORT-TCP"},
        // Refused by the command itself, in the library's words.
        {{"-i", "x"}, "Expected option(-u) is not provided."},
        {{"-u", "hv-transport-tcp://192.0.2.10:80", "-t", "-1"},
         "Incorrect input provided for option: -t. Input validation failed for value: -1"},
        // A negative limit must not become "unlimited".
        {{"-u", "hv-transport-tcp://192.0.2.10:80", "-b", "-5"},
         "Incorrect input provided for option: -b. Input validation failed for value: -5"},
    };
    for (auto const& c : cases) {
        std::unique_ptr<TransportTestSessionPolicy> policy;
        // ErrorOf gives the text of the expected exception type. After a throw the out pointer
        // must still be null.
        EXPECT_EQ(ksvtest::ErrorOf<IoHandler::XInvalidTestInputError>([&] { Create(*factory, c.args, policy); }), c.text);
        EXPECT_EQ(policy, nullptr);
    }
    std::unique_ptr<TransportTestSessionPolicy> policy;
    // A request body that is not valid Base64 fails in the codec with a different exception type,
    // and still leaves no policy.
    EXPECT_EQ(ksvtest::ErrorOf<Crypto::XCodecError>(
                  [&] { Create(*factory, {"-u", "hv-transport-tcp://192.0.2.10:80", "-r", "a*b="}, policy); }),
              "Codec error: EVP_DecodeUpdate: invalid Base64 input");
    EXPECT_EQ(policy, nullptr);
}

TEST(TransportPolicy, HelpWinsAndEmptiesAnEarlierPolicy) {
    auto factory = MakeFactory();
    std::unique_ptr<TransportTestSessionPolicy> policy;
    ASSERT_EQ(Create(*factory, {"-u", "hv-transport-tcp://10.0.0.1:80"}, policy), "");
    ASSERT_NE(policy, nullptr);
    // Help is asked for after a policy already exists. The other option is ignored, the help text
    // is returned, and the existing policy is reset to null.
    std::string const help = Create(*factory, {"-h", "-t", "5"}, policy);
    EXPECT_EQ(policy, nullptr);
    // rfind with position 0 can match only at the very start, so this is a prefix check. The help
    // begins with a newline.
    EXPECT_EQ(help.rfind("\nCommand Name: Portwright\nCommand Description: Transport KSV supports the UDP, TCP and "
                         "Secure TCP(+SSL).\n",
                         0),
              0u)
        << help;
    // Each piece comes from a different row of the table: the URL's long description, two
    // datakeys, and a requirement line that differs between the CLI and JSON.
    for (std::string const piece : {
             "Flags: -u, --url\nDatakey: /Capabilities/test.common.url\nDescription: The URL to connect to. The "
             "format is <scheme>://<host>:<port>.\n    All three components: scheme, host, and port are mandatory.\n\n"
             "    Supported schemes are: hv-transport-tcp, hv-transport-udp, hv-transport-tcps.",
             "Flags: -s, --send-receive-timeout\nDatakey: /Settings/SendReceiveTimeout\n",
             "Flags: -b, --max-download-bytes\nDatakey: /Capabilities/common.test.max-downloads-bytes\n",
             "Flags: -f, --data-directory\nDatakey: /Settings/DataDirectory\nDescription: Storage path for Transport "
             "KSV.\nRequirement: Optional for CLI. Required for JSON.",
             "instead of seding all at once.",
             "Flags: -h, --help\n",
         }) {
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
    }
    // The rows appear in the order of the table.
    EXPECT_LT(help.find("--use-ipv6"), help.find("--test-id"));
    EXPECT_LT(help.find("--ignore-ssl-errors"), help.find("--wait-for-eof"));
}

// The setters are called on a policy built straight from URL components, without going through the
// factory.
TEST(TransportPolicy, TimeoutSettersAndConstruction) {
    Networking::UrlComponents const components("hv-transport-tcp", "10.0.0.1", "80");
    TransportTestSessionPolicy policy(components);
    // Negative durations are rejected by the setters themselves, with their own invariant errors.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { policy.SetTestTimeout(std::chrono::seconds(-1)); }),
              "Test timeout cannot be negative.");
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>([&] { policy.SetSendReceiveTimeout(std::chrono::seconds(-1)); }),
              "Send/Receive timeout cannot be negative.");
    // The setter takes 3000000 seconds unchanged, whereas a zero timeout given through the factory
    // prints as 2147483 seconds.
    policy.SetTestTimeout(std::chrono::seconds(3000000));
    EXPECT_EQ(policy.GetTestTimeout().count(), 3000000) << "no upper bound here";
    Builders builders;
    // A null URL components factory is refused when the factory is constructed, not later when it
    // is used.
    EXPECT_EQ(ksvtest::ErrorOf<XBrokenInvariantsError>(
                  [&] { TransportTestSessionPolicyFactory(*builders.option, *builders.command, nullptr); }),
              "Test policy factory could not be created. urlComponentsFactory must not be null.");
}

}  // namespace

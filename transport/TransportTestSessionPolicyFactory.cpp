/*
 * Declares the transport test's command-line options and turns the parsed command into a
 * TransportTestSessionPolicy. BuildKsvCommand hands the option table to the library's
 * BuildCommand, which builds the command that parses arguments. CreatePolicy later reads that
 * command through Command() and copies each option that was given into a policy created from the
 * URL option 'u'. An option that is absent leaves the policy's own value untouched, except the
 * download limit, which is always set. The short letters in the table are the keys CreatePolicy
 * reads back, so a letter changed in one place must be changed in both.
 */
#include "transport/TransportTestSessionPolicyFactory.hpp"

#include "ksvlibrary/Crypto/Base64Codec.hpp"
#include "ksvlibrary/IoHandler/MaxDownloadsBytesValidator.hpp"
#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvDomain/CommonTestFlags.hpp"
#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <limits>

namespace Transport {

namespace {

using namespace KsvLibrary::IoHandler;
namespace Options = KsvLibrary::KsvDomain::DataKeys::CommonTestOptions;
namespace Flags = KsvLibrary::KsvDomain::DataKeys::CommonTestFlags;

// Marker the download-limit validator lets through unread: the default limit applies.
constexpr char InvalidBytesMarker[] = "<Bytes.Invalid>";

// The rows in the order of the help text and of the command's checks.
std::vector<KsvLibrary::KsvSession::CommandOptionRow> OptionTable() {
    using Type = InputValueTypeEnum;
    using Need = OptionRequirementEnum;
    // Each row gives the short letter, the long name, the value type, the requirement, a two-part
    // key, an optional validator and the help text; the 'h' row has no key and CreatePolicy never
    // reads it.
    return {
        {'u', "url", Type::String, Need::RequiredForCliAndJson, {"Capabilities", Options::Url}, {},
         "The URL to connect to. The format is <scheme>://<host>:<port>.\n"
         "    All three components: scheme, host, and port are mandatory.\n\n"
         "    Supported schemes are: hv-transport-tcp, hv-transport-udp, hv-transport-tcps."},
        {'6', "use-ipv6", Type::Boolean, Need::Optional, {"Capabilities", Flags::UseIpv6}, {},
         "If true, use v6 with v4 as fallback if no v6 present, otherwise use v4.\n"
         "        Uses first available IP of the family type.\n"
         "        Default: false."},
        {'i', "test-id", Type::String, Need::Optional, {"Capabilities", Options::TestId}, {}, "Test ID."},
        {'t', "timeout", Type::Integer, Need::Optional, {"Capabilities", Options::MaxStepTime}, TimeoutValidator(),
         "Test timeout (in seconds). Set to 0 for no timeout.\n"
         "    Default: 30 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n"
         "    Maximum: No upper bound enforced by KSV."},
        {'s', "send-receive-timeout", Type::Integer, Need::Optional, {"Settings", "SendReceiveTimeout"},
         TimeoutValidator(),
         "SendReceive timeout (in seconds). Set to 0 for no timeout. This setting primarily affects only UDP tests.\n"
         "    Default: 3 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n"
         "    Maximum: No upper bound enforced by KSV."},
        {'r', "request-data", Type::String, Need::Optional, {"Capabilities", Options::SendDataBytes}, {},
         "RequestData to be executed upon successful connection.\n"
         "    RequestData must be base64 encoded."},
        {'b', "max-download-bytes", Type::Any, Need::Optional, {"Capabilities", Options::MaxDownloadBytes},
         MaxDownloadsBytesValidator(),
         "Maximum number of command execution result bytes to be captured.\n"
         "    Default: 5'000'000 bytes (5MB)\n"
         "    Minimum: 0\n"
         "    Maximum: No upper bound enforced by KSV."},
        {'g', "ignore-file-size-limits", Type::Boolean, Need::Optional, {"Capabilities", Flags::IgnoreFileSizeLimits},
         {},
         "Ignore any download limit if the value is 'true' (allowing unlimited download).\n"
         "    If false, the download limit is decided by max-download-bytes.\n"
         "    This flag has higher priority than max-download-bytes.\n"
         "    Default: false"},
        {'f', "data-directory", Type::String, Need::RequiredForJsonOnly, {"Settings", "DataDirectory"}, {},
         "Storage path for Transport KSV."},
        {'d', "debug", Type::Boolean, Need::Optional, {"Settings", "DebugModeOn"}, {},
         "Enable debug mode (primarily enables debug logging).\n"
         "        Default: false (disabled)"},
        {'c', "ca-file-path", Type::Any, Need::Optional, {"Settings", "CaFilePath"}, {},
         "Set the path to the CA certificate file."},
        {'p', "ca-directory-path", Type::String, Need::Optional, {"Settings", "CaDirectoryPath"}, {},
         "Set the path to the directory containing CA certificates."},
        {'e', "ignore-ssl-errors", Type::Boolean, Need::Optional, {"Settings", "IgnoreSslErrors"}, {},
         "Ignore SSL errors (e.g., self-signed certificates).\n"
         "    Default: false"},
        {'w', "wait-for-eof", Type::Boolean, Need::Optional, {"Settings", "WaitForEof"}, {},
         "Wait for EOF when receiving data in TCP/TCPS.\n"
         "    If false, the receive operation will stop after all the queued data is read which\n"
         "    will (almost always) result in partial data being read if server sends data in chunks instead of "
         "seding all at once.\n"
         "    If true, the receive operation will continue until EOF is received.\n"
         "    Set to false to mimic the behaviour of earlier transport tests.\n"
         "    Default: false"},
        {'h', "help", Type::Boolean, Need::Optional, {}, {}, "Print help message."},
    };
}

}  // namespace

std::unique_ptr<IKsvCommand> TransportTestSessionPolicyFactory::BuildKsvCommand(IKsvCommandOptionBuilder& optionBuilder,
                                                                               IKsvCommandBuilder& commandBuilder) {
    // Static, so the command can be built without a factory instance; the name, description and
    // table are all this program contributes.
    return KsvLibrary::KsvSession::BuildCommand(optionBuilder, commandBuilder, "Portwright",
                                                "Transport KSV supports the UDP, TCP and Secure TCP(+SSL).",
                                                OptionTable());
}

std::unique_ptr<TransportTestSessionPolicy> TransportTestSessionPolicyFactory::CreatePolicy() const {
    // The base class builds the policy from the URL option 'u'; the steps below only adjust it.
    std::unique_ptr<TransportTestSessionPolicy> policy = CreatePolicyForUrl('u', "TransportTestSessionPolicy");
    IKsvCommand const& command = Command();

    // These three holders are reused for every option and are only read after the TryGet that
    // fills them has returned true.
    std::string text;
    long number = 0;
    bool flag = false;
    if (command.TryGet('f', text)) {
        policy->SetDataDirectory(text);
    }
    // The value has passed TimeoutValidator; 0 is passed through as zero seconds, which the help
    // text defines as no timeout.
    if (command.TryGet('s', number)) {
        policy->SetSendReceiveTimeout(std::chrono::seconds(number));
    }
    if (command.TryGet('d', flag)) {
        policy->SetDebugMode(flag);
    }
    if (command.TryGet('c', text)) {
        policy->SetCaFilePath(text);
    }
    if (command.TryGet('p', text)) {
        policy->SetCaDirectoryPath(text);
    }
    if (command.TryGet('e', flag)) {
        policy->SetIgnoreSslErrors(flag);
    }
    // Only a true flag changes the family; false sets nothing, so the policy's own default stays.
    if (command.TryGet('6', flag) && flag) {
        policy->SetPreferredAddressType(KsvLibrary::Networking::AddressFamilyEnum::IPv6);
    }
    if (command.TryGet('i', text)) {
        policy->SetTestId(text);
    }
    if (command.TryGet('t', number)) {
        policy->SetTestTimeout(std::chrono::seconds(number));
    }
    if (command.TryGet('r', text)) {
        std::vector<unsigned char> bytes;
        // The option carries base64 text, and the policy receives the decoded raw bytes.
        KsvLibrary::Crypto::Base64Codec::Decode(text, bytes);
        policy->SetRequestData(bytes);
    }

    // Precedence is 'g', then 'b', then the default. Example: "-g true -b 100" gives the unlimited
    // value, "-b 100" gives 100, and "-g false" with no 'b' gives the default.
    if (command.TryGet('g', flag) && flag) {
        // The largest signed 64-bit value, 9223372036854775807, stands for unlimited.
        policy->SetDownloadBytesLimit(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    } else if (command.TryGet('b', text) && text != InvalidBytesMarker) {
        // Example: the text "5000000" becomes a limit of 5000000 bytes.
        policy->SetDownloadBytesLimit(static_cast<std::uint64_t>(std::stoll(text)));
    } else {
        policy->SetDownloadBytesLimit(TransportTestSessionPolicy::DefaultDownloadBytesLimit);
    }
    if (command.TryGet('w', flag)) {
        policy->SetWaitForEof(flag);
    }
    return policy;
}

}  // namespace Transport

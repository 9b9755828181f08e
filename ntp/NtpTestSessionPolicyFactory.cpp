/*
 * Declares the command's options and turns a parsed command into an NtpTestSessionPolicy.
 * BuildKsvCommand declares the options from one static table. CreatePolicy starts from the URL
 * option and applies each other option only when the command holds a value for it, so absent
 * options keep the policy's defaults. Each table row ties a short flag and long name to a value
 * type, a requirement level, a section and key pair, an optional validator and its help text.
 */
#include "ntp/NtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/IoHandler/TimeoutValidator.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/KsvDomain/CommonTestFlags.hpp"
#include "ksvlibrary/KsvDomain/CommonTestOptions.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <optional>
#include <vector>

namespace NTP {

using namespace KsvLibrary::IoHandler;
namespace Options = KsvLibrary::KsvDomain::DataKeys::CommonTestOptions;
namespace Flags = KsvLibrary::KsvDomain::DataKeys::CommonTestFlags;

namespace {

// The command's options in the order they are declared; help lists them in this order.
std::vector<KsvLibrary::KsvSession::CommandOptionRow> const& OptionTable() {
    // Built on the first call and kept for the life of the process. Both timeout rows carry a
    // TimeoutValidator. The help row has an empty key pair and is never read by CreatePolicy.
    static std::vector<KsvLibrary::KsvSession::CommandOptionRow> const table = {
        {'u', "url", InputValueTypeEnum::String, OptionRequirementEnum::RequiredForCliAndJson,
         {"Capabilities", Options::Url}, {},
         "The URL to connect to. The format is <scheme>://<host>:<port>.\n    Only host is mandatory.\n"
         "    Supported scheme is: hv-ntp."},
        {'6', "use-ipv6", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional,
         {"Capabilities", Flags::UseIpv6}, {},
         "If true, use v6 with v4 as fallback if no v6 present, otherwise use v4.\n"
         "        Uses first available IP of the family type.\n        Default: false."},
        {'i', "test-id", InputValueTypeEnum::String, OptionRequirementEnum::Optional,
         {"Capabilities", Options::TestId}, {}, "Test ID."},
        {'t', "timeout", InputValueTypeEnum::Integer, OptionRequirementEnum::Optional,
         {"Capabilities", Options::MaxStepTime}, TimeoutValidator(),
         "Test timeout (in seconds). Set to 0 for no timeout.\n    Default: 30 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n    Maximum: No upper bound enforced by KSV."},
        {'s', "send-receive-timeout", InputValueTypeEnum::Integer, OptionRequirementEnum::Optional,
         {"Settings", "SendReceiveTimeout"}, TimeoutValidator(),
         "SendReceive timeout (in seconds). Set to 0 for no timeout.\n    Default: 3 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n    Maximum: No upper bound enforced by KSV."},
        {'f', "data-directory", InputValueTypeEnum::String, OptionRequirementEnum::RequiredForJsonOnly,
         {"Settings", "DataDirectory"}, {}, "Storage path for NTP KSV."},
        {'d', "debug", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional,
         {"Settings", "DebugModeOn"}, {},
         "Enable debug mode (primarily enables debug logging).\n        Default: false (disabled)"},
        {'h', "help", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional, {}, {},
         "Print help message."},
    };
    return table;
}

// Returns nullopt when TryGet finds nothing under the flag, so callers can tell an absent option
// from one set to its type's default; for example, -d false still calls SetDebugMode(false).
template <typename T>
std::optional<T> Lookup(IKsvCommand const& command, char flag) {
    T value{};
    if (command.TryGet(flag, value)) {
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<IKsvCommand> NtpTestSessionPolicyFactory::BuildKsvCommand(IKsvCommandOptionBuilder& optionBuilder,
                                                                          IKsvCommandBuilder& commandBuilder) {
    // Static, so the command can be declared before any factory exists.
    return KsvLibrary::KsvSession::BuildCommand(optionBuilder, commandBuilder, "Tickwright",
                                                "NTP KSV prepares NTP server related metrics", OptionTable());
}

std::unique_ptr<NtpTestSessionPolicy> NtpTestSessionPolicyFactory::CreatePolicy() const {
    // The URL option is required for both input forms, so the policy is built from it first; the
    // policy constructor throws when that URL has no host.
    std::unique_ptr<NtpTestSessionPolicy> policy = CreatePolicyForUrl('u', "NtpTestSessionPolicy");

    if (auto const directory = Lookup<std::string>(Command(), 'f')) {
        policy->SetDataDirectory(*directory);
    }
    // Both timeout options pass through setters that throw on a negative value and store 0 as a
    // no-limit maximum.
    if (auto const seconds = Lookup<long>(Command(), 's')) {
        policy->SetSendReceiveTimeout(std::chrono::seconds(*seconds));
    }
    if (auto const debug = Lookup<bool>(Command(), 'd')) {
        policy->SetDebugMode(*debug);
    }
    // A missing -6 and -6 false both keep the IPv4 default; only true selects IPv6.
    if (Lookup<bool>(Command(), '6').value_or(false)) {
        policy->SetPreferredAddressType(KsvLibrary::Networking::AddressFamilyEnum::IPv6);
    }
    if (auto const testId = Lookup<std::string>(Command(), 'i')) {
        policy->SetTestId(*testId);
    }
    // Example: -t 0 stores the no-limit maximum, while -t 10 stores 10 seconds.
    if (auto const seconds = Lookup<long>(Command(), 't')) {
        policy->SetTestTimeout(std::chrono::seconds(*seconds));
    }
    return policy;
}

}  // namespace NTP

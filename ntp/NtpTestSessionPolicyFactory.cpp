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

struct OptionRow {
    char shortFlag;
    char const* longFlag;
    InputValueTypeEnum type;
    OptionRequirementEnum requirement;
    std::vector<std::string> datakey;  // empty: the option has no JSON path
    bool timeoutValidated;
    char const* description;
};

// The command's options in the order they are declared; help lists them in this order.
std::vector<OptionRow> const& OptionTable() {
    static std::vector<OptionRow> const table = {
        {'u', "url", InputValueTypeEnum::String, OptionRequirementEnum::RequiredForCliAndJson,
         {"Capabilities", Options::Url}, false,
         "The URL to connect to. The format is <scheme>://<host>:<port>.\n    Only host is mandatory.\n"
         "    Supported scheme is: hv-ntp."},
        {'6', "use-ipv6", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional,
         {"Capabilities", Flags::UseIpv6}, false,
         "If true, use v6 with v4 as fallback if no v6 present, otherwise use v4.\n"
         "        Uses first available IP of the family type.\n        Default: false."},
        {'i', "test-id", InputValueTypeEnum::String, OptionRequirementEnum::Optional,
         {"Capabilities", Options::TestId}, false, "Test ID."},
        {'t', "timeout", InputValueTypeEnum::Integer, OptionRequirementEnum::Optional,
         {"Capabilities", Options::MaxStepTime}, true,
         "Test timeout (in seconds). Set to 0 for no timeout.\n    Default: 30 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n    Maximum: No upper bound enforced by KSV."},
        {'s', "send-receive-timeout", InputValueTypeEnum::Integer, OptionRequirementEnum::Optional,
         {"Settings", "SendReceiveTimeout"}, true,
         "SendReceive timeout (in seconds). Set to 0 for no timeout.\n    Default: 3 seconds\n"
         "    Minimum: 1 second (or 0 second for no-limit)\n    Maximum: No upper bound enforced by KSV."},
        {'f', "data-directory", InputValueTypeEnum::String, OptionRequirementEnum::RequiredForJsonOnly,
         {"Settings", "DataDirectory"}, false, "Storage path for NTP KSV."},
        {'d', "debug", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional,
         {"Settings", "DebugModeOn"}, false,
         "Enable debug mode (primarily enables debug logging).\n        Default: false (disabled)"},
        {'h', "help", InputValueTypeEnum::Boolean, OptionRequirementEnum::Optional, {}, false,
         "Print help message."},
    };
    return table;
}

constexpr char HelpFlag = 'h';

template <typename T>
std::optional<T> Lookup(IKsvCommand const& command, char flag) {
    T value{};
    if (command.TryGet(flag, value)) {
        return value;
    }
    return std::nullopt;
}

}  // namespace

NtpTestSessionPolicyFactory::NtpTestSessionPolicyFactory(
    IKsvCommandOptionBuilder& optionBuilder, IKsvCommandBuilder& commandBuilder,
    std::shared_ptr<KsvLibrary::Networking::IUrlComponentsFactory> urlComponentsFactory)
    : urlComponentsFactory_(std::move(urlComponentsFactory)) {
    if (!urlComponentsFactory_) {
        throw KsvLibrary::XBrokenInvariantsError(
            "Test policy factory could not be created. urlComponentsFactory must not be null.");
    }
    command_ = BuildKsvCommand(optionBuilder, commandBuilder);
}

std::unique_ptr<IKsvCommand> NtpTestSessionPolicyFactory::BuildKsvCommand(IKsvCommandOptionBuilder& optionBuilder,
                                                                          IKsvCommandBuilder& commandBuilder) {
    commandBuilder.AddCommandDetails("Tickwright", "NTP KSV prepares NTP server related metrics");
    for (OptionRow const& row : OptionTable()) {
        optionBuilder.AddFlags(row.shortFlag, row.longFlag)
            .AddDescription(row.description)
            .AddOptionRequirement(row.requirement)
            .AddInputValueType(row.type);
        if (!row.datakey.empty()) {
            optionBuilder.AddDatakey(row.datakey);
        }
        if (row.timeoutValidated) {
            optionBuilder.AddValidator(TimeoutValidator());
        }
        if (row.shortFlag == HelpFlag) {
            commandBuilder.AddShortCircuitOption(optionBuilder.Build());
        } else {
            commandBuilder.AddOption(optionBuilder.Build());
        }
    }
    return commandBuilder.Build();
}

std::string NtpTestSessionPolicyFactory::CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                                                   std::unique_ptr<NtpTestSessionPolicy>& policy) const {
    policy.reset();
    try {
        command_->Parse(argc, argv);
        if (Lookup<bool>(*command_, HelpFlag).value_or(false)) {
            return command_->GetHelpMessage();
        }
        policy = CreatePolicy();
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        throw XInvalidTestInputError(std::string("NtpTestSessionPolicyFactory::CreateOrReturnHelpMessage failed: ") +
                                     error.what());
    }
    return {};
}

std::unique_ptr<NtpTestSessionPolicy> NtpTestSessionPolicyFactory::CreatePolicy() const {
    auto const url = Lookup<std::string>(*command_, 'u');
    if (!url) {
        throw XInvalidTestInputError("NtpTestSessionPolicy could not be created. URL must not be empty.");
    }
    std::unique_ptr<KsvLibrary::Networking::UrlComponents> components;
    urlComponentsFactory_->Create(*url, components);
    auto policy = std::make_unique<NtpTestSessionPolicy>(*components);
    components.reset();

    if (auto const directory = Lookup<std::string>(*command_, 'f')) {
        policy->SetDataDirectory(*directory);
    }
    if (auto const seconds = Lookup<long>(*command_, 's')) {
        policy->SetSendReceiveTimeout(std::chrono::seconds(*seconds));
    }
    if (auto const debug = Lookup<bool>(*command_, 'd')) {
        policy->SetDebugMode(*debug);
    }
    if (Lookup<bool>(*command_, '6').value_or(false)) {
        policy->SetPreferredAddressType(KsvLibrary::Networking::AddressFamilyEnum::IPv6);
    }
    if (auto const testId = Lookup<std::string>(*command_, 'i')) {
        policy->SetTestId(*testId);
    }
    if (auto const seconds = Lookup<long>(*command_, 't')) {
        policy->SetTestTimeout(std::chrono::seconds(*seconds));
    }
    return policy;
}

}  // namespace NTP

#pragma once

namespace KsvLibrary::IoHandler {

// In which kind of input an option must be present. Any other non-zero value behaves as
// Optional.
enum class OptionRequirementEnum : int {
    Unknown = 0,
    RequiredForJsonOnly = 1,
    RequiredForCliOnly = 2,
    RequiredForCliAndJson = 3,
    Optional = 4,
};

}  // namespace KsvLibrary::IoHandler

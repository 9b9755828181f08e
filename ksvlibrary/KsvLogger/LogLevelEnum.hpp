#pragma once

#include <cstdint>

namespace KsvLibrary::KsvLogger {

// Levels and the cut-off compare as signed numbers; values outside 1 to 4 are accepted.
enum class LogLevelEnum : std::int32_t {
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
};

}  // namespace KsvLibrary::KsvLogger

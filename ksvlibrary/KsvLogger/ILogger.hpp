/*
 * Declares the logging contract: writing a line at a level, plainly or sanitized, and the settings
 * those writes read, which are the sanitization hints, the level cut-off and the logger's
 * identifier.
 */
#pragma once

#include "ksvlibrary/KsvLogger/LogLevelEnum.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

namespace KsvLibrary::KsvLogger {

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void WriteLog(LogLevelEnum level, std::string_view message) = 0;
    virtual void WriteSanitizedLog(LogLevelEnum level, std::string_view message) = 0;
    // Replaces the whole set of hints; it does not add to the earlier ones.
    virtual void SetSanitizationHints(std::unordered_set<std::string> const& hints) = 0;
    virtual void SetLogLevelCutoff(LogLevelEnum cutoff) = 0;
    virtual LogLevelEnum GetLogLevelCutoff() const = 0;
    virtual void SetLoggerId(std::string_view id) = 0;
    virtual std::string const& GetLoggerId() const = 0;
};

}  // namespace KsvLibrary::KsvLogger

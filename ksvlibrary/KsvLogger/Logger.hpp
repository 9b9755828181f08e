#pragma once

#include "ksvlibrary/IoHandler/IStreamOutputHandler.hpp"
#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/KsvLogger/ITimestampProvider.hpp"

#include <memory>

namespace KsvLibrary::KsvLogger {

// One line per call: "<time> [LVL][ID=<id>] <message>\n", written in one piece when the
// level reaches the cut-off. With sanitization hints set, WriteSanitizedLog replaces every
// line that contains a hint (case-insensitively) by ">>MASKED<<".
class Logger : public ILogger {
public:
    Logger(std::shared_ptr<IoHandler::IStreamOutputHandler> outputHandler,
           std::shared_ptr<ITimestampProvider const> timestampProvider);

    void WriteLog(LogLevelEnum level, std::string_view message) override;
    void WriteSanitizedLog(LogLevelEnum level, std::string_view message) override;
    void SetSanitizationHints(std::unordered_set<std::string> const& hints) override;
    void SetLogLevelCutoff(LogLevelEnum cutoff) override;
    LogLevelEnum GetLogLevelCutoff() const override;
    void SetLoggerId(std::string_view id) override;
    std::string const& GetLoggerId() const override;

    std::string LogLevelEnumToString(LogLevelEnum level) const;

private:
    bool IsBelowCutoff(LogLevelEnum level) const;
    bool IsContainsCaseInsensitiveKeyword(std::string_view line) const;

    std::shared_ptr<IoHandler::IStreamOutputHandler> outputHandler_;
    std::shared_ptr<ITimestampProvider const> timestampProvider_;
    std::string loggerId_;
    LogLevelEnum cutoff_ = LogLevelEnum::Info;
    std::unordered_set<std::string> hints_;
};

}  // namespace KsvLibrary::KsvLogger

#include "ksvlibrary/KsvLogger/Logger.hpp"

#include "ksvlibrary/StringUtilities/StringUtilities.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::KsvLogger {

namespace {
constexpr char MaskText[] = ">>MASKED<<";

// Every line of the log that begins with a digit is the head of a record: its time stamp.
// The identifier and the messages carry text from outside (the test id, a URL, a value the
// input check refused, a peer's or the resolver's words), which must not be able to end a
// record early or begin one of its own. So control characters are written as escapes. A
// message may still run over several lines (the help text does), but a line break is kept
// only where the line it begins, blanks aside, does not begin with a digit.
bool BeginsLikeARecord(std::string_view rest) {
    std::size_t const first = rest.find_first_not_of(' ');
    return first != std::string_view::npos && rest[first] >= '0' && rest[first] <= '9';
}

void AppendEscaped(std::string& line, std::string_view text, bool keepLineBreaks) {
    static constexpr char Hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            line += keepLineBreaks && !BeginsLikeARecord(text.substr(i + 1)) ? "\n" : "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            line += "\\x";
            line += Hex[c >> 4];
            line += Hex[c & 0xf];
        } else {
            line += static_cast<char>(c);
        }
    }
}
}  // namespace

Logger::Logger(std::shared_ptr<IoHandler::IStreamOutputHandler> outputHandler,
               std::shared_ptr<ITimestampProvider const> timestampProvider)
    : outputHandler_(std::move(outputHandler)), timestampProvider_(std::move(timestampProvider)) {
    if (!outputHandler_) {
        throw XBrokenInvariantsError("STDERR output handler cannot be null.");
    }
    if (!timestampProvider_) {
        throw XBrokenInvariantsError("Timestamp provider cannot be null.");
    }
}

bool Logger::IsBelowCutoff(LogLevelEnum level) const {
    return static_cast<std::int32_t>(cutoff_) > static_cast<std::int32_t>(level);
}

void Logger::WriteLog(LogLevelEnum level, std::string_view message) {
    if (IsBelowCutoff(level)) {
        return;
    }
    std::string line = timestampProvider_->GetNow();
    line += " [";
    line += LogLevelEnumToString(level);
    line += "][ID=";
    line.reserve(line.size() + loggerId_.size() + message.size() + 3);
    AppendEscaped(line, loggerId_, false);
    line += "] ";
    AppendEscaped(line, message, true);
    line += '\n';
    outputHandler_->WriteOutput(line);
}

void Logger::WriteSanitizedLog(LogLevelEnum level, std::string_view message) {
    if (IsBelowCutoff(level)) {
        return;
    }
    std::string const trimmed = StringUtilities::TrimCopy(message);
    if (trimmed.empty()) {
        return;
    }
    if (hints_.empty()) {
        WriteLog(level, trimmed);
        return;
    }
    std::string joined;
    std::string_view rest(trimmed);
    for (;;) {
        std::size_t end = rest.find('\n');
        std::string const line = StringUtilities::TrimCopy(rest.substr(0, end));
        if (!line.empty()) {
            if (!joined.empty()) {
                joined += '\n';
            }
            joined += IsContainsCaseInsensitiveKeyword(line) ? std::string(MaskText) : line;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    WriteLog(level, joined);
}

bool Logger::IsContainsCaseInsensitiveKeyword(std::string_view line) const {
    std::string const lowered = StringUtilities::ToLowerCopy(line);
    for (auto const& hint : hints_) {
        if (lowered.find(hint) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void Logger::SetSanitizationHints(std::unordered_set<std::string> const& hints) {
    std::unordered_set<std::string> lowered;
    for (auto const& hint : hints) {
        if (!hint.empty()) {
            lowered.insert(StringUtilities::ToLowerCopy(hint));
        }
    }
    hints_ = std::move(lowered);
}

void Logger::SetLogLevelCutoff(LogLevelEnum cutoff) {
    cutoff_ = cutoff;
}

LogLevelEnum Logger::GetLogLevelCutoff() const {
    return cutoff_;
}

void Logger::SetLoggerId(std::string_view id) {
    loggerId_ = std::string(id);
}

std::string const& Logger::GetLoggerId() const {
    return loggerId_;
}

std::string Logger::LogLevelEnumToString(LogLevelEnum level) const {
    switch (level) {
    case LogLevelEnum::Debug:
        return "DBG";
    case LogLevelEnum::Info:
        return "INF";
    case LogLevelEnum::Warning:
        return "WRN";
    case LogLevelEnum::Error:
        return "ERR";
    }
    return "UNKNOWN";
}

}  // namespace KsvLibrary::KsvLogger

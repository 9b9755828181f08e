#pragma once

#include "ksvlibrary/KsvLogger/ILogger.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ntptest {

// Keeps every line it is asked to write, with its level and the identifier in force, and
// the cut-off changes, so tests can check what a component logs and under which name.
class RecordingLogger : public KsvLibrary::KsvLogger::ILogger {
public:
    struct Line {
        KsvLibrary::KsvLogger::LogLevelEnum level;
        std::string id;
        std::string text;
    };

    void WriteLog(KsvLibrary::KsvLogger::LogLevelEnum level, std::string_view message) override {
        lines.push_back({level, id_, std::string(message)});
    }
    void WriteSanitizedLog(KsvLibrary::KsvLogger::LogLevelEnum level, std::string_view message) override {
        WriteLog(level, message);
    }
    void SetSanitizationHints(std::unordered_set<std::string> const&) override {}
    void SetLogLevelCutoff(KsvLibrary::KsvLogger::LogLevelEnum cutoff) override { cutoff_ = cutoff; }
    KsvLibrary::KsvLogger::LogLevelEnum GetLogLevelCutoff() const override { return cutoff_; }
    void SetLoggerId(std::string_view id) override { id_ = id; }
    std::string const& GetLoggerId() const override { return id_; }

    // The texts of the lines at `level`.
    std::vector<std::string> At(KsvLibrary::KsvLogger::LogLevelEnum level) const {
        std::vector<std::string> texts;
        for (Line const& line : lines) {
            if (line.level == level) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    std::vector<Line> lines;

private:
    std::string id_;
    KsvLibrary::KsvLogger::LogLevelEnum cutoff_ = KsvLibrary::KsvLogger::LogLevelEnum::Info;
};

}  // namespace ntptest

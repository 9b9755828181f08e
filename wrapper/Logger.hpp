#pragma once

#include <cstdint>
#include <string>

namespace Network_tools {

// Level of a log line; a line is written when its level reaches the logger's threshold.
enum class level_t : std::uint8_t {
    debug = 1,
    info = 2,
    notice = 3,  // input changes and other remarkable input events
    warning = 4,
    error = 5,
};

// Writes diagnostic lines on standard error:
//   [ID=<test id>] [<tag>] YYYY-mm-dd HH:MM:SS - <message>
// The id and tag parts appear only when they are not empty; the time is UTC.
class Logger {
public:
    std::uint8_t threshold = 2;
    std::string test_id;

    void write(level_t level, const std::string& tag, const std::string& message) const;

    // The line without the trailing newline, for the given UTC time (seconds since the epoch).
    std::string format_line(const std::string& tag, const std::string& message, long long utc_seconds) const;
};

}  // namespace Network_tools

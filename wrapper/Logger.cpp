#include "wrapper/Logger.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace Network_tools {

namespace {

// The test id comes from the request: a line break or any other control character in it
// would split a log line or forge one, so each is written as an escape instead.
std::string escaped(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace

std::string Logger::format_line(const std::string& tag, const std::string& message, long long utc_seconds) const {
    std::string line;
    if (!test_id.empty()) {
        line += "[ID=" + escaped(test_id) + "] ";
    }
    if (!tag.empty()) {
        line += "[" + tag + "] ";
    }
    std::time_t t = static_cast<std::time_t>(utc_seconds);
    std::tm parts{};
    char stamp[32] = "";
    if (gmtime_r(&t, &parts) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    }
    line += stamp;
    line += " - ";
    line += message;
    return line;
}

void Logger::write(level_t level, const std::string& tag, const std::string& message) const {
    if (static_cast<std::uint8_t>(level) < threshold) {
        return;
    }
    std::string line = format_line(tag, message, static_cast<long long>(std::time(nullptr)));
    line += '\n';
    // One write per line keeps lines of concurrent workers whole.
    std::fflush(stderr);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace Network_tools

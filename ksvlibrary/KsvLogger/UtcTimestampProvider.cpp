/*
 * Formats the current system time in UTC with millisecond precision, and throws
 * XBrokenInvariantsError when the time cannot be read or converted.
 */
#include "ksvlibrary/KsvLogger/UtcTimestampProvider.hpp"

#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace KsvLibrary::KsvLogger {

std::string UtcTimestampProvider::GetNow() const {
    auto const nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Whole seconds for gmtime_r; a result of -1 is refused because it is the error value of
    // time_t.
    std::time_t const seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    if (seconds == static_cast<std::time_t>(-1)) {
        throw XBrokenInvariantsError("Failed to get current time.");
    }
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr) {
        throw XBrokenInvariantsError("Failed to convert current time to UTC.");
    }
    // The fraction of the second: 1234567890 ns gives 1234 ms, and 1234 % 1000 gives 234.
    auto const milliseconds = (nanoseconds / 1000000) % 1000;

    std::ostringstream text;
    // The width and fill pad the milliseconds to three digits, so 5 ms prints as 005.
    text << std::put_time(&fields, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << milliseconds;
    return text.str();
}

}  // namespace KsvLibrary::KsvLogger

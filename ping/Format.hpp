#pragma once

#include <cstdio>
#include <string>

namespace Network_tools::Ping {

// Fixed notation with exactly three decimals: round-trip times.
inline std::string fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Fixed notation with six decimals (printf's "%f"): durations and second fractions.
inline std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace Network_tools::Ping

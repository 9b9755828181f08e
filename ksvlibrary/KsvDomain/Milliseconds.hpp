#pragma once

#include "ksvlibrary/KsvDomain/CheckedDuration.hpp"

#include <chrono>

namespace KsvLibrary::KsvDomain {

class Seconds;

struct MillisecondsTraits {
    static constexpr std::int64_t Upper = 2147483647;
    using Chrono = std::chrono::milliseconds;
    static constexpr char Unit[] = "ms";
    static constexpr char InvalidText[] = "<Invalid Milliseconds>";
    static constexpr char ReadFailure[] = "Cannot retrieve value, the Milliseconds' duration is not domain-valid.";
};

// A time budget or a measured phase duration, 0 to 2147483647 ms (what a poll time-out
// takes). The range is checked when the value is made and every time it is read, so an
// out-of-range count never reaches a socket call or a result document unnoticed.
class Milliseconds : public CheckedDuration<MillisecondsTraits> {
public:
    // The not-measured state (count -1): invalid, false, printed as invalid. Result records
    // start every phase duration in it.
    Milliseconds() noexcept = default;
    // Explicit, like the truth test, so that comparisons with numbers stay unambiguous.
    explicit Milliseconds(long count);
    explicit Milliseconds(Seconds const& seconds);

    static Milliseconds const& Max();
};

// A count of seconds in milliseconds. The product saturates instead of wrapping, so a count
// too large for the range is refused by the constructor with its own text, never turned
// into a small or negative budget.
Milliseconds MillisecondsFromSeconds(std::chrono::seconds seconds);

}  // namespace KsvLibrary::KsvDomain

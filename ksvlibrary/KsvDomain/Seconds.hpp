#pragma once

#include "ksvlibrary/KsvDomain/CheckedDuration.hpp"

#include <chrono>

namespace KsvLibrary::KsvDomain {

class Milliseconds;

struct SecondsTraits {
    // The whole seconds in the largest Milliseconds value.
    static constexpr std::int64_t Upper = 2147483;
    using Chrono = std::chrono::seconds;
    static constexpr char Unit[] = "s";
    static constexpr char InvalidText[] = "<Invalid Seconds>";
    static constexpr char ReadFailure[] = "Cannot retrieve value, the Seconds' duration is not domain-valid.";
};

// Whole seconds, 0 to 2147483: every valid value converts to a valid Milliseconds.
// Made only from a Milliseconds value (truncated) or as Max().
class Seconds : public CheckedDuration<SecondsTraits> {
public:
    explicit Seconds(Milliseconds const& milliseconds);

    static Seconds const& Max();
};

}  // namespace KsvLibrary::KsvDomain

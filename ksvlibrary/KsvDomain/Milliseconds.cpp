/*
 * Builds Milliseconds values from a count, from Seconds, or from a std::chrono::seconds. Each path
 * ends in a range check against [0, MillisecondsTraits::Upper] that throws XBrokenInvariantsError.
 * The conversion from std::chrono::seconds saturates on overflow instead of wrapping.
 */
#include "ksvlibrary/KsvDomain/Milliseconds.hpp"

#include "ksvlibrary/KsvDomain/Seconds.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <limits>
#include <string>

namespace KsvLibrary::KsvDomain {

Milliseconds::Milliseconds(long count) : CheckedDuration(count) {
    if (!IsInRange(count_)) {
        throw XBrokenInvariantsError("Expected durationMilliseconds value is between [0," +
                                     std::to_string(MillisecondsTraits::Upper) + "]. Provided: " + std::to_string(count));
    }
}

Milliseconds::Milliseconds(Seconds const& seconds) {
    if (!seconds) {
        throw XBrokenInvariantsError("Cannot convert invalid Seconds to Milliseconds.");
    }
    // The count is widened to 64 bits before it is multiplied by 1000; for example, 90 s gives
    // 90000.
    count_ = static_cast<std::int64_t>(seconds.GetValue()) * 1000;
    if (!IsInRange(count_)) {
        throw XBrokenInvariantsError("Converted Milliseconds duration is not domain-valid.");
    }
}

Milliseconds const& Milliseconds::Max() {
    // Built once, on the first call, and returned by reference.
    static Milliseconds const max(static_cast<long>(MillisecondsTraits::Upper));
    return max;
}

Milliseconds MillisecondsFromSeconds(std::chrono::seconds seconds) {
    long product = 0;
    // On overflow the product is pinned to the long limit of the same sign, so the constructor
    // below judges a saturated value rather than a wrapped one. For example, 5 s gives 5000, and
    // -3 s gives -3000, which throws.
    if (__builtin_mul_overflow(static_cast<long>(seconds.count()), 1000L, &product)) {
        product = seconds.count() < 0 ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
    }
    return Milliseconds(product);
}

}  // namespace KsvLibrary::KsvDomain

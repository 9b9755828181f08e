/*
 * Converts a Milliseconds value to whole seconds and builds the largest Seconds from the largest
 * Milliseconds.
 */
#include "ksvlibrary/KsvDomain/Seconds.hpp"

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::KsvDomain {

Seconds::Seconds(Milliseconds const& milliseconds) {
    if (!milliseconds) {
        throw XBrokenInvariantsError("Cannot convert invalid Milliseconds to Seconds.");
    }
    // Integer division truncates: 1999 ms gives 1 s, and 2147483647 ms gives 2147483, exactly the
    // upper bound.
    count_ = milliseconds.GetValue() / 1000;
    if (!IsInRange(count_)) {
        throw XBrokenInvariantsError("Converted Seconds duration is not domain-valid.");
    }
}

Seconds const& Seconds::Max() {
    static Seconds const max(Milliseconds::Max());
    return max;
}

}  // namespace KsvLibrary::KsvDomain

#pragma once

#include "ksvlibrary/XInvalidOperationError.hpp"

#include <cstdint>
#include <ostream>

namespace KsvLibrary::KsvDomain {

// What Milliseconds and Seconds share: one signed count, valid from 0 to Traits::Upper,
// checked again on every read. Traits gives the bound, the std::chrono type, the unit and
// the texts.
//
// The truth test is explicit: together with the implicit conversion to long, an implicit
// one would make comparisons with numbers ambiguous.
template <typename Traits>
class CheckedDuration {
public:
    // One unsigned comparison rejects a negative count as well as one above the bound.
    static constexpr bool IsInRange(std::int64_t count) noexcept {
        return static_cast<std::uint64_t>(count) <= static_cast<std::uint64_t>(Traits::Upper);
    }

    explicit operator bool() const noexcept { return IsInRange(count_); }

    long GetValue() const {
        if (!*this) {
            throw XInvalidOperationError(Traits::ReadFailure);
        }
        return static_cast<long>(count_);
    }

    operator long() const { return GetValue(); }
    operator typename Traits::Chrono() const { return typename Traits::Chrono(GetValue()); }

    // Equal only when both are valid and hold the same count; never throws.
    bool operator==(CheckedDuration const& other) const noexcept {
        return static_cast<bool>(*this) && static_cast<bool>(other) && count_ == other.count_;
    }
    bool operator!=(CheckedDuration const& other) const noexcept { return !(*this == other); }

    friend std::ostream& operator<<(std::ostream& stream, CheckedDuration const& value) {
        if (value) {
            return stream << value.count_ << Traits::Unit;
        }
        return stream << Traits::InvalidText;
    }

protected:
    CheckedDuration() noexcept = default;
    explicit CheckedDuration(std::int64_t count) noexcept : count_(count) {}

    std::int64_t count_ = -1;
};

}  // namespace KsvLibrary::KsvDomain

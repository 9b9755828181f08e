#pragma once
// What the rules of a store's room and the sources they read share: sums and products of block
// counts that saturate, the answer of a count that could not be made, and how a request of
// fallocate is asked and read.
#include <cerrno>
#include <cstdint>

namespace Network_tools::Namewalk::room_detail {

// Sums and products of block counts stop at the largest count instead of wrapping round to one
// that fits.
inline std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline std::uint64_t times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// No system error number is negative: the room could not be counted.
constexpr int uncounted = -1;

// How often a request for room cut short by a signal (EINTR) is asked again: a request that
// fails otherwise, or keeps being cut short, tells nothing of the room.
constexpr int tries_when_interrupted = 4;

// Whether a request of fallocate was refused as one the file system cannot be asked: it does not
// know the request (EOPNOTSUPP), or a filter that answers for it says so otherwise (ENOSYS, or
// EINVAL for a mode it does not let through).
inline bool cannot_be_asked(int error_number) {
    return error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == EINVAL;
}

}  // namespace Network_tools::Namewalk::room_detail

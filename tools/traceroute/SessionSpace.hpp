#pragma once

// Where the probes of an in-session TCP run lie in the connection's sequence space.
//
// The byte right after what the destination has acknowledged is never sent, so every
// probe lands beyond a hole and is answered by a duplicate ACK whose first SACK block
// covers exactly that probe. Probes sit in slots one byte longer than the largest probe,
// so a byte of hole always stays between two of them and their SACK blocks never merge.
// A probe that a router answered never reached the destination: its slot is free again,
// which keeps the probes that do arrive inside the destination's receive window even
// when they are full-size segments and the path is long.

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace hvprobe {

// Whether sequence number a lies before b or is b, across the wrap.
inline bool not_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }
// The later of two sequence numbers, across the wrap.
inline std::uint32_t later_of(std::uint32_t a, std::uint32_t b) { return not_after(a, b) ? b : a; }

class SessionSpace {
public:
    // `first_unsent`: the sequence number the destination expects next (left as the
    // hole); `largest`: the largest probe in bytes (at least 1).
    void reset(std::uint32_t first_unsent, std::uint32_t largest);

    // Gives probe `index` of `length` bytes (1 up to the largest) the lowest free slot;
    // returns the sequence number of its first byte.
    std::uint32_t place(std::uint32_t index, std::uint32_t length);
    // The probe did not reach the destination: its slot can carry a later probe.
    void release(std::uint32_t index);

    // The first byte of a placed probe (of probe 0's slot before anything is placed).
    std::uint32_t seq(std::uint32_t index) const;
    // The probe whose first byte is `seq`, if any.
    std::optional<std::uint32_t> index_at(std::uint32_t seq) const;
    // Whether `seq` is the first byte of a slot that has carried a probe, still placed or not.
    bool held(std::uint32_t seq) const;
    // The length of a placed probe, 0 for none.
    std::uint32_t length(std::uint32_t index) const;

    std::uint32_t first_unsent() const { return first_unsent_; }

private:
    struct Placed {
        std::uint32_t slot = 0;
        std::uint32_t length = 0;
    };

    std::uint32_t slot_start(std::uint32_t slot) const { return first_unsent_ + 1 + slot * stride_; }

    std::uint32_t first_unsent_ = 0;
    std::uint32_t stride_ = 2;
    std::uint32_t next_slot_ = 0;
    std::set<std::uint32_t> free_;
    std::map<std::uint32_t, std::uint32_t> holder_;  // slot -> probe index
    std::map<std::uint32_t, Placed> placed_;         // probe index -> slot and length
};

}  // namespace hvprobe

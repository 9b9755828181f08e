#pragma once

// Where the probes of an in-session TCP run lie in the connection's sequence space, and what
// the destination can hold of them.
//
// The byte right after what the destination has acknowledged is never sent, so every
// probe lands beyond a hole and is answered by a duplicate ACK whose first SACK block
// covers exactly that probe. Probes sit in slots one byte longer than the largest probe,
// so a byte of hole always stays between two of them and their SACK blocks never merge.
//
// The destination takes a segment only inside the window it offers, and holds what it takes
// out of order until the run ends, each segment at the cost of the whole buffer it arrived in.
// So a slot is given only where the probe ends inside the window the destination offered last,
// and only as many slots as its receive buffer can keep are ever in use: a probe that finds no
// room waits for a slot to come free. A probe that a router answered never reached the
// destination: its slot is as new. A probe settled otherwise (answered, or waited out) may
// have left its bytes there: its slot takes a later probe at no further cost, which the
// destination reports as a duplicate (RFC 2883) at the slot's place, or as new where it threw
// the earlier bytes away. Such a probe is answered only by a first block at its place: the
// blocks after the first name what the destination held already. And it leaves alone, with no
// other probe waiting or leaving until it is settled: the destination keeps the report of a
// duplicate for its next ACK only, and a later duplicate of ours (a byte that asks for
// reports) takes its place there.
//
// One-byte probes take half of what the memory keeps in slots; past that, each goes right after
// the bytes of the one placed before it, in a region beyond the slots that grows, bytes never
// sent twice. The destination takes a byte that follows what it holds into the spare room of
// the buffer that holds it, at no further cost, and reports what it holds there as one block,
// the latest it changed first: a later ACK still covers a probe whose own ACK was lost, and a
// block that covers a probe's bytes shows it arrived. A probe lost on the way leaves a hole, and
// the probe after it costs a buffer of its own: the region takes a probe only while what it may
// cost that way fits the memory left, and otherwise the slots take it as above.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace hvprobe {

// Whether sequence number a lies before b or is b, across the wrap.
inline bool not_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }
// The later of two sequence numbers, across the wrap.
inline std::uint32_t later_of(std::uint32_t a, std::uint32_t b) { return not_after(a, b) ? b : a; }

class SessionSpace {
public:
    // `first_unsent`: the sequence number the destination expects next (left as the hole);
    // `largest`: the largest probe in bytes (at least 1); `window`: what the destination's
    // SYN-ACK offers from `first_unsent` on, and `scale` the shift of the window fields of its
    // later segments, nothing where the SYN-ACK carried no window scale option. Without a
    // window, nothing bounds the slots.
    void reset(std::uint32_t first_unsent, std::uint32_t largest, std::optional<std::uint32_t> window = std::nullopt,
               std::optional<unsigned> scale = 0);

    // A segment of the destination acknowledging `ack` offered the window field `field`, in a
    // SYN-ACK (`syn`: not scaled) or a later segment. After a SYN-ACK without a window scale
    // option, a later window smaller than the SYN-ACK's is not taken: a box on the way may have
    // taken the option out while the destination scales its later fields all the same, which
    // then read as a window 2^scale times smaller than the one it offers; and a destination
    // does not take back a window it offered (one that does drops what lies beyond its new
    // edge, and answers it with a duplicate ACK).
    void offered(std::uint32_t ack, std::uint16_t field, bool syn = false);
    // Whether a segment of the destination offers the window it offered last: a duplicate ACK
    // does, a window update does not (RFC 5681). The SYN-ACK's window is not scaled, and the
    // segments after it may offer it rounded to their scale, either way.
    bool offers_as_before(std::uint16_t field, bool syn = false) const;

    // Whether a probe of `length` bytes finds a slot now; `alone`: whether it would leave while
    // no other probe waits. None does while a probe placed where the destination may hold an
    // earlier one's bytes waits.
    bool room(std::uint32_t length, bool alone) const;
    // Gives probe `index` of `length` bytes (1 up to the largest) a slot: the lowest one that
    // costs the destination no more memory than it has, else a place in the region that grows
    // (one-byte probes, while the window and the memory have room), else, for a probe that
    // leaves alone, the lowest slot whose earlier bytes it may hold; returns the sequence number
    // of its first byte, nothing where no slot has room. Where the window holds no probe of that length at
    // all, the first slot takes as much of it as fits (one byte at least): the probe is shorter
    // (see length()).
    std::optional<std::uint32_t> place(std::uint32_t index, std::uint32_t length, bool alone = true);
    // The probe did not reach the destination (a router answered it, or it never left): its
    // slot can carry a later probe, as new.
    void release(std::uint32_t index);
    // The probe is settled and may have reached the destination: its slot can carry a later
    // probe, which the destination may report as a duplicate. A probe settled neither
    // released nor confirmed was waited out: a router's error about it may still come, late
    // (see waited_out_at).
    void settle(std::uint32_t index);
    // Whether probe `index` lies where the destination may hold an earlier probe's bytes.
    bool reused(std::uint32_t index) const;
    // Probe `index`, placed where the destination may hold an earlier probe's bytes, no longer
    // keeps the others from leaving: no report can name it any more but one already on its way.
    void let_go(std::uint32_t index);
    // The destination named probe `index`: it holds the bytes of its slot for sure.
    void confirm(std::uint32_t index);
    // Whether the destination named a probe (or the anchor) in the slot of probe `index`.
    bool confirmed(std::uint32_t index) const;
    // The probe, settled, never reached the destination (it was sent to a hop short of it): its
    // slot is as new, unless an earlier probe there may have left its bytes.
    void forget(std::uint32_t index);

    // The first byte of a placed probe (of the first slot before anything is placed).
    std::uint32_t seq(std::uint32_t index) const;
    // The latest probe placed whose first byte is `seq`, if any.
    std::optional<std::uint32_t> index_at(std::uint32_t seq) const;
    // Whether `seq` is the first byte of a slot that has carried a probe, still placed or not.
    bool held(std::uint32_t seq) const;
    // Whether probe `index` was placed with its first byte at `seq`, still there or not.
    bool placed_at(std::uint32_t index, std::uint32_t seq) const;
    // Whether a probe placed with its first byte at `seq` was waited out: settled with no
    // answer, neither a router's nor the destination's.
    bool waited_out_at(std::uint32_t seq) const;
    // Whether the destination may report `length` bytes from `seq` as one block: a slot's
    // place, and the length of a probe sent there.
    bool sent_as(std::uint32_t seq, std::uint32_t length) const;
    // The length of the latest probe placed with that index, 0 for none.
    std::uint32_t length(std::uint32_t index) const;
    // Whether probe `index` was placed in the region that grows (see place).
    bool grown(std::uint32_t index) const;
    // The probes placed in the region that grows whose bytes lie wholly in [left, right).
    std::vector<std::uint32_t> covered(std::uint32_t left, std::uint32_t right) const;

    std::uint32_t first_unsent() const { return first_unsent_; }

private:
    struct Slot {
        std::optional<std::uint32_t> holder;  // the latest probe placed there
        bool busy = false;                    // that probe is waiting
        bool kept = false;                    // the destination may hold bytes there
        bool reused = false;                  // the waiting probe was placed where bytes may be kept
        bool holds = false;                   // ... and keeps the others from leaving
        bool confirmed = false;               // the destination named a probe there: it holds bytes there
        bool waited_out = false;              // a probe there was settled with no answer
        std::set<std::uint32_t> lengths;      // of the probes sent there
    };
    struct Placed {
        std::uint32_t slot = 0;
        std::uint32_t length = 0;
        bool grown = false;      // in the region that grows, not in a slot
        std::uint32_t at = 0;    // ... from its first byte on
        bool answered = false;  // released or confirmed: no error about it is still to come
    };
    // Where the region that grows starts: right after the slots the memory keeps, a byte of
    // hole between (fixed once a probe went there).
    std::uint32_t growth_start() const;
    // Whether a probe of `length` bytes can go into the region that grows now.
    bool growth_room(std::uint32_t length) const;
    // The slot of a placed probe that is not in the region that grows.
    Slot* slot_of(std::uint32_t index);
    const Slot* slot_of(std::uint32_t index) const;

    std::uint32_t slot_start(std::uint32_t slot) const { return first_unsent_ + 1 + slot * stride_; }
    // The bytes of the window from the start of `slot` on (none where it starts beyond it).
    std::uint32_t room_at(std::uint32_t slot) const;
    // The slot a probe of `length` bytes would take, and its length there.
    std::optional<Placed> choose(std::uint32_t length, bool alone) const;
    std::size_t charged() const;

    std::uint32_t first_unsent_ = 0;
    std::uint32_t stride_ = 2;
    std::optional<std::uint32_t> window_;  // from first_unsent_ to the right edge offered last
    unsigned scale_ = 0;
    std::uint32_t least_window_ = 0;       // no later window below it is taken (see offered)
    std::uint64_t last_offered_ = 0;       // the window offered last, in bytes
    bool last_unscaled_ = true;            // ... in a SYN-ACK
    std::size_t budget_ = SIZE_MAX;        // buffers the destination's memory keeps
    std::vector<Slot> slots_;
    std::map<std::uint32_t, Placed> placed_;  // probe index -> slot and length
    // The region that grows: each probe placed there from its first byte on (offsets from
    // growth_start()), one right after the other, and where the next one goes.
    enum class Fate { maybe, held, gone };  // may have arrived; named by the destination; never arrived
    struct Grown {
        std::uint32_t index = 0;
        std::uint32_t length = 0;
        Fate fate = Fate::maybe;
    };
    std::optional<std::uint32_t> growth_base_;
    std::map<std::uint32_t, Grown> grown_;
    std::uint32_t growth_end_ = 0;
    std::size_t slot_budget_ = SIZE_MAX;  // slots, the rest of the budget left to the region that grows
    // Buffers the destination may hold in the region that grows for the probes that came after a
    // probe it does not hold (see starts_buffer), kept up to date as fates change.
    std::size_t growth_buffers_ = 0;
    // Whether the probe at `offset` may cost the destination a buffer of its own: it may have
    // arrived, and the probe right before it was not named.
    std::size_t starts_buffer(std::uint32_t offset) const;
    // The buffers of the region that grows, their spare room filled up included.
    std::size_t growth_charged() const;
    void set_fate(std::uint32_t index, Fate fate);
    // A router or the destination answered probe `index` (`fate`: it never arrived, or it is
    // held): no error about it is still to come.
    void answered(std::uint32_t index, Fate fate);
};

}  // namespace hvprobe

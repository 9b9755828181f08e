#include "traceroute/SessionSpace.hpp"

#include <algorithm>
#include <bit>

namespace hvprobe {

namespace {

// What Linux charges for a segment it holds out of order beyond its bytes: the buffer it
// arrived in, rounded up to the allocator's size, and the buffer's own bookkeeping (832 bytes
// for a one-byte segment over a virtual link).
constexpr std::uint32_t segment_overhead = 832;

// The bytes of one-byte probes that Linux takes, one right after the other, into the spare room
// of the buffer that holds the first of them (some 170 to 200 over a virtual link), at no
// further cost: a segment after a hole costs a buffer of its own, and so does one once that
// room is full.
constexpr std::uint32_t spare_room = 128;

}  // namespace

void SessionSpace::reset(std::uint32_t first_unsent, std::uint32_t largest, std::optional<std::uint32_t> window,
                         std::optional<unsigned> scale) {
    *this = SessionSpace{};
    first_unsent_ = first_unsent;
    stride_ = std::max<std::uint32_t>(largest, 1) + 1;
    window_ = window;
    scale_ = std::min(scale.value_or(0), 14u);
    least_window_ = scale ? 0 : window.value_or(0);
    last_offered_ = window.value_or(0);
    if (window) {
        // Linux keeps a receive buffer of about twice the window it offers (half of it for
        // the buffers' bookkeeping), and its SYN-ACK offers the window of the buffer the
        // listener set. Two slots at least: the anchor's and one probe's.
        const std::uint64_t cost = std::bit_ceil(std::max<std::uint32_t>(largest, 1)) + std::uint64_t{segment_overhead};
        budget_ = static_cast<std::size_t>(std::max<std::uint64_t>(2, 2 * std::uint64_t{*window} / cost));
        // One-byte probes keep half of it for the region that grows (two slots at least).
        slot_budget_ = largest <= 1 ? std::max<std::size_t>(2, budget_ - budget_ / 2) : budget_;
    }
}

void SessionSpace::offered(std::uint32_t ack, std::uint16_t field, bool syn) {
    last_unscaled_ = syn;
    last_offered_ = syn ? field : std::uint64_t{field} << scale_;
    if (syn || !window_ || ack != first_unsent_) {
        return;
    }
    window_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(last_offered_, least_window_), 0x7fffffff));
}

bool SessionSpace::offers_as_before(std::uint16_t field, bool syn) const {
    if (syn) {
        return last_unscaled_ && field == last_offered_;
    }
    const std::uint64_t offered = std::uint64_t{field} << scale_;
    if (!last_unscaled_) {
        return offered == last_offered_;
    }
    // The same window in a field that counts units of 2^scale: a unit at most apart.
    return (offered > last_offered_ ? offered - last_offered_ : last_offered_ - offered) < (std::uint64_t{1} << scale_);
}

std::uint32_t SessionSpace::room_at(std::uint32_t slot) const {
    if (!window_) {
        return UINT32_MAX;
    }
    const std::uint64_t offset = 1 + std::uint64_t{slot} * stride_;
    return offset >= *window_ ? 0 : static_cast<std::uint32_t>(*window_ - offset);
}

std::size_t SessionSpace::charged() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy || s.kept; }));
}

std::optional<SessionSpace::Placed> SessionSpace::choose(std::uint32_t length, bool alone) const {
    // A probe placed where the destination may hold an earlier one's bytes leaves alone.
    if (std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy && s.holds; })) {
        return std::nullopt;
    }
    length = std::clamp<std::uint32_t>(length, 1, stride_ - 1);
    std::optional<std::uint32_t> fresh, kept, confirmed;
    const auto count = static_cast<std::uint32_t>(slots_.size());
    // The slots further out have less of the window: the search ends at the first too short.
    // Of the places the destination may hold, one it named is taken first: the report of the
    // duplicate there names the probe, where at a place whose earlier probe was waited out
    // (lost, or its ACK lost) the destination's answer may be of either kind.
    for (std::uint32_t k = 0; k <= count && !(fresh && confirmed) && room_at(k) >= length; ++k) {
        if (k < count && slots_[k].busy) {
            continue;
        }
        if (k < count && slots_[k].kept) {
            kept = kept.value_or(k);
            if (slots_[k].confirmed) {
                confirmed = confirmed.value_or(k);
            }
        } else {
            fresh = fresh.value_or(k);
        }
    }
    if (confirmed) {
        kept = confirmed;
    }
    if (fresh && charged() < slot_budget_ && charged() + growth_charged() < budget_) {
        return Placed{*fresh, length};
    }
    if (growth_room(length)) {
        return Placed{0, length, true, growth_start() + growth_end_};
    }
    if (kept && alone) {
        return Placed{*kept, length};
    }
    // A window too small for one probe of this length: the first slot takes what fits.
    const bool first_free = slots_.empty() || !slots_[0].busy;
    const bool first_kept = !slots_.empty() && slots_[0].kept;
    if (room_at(0) < length && first_free && (first_kept ? alone : charged() < slot_budget_)) {
        return Placed{0, std::max<std::uint32_t>(room_at(0), 1)};
    }
    return std::nullopt;
}

bool SessionSpace::room(std::uint32_t length, bool alone) const { return choose(length, alone).has_value(); }

std::optional<std::uint32_t> SessionSpace::place(std::uint32_t index, std::uint32_t length, bool alone) {
    const std::optional<Placed> chosen = choose(length, alone);
    if (!chosen) {
        return std::nullopt;
    }
    if (chosen->grown) {
        growth_base_ = growth_start();
        grown_[growth_end_] = Grown{index, chosen->length};
        growth_buffers_ += starts_buffer(growth_end_);
        growth_end_ += chosen->length;
        placed_[index] = *chosen;
        return chosen->at;
    }
    if (chosen->slot >= slots_.size()) {
        slots_.resize(chosen->slot + 1);
    }
    Slot& slot = slots_[chosen->slot];
    slot.holder = index;
    slot.busy = true;
    slot.reused = slot.kept;
    slot.holds = slot.kept;
    slot.lengths.insert(chosen->length);
    placed_[index] = *chosen;
    return slot_start(chosen->slot);
}

SessionSpace::Slot* SessionSpace::slot_of(std::uint32_t index) {
    auto it = placed_.find(index);
    if (it == placed_.end() || it->second.grown || slots_[it->second.slot].holder != index) {
        return nullptr;
    }
    return &slots_[it->second.slot];
}

const SessionSpace::Slot* SessionSpace::slot_of(std::uint32_t index) const {
    return const_cast<SessionSpace*>(this)->slot_of(index);
}

void SessionSpace::answered(std::uint32_t index, Fate fate) {
    set_fate(index, fate);
    if (auto it = placed_.find(index); it != placed_.end()) {
        it->second.answered = true;
    }
}

void SessionSpace::release(std::uint32_t index) {
    answered(index, Fate::gone);
    if (Slot* slot = slot_of(index)) {
        slot->busy = false;
        slot->holds = false;
    }
}

void SessionSpace::settle(std::uint32_t index) {
    Slot* slot = slot_of(index);
    if (slot && slot->busy) {
        slot->busy = false;
        slot->holds = false;
        slot->kept = true;
        slot->waited_out = slot->waited_out || !placed_.at(index).answered;
    }
}

bool SessionSpace::reused(std::uint32_t index) const {
    const Slot* slot = slot_of(index);
    return slot && slot->reused;
}

void SessionSpace::let_go(std::uint32_t index) {
    if (Slot* slot = slot_of(index)) {
        slot->holds = false;
    }
}

void SessionSpace::confirm(std::uint32_t index) {
    answered(index, Fate::held);
    if (Slot* slot = slot_of(index)) {
        slot->confirmed = true;
    }
}

bool SessionSpace::confirmed(std::uint32_t index) const {
    auto it = placed_.find(index);
    return it != placed_.end() && !it->second.grown && it->second.slot < slots_.size() && slots_[it->second.slot].confirmed;
}

void SessionSpace::forget(std::uint32_t index) {
    if (grown(index)) {
        set_fate(index, Fate::gone);
    }
    Slot* slot = slot_of(index);
    if (slot && !slot->busy && !slot->reused && !slot->confirmed) {
        slot->kept = false;
    }
}

std::uint32_t SessionSpace::seq(std::uint32_t index) const {
    auto it = placed_.find(index);
    if (it != placed_.end() && it->second.grown) {
        return it->second.at;
    }
    return slot_start(it == placed_.end() ? 0 : it->second.slot);
}

std::optional<std::uint32_t> SessionSpace::index_at(std::uint32_t seq) const {
    if (growth_base_) {
        if (auto it = grown_.find(seq - *growth_base_); it != grown_.end()) {
            return it->second.index;
        }
    }
    const std::uint32_t offset = seq - first_unsent_ - 1;
    if (offset % stride_ != 0 || offset / stride_ >= slots_.size()) {
        return std::nullopt;
    }
    return slots_[offset / stride_].holder;
}

bool SessionSpace::held(std::uint32_t seq) const {
    if (growth_base_ && grown_.count(seq - *growth_base_) != 0) {
        return true;
    }
    const std::uint32_t offset = seq - first_unsent_ - 1;
    return offset % stride_ == 0 && offset / stride_ < slots_.size();
}

bool SessionSpace::placed_at(std::uint32_t index, std::uint32_t seq) const {
    auto it = placed_.find(index);
    return it != placed_.end() && (it->second.grown ? it->second.at : slot_start(it->second.slot)) == seq;
}

bool SessionSpace::waited_out_at(std::uint32_t seq) const {
    return held(seq) && slots_[(seq - first_unsent_ - 1) / stride_].waited_out;
}

bool SessionSpace::sent_as(std::uint32_t seq, std::uint32_t length) const {
    if (growth_base_) {
        // In the region that grows, the destination reports the probes that came one right
        // after the other as one block: from a probe's first byte to a probe's last.
        const std::uint32_t left = seq - *growth_base_;
        const std::uint32_t right = left + length;
        if (grown_.count(left) != 0 && length > 0 && right <= growth_end_ &&
            (right == growth_end_ || grown_.count(right) != 0)) {
            return true;
        }
    }
    return held(seq) && slots_[(seq - first_unsent_ - 1) / stride_].lengths.count(length) != 0;
}

bool SessionSpace::grown(std::uint32_t index) const {
    auto it = placed_.find(index);
    return it != placed_.end() && it->second.grown;
}

std::vector<std::uint32_t> SessionSpace::covered(std::uint32_t left, std::uint32_t right) const {
    std::vector<std::uint32_t> found;
    if (!growth_base_) {
        return found;
    }
    const std::uint32_t from = left - *growth_base_;
    const std::uint32_t to = right - *growth_base_;
    if (from >= growth_end_ || to > growth_end_ || to <= from) {
        return found;
    }
    for (auto it = grown_.lower_bound(from); it != grown_.end() && it->first + it->second.length <= to; ++it) {
        found.push_back(it->second.index);
    }
    return found;
}

std::uint32_t SessionSpace::growth_start() const {
    if (growth_base_) {
        return *growth_base_;
    }
    return slot_start(
        static_cast<std::uint32_t>(std::min<std::size_t>(std::max(slots_.size(), slot_budget_), UINT32_MAX / stride_)));
}

std::size_t SessionSpace::starts_buffer(std::uint32_t offset) const {
    const auto it = grown_.find(offset);
    if (it == grown_.end() || it->second.fate == Fate::gone) {
        return 0;
    }
    if (it == grown_.begin()) {
        return 1;
    }
    return std::prev(it)->second.fate == Fate::held ? 0 : 1;
}

std::size_t SessionSpace::growth_charged() const {
    return growth_buffers_ + growth_end_ / spare_room;
}

void SessionSpace::set_fate(std::uint32_t index, Fate fate) {
    auto placed = placed_.find(index);
    if (!growth_base_ || placed == placed_.end() || !placed->second.grown) {
        return;
    }
    const std::uint32_t offset = placed->second.at - *growth_base_;
    auto it = grown_.find(offset);
    if (it == grown_.end() || it->second.index != index || it->second.fate == fate ||
        (it->second.fate == Fate::held && fate == Fate::gone)) {
        return;
    }
    const std::uint32_t next = offset + it->second.length;
    growth_buffers_ -= starts_buffer(offset) + starts_buffer(next);
    it->second.fate = fate;
    growth_buffers_ += starts_buffer(offset) + starts_buffer(next);
}

bool SessionSpace::growth_room(std::uint32_t length) const {
    // Only one-byte probes: the destination takes each into the spare room of the buffer of the
    // probe before it, at no further cost; a larger one would cost a buffer of its own.
    if (length != 1 || !window_ || budget_ == SIZE_MAX) {
        return false;
    }
    const std::uint64_t end = std::uint64_t{growth_start() - first_unsent_} + growth_end_ + length;
    if (end > *window_) {
        return false;
    }
    // It costs a buffer of its own unless the probe before it was named.
    const bool after_held = !grown_.empty() && std::prev(grown_.end())->second.fate == Fate::held;
    const std::size_t more = (after_held ? 0 : 1) + ((growth_end_ + length) / spare_room - growth_end_ / spare_room);
    return charged() + growth_charged() + more <= budget_;
}

std::uint32_t SessionSpace::length(std::uint32_t index) const {
    auto it = placed_.find(index);
    return it == placed_.end() ? 0 : it->second.length;
}

}  // namespace hvprobe

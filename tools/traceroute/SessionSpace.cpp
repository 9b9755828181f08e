#include "traceroute/SessionSpace.hpp"

#include <algorithm>

namespace hvprobe {

void SessionSpace::reset(std::uint32_t first_unsent, std::uint32_t largest) {
    *this = SessionSpace{};
    first_unsent_ = first_unsent;
    stride_ = std::max<std::uint32_t>(largest, 1) + 1;
}

std::uint32_t SessionSpace::place(std::uint32_t index, std::uint32_t length) {
    std::uint32_t slot;
    if (!free_.empty()) {
        slot = *free_.begin();
        free_.erase(free_.begin());
    } else {
        slot = next_slot_++;
    }
    holder_[slot] = index;
    placed_[index] = Placed{slot, std::clamp<std::uint32_t>(length, 1, stride_ - 1)};
    return slot_start(slot);
}

void SessionSpace::release(std::uint32_t index) {
    auto it = placed_.find(index);
    if (it == placed_.end()) {
        return;
    }
    holder_.erase(it->second.slot);
    free_.insert(it->second.slot);
    placed_.erase(it);
}

std::uint32_t SessionSpace::seq(std::uint32_t index) const {
    auto it = placed_.find(index);
    return slot_start(it == placed_.end() ? 0 : it->second.slot);
}

std::optional<std::uint32_t> SessionSpace::index_at(std::uint32_t seq) const {
    std::uint32_t offset = seq - first_unsent_ - 1;
    if (offset % stride_ != 0) {
        return std::nullopt;
    }
    auto it = holder_.find(offset / stride_);
    if (it == holder_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool SessionSpace::held(std::uint32_t seq) const {
    std::uint32_t offset = seq - first_unsent_ - 1;
    return offset % stride_ == 0 && offset / stride_ < next_slot_;
}

std::uint32_t SessionSpace::length(std::uint32_t index) const {
    auto it = placed_.find(index);
    return it == placed_.end() ? 0 : it->second.length;
}

}  // namespace hvprobe

#include "transport/ReceivedData.hpp"

#include <algorithm>

namespace Transport {

ReceivedData::ReceivedData(std::initializer_list<unsigned char> bytes) {
    Append(bytes.begin(), bytes.size());
}

void ReceivedData::Append(unsigned char const* bytes, std::size_t count) {
    while (count > 0) {
        if (pieces_.empty() || pieces_.back().size() == lastRoom_) {
            // Each new piece as large as all before it (from the first piece's room up to the
            // largest): the number of pieces grows with the logarithm of the size up to there.
            std::size_t const room = std::clamp(size_, FirstPiece, LargestPiece);
            std::vector<unsigned char> piece;
            piece.reserve(room);
            pieces_.reserve(pieces_.size() + 1);
            pieces_.push_back(std::move(piece));
            lastRoom_ = room;
        }
        std::vector<unsigned char>& last = pieces_.back();
        std::size_t const taken = std::min(count, lastRoom_ - last.size());
        last.insert(last.end(), bytes, bytes + taken);
        size_ += taken;
        bytes += taken;
        count -= taken;
    }
}

void ReceivedData::clear() {
    std::vector<std::vector<unsigned char>>().swap(pieces_);
    size_ = 0;
    lastRoom_ = 0;
}

std::vector<unsigned char> ReceivedData::ToVector() const {
    std::vector<unsigned char> bytes;
    bytes.reserve(size_);
    for (auto const& piece : pieces_) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

}  // namespace Transport

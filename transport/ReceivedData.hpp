#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace Transport {

// The bytes a receive took from the network, kept in pieces that never move once written.
// A contiguous buffer grows by copying everything received so far: with a gigabyte in it,
// one such copy holds the receive up for longer than its deadline allows. Here an append
// costs at most a new, untouched piece, whatever has arrived.
//
// Every piece but the last is full, and a full piece holds a multiple of three bytes, so the
// pieces' Base64 texts joined one after the other are the text of the whole.
class ReceivedData {
public:
    ReceivedData() = default;
    ReceivedData(std::initializer_list<unsigned char> bytes);
    ReceivedData(ReceivedData const&) = default;
    ReceivedData& operator=(ReceivedData const&) = default;
    // What was moved from is left empty, its size and pieces agreeing (a record handed on by
    // moving may still be read).
    ReceivedData(ReceivedData&& other) noexcept
        : pieces_(std::exchange(other.pieces_, {})),
          size_(std::exchange(other.size_, 0)),
          lastRoom_(std::exchange(other.lastRoom_, 0)) {}
    ReceivedData& operator=(ReceivedData&& other) noexcept {
        if (this != &other) {
            pieces_ = std::exchange(other.pieces_, {});
            size_ = std::exchange(other.size_, 0);
            lastRoom_ = std::exchange(other.lastRoom_, 0);
        }
        return *this;
    }

    // Throws std::bad_alloc when no room can be had; what was there before stays.
    void Append(unsigned char const* bytes, std::size_t count);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Empties it and gives its memory back.
    void clear();

    std::vector<std::vector<unsigned char>> const& Pieces() const { return pieces_; }
    // A contiguous copy, for small data.
    std::vector<unsigned char> ToVector() const;

    friend bool operator==(ReceivedData const& a, ReceivedData const& b) { return a.ToVector() == b.ToVector(); }

    // The room of the first piece and of the largest: small replies cost little, and large
    // ones are held in few pieces, none larger than a copy that is quick on any machine.
    static constexpr std::size_t FirstPiece = 3 * 16 * 1024;
    static constexpr std::size_t LargestPiece = 3 * 16 * 1024 * 1024;

private:
    std::vector<std::vector<unsigned char>> pieces_;
    std::size_t size_ = 0;
    std::size_t lastRoom_ = 0;  // what the last piece is filled up to: a multiple of three
};

}  // namespace Transport

#pragma once
// What the cache file's format reads from and writes to: bytes in order from a position, the
// position itself and how many bytes are left after it. The format knows nothing of where they
// are kept: the storage, which owns the file, its lock and its room, hands it the open file
// through this interface. A call that fails leaves the system's error number in errno, and
// none of them allocates (a rewrite calls them between its first byte and its version).
#include <cstddef>
#include <cstdint>

namespace Network_tools::Namewalk {

class FormatStream {
public:
    virtual ~FormatStream() = default;

    // Writes the `size` bytes at the position; false when not all of them were written.
    virtual bool write(const void* data, std::size_t size) = 0;
    // Hands what was written on to the file; false when it could not.
    virtual bool flush() = 0;
    // Reads `size` bytes from the position; false when fewer came (failed() tells whether the
    // stream failed or its bytes ran out).
    virtual bool read(void* data, std::size_t size) = 0;
    // Whether a read failed for another reason than the end of the bytes.
    virtual bool failed() const = 0;
    // Whether a byte follows what has been read (which takes it).
    virtual bool more() = 0;
    // The position, in bytes from the first; negative when it cannot be told.
    virtual std::int64_t position() = 0;
    // The bytes from the position to the end, into `bytes`; false when they cannot be counted.
    virtual bool left(std::uint64_t& bytes) = 0;
};

}  // namespace Network_tools::Namewalk

#pragma once
// Whether a store has room: before a rewrite overwrites the first old byte of the cache file, the
// new length must be known to fit, or the file stays as it was. A store that ran out of room
// halfway would leave a file that every later run refuses as a whole; a refused store costs only
// this run's new answers, which later runs learn again. So where it cannot be known that a store
// fits, it is refused.
#include <cstdint>
#include <string>

namespace Network_tools::Namewalk {

// Where a file system cannot reserve room ahead, what a rewrite in place needs is counted instead,
// in blocks of `block_size` bytes, as the classic block map lays a file out (ext2, and ext3 or
// ext4 files without extents): 12 data blocks named by the inode, then a single, a double and a
// triple indirect block, each pointer four bytes.
//
// The blocks of the map itself (indirect blocks) that `data_blocks` data blocks take.
std::uint64_t map_blocks(std::uint64_t data_blocks, std::uint64_t block_size);
// The blocks a rewrite that makes the file `new_length` bytes long takes on top of what the file
// holds, with a margin: the data and map blocks of the new length less those of the old length
// (`old_size` bytes), which the rewrite writes over, when the file holds them all (`held_bytes`,
// its allocated bytes, says so); else less nothing. 0 when the new length needs no more.
std::uint64_t blocks_to_grow(std::uint64_t block_size, std::uint64_t old_size, std::uint64_t held_bytes,
                             std::uint64_t new_length);

// On a file system that copies on write (btrfs, bcachefs, ZFS, NILFS), a rewrite in place takes a
// new block for every block it writes, and gives the old ones back only later, if at all (a
// snapshot or a shared copy keeps them): the blocks, of `block_size` bytes, that a rewrite to
// `new_length` bytes may take on a file system of `file_system_blocks` blocks, whatever the file
// held: the whole new length, the file system's own blocks that its writing takes, and the room
// the file system keeps for itself while it writes.
std::uint64_t copy_on_write_blocks(std::uint64_t block_size, std::uint64_t file_system_blocks,
                                   std::uint64_t new_length);

// Makes sure that `length` bytes can be written to the open file `fd` from its start before the
// rewrite writes anything. Empty when they can; else why not, as the log says it after "error: "
// (the file's content is then as it was, and so is its mode where this process owns the file;
// its times are new where the file system was asked).
std::string make_room(int fd, std::uint64_t length);

}  // namespace Network_tools::Namewalk

// The rules that decide whether a store has room, in one place: the file-size limit, blocks of
// the file's own where it shares them with a copy, a reservation ahead where the file system makes
// one, the count of blocks where it cannot (with the reserve of ext2, ext3 and ext4 and who may
// take it), and on file systems that copy on write, where a rewrite takes new blocks even when
// the file does not grow, a count and a question to the file system, which alone knows the
// limits that its free blocks do not show. A question takes blocks or memory while it is asked:
// it is asked only where the rewrite itself may take what it asks for (blocks the file shares
// with another file, a file that is copied on write), after what lies past the end of the file
// is given back, so that no store is refused for room that the rewrite in place does not need.
#include "namewalk/cache/Room.hpp"
#include "namewalk/cache/Descriptor.hpp"
#include "namewalk/cache/ExtReserve.hpp"
#include "namewalk/cache/ExtentMap.hpp"
#include "namewalk/cache/QuotaGroups.hpp"
#include "namewalk/cache/RoomDetail.hpp"
#include "namewalk/cache/UpperLayer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace Network_tools::Namewalk {

using namespace room_detail;

std::uint64_t map_blocks(std::uint64_t data_blocks, std::uint64_t block_size) {
    constexpr std::uint64_t direct = 12;
    const std::uint64_t per_block = std::max<std::uint64_t>(block_size / 4, 2);
    const auto up = [](std::uint64_t count, std::uint64_t unit) { return count / unit + (count % unit != 0); };
    // `span`: the data blocks one tree of the current depth reaches (per_block to the depth);
    // a tree that reaches `covered` of them takes, at each of its levels, one block per
    // per_block^k of them.
    std::uint64_t left = data_blocks > direct ? data_blocks - direct : 0;
    std::uint64_t blocks = 0;
    std::uint64_t span = per_block;
    for (int depth = 1; depth <= 3 && left > 0; ++depth) {
        const std::uint64_t covered = std::min(left, span);
        for (std::uint64_t unit = span; unit >= per_block; unit /= per_block) {
            blocks = plus(blocks, up(covered, unit));
        }
        left -= covered;
        span = times(span, per_block);
    }
    // Past the triple tree no file of this map goes: counted as one map block per data block.
    return plus(blocks, left);
}

std::uint64_t blocks_to_grow(std::uint64_t block_size, std::uint64_t old_size, std::uint64_t held_bytes,
                             std::uint64_t new_length) {
    if (block_size == 0) {
        return UINT64_MAX;
    }
    const auto whole_file = [block_size](std::uint64_t length) {
        const std::uint64_t data = length / block_size + (length % block_size != 0);
        return plus(data, map_blocks(data, block_size));
    };
    const std::uint64_t old_blocks = whole_file(old_size);
    // A file with holes, or one the map lays out otherwise, gives back no block that the count
    // could rely on.
    const std::uint64_t reused = held_bytes / block_size >= old_blocks ? old_blocks : 0;
    const std::uint64_t new_blocks = whole_file(new_length);
    if (new_blocks <= reused) {
        return 0;
    }
    const std::uint64_t needed = new_blocks - reused;
    // The margin: a block in 64 and two more, for what the count does not see (a file system
    // whose map costs more than this one, another writer taking a few blocks meanwhile).
    return plus(needed, needed / 64 + 2);
}


namespace {

// ramfs keeps files in memory with no limit of its own: it cannot reserve room, and it reports no
// size (no blocks, none free), which says nothing about the room a store has.
constexpr decltype(statfs::f_type) ramfs_magic = 0x858458f6;
constexpr decltype(statfs::f_type) overlay_magic = 0x794c7630;
constexpr decltype(statfs::f_type) btrfs_magic = 0x9123683e;

// A file system with no limit of its own but the machine's memory: ramfs, and an overlay whose
// upper layer reports no size (tmpfs size=0 or ramfs; an overlay shows its upper layer's
// figures). A file system that copies on write, or one on a disk, always reports its size.
bool unbounded(const struct statfs& space) {
    return space.f_type == ramfs_magic || (space.f_type == overlay_magic && space.f_blocks == 0);
}

// Where room cannot be reserved ahead, whether the rewrite can have the blocks `length` bytes
// take: 0 when the blocks free to this process hold what the rewrite takes on top of the file
// (`status` and `space`, the file and its file system as before the rewrite), with the file
// system's indirect blocks and a margin, and on ramfs, which has no limit; else ENOSPC;
// `uncounted` when the file system does not tell its size. Either refusal costs this run's new
// answers, which later runs learn again; a write that runs out halfway would cost the whole file.
int room_without_reservation(const struct statfs& space, std::uint64_t length, const struct stat& status) {
    if (unbounded(space)) {
        return 0;
    }
    if (space.f_frsize <= 0 || space.f_blocks == 0) {
        return uncounted;
    }
    const auto fragment = static_cast<std::uint64_t>(space.f_frsize);
    // Counted in the file system's allocation blocks, the larger of the two it names.
    const std::uint64_t block = std::max<std::uint64_t>(fragment, static_cast<std::uint64_t>(status.st_blksize));
    const std::uint64_t blocks = blocks_to_grow(block, static_cast<std::uint64_t>(status.st_size),
                                                static_cast<std::uint64_t>(status.st_blocks) * 512, length);
    const std::uint64_t fragments = plus(times(blocks, block), fragment - 1) / fragment;
    const auto free_blocks = static_cast<std::uint64_t>(may_use_reserve(space, status) ? space.f_bfree : space.f_bavail);
    return free_blocks < fragments ? ENOSPC : 0;
}

// File systems known by their type to copy on write, and overlays, which write to a file system
// whose type they do not tell (containers keep their upper layer on btrfs too; one found in
// memory is taken as that file system instead): counted the same way, which costs a store only
// where the room is nearly gone.
bool copies_on_write(decltype(statfs::f_type) type) {
    constexpr decltype(statfs::f_type) bcachefs = 0xca451a4e;
    constexpr decltype(statfs::f_type) zfs = 0x2fc12fc1;
    constexpr decltype(statfs::f_type) nilfs = 0x3434;
    return type == btrfs_magic || type == bcachefs || type == zfs || type == nilfs || type == overlay_magic;
}

// Whether a file system keeps its files in memory, where a rewrite writes in place.
bool in_memory(decltype(statfs::f_type) type) {
    constexpr decltype(statfs::f_type) tmpfs_magic = 0x01021994;
    return type == tmpfs_magic || type == ramfs_magic;
}

// Gives back what a request for room past the end of the file took (`status`: the file before
// it): cutting the file at its own length changes neither length nor content. 0, or why the cut
// could not be made.
int give_back(int fd, const struct stat& status) {
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        return errno;
    }
    if (after.st_blocks == status.st_blocks) {
        return 0;
    }
    return ::ftruncate(fd, status.st_size) == 0 ? 0 : errno;
}

// Why room could not be made, from the error of a call that had to succeed: the room itself
// (ENOSPC, EDQUOT), else `uncounted`.
int refusal(int error_number) {
    return error_number == ENOSPC || error_number == EDQUOT ? error_number : uncounted;
}

// Asks the file system for `bytes` of room past the end of the file (`status`: the file before
// it), keeping its length: 0 when granted, else the error. A request cut short by a signal is
// asked again, a few times, each after what it took is given back, so that every request is
// answered for the whole room (what a request finds already past the end, it does not ask for).
int ask_for_room(int fd, const struct stat& status, std::uint64_t bytes) {
    int error_number = EINTR;
    for (int i = 0; i < tries_when_interrupted && error_number == EINTR; ++i) {
        if (i > 0) {
            if (const int cut_error = give_back(fd, status); cut_error != 0) {
                return cut_error;
            }
        }
        error_number = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    }
    return error_number;
}

// Where the file system cannot be asked for room and its free blocks are counted instead, what
// the count does not see: the limits of btrfs's quota groups, on the file system of the file `fd`
// (`space`), or of the overlay's upper layer (`upper`, where it was found), for a rewrite that
// takes `bytes`. 0 where no such limit stands in the way (another file system); else as
// room_under_quota_groups. An overlay whose upper layer was not found (another mount namespace, a
// directory this user may not enter) shows that layer's figures: btrfs counts no files, and where
// the layer counts them it is not btrfs, and left to the count as before; where it counts none it
// may be btrfs, and that it has room cannot be told. One that reports no size has no such layer
// (btrfs reports its size).
int room_under_limits_not_counted(int fd, const struct statfs& space, const UpperLayerFile* upper, std::uint64_t bytes) {
    if (space.f_type == btrfs_magic) {
        return room_under_quota_groups(fd, bytes);
    }
    if (space.f_type != overlay_magic || unbounded(space)) {
        return 0;
    }
    if (upper == nullptr) {
        return space.f_files == 0 ? uncounted : 0;
    }
    if (upper->layer.f_type != btrfs_magic) {
        return 0;
    }
    // The layer's file opened for reading, for the questions btrfs answers only on an open file:
    // the descriptor found is a regular file's, so that opening it has no effect of its own.
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", upper->file.get());
    const Descriptor opened(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (opened.get() < 0) {
        return uncounted;
    }
    return room_under_quota_groups(opened.get(), bytes);
}

// What a rewrite charges btrfs's quota groups is what it writes: the groups hold the file's data
// and the tree blocks that name it, never the room the file system keeps for itself while it
// writes, which the count of free blocks takes on top. So the groups are asked for what the
// request for room would have asked of btrfs (the new length and a block in 32), and a MiB more
// for the tree blocks that the write reserves in the groups' names while it runs: a rewrite of a
// few megabytes takes a few of them.
constexpr std::uint64_t quota_margin = std::uint64_t{1} << 20;

// Where the file system copies on write, whether it has room for all that the rewrite may take,
// whether the file grows or not: first counted on the blocks free to this process
// (copy_on_write_blocks), then asked of the file system itself, which alone knows the limits
// that the free blocks do not show (a quota group of btrfs, shared blocks): the whole new length
// and a block in 32 reserved past the end of the file (where nothing lies any more) and given
// back at once, one request and one cut. 0 when both say yes, the file system does not copy on
// write, or it cannot be asked (EOPNOTSUPP; ENOSYS and EINVAL too where the file shares blocks
// on a file system that does not copy on write) and the count says yes, the count of btrfs's
// quota groups too (room_under_limits_not_counted, with `upper`, the overlay's upper layer where
// it was found); else ENOSPC, EDQUOT or EFBIG, or `uncounted` when the file system does not tell
// its size or its quota groups, the request fails otherwise (only a granted request is room: a
// failure for any other reason tells nothing of it) or cannot be given back. An overlay whose
// upper layer has no size (tmpfs size=0, ramfs) is not counted, only asked. A file that keeps
// blocks shared with a copy (`shared`) is counted so on any file system.
int room_to_copy(int fd, const struct statfs& space, const struct stat& status, std::uint64_t length, bool shared,
                 const UpperLayerFile* upper) {
    if (!shared && !copies_on_write(space.f_type)) {
        return 0;
    }
    if (!unbounded(space)) {
        if (space.f_frsize <= 0 || space.f_blocks == 0) {
            return uncounted;
        }
        const std::uint64_t needed = copy_on_write_blocks(static_cast<std::uint64_t>(space.f_frsize),
                                      static_cast<std::uint64_t>(space.f_blocks), length);
        if (static_cast<std::uint64_t>(space.f_bavail) < needed) {
            return ENOSPC;
        }
    }
    const std::uint64_t asked = plus(length, length / 32);
    if (asked > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - status.st_size)) {
        return EFBIG;
    }
    const int error_number = ask_for_room(fd, status, asked);
    // Blocks kept past the end would hold none of the room the rewrite takes.
    if (const int cut_error = give_back(fd, status); cut_error != 0) {
        return refusal(cut_error);
    }
    // A file system that cannot be asked leaves it to the count. Where it copies on write (btrfs,
    // an overlay, which may write to btrfs), only EOPNOTSUPP is taken so: ENOSYS or EINVAL may be
    // a filter in front of a file system that would have answered; and as the free blocks do not
    // show a quota group's limit, the count reads btrfs's quota groups too. Elsewhere the only
    // reason to ask is blocks the file keeps shared because the file system could not be asked to
    // make them its own, with the same answers: read the same way here.
    if (error_number == EOPNOTSUPP && copies_on_write(space.f_type)) {
        return room_under_limits_not_counted(fd, space, upper, plus(asked, quota_margin));
    }
    if (error_number == 0 || error_number == EOPNOTSUPP || (cannot_be_asked(error_number) && !copies_on_write(space.f_type))) {
        return 0;
    }
    return error_number == EFBIG ? EFBIG : refusal(error_number);
}

// Makes sure `length` bytes of the file can be written before a rewrite overwrites its first old
// byte: within the process's file-size limit, and with the room taken on the file system. The
// room is taken past the end of the file without moving the end, so that until the first write
// the file holds exactly what it held; a process killed in between leaves it as it was, and what
// it left past the end is given back by the next store before anything is counted or asked. 0
// when the room is there. Where the file system cannot reserve room this way, the blocks the
// rewrite takes are counted on those it has free for this process instead, and a store that may
// not fit fails before its first write (quotas, and other writers meanwhile, are not seen that
// way). Blocks the file shares with a copy are made its own first. Where it copies on write, a
// reservation holds no room for the blocks written over, so the whole new length is counted and
// asked for first, whatever the length. Else EFBIG, ENOSPC, EDQUOT or `uncounted`: the new
// length cannot be written, or it is not known that it can, and the file is as it was.
int reserve_length(int fd, std::uint64_t length) {
    // Past the limit a write would stop halfway. Reserving room does not look at the limit, as
    // the file's length does not change.
    struct rlimit size_limit {};
    if (::getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY &&
        length > static_cast<std::uint64_t>(size_limit.rlim_cur)) {
        return EFBIG;
    }
    // The file system's figures and the file's, as before the rewrite: every count below reads
    // them.
    struct statfs space {};
    struct stat status {};
    if (::fstatfs(fd, &space) != 0 || ::fstat(fd, &status) != 0) {
        return uncounted;
    }
    const std::uint64_t overwritten = std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), length);
    const FileMap map = map_of(fd, status, overwritten);
    // What lies past the end (a run killed between its request for room and giving it back)
    // holds no room for the rewrite, and counted as taken it would refuse a store with room.
    // A file system that copies on write counts the blocks given back as free only once it has
    // committed the cut (btrfs); until then they are counted here, as it counts them when asked.
    if (holds_past_end(map, status)) {
        const struct statfs before_cut = space;
        const struct stat held = status;
        if (::ftruncate(fd, status.st_size) != 0 || ::fstatfs(fd, &space) != 0 || ::fstat(fd, &status) != 0) {
            return refusal(errno);
        }
        if (held.st_blocks > status.st_blocks && space.f_frsize > 0) {
            const std::uint64_t freed =
                times(static_cast<std::uint64_t>(held.st_blocks - status.st_blocks), 512) / static_cast<std::uint64_t>(space.f_frsize);
            space.f_bavail = std::max<std::uint64_t>(space.f_bavail, plus(before_cut.f_bavail, freed));
            space.f_bfree = std::max<std::uint64_t>(space.f_bfree, plus(before_cut.f_bfree, freed));
        }
    }
    // An overlay's upper layer, where it is found: one in memory is that file system; one on
    // btrfs has quota groups that the count must see where btrfs cannot be asked.
    const std::optional<UpperLayerFile> upper =
        space.f_type == overlay_magic ? upper_layer_file(fd, space) : std::optional<UpperLayerFile>();
    if (upper && in_memory(upper->layer.f_type)) {
        space.f_type = upper->layer.f_type;
    }
    bool still_shared = false;
    if (const int shared = own_blocks(fd, space.f_type, map, overwritten, still_shared); shared != 0) {
        return shared;
    }
    // A btrfs file that is not copied on write (chattr +C) is counted as copied all the same: btrfs
    // copies its blocks once at their next write after any snapshot of the subvolume, kept or
    // since deleted, and neither its extent map nor any other answer tells when.
    if (const int copied = room_to_copy(fd, space, status, length, still_shared, upper ? &*upper : nullptr);
        copied != 0) {
        return copied;
    }
    if (length <= static_cast<std::uint64_t>(status.st_size)) {
        return 0;
    }
    const int error_number = ask_for_room(fd, status, length - static_cast<std::uint64_t>(status.st_size));
    if (error_number == 0) {
        return 0;
    }
    // A reservation that stopped midway may hold blocks past the end that others need. What
    // cannot be given back now, the next store gives back before it asks.
    (void)give_back(fd, status);
    if (error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG) {
        return error_number;
    }
    // No room was reserved (the file system cannot, or the call failed otherwise).
    return room_without_reservation(space, length, status);
}

// A request for room or a cut by a process without CAP_FSETID makes the kernel clear the file's
// set-user-ID bit, and its set-group-ID bit where its group may execute it, as at a write. A
// refused store has changed nothing of the content: the owner's run sets those bits back as they
// were (another user's run may not change the mode, and leaves them cleared).
void keep_set_id_bits(int fd, const struct stat& before) {
    constexpr mode_t set_id = S_ISUID | S_ISGID;
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_uid != ::geteuid() || (before.st_mode & set_id) == 0 ||
        (after.st_mode & ~set_id) != (before.st_mode & ~set_id) || (after.st_mode & set_id) == (before.st_mode & set_id)) {
        return;
    }
    // Refused (the mode changed meanwhile, or this group is not the file's): nothing else to do.
    (void)::fchmod(fd, before.st_mode & 07777);
}

}  // namespace

std::uint64_t copy_on_write_blocks(std::uint64_t block_size, std::uint64_t file_system_blocks,
                                   std::uint64_t new_length) {
    if (block_size == 0) {
        return UINT64_MAX;
    }
    const std::uint64_t data = new_length / block_size + (new_length % block_size != 0);
    // What the file system writes of its own for that data (checksums, extent records, the tree
    // nodes copied on their way), one block in 32: measured on btrfs, it is far less.
    const std::uint64_t own = data / 32;
    // What it keeps for itself while it writes. Measured on btrfs in mixed mode (data and its own
    // blocks in one pool), writing a file anew took its data blocks and 1.7 MiB more on a
    // 128 MiB file system, 2.2 MiB on 512 MiB and 3.8 MiB on 2 GiB: about 1.6 MiB and a
    // thousandth of the file system. Counted twice over, up to 64 MiB: 4 MiB and a 512th of the
    // file system (without mixed mode the file system's blocks are kept apart, and it takes less).
    constexpr std::uint64_t fixed_bytes = std::uint64_t{4} << 20;
    constexpr std::uint64_t most_bytes = std::uint64_t{64} << 20;
    const std::uint64_t kept_bytes = std::min(most_bytes, plus(fixed_bytes, times(file_system_blocks / 512, block_size)));
    const std::uint64_t kept = kept_bytes / block_size + (kept_bytes % block_size != 0);
    return plus(plus(data, own), kept);
}

std::string make_room(int fd, std::uint64_t length) {
    struct stat before {};
    const bool seen = ::fstat(fd, &before) == 0;
    const int error_number = reserve_length(fd, length);
    if (error_number == 0) {
        return {};
    }
    if (seen) {
        keep_set_id_bits(fd, before);
    }
    return error_number == uncounted ? std::string("the room on the file system could not be counted")
                                     : std::string(std::strerror(error_number));
}

}  // namespace Network_tools::Namewalk

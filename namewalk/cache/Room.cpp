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
#include "namewalk/cache/MountTable.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace Network_tools::Namewalk {

namespace {

// Sums and products of block counts stop at the largest count instead of wrapping round to one
// that fits.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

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

// The user and group that an ext2, ext3 or ext4 file system keeps its reserve for, as the kernel
// shows them among the options of the mount of `device` (root's unless shown otherwise); none
// when the mount is not found, or its options name a rule for the reserve not known here.
struct ReserveOwners {
    uid_t uid = 0;
    gid_t gid = 0;
};

// A device as the kernel names it in mountinfo and sysfs: "major:minor".
std::string device_numbers(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

std::optional<ReserveOwners> reserve_owners(dev_t device) {
    const std::string wanted = device_numbers(device);
    const std::optional<MountLine> mount =
        mount_line([&wanted](const std::string&, const std::string& numbers) { return numbers == wanted; });
    if (!mount) {
        return std::nullopt;
    }
    ReserveOwners owners;
    std::istringstream list(mount->super_options);
    for (std::string option; std::getline(list, option, ',');) {
        const auto value = [&option](std::size_t from) { return std::strtoul(option.c_str() + from, nullptr, 10); };
        if (option.rfind("resuid=", 0) == 0) {
            owners.uid = static_cast<uid_t>(value(7));
        } else if (option.rfind("resgid=", 0) == 0) {
            owners.gid = static_cast<gid_t>(value(7));
        } else if (option.find("resv") != std::string::npos) {
            return std::nullopt;
        }
    }
    return owners;
}

// Whether the driver that runs the file system on `device` keeps no blocks back beyond the reserve
// from every user, root included. The ext4 driver, which runs ext2 and ext3 too, keeps clusters
// back for its own metadata on a file system with extents (a converted ext3 among them, whose old
// files still have a block map and no reservation); f_bfree counts them, but no write of data may
// take them. Where it cannot be told, it is taken as keeping some back.
bool keeps_nothing_back(dev_t device) {
    std::error_code error;
    const std::filesystem::path block = std::filesystem::read_symlink("/sys/dev/block/" + device_numbers(device), error);
    if (error || block.filename().empty()) {
        return false;
    }
    // No entry may mean another driver (ext2's own, which keeps nothing back), or a sysfs that
    // hides it (a container): the two cannot be told apart, so it is taken as keeping some back.
    std::ifstream kept(std::filesystem::path("/sys/fs/ext4") / block.filename() / "reserved_clusters");
    std::uint64_t clusters = 1;
    return static_cast<bool>(kept >> clusters) && clusters == 0;
}

// Whether this process may take the blocks that ext2, ext3 and ext4 keep back (f_bfree rather
// than f_bavail): as the user the reserve is kept for, or in its group when that is not root's,
// in the initial user namespace, where the file system looks. The file system also lets a
// process with CAP_SYS_RESOURCE take them; that is not counted, nor is any other file system's
// reserve: a store refused for want of them costs less than one that runs out halfway.
bool may_use_reserve(const struct statfs& space, const struct stat& status) {
    constexpr decltype(space.f_type) ext_magic = 0xEF53;
    if (space.f_type != ext_magic) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    std::uint64_t inside = 1;
    std::uint64_t outside = 1;
    std::uint64_t count = 0;
    if (!(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295u) {
        return false;
    }
    const std::optional<ReserveOwners> owners = reserve_owners(status.st_dev);
    if (!owners || !keeps_nothing_back(status.st_dev)) {
        return false;
    }
    if (::geteuid() == owners->uid) {
        return true;
    }
    if (owners->gid == 0) {
        return false;
    }
    if (::getegid() == owners->gid) {
        return true;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int listed = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return listed > 0 && std::find(groups.begin(), groups.begin() + listed, owners->gid) != groups.begin() + listed;
}

// No system error number is negative: the room could not be counted.
constexpr int uncounted = -1;

// ramfs keeps files in memory with no limit of its own: it cannot reserve room, and it reports no
// size (no blocks, none free), which says nothing about the room a store has.
constexpr decltype(statfs::f_type) ramfs_magic = 0x858458f6;
constexpr decltype(statfs::f_type) overlay_magic = 0x794c7630;
constexpr decltype(statfs::f_type) btrfs_magic = 0x9123683e;
constexpr decltype(statfs::f_type) xfs_magic = 0x58465342;

// How often a request for room cut short by a signal (EINTR) is asked again: a request that
// fails otherwise, or keeps being cut short, tells nothing of the room.
constexpr int tries_when_interrupted = 4;

// Whether a request of fallocate was refused as one the file system cannot be asked: it does not
// know the request (EOPNOTSUPP), or a filter that answers for it says so otherwise (ENOSYS, or
// EINVAL for a mode it does not let through).
bool cannot_be_asked(int error_number) {
    return error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == EINVAL;
}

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

// What the file system's map of the file's extents (FIEMAP) tells, where it tells it.
struct FileMap {
    bool known = false;
    // The ranges [first, second) of the bytes the rewrite writes over that the file shares with
    // another file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> shared;
    // Whether the file holds blocks past the block of its last byte.
    bool past_end = false;
};

// The map of the file `fd` (`status`), with the shared ranges among its first `overwritten`
// bytes; not known where the file system does not map its extents (tmpfs, ramfs) or the map
// cannot be read.
FileMap map_of(int fd, const struct stat& status, std::uint64_t overwritten) {
    constexpr std::size_t batch = 64;
    // In 8-byte words, so that the request and its extents are aligned as the kernel lays them.
    std::vector<std::uint64_t> buffer((sizeof(fiemap) + batch * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
    auto* request = reinterpret_cast<fiemap*>(buffer.data());
    const auto unit = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t end = plus(size / unit * unit, size % unit != 0 ? unit : 0);
    FileMap map;
    // Each round starts past the last extent of the one before: the rounds end.
    for (std::uint64_t start = 0;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        request->fm_start = start;
        request->fm_length = FIEMAP_MAX_OFFSET - start;
        request->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, request) != 0) {
            return FileMap{};
        }
        const std::uint32_t mapped = std::min<std::uint32_t>(request->fm_mapped_extents, batch);
        bool last = mapped == 0;
        std::uint64_t next = start;
        for (std::uint32_t i = 0; i < mapped; ++i) {
            const fiemap_extent& extent = request->fm_extents[i];
            const std::uint64_t extent_end = plus(extent.fe_logical, extent.fe_length);
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0 && extent.fe_logical < overwritten) {
                const std::uint64_t to = std::min(extent_end, overwritten);
                if (!map.shared.empty() && map.shared.back().second >= extent.fe_logical) {
                    map.shared.back().second = std::max(map.shared.back().second, to);
                } else {
                    map.shared.emplace_back(extent.fe_logical, to);
                }
            }
            map.past_end = map.past_end || extent_end > end;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
            next = std::max(next, extent_end);
        }
        if (last || next <= start || next >= FIEMAP_MAX_OFFSET) {
            break;
        }
        start = next;
    }
    map.known = true;
    return map;
}

// Whether the file holds blocks past the block of its last byte: as its map says, or where it is
// not known, as its allocated bytes say (exact on tmpfs, whose pages are the file's only blocks).
bool holds_past_end(const FileMap& map, const struct stat& status) {
    if (map.known) {
        return map.past_end;
    }
    const auto unit = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return times(static_cast<std::uint64_t>(status.st_blocks), 512) > plus(size / unit * unit, size % unit != 0 ? unit : 0);
}

// Blocks that the file shares with another file (a copy made with reflink, as XFS and cp make
// by default) are not written over in place: the file system gives the file blocks of its own
// for them then, which the reservation past the end does not hold, so that the rewrite could run
// out halfway. Asked of the file system itself, for the ranges of what the rewrite writes over
// that the file's map shows shared (all of it where the map is not known): it gives the file its
// own blocks for them now, the content unchanged, or refuses (ENOSPC, EDQUOT: returned, the file
// as it was). Only those ranges: XFS reserves the whole range it is asked about, shared or not,
// and would refuse a store that has room. 0 where it shares no blocks this way (a file system
// that cannot share them says it does not know the request); any other refusal is returned too:
// that the rewrite fits is then not known. A request cut short by a signal is asked again.
// Where the map shows shared ranges and the file system does not know the request, the blocks
// stay shared: `still_shared` says so, and the file is counted as one that copies on write. So
// too where the map is not known on a file system (of type `type`) that shares blocks with a
// copy and writes in place otherwise (XFS): nothing then shows that the blocks are not shared,
// and a rewrite over shared blocks counted as one in place would run out halfway nearly full.
int own_blocks(int fd, decltype(statfs::f_type) type, const FileMap& map, std::uint64_t overwritten, bool& still_shared) {
    still_shared = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked = map.shared;
    if (!map.known && overwritten != 0) {
        asked.emplace_back(0, overwritten);
    }
    for (const auto& [from, to] : asked) {
        int error_number = EINTR;
        for (int i = 0; i < tries_when_interrupted && error_number == EINTR; ++i) {
            error_number =
                ::fallocate(fd, FALLOC_FL_UNSHARE_RANGE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0 ? 0 : errno;
        }
        if (error_number != 0) {
            if (cannot_be_asked(error_number)) {
                still_shared = !map.shared.empty() || (!map.known && type == xfs_magic);
                return 0;
            }
            return error_number;
        }
    }
    return 0;
}

// The file of an overlay's upper layer that is the descriptor's own file, and that layer's
// figures.
struct UpperLayerFile {
    Descriptor file;  // opened with O_PATH: it reads nothing of the file, and asks nothing of it
    struct statfs layer {};
};

// An overlay shows its upper layer's figures under a type of its own, and answers for the file
// system of that layer, which may be in memory (tmpfs, ramfs: the rewrite writes the file there
// in place, as on that file system itself) or keep limits of its own that its figures do not show
// (a quota group of btrfs). The file of the upper layer that is the descriptor's own: found
// among the options of the descriptor's mount, and trusted only where the file of the
// descriptor's name in that directory is a regular file, the same as the descriptor's up to its
// change time, on a layer that shows the figures the overlay shows (a relative name, a mount
// over it or another mount namespace may lead to another directory, or none): a file system
// taken for another would let a rewrite run out halfway.
std::optional<UpperLayerFile> upper_layer_file(int fd, const struct statfs& space) {
    const std::optional<MountLine> mount = mount_line_of(fd);
    if (!mount) {
        return std::nullopt;
    }
    // The file's name under the mount: where the descriptor's name is not under the mount's
    // place (a file removed, another name meanwhile), the layer is not trusted.
    std::error_code error;
    const std::string name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    const std::string point = mount->point == "/" ? std::string() : mount->point;
    if (error || name.size() <= point.size() || name.compare(0, point.size(), point) != 0 || name[point.size()] != '/') {
        return std::nullopt;
    }
    const std::string under_root = (mount->root == "/" ? std::string() : mount->root) + name.substr(point.size());
    std::istringstream list(mount->super_options);
    for (std::string option; std::getline(list, option, ',');) {
        if (option.rfind("upperdir=", 0) != 0) {
            continue;
        }
        const std::string upper = unescaped(option.substr(9)) + under_root;
        if (upper.front() != '/') {
            return std::nullopt;
        }
        UpperLayerFile found{Descriptor(::open(upper.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
        struct statx file {};
        struct statx seen {};
        constexpr unsigned int times = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME;
        if (found.file.get() < 0 || ::statx(found.file.get(), "", AT_EMPTY_PATH, times, &file) != 0 ||
            ::statx(fd, "", AT_EMPTY_PATH, times, &seen) != 0 || (file.stx_mask & times) != times ||
            (seen.stx_mask & times) != times || !S_ISREG(file.stx_mode) || file.stx_size != seen.stx_size ||
            file.stx_mtime.tv_sec != seen.stx_mtime.tv_sec || file.stx_mtime.tv_nsec != seen.stx_mtime.tv_nsec ||
            file.stx_ctime.tv_sec != seen.stx_ctime.tv_sec || file.stx_ctime.tv_nsec != seen.stx_ctime.tv_nsec ||
            ::fstatfs(found.file.get(), &found.layer) != 0 || found.layer.f_blocks != space.f_blocks ||
            found.layer.f_bsize != space.f_bsize || found.layer.f_files != space.f_files) {
            return std::nullopt;
        }
        return found;
    }
    return std::nullopt;
}

// Whether a file system keeps its files in memory, where a rewrite writes in place.
bool in_memory(decltype(statfs::f_type) type) {
    constexpr decltype(statfs::f_type) tmpfs_magic = 0x01021994;
    return type == tmpfs_magic || type == ramfs_magic;
}

// One figure of a quota group as the kernel shows it (a decimal number and a newline), from the
// file `name` of the directory `group`; none where it cannot be read whole. Read into a buffer
// of the stack: nothing here allocates.
std::optional<std::uint64_t> quota_figure(const char* group, const char* name) {
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/%s", group, name) >= static_cast<int>(sizeof path)) {
        return std::nullopt;
    }
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return std::nullopt;
    }
    char text[32];
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), text + length, sizeof text - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0 || (length += static_cast<std::size_t>(got)) == sizeof text) {
            break;
        }
    }
    // Digits, then the newline: anything else (another kernel's form, a file cut short) is not read.
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (i == 0 || i + 1 != length || text[i] != '\n') {
        return std::nullopt;
    }
    return value;
}

// Of two answers of the count of quota groups, the one that refuses, and of two refusals the one
// that read a limit passed: a store refused for it says so.
int firmer(int answer, int other) {
    return answer == EDQUOT || other == EDQUOT ? EDQUOT : answer != 0 ? answer : other;
}

// Whether the quota group whose figures the directory `group` shows has room for `bytes` more:
// 0 where it has, or sets no limit; EDQUOT where a limit it sets would be passed; `uncounted`
// where a figure that the answer needs cannot be read (and the limit read is not passed without
// it). The kernel refuses what would take a group past a limit it sets (limit_flags: 1, the bytes
// the group refers to, 2, those it alone holds) with what it holds, what is reserved for writes
// not yet done, and what is asked for; the rewrite of a file copied on write adds what it writes
// to both.
int quota_group_room(const char* group, std::uint64_t bytes) {
    constexpr std::uint64_t limits_referenced = 1;
    constexpr std::uint64_t limits_exclusive = 2;
    const std::optional<std::uint64_t> flags = quota_figure(group, "limit_flags");
    if (!flags) {
        return uncounted;
    }
    if ((*flags & (limits_referenced | limits_exclusive)) == 0) {
        return 0;
    }
    std::optional<std::uint64_t> reserved = 0;
    for (const char* name : {"rsv_data", "rsv_meta_pertrans", "rsv_meta_prealloc"}) {
        const std::optional<std::uint64_t> figure = quota_figure(group, name);
        reserved = reserved && figure ? std::optional<std::uint64_t>(plus(*reserved, *figure)) : std::nullopt;
    }
    const auto room_under = [&](const char* held_name, const char* most_name) {
        const std::optional<std::uint64_t> held = quota_figure(group, held_name);
        const std::optional<std::uint64_t> most = quota_figure(group, most_name);
        if (held && most && plus(*held, bytes) > *most) {
            return EDQUOT;
        }
        if (!held || !most || !reserved) {
            return uncounted;
        }
        return plus(plus(*held, *reserved), bytes) > *most ? EDQUOT : 0;
    };
    int answer = 0;
    if ((*flags & limits_referenced) != 0) {
        answer = room_under("referenced", "max_referenced");
    }
    if ((*flags & limits_exclusive) != 0) {
        answer = firmer(answer, room_under("exclusive", "max_exclusive"));
    }
    return answer;
}

// Whether a quota group directory's name (LEVEL_ID, as the kernel writes a group's id) names a
// group of a level above the subvolumes'.
bool above_subvolumes(const char* name) {
    std::size_t i = 0;
    for (; name[i] >= '0' && name[i] <= '9'; ++i) {
    }
    if (i == 0 || name[i] != '_' || (i == 1 && name[0] == '0') || name[i + 1] == '\0') {
        return false;
    }
    for (++i; name[i] != '\0'; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

// Where btrfs is not asked for room (it cannot be: a zoned btrfs, a filter in front of it), the
// free blocks do not show the limits of its quota groups, which a rewrite of the file `fd` (on
// btrfs) that takes `bytes` would pass halfway. The kernel shows every user each group's limits
// and what the group holds, under /sys/fs/btrfs/FSID/qgroups/ while quotas are on. 0 where quotas
// are off, or every group that may hold the file has room for `bytes` more; EDQUOT where one has
// not; `uncounted` where it cannot be told: the file system's directory cannot be found (no
// sysfs, as in some containers), or a figure of a group that may hold the file cannot be read.
// The groups that hold the file: its subvolume's own, and those above it; the kernel does not
// show which are above it, so that every group above the subvolumes' level is counted (a group
// elsewhere with little left refuses a store that had room: the cheap error). Only reads: the
// listing of the groups takes memory of its own, and where it cannot be had the store is refused
// as uncounted.
int room_under_quota_groups(int fd, std::uint64_t bytes) {
    // The subvolume of the file: asked of btrfs for the subvolume's root (any user may ask).
    btrfs_ioctl_ino_lookup_args lookup {};
    lookup.treeid = 0;
    lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
    btrfs_ioctl_fs_info_args info {};
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0 || lookup.treeid == 0 || ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) {
        return uncounted;
    }
    const unsigned char* id = info.fsid;
    char groups[PATH_MAX];
    const int written = std::snprintf(
        groups, sizeof groups, "/sys/fs/btrfs/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/qgroups",
        id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    if (written <= 0 || written >= static_cast<int>(sizeof groups)) {
        return uncounted;
    }
    struct stat seen {};
    if (::stat(groups, &seen) != 0) {
        if (errno != ENOENT) {
            return uncounted;
        }
        // Quotas off, where the file system's own directory is that of a kernel that shows its
        // quota groups while they are on. Older kernels show the directory and never the groups:
        // there, as where the directory is hidden or another stands in its place, whether quotas
        // are on cannot be told. The entry that tells such a kernel: one that every kernel which
        // shows the groups shows too, and none before them.
        char marker[PATH_MAX];
        std::memcpy(marker, groups, static_cast<std::size_t>(written) + 1);
        std::strcpy(std::strrchr(marker, '/') + 1, "exclusive_operation");
        return ::stat(marker, &seen) == 0 && S_ISREG(seen.st_mode) ? 0 : uncounted;
    }
    // The subvolume's own group: while quotas are on, every subvolume has one.
    char own[PATH_MAX];
    if (std::snprintf(own, sizeof own, "%s/0_%llu", groups, static_cast<unsigned long long>(lookup.treeid)) >=
        static_cast<int>(sizeof own)) {
        return uncounted;
    }
    int answer = quota_group_room(own, bytes);
    DIR* const listing = ::opendir(groups);
    if (listing == nullptr) {
        return firmer(answer, uncounted);
    }
    while (answer != EDQUOT) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            answer = firmer(answer, errno != 0 ? uncounted : 0);
            break;
        }
        char group[PATH_MAX];
        if (!above_subvolumes(entry->d_name)) {
            continue;
        }
        answer = firmer(answer, std::snprintf(group, sizeof group, "%s/%s", groups, entry->d_name) >= static_cast<int>(sizeof group)
                                    ? uncounted
                                    : quota_group_room(group, bytes));
    }
    (void)::closedir(listing);
    return answer;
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

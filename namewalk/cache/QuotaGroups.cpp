// Reading btrfs's quota groups: their limits, and what each group holds and has reserved.
#include "namewalk/cache/QuotaGroups.hpp"
#include "namewalk/cache/Descriptor.hpp"
#include "namewalk/cache/RoomDetail.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Network_tools::Namewalk::room_detail {

namespace {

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

}  // namespace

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

}  // namespace Network_tools::Namewalk::room_detail

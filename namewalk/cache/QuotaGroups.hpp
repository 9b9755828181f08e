#pragma once
// The limits of btrfs's quota groups, which the file system's free blocks do not show: read from
// sysfs (/sys/fs/btrfs/FSID/qgroups/), after asking btrfs which file system and subvolume hold
// the file. Where btrfs does not say which they are, whether quotas are on cannot be told, or a
// figure that the answer needs cannot be read, the room is answered as not counted.
#include <cstdint>

namespace Network_tools::Namewalk::room_detail {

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
int room_under_quota_groups(int fd, std::uint64_t bytes);

}  // namespace Network_tools::Namewalk::room_detail

#pragma once
// The reserve of ext2, ext3 and ext4: the blocks they keep back from every user but the one, or
// the group, they keep them for. Read from this process's mount table (the reserve's owners among
// the file system's options), sysfs (whether the driver keeps other blocks back) and
// /proc/self/uid_map (whether the file system sees this process's own user). Where any of them
// cannot be read, or names a rule not known here, the reserve is not this process's to take.
#include <sys/stat.h>
#include <sys/statfs.h>

namespace Network_tools::Namewalk::room_detail {

// Whether this process may take the blocks that ext2, ext3 and ext4 keep back (f_bfree rather
// than f_bavail): as the user the reserve is kept for, or in its group when that is not root's,
// in the initial user namespace, where the file system looks. The file system also lets a
// process with CAP_SYS_RESOURCE take them; that is not counted, nor is any other file system's
// reserve: a store refused for want of them costs less than one that runs out halfway.
bool may_use_reserve(const struct statfs& space, const struct stat& status);

}  // namespace Network_tools::Namewalk::room_detail

#pragma once
// The cache path is opened through symbolic links (the cache may be kept on another disk), but
// only through links that the kernel's own rule for shared sticky directories would follow,
// whether or not that rule is switched on where the probe runs: a run as root must not be led by
// a link that another user planted in /tmp to rewrite, or to create, a file of its choosing.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace Network_tools::Namewalk {

// Opens `path` as open(2) with `flags` and `mode` would, but resolves it here one name at a time
// and applies the kernel's rules on the way whatever the machine's settings of them:
// - in a directory that has the sticky bit and that every user may write to, a link is followed
//   only when it is the process's own or its owner owns the directory too, at any place in the
//   path: where it is not, nothing is opened or created and `error_number` is EACCES, what the
//   kernel itself gives when its rule refuses a link;
// - no link is followed on a mount that follows none (nosymfollow): ELOOP;
// - with O_CREAT, a file that is there already in a sticky directory that every user, or the
//   users of its group, may write to is opened only when it is the process's own or its owner
//   owns the directory too, and when it has no other link (no hard link another user made of a
//   file of the process's user leads to it); it is judged before it is opened at all, as the
//   kernel judges it: EACCES otherwise;
// - an owner shown as the overflow user where that may stand for another (the user namespace
//   does not map every user, or the mount is idmapped) is asked of the kernel, which compares the
//   real owners, once nothing else refuses the link or file; where it cannot be told, the link
//   or file is refused (EACCES) and the refusal says so;
// - a path that ends in a slash, given or read from the text of a link at its end, names a
//   directory: EISDIR.
// Each link is judged on the link that is then read (it is held open by a descriptor of its own),
// in the directory that holds it (held open too), so a link swapped after it was judged is never
// followed unjudged; the last name is opened without following a link, so a link planted there
// after the check is judged in turn, and a file is created only where no name is, so that what
// was there is judged first. Returns the descriptor, or -1 with the system's error number
// in `error_number` and, when one of the rules above refused the path, the line that names the
// link or file refused and the rule in `refusal` (left empty when open(2) itself fails). With
// O_PATH in `flags`, what the path leads to is opened for its status alone, a link at its end
// judged as well.
int open_following_safe_links(const std::string& path, int flags, mode_t mode, int& error_number,
                              std::string& refusal);

}  // namespace Network_tools::Namewalk

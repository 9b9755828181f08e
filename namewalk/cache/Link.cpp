// Resolving the cache path one name at a time, so that every link on the way is judged before it
// is followed. The kernel offers the same protection (fs.protected_symlinks), but many machines
// and containers run with it off, and a cache path under /tmp is the common case.
#include "namewalk/cache/Link.hpp"
#include "namewalk/cache/Descriptor.hpp"
#include "namewalk/cache/MountTable.hpp"

#include <cerrno>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace Network_tools::Namewalk {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int max_links = 40;

// What a refusal says, followed by the path of the link or file refused.
const std::string refused_link_of_another = "not following a link another user made in a shared sticky directory: ";
const std::string refused_link_on_mount = "not following a link on a mount that follows no links: ";
const std::string refused_file_of_another = "not opening a file another user made in a shared sticky directory: ";
const std::string refused_link_of_untold = "not following a link whose owner cannot be told in a shared sticky directory: ";
const std::string refused_file_of_untold = "not opening a file whose owner cannot be told in a shared sticky directory: ";
const std::string refused_file_of_many_names =
    "not opening a file with more than one link in a shared sticky directory: ";

// The names of `path` in order, without the empty ones that repeated or trailing slashes make.
std::deque<std::string> names_of(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

int directory_at(const char* path) {
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The path of `name` in the directory whose path is `directory` ("" for the working directory).
std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// What the file system and the mount of an entry (held by `fd`) say of links there.
struct MountOf {
    bool proc = false;  // the file system is proc
    bool follows_links = true;  // false on a mount that follows no links (nosymfollow)
};

MountOf mount_of(int fd) {
    constexpr decltype(statfs::f_type) proc_magic = 0x9fa0;
    // The kernel's mount flags as statfs reports them (glibc does not name the second yet).
    constexpr decltype(statfs::f_flags) flags_valid = 0x0020;
    constexpr decltype(statfs::f_flags) no_symlink_follow = 0x2000;
    struct statfs space {};
    if (::fstatfs(fd, &space) != 0) {
        return {};
    }
    return {space.f_type == proc_magic,
            (space.f_flags & flags_valid) == 0 || (space.f_flags & no_symlink_follow) == 0};
}

// The text of the link held by `link` (a descriptor of the link itself).
bool read_link(int link, std::string& target) {
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Whether this process's user namespace maps every user (as the machine's own namespace does).
// Read anew each time: a process may enter another namespace.
bool maps_every_user() {
    std::ifstream map("/proc/self/uid_map");
    std::uint64_t inside = 0;
    std::uint64_t outside = 0;
    std::uint64_t count = 0;
    std::uint64_t mapped = 0;
    while (map >> inside >> outside >> count) {
        mapped += count;
    }
    return mapped >= std::numeric_limits<std::uint32_t>::max();
}

// The user the kernel shows for an owner that it cannot show as itself.
uid_t overflow_user() {
    static const uid_t overflow = [] {
        std::ifstream setting("/proc/sys/kernel/overflowuid");
        uid_t value = 65534;
        setting >> value;
        return value;
    }();
    return overflow;
}

// Whether the owner the kernel shows for the entry held by `fd` may be other than its real owner:
// only where this process's user namespace does not map every user (an owner it cannot map shows
// as the overflow user), or where the entry's mount is idmapped (an owner the mount cannot map
// shows so too; the mount table says "idmapped" among the mount's own options). Elsewhere every
// number shown is the owner's own, the overflow user's as well. Where the mount cannot be found
// in the table, it may be idmapped.
bool owner_may_be_hidden(int fd) {
    if (!maps_every_user()) {
        return true;
    }
    const std::optional<MountLine> mount = mount_line_of(fd);
    if (!mount) {
        return true;
    }
    std::istringstream options(mount->mount_options);
    for (std::string option; std::getline(options, option, ',');) {
        if (option == "idmapped") {
            return true;
        }
    }
    return false;
}

// Whether the owner of the entry held by `fd` (with `status`), shown as the overflow user, is the
// user that number names, where it may not be (owner_may_be_hidden). The kernel itself compares
// the real owners, through the mount's mapping: only the owner, or a user privileged over an
// owner that both the namespace and the mount can map, may open a file or directory without
// changing its access time (O_NOATIME), or set the access time of a link or of any other entry
// (here to what it is already). Only a yes tells: the owner is then one the namespace and the
// mount map, shown as itself. Every refusal is taken as the owner not told: EOVERFLOW (the mount
// cannot map it) and EPERM (another user's, or one the namespace cannot map) as much as an error
// that comes before the owner is looked at (an entry that may not be changed, a filter or a
// security module that refuses the call, a read-only mount).
// A file or directory is asked by opening it again to read (through the descriptor, so that it
// is the same file), without waiting: that changes nothing and works on a read-only mount, where
// the open that follows then fails as the kernel fails it. Anything else is asked by the setting
// of its time, which moves its change time: asked last, once nothing else refuses it.
bool owner_shown_as_itself(int fd, const struct stat& status) {
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        const std::string again = "/proc/self/fd/" + std::to_string(fd);
        const Descriptor opened(::open(again.c_str(), O_RDONLY | O_NOATIME | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened_status {};
        return opened.get() >= 0 && ::fstat(opened.get(), &opened_status) == 0 &&
               opened_status.st_dev == status.st_dev && opened_status.st_ino == status.st_ino;
    }
    const timespec times[2] = {status.st_atim, {0, UTIME_OMIT}};
    return ::utimensat(fd, "", times, AT_EMPTY_PATH) == 0;
}

// What the rule for shared sticky directories says of an entry.
enum class Verdict { used, another_users, owner_untold, more_than_one_link };

// The rule for `entry` (held by `entry_fd`) in `directory` (held by `directory_fd`): a link
// (`link`) or what is there already opened to create it. The directory is shared when it has the
// sticky bit and every user may write to it, or, for what is not a link, the users of its group
// (as the kernel's rule at its stricter setting). There, an entry is used when it is this
// process's own or its owner owns the directory too, as the kernel compares the owners; and it
// has one link alone, so that no name another user made for a file or a link of this process's
// user (a hard link of either) leads to it. Everything the numbers shown tell is judged first; an owner
// shown as the overflow user where that may hide another is then asked of the kernel, the
// directory's before the entry's, so that an entry refused is never changed by a question; and
// only where `ask` (false where the entry is refused anyway, whatever its owner: nothing is asked).
Verdict judge(int entry_fd, const struct stat& entry, int directory_fd, const struct stat& directory, bool link,
              bool ask) {
    const mode_t writers = link ? S_IWOTH : S_IWOTH | S_IWGRP;
    if ((directory.st_mode & S_ISVTX) == 0 || (directory.st_mode & writers) == 0) {
        return Verdict::used;
    }
    const uid_t user = ::geteuid();
    const uid_t overflow = overflow_user();
    if (entry.st_uid != user && entry.st_uid != directory.st_uid) {
        return Verdict::another_users;
    }
    if (entry.st_nlink > 1) {
        return Verdict::more_than_one_link;
    }
    if (!ask) {
        return Verdict::used;
    }
    // The directory's owner counts only where the entry is not this process's own.
    if (entry.st_uid != user && directory.st_uid == overflow && owner_may_be_hidden(directory_fd) &&
        !owner_shown_as_itself(directory_fd, directory)) {
        return Verdict::owner_untold;
    }
    if (entry.st_uid == overflow && owner_may_be_hidden(entry_fd) && !owner_shown_as_itself(entry_fd, entry)) {
        return Verdict::owner_untold;
    }
    return Verdict::used;
}

}  // namespace

int open_following_safe_links(const std::string& path, int flags, mode_t mode, int& error_number,
                              std::string& refusal) {
    refusal.clear();
    if (path.empty()) {
        error_number = ENOENT;
        return -1;
    }
    const auto fail = [&error_number](int error) {
        error_number = error;
        return -1;
    };
    const auto refuse = [&](int error, const std::string& rule, const std::string& refused) {
        refusal = rule + refused;
        return fail(error);
    };
    std::deque<std::string> names = names_of(path);
    // A path that ends with a slash names a directory: every name of it is one to pass through.
    // So does a path whose last link's text ends with one.
    bool names_a_directory = path.back() == '/';
    Descriptor directory(directory_at(path.front() == '/' ? "/" : "."));
    if (directory.get() < 0) {
        return fail(errno);
    }
    // The path of that directory as walked, with the text of every link followed on the way: what
    // a refusal names.
    std::string walked = path.front() == '/' ? "/" : "";
    // What the rule for shared sticky directories says of `entry` (held by `held`) in the
    // directory held now: a link followed, or what is there already opened to create it. The
    // line of the refusal, or empty when it is used (or passes what the numbers tell, where no
    // owner is to be asked: `ask` false).
    const auto rule_here = [&directory](int held, const struct stat& entry, bool ask = true) -> std::string {
        struct stat directory_status {};
        if (::fstat(directory.get(), &directory_status) != 0) {
            return S_ISLNK(entry.st_mode) ? refused_link_of_untold : refused_file_of_untold;
        }
        const bool link = S_ISLNK(entry.st_mode);
        switch (judge(held, entry, directory.get(), directory_status, link, ask)) {
            case Verdict::used:
                return "";
            case Verdict::another_users:
                return link ? refused_link_of_another : refused_file_of_another;
            case Verdict::owner_untold:
                return link ? refused_link_of_untold : refused_file_of_untold;
            case Verdict::more_than_one_link:
                return refused_file_of_many_names;
        }
        return refused_file_of_untold;
    };
    int links = 0;
    // The last name changed between two looks at it: it is looked at again, counted as a link so
    // that a name that comes and goes cannot keep this going. False when that is once too often.
    const auto look_again = [&](const std::string& name) {
        names.push_front(name);
        return ++links <= max_links;
    };
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (names.empty() && names_a_directory && (flags & O_CREAT) != 0) {
            // As open(2): a name followed by a slash is not made a file, whatever is there.
            return fail(EISDIR);
        }
        const bool last = names.empty() && !names_a_directory;
        // Every name is looked at without being opened (no driver of a device runs, no FIFO wakes
        // its other end, no watcher of the file hears of it) and judged first, as the kernel
        // judges before it opens; a link is judged on this same descriptor.
        Descriptor entry(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const bool creates = (flags & O_CREAT) != 0;
        if (last && entry.get() < 0 && errno == ENOENT && creates) {
            // A file is created only where no name is (O_EXCL), so that what is created is the
            // run's own.
            const int made = ::openat(directory.get(), name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (made >= 0 || errno != EEXIST) {
                return made >= 0 ? made : fail(errno);
            }
            if (!look_again(name)) {  // a name came there meanwhile
                return fail(ELOOP);
            }
            continue;
        }
        struct stat entry_status {};
        if (entry.get() < 0 || ::fstat(entry.get(), &entry_status) != 0) {
            return fail(errno);
        }
        if (!S_ISLNK(entry_status.st_mode)) {
            if (last) {
                // The kernel's rule for files in shared sticky directories (protected_regular,
                // protected_fifos, and for every other kind always): what another user made there
                // is not opened to create it, unless that user owns the directory too. A directory
                // is refused by the open itself ("Is a directory"), before any such rule.
                if (creates && !S_ISDIR(entry_status.st_mode)) {
                    const std::string rule = rule_here(entry.get(), entry_status);
                    if (!rule.empty()) {
                        return refuse(EACCES, rule, joined(walked, name));
                    }
                }
                // What passes is opened as asked, without following a link, so that the kernel
                // applies its own rules too, and used only if it is still what was judged.
                Descriptor opened(::openat(directory.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
                if (opened.get() < 0 && errno != ELOOP) {
                    return fail(errno);
                }
                struct stat opened_status {};
                if (opened.get() >= 0 && ::fstat(opened.get(), &opened_status) != 0) {
                    return fail(errno);
                }
                if (opened.get() >= 0 && opened_status.st_dev == entry_status.st_dev &&
                    opened_status.st_ino == entry_status.st_ino) {
                    return opened.release();
                }
                if (!look_again(name)) {  // the name was replaced meanwhile
                    return fail(ELOOP);
                }
                continue;
            }
            if (!S_ISDIR(entry_status.st_mode)) {
                return fail(ENOTDIR);
            }
            directory.reset(entry.release());
            walked = joined(walked, name);
            continue;
        }
        if (++links > max_links) {
            return fail(ELOOP);
        }
        // On a mount that follows no links the link is refused whoever owns it: its owner is
        // judged by the numbers alone, as asking could change it.
        const MountOf mount = mount_of(entry.get());
        const std::string rule = rule_here(entry.get(), entry_status, mount.follows_links);
        if (!rule.empty()) {
            return refuse(EACCES, rule, joined(walked, name));
        }
        if (!mount.follows_links) {
            return refuse(ELOOP, refused_link_on_mount, joined(walked, name));
        }
        if (mount.proc && mount_of(directory.get()).proc) {
            // A link of proc (/proc/self/fd/N, /proc/PID/cwd) leads to the file or directory
            // itself, which its text only describes: a file removed while held open reads as
            // "NAME (deleted)", one of another mount namespace as a path of that namespace. Only
            // the kernel can follow it; no user can plant a link there. A link is proc's own only
            // where both it and the directory it shows in are proc's: a link of another file
            // system may be mounted over an entry of proc, and a link of proc mounted elsewhere
            // (over a link in /tmp, say) has its text resolved by the kernel from that directory,
            // through whatever links another user planted there.
            if (last) {
                const int fd = ::openat(directory.get(), name.c_str(), flags | O_CLOEXEC, mode);
                return fd >= 0 ? fd : fail(errno);
            }
            Descriptor followed(::openat(directory.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (followed.get() < 0) {
                return fail(errno);
            }
            directory.reset(followed.release());
            walked = joined(walked, name);
            continue;
        }
        std::string target;
        if (!read_link(entry.get(), target)) {
            return fail(errno);
        }
        if (target.empty()) {
            return fail(ENOENT);
        }
        names_a_directory = names_a_directory || (names.empty() && target.back() == '/');
        std::deque<std::string> target_names = names_of(target);
        names.insert(names.begin(), target_names.begin(), target_names.end());
        if (target.front() == '/') {
            walked = "/";
            directory.reset(directory_at("/"));
            if (directory.get() < 0) {
                return fail(errno);
            }
        }
    }
    // The path names a directory: opened as the kernel would open it (and refused the same way).
    const int fd = ::openat(directory.get(), ".", (flags & ~O_CREAT) | O_CLOEXEC);
    return fd >= 0 ? fd : fail(errno);
}

}  // namespace Network_tools::Namewalk

// Reading this process's mount table, for the rules of the cache file that depend on the mount
// that holds it.
#include "namewalk/cache/MountTable.hpp"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace Network_tools::Namewalk {

// Each backslash followed by three octal digits becomes the one byte they give, so "a\040b" gives
// "a b" (040 is 32, a space); a backslash without three octal digits after it is kept as it
// stands.
std::string unescaped(const std::string& name) {
    std::string plain;
    const auto octal = [&name](std::size_t at) { return name[at] >= '0' && name[at] <= '7'; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            plain += static_cast<char>(((name[i + 1] - '0') << 6) | ((name[i + 2] - '0') << 3) | (name[i + 3] - '0'));
            i += 3;
        } else {
            plain += name[i];
        }
    }
    return plain;
}

// Stops at the first line that `wanted` picks: where that line lacks a field, none is returned and
// no later line is tried. A table that cannot be opened yields no line, so none.
std::optional<MountLine> mount_line(const std::function<bool(const std::string& id, const std::string& device)>& wanted) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string numbers;
        if (!(fields >> id >> parent >> numbers) || !wanted(id, numbers)) {
            continue;
        }
        MountLine found;
        if (!(fields >> found.root >> found.point >> found.mount_options)) {
            return std::nullopt;
        }
        found.root = unescaped(found.root);
        found.point = unescaped(found.point);
        // The optional fields before " - " vary in count, so the type, source and file system
        // options are read after that separator.
        const auto separator = line.find(" - ");
        std::istringstream tail(separator == std::string::npos ? std::string() : line.substr(separator + 3));
        std::string type;
        std::string source;
        if (!(tail >> type >> source >> found.super_options)) {
            return std::nullopt;
        }
        return found;
    }
    return std::nullopt;
}

std::optional<MountLine> mount_line_of(int fd) {
    struct statx mount_of {};
    // A kernel that leaves STX_MNT_ID out of stx_mask has not filled the mount id, so none is
    // returned.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount_of) != 0 || (mount_of.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    const std::string wanted = std::to_string(mount_of.stx_mnt_id);
    return mount_line([&wanted](const std::string& id, const std::string&) { return id == wanted; });
}

}  // namespace Network_tools::Namewalk

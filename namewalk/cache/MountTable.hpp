#pragma once
// This process's mount table (/proc/self/mountinfo), read one line at a time: what the cache code
// needs to know of the mount that holds a file (its file system's options, its own options, where
// it shows the file system).
#include <functional>
#include <optional>
#include <string>

namespace Network_tools::Namewalk {

// What a line of the mount table says of one mount.
struct MountLine {
    std::string root;           // the directory of the file system that is the mount's root
    std::string point;          // where the mount is, in this process's tree
    std::string mount_options;  // the mount's own options ("rw,nosuid,relatime,idmapped")
    std::string super_options;  // the options of its file system, after the type and the source
};

// The line of the mount that `wanted` picks (given the line's mount id and device,
// "major:minor", as the table writes them), names unescaped; none where no mount is picked or its
// line cannot be read whole.
std::optional<MountLine> mount_line(const std::function<bool(const std::string& id, const std::string& device)>& wanted);

// The line of the mount that holds the file or directory of `fd` (any descriptor, O_PATH ones
// too); none where the kernel does not say which mount that is, or its line cannot be read.
std::optional<MountLine> mount_line_of(int fd);

// A name as the mount table writes it, unescaped: a space, tab, newline, comma or backslash in
// it is \ and three octal digits there.
std::string unescaped(const std::string& name);

}  // namespace Network_tools::Namewalk

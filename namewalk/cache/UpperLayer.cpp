// Finding the file of an overlay's upper layer that a descriptor of the overlay shows.
#include "namewalk/cache/UpperLayer.hpp"
#include "namewalk/cache/MountTable.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace Network_tools::Namewalk::room_detail {

// Gets the descriptor's mount line, reads the descriptor's name from /proc/self/fd, and rebuilds
// the path under the mount's root by swapping the mount point for the root. That path is appended
// to the upperdir= option's directory and opened with O_PATH. The result is checked against the
// descriptor with statx (type, size, modification and change times) and against space with fstatfs
// (block count, block size, file count). Any failed step answers nothing.
std::optional<UpperLayerFile> upper_layer_file(int fd, const struct statfs& space) {
    const std::optional<MountLine> mount = mount_line_of(fd);
    if (!mount) {
        return std::nullopt;
    }
    // The file's name under the mount: where the descriptor's name is not under the mount's
    // place (a file removed, another name meanwhile), the layer is not trusted.
    std::error_code error;
    const std::string name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    // A mount point of "/" counts as empty so the name keeps its leading slash: point "/mnt" and
    // name "/mnt/x/f" give "/x/f".
    const std::string point = mount->point == "/" ? std::string() : mount->point;
    // The separator check rejects "/mntx/f" under point "/mnt".
    if (error || name.size() <= point.size() || name.compare(0, point.size(), point) != 0 || name[point.size()] != '/') {
        return std::nullopt;
    }
    const std::string under_root = (mount->root == "/" ? std::string() : mount->root) + name.substr(point.size());
    std::istringstream list(mount->super_options);
    for (std::string option; std::getline(list, option, ',');) {
        // rfind at position 0 is a prefix test.
        if (option.rfind("upperdir=", 0) != 0) {
            continue;
        }
        // Nine is the length of "upperdir=".
        const std::string upper = unescaped(option.substr(9)) + under_root;
        if (upper.front() != '/') {
            return std::nullopt;
        }
        UpperLayerFile found{Descriptor(::open(upper.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
        struct statx file {};
        struct statx seen {};
        constexpr unsigned int times = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME;
        // A field that statx did not report is never compared.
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
    // Without an upperdir option, no upper layer is known.
    return std::nullopt;
}

}  // namespace Network_tools::Namewalk::room_detail

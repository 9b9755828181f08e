// Reading the file's map of extents, and asking the file system for blocks of the file's own.
#include "namewalk/cache/ExtentMap.hpp"
#include "namewalk/cache/RoomDetail.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace Network_tools::Namewalk::room_detail {

namespace {

constexpr decltype(statfs::f_type) xfs_magic = 0x58465342;

}  // namespace

FileMap map_of(int fd, const struct stat& status, std::uint64_t overwritten) {
    constexpr std::size_t batch = 64;
    // In 8-byte words, so that the request and its extents are aligned as the kernel lays them.
    std::vector<std::uint64_t> buffer((sizeof(fiemap) + batch * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
    auto* request = reinterpret_cast<fiemap*>(buffer.data());
    const auto unit = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // The file's end rounded up to whole blocks of st_blksize: a size of 5000 with a unit of 4096
    // gives 8192, and an extent reaching past 8192 marks the map past_end.
    const std::uint64_t end = plus(size / unit * unit, size % unit != 0 ? unit : 0);
    FileMap map;
    // Each round starts past the last extent of the one before: the rounds end.
    for (std::uint64_t start = 0;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        request->fm_start = start;
        request->fm_length = FIEMAP_MAX_OFFSET - start;
        request->fm_extent_count = batch;
        // Any failed request, even after earlier rounds succeeded, drops what was gathered and
        // returns a map that is not known.
        if (::ioctl(fd, FS_IOC_FIEMAP, request) != 0) {
            return FileMap{};
        }
        // Clamped to the batch so that the loop never reads past the 64 extents the buffer holds.
        const std::uint32_t mapped = std::min<std::uint32_t>(request->fm_mapped_extents, batch);
        bool last = mapped == 0;
        std::uint64_t next = start;
        for (std::uint32_t i = 0; i < mapped; ++i) {
            const fiemap_extent& extent = request->fm_extents[i];
            const std::uint64_t extent_end = plus(extent.fe_logical, extent.fe_length);
            // Shared extents are cut at `overwritten` and joined to the last range when they touch
            // or overlap it. With overwritten 6000, the extents [0,4096) and [4096,8192) become
            // one range [0,6000).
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
        // The rounds stop at the extent flagged last, when no extent moved the start forward, or
        // at the largest offset FIEMAP takes.
        if (last || next <= start || next >= FIEMAP_MAX_OFFSET) {
            break;
        }
        start = next;
    }
    map.known = true;
    return map;
}

bool holds_past_end(const FileMap& map, const struct stat& status) {
    if (map.known) {
        return map.past_end;
    }
    const auto unit = static_cast<std::uint64_t>(std::max<blksize_t>(status.st_blksize, 1));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // With no map, the allocated bytes (st_blocks in 512-byte units) are compared with the size
    // rounded up to whole blocks.
    return times(static_cast<std::uint64_t>(status.st_blocks), 512) > plus(size / unit * unit, size % unit != 0 ? unit : 0);
}

int own_blocks(int fd, decltype(statfs::f_type) type, const FileMap& map, std::uint64_t overwritten, bool& still_shared) {
    still_shared = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked = map.shared;
    // Without a map, the unsharing is asked for all the overwritten bytes. With nothing
    // overwritten, nothing is asked.
    if (!map.known && overwritten != 0) {
        asked.emplace_back(0, overwritten);
    }
    for (const auto& [from, to] : asked) {
        int error_number = EINTR;
        // After tries_when_interrupted interruptions in a row, EINTR is returned as the refusal.
        for (int i = 0; i < tries_when_interrupted && error_number == EINTR; ++i) {
            error_number =
                ::fallocate(fd, FALLOC_FL_UNSHARE_RANGE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0 ? 0 : errno;
        }
        if (error_number != 0) {
            if (cannot_be_asked(error_number)) {
                // Unknown to the file system: blocks count as still shared if the map showed
                // shared ranges, or if it had no map and `type` matches the constant above.
                still_shared = !map.shared.empty() || (!map.known && type == xfs_magic);
                return 0;
            }
            return error_number;
        }
    }
    return 0;
}

}  // namespace Network_tools::Namewalk::room_detail

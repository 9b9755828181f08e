// Who may take the reserve of ext2, ext3 and ext4, as the file system itself decides it.
#include "namewalk/cache/ExtReserve.hpp"
#include "namewalk/cache/MountTable.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace Network_tools::Namewalk::room_detail {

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

}  // namespace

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

}  // namespace Network_tools::Namewalk::room_detail

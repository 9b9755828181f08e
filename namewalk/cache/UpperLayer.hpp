#pragma once
// The upper layer of an overlay, where a rewrite of a file of the overlay writes: the layer's
// directory is read from the options of the file's mount (this process's mount table), and the
// file there is trusted only where it is shown to be the file the overlay shows. Where it cannot
// be found or trusted, none is answered: which file system the rewrite writes to is not known.
#include "namewalk/cache/Descriptor.hpp"

#include <optional>
#include <sys/statfs.h>

namespace Network_tools::Namewalk::room_detail {

// The file of an overlay's upper layer that is the descriptor's own file, and that layer's
// figures.
struct UpperLayerFile {
    Descriptor file;  // opened with O_PATH: it reads nothing of the file, and asks nothing of it
    struct statfs layer {};
};

// An overlay shows its upper layer's figures under a type of its own, and answers for the file
// system of that layer, which may be in memory (tmpfs, ramfs: the rewrite writes the file there
// in place, as on that file system itself) or keep limits of its own that its figures do not show
// (a quota group of btrfs). The file of the upper layer that is the descriptor's own: found
// among the options of the descriptor's mount, and trusted only where the file of the
// descriptor's name in that directory is a regular file, the same as the descriptor's up to its
// change time, on a layer that shows the figures the overlay shows (a relative name, a mount
// over it or another mount namespace may lead to another directory, or none): a file system
// taken for another would let a rewrite run out halfway.
std::optional<UpperLayerFile> upper_layer_file(int fd, const struct statfs& space);

}  // namespace Network_tools::Namewalk::room_detail

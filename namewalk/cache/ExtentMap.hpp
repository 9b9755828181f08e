#pragma once
// The file's extents as the file system maps them (FIEMAP): which of the bytes a rewrite writes
// over the file shares with another file, and whether it holds blocks past its end; and the
// request that gives it blocks of its own for the shared ones (fallocate's unsharing). Where the
// file system does not map extents, the map is not known: the file's allocated bytes tell what
// lies past the end, and the request is made for all that the rewrite writes over.
#include <cstdint>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>
#include <vector>

namespace Network_tools::Namewalk::room_detail {

// What the file system's map of the file's extents (FIEMAP) tells, where it tells it.
struct FileMap {
    bool known = false;
    // The ranges [first, second) of the bytes the rewrite writes over that the file shares with
    // another file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> shared;
    // Whether the file holds blocks past the block of its last byte.
    bool past_end = false;
};

// The map of the file `fd` (`status`), with the shared ranges among its first `overwritten`
// bytes; not known where the file system does not map its extents (tmpfs, ramfs) or the map
// cannot be read.
FileMap map_of(int fd, const struct stat& status, std::uint64_t overwritten);

// Whether the file holds blocks past the block of its last byte: as its map says, or where it is
// not known, as its allocated bytes say (exact on tmpfs, whose pages are the file's only blocks).
bool holds_past_end(const FileMap& map, const struct stat& status);

// Blocks that the file shares with another file (a copy made with reflink, as XFS and cp make
// by default) are not written over in place: the file system gives the file blocks of its own
// for them then, which the reservation past the end does not hold, so that the rewrite could run
// out halfway. Asked of the file system itself, for the ranges of what the rewrite writes over
// that the file's map shows shared (all of it where the map is not known): it gives the file its
// own blocks for them now, the content unchanged, or refuses (ENOSPC, EDQUOT: returned, the file
// as it was). Only those ranges: XFS reserves the whole range it is asked about, shared or not,
// and would refuse a store that has room. 0 where it shares no blocks this way (a file system
// that cannot share them says it does not know the request); any other refusal is returned too:
// that the rewrite fits is then not known. A request cut short by a signal is asked again.
// Where the map shows shared ranges and the file system does not know the request, the blocks
// stay shared: `still_shared` says so, and the file is counted as one that copies on write. So
// too where the map is not known on a file system (of type `type`) that shares blocks with a
// copy and writes in place otherwise (XFS): nothing then shows that the blocks are not shared,
// and a rewrite over shared blocks counted as one in place would run out halfway nearly full.
int own_blocks(int fd, decltype(statfs::f_type) type, const FileMap& map, std::uint64_t overwritten, bool& still_shared);

}  // namespace Network_tools::Namewalk::room_detail

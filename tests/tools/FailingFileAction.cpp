// Linked into a build of the dig adapter: adding a file action fails as it fails when the
// process finds no memory for the list it grows.
#include <cerrno>
#include <spawn.h>

extern "C" int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t*, int, int) {
    return ENOMEM;
}

// The cache file within one process: opening and refusing paths, when a store reads the file
// again and how it merges, and what a run that changed nothing leaves behind.
#include "TestSupport.hpp"
#include "FailingAllocation.hpp"

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"
#include "namewalk/cache/File.hpp"
#include "namewalk/cache/Room.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cachetest;

struct stat status_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

void set_mtime(const std::string& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Puts the file's modification time well in the past, as for a file written by an earlier run.
void age(const std::string& path) {
    set_mtime(path, timespec{Cache::system_now_seconds() - 100, 0});
}

// A directory of `owner`'s with `mode` (set after the owner, which would clear a sticky bit).
void make_dir(const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A link of `owner`'s at `link`, naming `target`.
void plant_link(const std::string& target, const std::string& link, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

// Whether `log` holds a line of the default level whose message is `message`.
bool logged_error(const std::string& log, const std::string& message) {
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string_view line(log.data() + start, end - start);
        const std::string tail = " - " + message;
        if (line.starts_with("[CACHE ERROR] ") && line.size() >= tail.size() &&
            line.substr(line.size() - tail.size()) == tail) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Writes `text` to the file at `path`, whole.
bool put(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// A descriptor of a new user namespace whose users and groups are mapped by `map` ("INSIDE
// OUTSIDE COUNT"), made by a child that holds it until the maps are written and it is opened; -1
// when none can be made. For a process of one thread (the child of a fork). Unused where the
// namespace tests are left out (ThreadSanitizer).
[[maybe_unused]] int user_namespace(const std::string& map) {
    int ready[2];
    int done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return -1;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        char made = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
        if (::write(ready[1], &made, 1) == 1) {
            ::read(done[0], &made, 1);  // returns when the parent closes its end, or ends
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char made = 'n';
    int fd = -1;
    if (holder > 0 && ::read(ready[0], &made, 1) == 1 && made == 'y') {
        const std::string process = "/proc/" + std::to_string(holder);
        if (put(process + "/uid_map", map) && put(process + "/gid_map", map)) {
            fd = ::open((process + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC);
        }
    }
    ::close(ready[0]);
    ::close(done[1]);
    if (holder > 0) {
        ::waitpid(holder, nullptr, 0);
    }
    return fd;
}

// In a mount namespace of the calling child's own (the mount never shows in the machine's mount
// table), a copy of the tree at `tree` mounted at `at`, idmapped as `map` says ("INSIDE OUTSIDE
// COUNT") and with the mount attributes `more` too. 0 when mounted, 91 where no such mount can be
// made here, 90 on any other failure. For a process of one thread (the child of a fork).
int mount_idmapped_copy(const std::string& tree, const std::string& at, const std::string& map, std::uint64_t more) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return 90;
    }
    const int users = user_namespace(map);
    const int clone = ::open_tree(AT_FDCWD, tree.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_IDMAP | more;
    attributes.userns_fd = static_cast<std::uint64_t>(users);
    const bool idmapped =
        users >= 0 && clone >= 0 && ::mount_setattr(clone, "", AT_EMPTY_PATH, &attributes, sizeof attributes) == 0;
    if (users >= 0) {
        ::close(users);
    }
    if (!idmapped) {
        return 91;
    }
    return ::move_mount(clone, "", AT_FDCWD, at.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0 ? 0 : 90;
}

// A watch of a directory and of the entries in it: what reads them, writes them or changes their
// attributes (owner, mode and times, the access time alone included).
class ChangeWatch {
public:
    explicit ChangeWatch(const std::string& directory) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, directory.c_str(), IN_ATTRIB | IN_ACCESS | IN_MODIFY) >= 0;
    }
    ~ChangeWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    bool watching() const { return watching_; }
    // The names read, written or changed since the watch was made ("." for the directory itself),
    // each followed by a space: the kernel queues an event as it happens, so every one that
    // happened before this call is there.
    std::string changed() const {
        std::string names;
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        while ((got = ::read(fd_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                names += std::string(event->len > 0 ? event->name : ".") + " ";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return got < 0 && errno != EAGAIN ? "(unreadable: " + std::string(std::strerror(errno)) + ")" : names;
    }

private:
    int fd_;
    bool watching_ = false;
};

// Makes every later setting of times on a descriptor itself (utimensat with AT_EMPTY_PATH) fail
// with EPERM in this process, as a filter of a container or a security module may: a refusal
// that comes before any look at the owner. For a process of one thread (the child of a fork).
bool refuse_times_of_descriptors() {
    constexpr std::size_t low_half = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_utimensat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3]) + low_half),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Sets or clears the append-only flag of the directory at `path`; false where its file system
// has no such flag.
bool set_append_only(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return set;
}

class CacheStorage : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("cache.dat");
    Network_tools::Logger logger = debug_logger();
    // The level from which a run in a child (run_in_child) logs: errors alone, as a rule.
    std::uint8_t child_threshold = 5;

    void SetUp() override { fixed_time = 2000000000; }

    // A run that stores the given answers (name, ttl) and query times (server, ms, at).
    void store_run(const std::vector<std::pair<std::string, int>>& answers,
                   const std::vector<std::tuple<std::string, int, std::int64_t>>& stats = {}) {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        cache.load_cache();
        for (const auto& [name, ttl] : answers) {
            cache.set_cache_answer(name, {server("ns." + name, "192.0.2.9", 1)}, ttl);
        }
        const std::int64_t now = fixed_time;
        for (const auto& [name, ms, at] : stats) {
            fixed_time = at;
            cache.set_last_query_time(name, ms);
        }
        fixed_time = now;
    }

    // A run that loads, stores one answer and logs from `child_threshold` on, on `cache_path` in a
    // child process: `prepare` sets the child up first (namespaces, mounts; a status other than 0
    // ends the child with it) and `during_run` is done between the load and the store. Returns
    // the child's exit status (-1 when it did not exit), and what the run logged in `log`.
    int run_in_child(const std::string& cache_path, const std::function<int()>& prepare,
                     const std::function<void()>& during_run, std::string& log) {
        const std::string log_file = dir.file("child.log");
        const pid_t child = ::fork();
        if (child < 0) {
            return -1;
        }
        if (child == 0) {
            // Opened before `prepare`, which may make the child a user that cannot write there.
            const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) {
                ::_exit(89);
            }
            const int prepared = prepare();
            if (prepared != 0) {
                ::_exit(prepared);
            }
            if (::dup2(fd, STDERR_FILENO) < 0) {
                ::_exit(89);
            }
            Network_tools::Logger errors_only;
            errors_only.threshold = child_threshold;
            Cache cache(errors_only, cache_path, 10000);
            cache.now_seconds = fixed_now;
            cache.load_cache();
            if (during_run) {
                during_run();
            }
            cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
            cache.store_cache();
            ::_exit(0);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        log = std::filesystem::exists(log_file) ? read_file(log_file) : std::string();
        std::filesystem::remove(log_file);
        return WEXITSTATUS(status);
    }

    // A run on `cache_path` that was refused: the line callers read, with open(2)'s error, and
    // the line that says which link or file was refused and why, when `rule` is not empty.
    static void expect_refused(const std::string& log, const std::string& cache_path, const std::string& error,
                               const std::string& rule) {
        EXPECT_TRUE(logged_error(log, "could not open cache storage file: " + cache_path +
                                          " in append mode, with error: " + error))
            << log;
        if (!rule.empty()) {
            EXPECT_TRUE(logged_error(log, rule)) << log;
        }
    }

    // A run that used `file`: nothing said at the default level, its answer in the file.
    void expect_used(const std::string& log, const std::string& file) {
        EXPECT_EQ(log.find("[CACHE ERROR] "), std::string::npos) << log;
        path = file;
        EXPECT_NE(file_tables().find("answer a.test. "), std::string::npos);
    }

    // A run in a child process, refused or used.
    struct ChildRun {
        const char* name;
        std::string path;                  // the cache path the run is given
        std::function<void()> during_run;  // done between the load and the store, if any
        std::string refused;               // the link or file refused on the way; empty: used
        std::string file;                  // the file the path leads to
    };

    // Each run in a child that `prepare` sets up (the status `unavailable` from it skips the test,
    // for `why`): a refused run says `error` and the line `rule` + the link or file refused, a
    // used one leaves its answer in the file.
    void expect_child_runs(const std::vector<ChildRun>& runs, const std::function<int()>& prepare, int unavailable,
                           const char* why, const std::string& error, const std::string& rule) {
        for (const ChildRun& run : runs) {
            SCOPED_TRACE(run.name);
            std::string log;
            const int status = run_in_child(run.path, prepare, run.during_run, log);
            if (status == unavailable) {
                GTEST_SKIP() << why;
            }
            ASSERT_EQ(status, 0) << log;
            if (run.refused.empty()) {
                expect_used(log, run.file);
            } else {
                expect_refused(log, run.path, error, rule + run.refused);
            }
        }
    }

    std::string file_tables() {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        const std::string log = logged([&] { cache.load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
        return dump(cache);
    }
};

TEST_F(CacheStorage, MissingFileIsCreatedEmptyAndUnchangedRunWritesNothing) {
    std::string log = logged([&] {
        Cache cache(logger, path, 10000);
        cache.load_cache();
    });
    EXPECT_NE(log.find("No cache available"), std::string::npos) << log;
    EXPECT_NE(log.find("Cache did not change no need to update permanent storage"), std::string::npos) << log;
    EXPECT_EQ(status_of(path).st_size, 0);
}

TEST_F(CacheStorage, RunThatOnlyReadsLeavesTheFileUntouched) {
    store_run({{"a.test.", 3600}});
    age(path);
    const std::string bytes = read_file(path);
    const struct stat before = status_of(path);
    const std::string log = logged([&] {
        Cache cache(logger, path, 10000);
        cache.now_seconds = fixed_now;
        cache.load_cache();
        std::vector<ServerInfo> servers;
        std::string raw, json;
        EXPECT_TRUE(cache.get_cached_answer("a.test.", Cache::output_t::servers_only, servers, raw, json));
    });
    EXPECT_NE(log.find("Cache did not change no need to update permanent storage"), std::string::npos) << log;
    const struct stat after = status_of(path);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// What is not a regular file, at the path or at the end of a link, is refused, and the run says
// why at the default log level (errors only), where the two lines of giving up appear too.
TEST_F(CacheStorage, PathsOtherThanARegularFileAreRefused) {
    const std::string target = dir.file("precious");
    write_bytes(target, "precious");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("link-to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("directory").c_str(), dir.file("link-to-directory").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("loop").c_str(), dir.file("loop").c_str()), 0);
    struct Case {
        std::string path;
        std::string reason;
    } const cases[] = {
        {dir.file("fifo"), "not a regular file"},
        {dir.file("link-to-fifo"), "not a regular file"},
        {dir.file("directory"), "Is a directory"},
        {dir.file("link-to-directory"), "Is a directory"},
        {dir.file("loop"), "Too many levels of symbolic links"},
        {dir.file("missing/cache.dat"), "No such file or directory"},
    };
    Network_tools::Logger errors_only;
    errors_only.threshold = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string log = logged([&] {
            Cache cache(errors_only, c.path, 10000);
            cache.load_cache();
            cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
        });
        EXPECT_NE(log.find("[CACHE ERROR] "), std::string::npos) << log;
        EXPECT_NE(log.find("could not open cache storage file: " + c.path + " in append mode, with error: " + c.reason),
                  std::string::npos)
            << log;
        // Both the load and the store give up.
        const std::string gave_up = "Cache cannot be stored because the storage could not be opened";
        const auto first = log.find(gave_up);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find(gave_up, first + 1), std::string::npos) << log;
    }
    EXPECT_EQ(read_file(target), "precious");
}

// A cache path that is a symbolic link (the cache kept on another disk) is used: loaded and
// stored through the link, which stays a link, while the file it names holds the content; a
// link that names no file yet makes that file. The lock is on the file itself, so a run through
// the link and a run through the real path exclude each other.
TEST_F(CacheStorage, LinkToTheCacheFileIsLoadedAndStoredThroughIt) {
    ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0700), 0);
    const std::string real = dir.file("elsewhere/cache.dat");
    const std::string link = dir.file("link.dat");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    for (const bool exists_already : {false, true}) {
        SCOPED_TRACE(exists_already ? "file there" : "no file yet");
        if (exists_already) {
            path = real;
            store_run({{"real.test.", 3600}});
        }
        path = link;
        store_run({{"linked.test.", 3600}});
        struct stat link_status {};
        ASSERT_EQ(::lstat(link.c_str(), &link_status), 0);
        EXPECT_TRUE(S_ISLNK(link_status.st_mode));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), real);
        const std::string through_link = file_tables();
        path = real;
        EXPECT_EQ(file_tables(), through_link);
        EXPECT_NE(through_link.find("answer linked.test. "), std::string::npos) << through_link;
        EXPECT_EQ(through_link.find("answer real.test. ") != std::string::npos, exists_already) << through_link;
        std::filesystem::remove(real);
    }
    // Held through the real path, the lock is seen from a descriptor opened through the link.
    path = real;
    Cache holder(logger, real, 10000);
    bool empty = false;
    Cache::storage_t storage;
    logged([&] { storage = holder.open_storage(empty); });
    ASSERT_TRUE(storage);
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_WRLCK);
    ::close(fd);
    logged([&] { holder.close_storage(std::move(storage)); });
}

// Links and files in a directory that every user may write to and that has the sticky bit (as
// /tmp), whatever the kernel's own protection of them is set to on this machine:
// - a link another user planted there is not followed, so that a run as root can be made neither
//   to rewrite a file of root's nor to create one where the link points; the same for such a link
//   in the middle of the path;
// - a file (or a FIFO) another user made there is not opened, so that a run as root neither reads
//   a cache that user planted nor writes into it; the directory's owner's file there is used;
// - a hard link made there of a file of root's is not opened either: the file is root's, yet the
//   name is another user's choice, and what it names is rewritten through it; nor one of a file
//   of the directory's owner;
// - a file another user made in a sticky directory that the users of its group may write to is
//   not opened either (its links are followed, as the kernel follows them);
// - a link of the run's own user there, one whose owner owns the directory too, and a link or a
//   file in a directory that is not shared are used.
// A refusal keeps the line callers read and says at the same level which link or file was refused
// and why; nothing is read, written or created, and no attribute of what was refused or of its
// directory changes (a watcher hears of none). A path that ends in a slash, given or read from a
// link, names a directory, as open(2) takes it: no file is made there.
TEST_F(CacheStorage, PlantedPathsInASharedStickyDirectoryAreRefusedAndLegitimateOnesUsed) {
    HV_REQUIRE(::geteuid() == 0, "needs root (links and files owned by other users)");
    constexpr uid_t other = 65534;
    constexpr uid_t third = 1001;
    make_dir(dir.file("shared"), 01777, 0);          // as /tmp
    make_dir(dir.file("others-shared"), 01777, other);  // shared, but the other user's own
    make_dir(dir.file("private"), 0755, 0);          // not shared
    make_dir(dir.file("group-shared"), 01770, 0);    // shared by the users of its group
    make_dir(dir.file("others-group"), 01770, other);  // the same, the other user's own
    make_dir(dir.file("victims"), 0755, 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    write_bytes(dir.file("victims/cache.dat"), precious);
    write_bytes(dir.file("victims/linked.conf"), precious);
    write_bytes(dir.file("victims/others.conf"), precious);
    write_bytes(dir.file("victims/linked-through.conf"), precious);
    make_dir(dir.file("victims/deep"), 0755, 0);
    const std::string sticky_link = "not following a link another user made in a shared sticky directory: ";
    const std::string sticky_file = "not opening a file another user made in a shared sticky directory: ";
    const std::string more_links = "not opening a file with more than one link in a shared sticky directory: ";
    const std::string denied = "Permission denied";
    // hard_link_of_link: a second name of a link of root's (in victims/, named "link-" and the
    // entry's last name) that names `target`.
    enum class kind { link, hard_link, hard_link_of_link, file, fifo, none };
    struct Case {
        const char* name;
        kind planted;
        std::string entry;   // planted at this path, owned by `owner` (a link naming `target`)
        uid_t owner;
        std::string target;
        std::string path;    // the cache path the run is given
        std::string file;    // the file the path leads to
        std::string error;   // empty: the file is used
        std::string rule;    // the line that says why, empty when the error is open(2)'s own
    } const cases[] = {
        {"another user's link to a file of root's", kind::link, dir.file("shared/c.dat"), other,
         dir.file("victims/root.conf"), dir.file("shared/c.dat"), dir.file("victims/root.conf"), denied,
         sticky_link + dir.file("shared/c.dat")},
        {"another user's link to no file", kind::link, dir.file("shared/d.dat"), other, dir.file("victims/made.dat"),
         dir.file("shared/d.dat"), dir.file("victims/made.dat"), denied, sticky_link + dir.file("shared/d.dat")},
        {"another user's link in the middle of the path", kind::link, dir.file("shared/sub"), other,
         dir.file("victims"), dir.file("shared/sub/cache.dat"), dir.file("victims/cache.dat"), denied,
         sticky_link + dir.file("shared/sub")},
        {"another user's file", kind::file, dir.file("shared/planted.dat"), other, "", dir.file("shared/planted.dat"),
         dir.file("shared/planted.dat"), denied, sticky_file + dir.file("shared/planted.dat")},
        {"another user's FIFO", kind::fifo, dir.file("shared/planted.fifo"), other, "",
         dir.file("shared/planted.fifo"), dir.file("shared/planted.fifo"), denied,
         sticky_file + dir.file("shared/planted.fifo")},
        {"a third user's file in another user's shared directory", kind::file, dir.file("others-shared/third.dat"),
         third, "", dir.file("others-shared/third.dat"), dir.file("others-shared/third.dat"), denied,
         sticky_file + dir.file("others-shared/third.dat")},
        {"a hard link of a file of root's", kind::hard_link, dir.file("shared/hard.dat"), 0,
         dir.file("victims/linked.conf"), dir.file("shared/hard.dat"), dir.file("victims/linked.conf"), denied,
         more_links + dir.file("shared/hard.dat")},
        {"a hard link of a file of the directory's owner", kind::hard_link, dir.file("others-shared/hard.dat"), other,
         dir.file("victims/others.conf"), dir.file("others-shared/hard.dat"), dir.file("victims/others.conf"), denied,
         more_links + dir.file("others-shared/hard.dat")},
        {"a hard link of a link of root's", kind::hard_link_of_link, dir.file("shared/hard-link.dat"), 0,
         dir.file("victims/linked-through.conf"), dir.file("shared/hard-link.dat"),
         dir.file("victims/linked-through.conf"), denied, more_links + dir.file("shared/hard-link.dat")},
        {"a hard link of a link of root's in the middle of the path", kind::hard_link_of_link,
         dir.file("shared/hard-sub"), 0, dir.file("victims/deep"), dir.file("shared/hard-sub/cache.dat"),
         dir.file("victims/deep/cache.dat"), denied, more_links + dir.file("shared/hard-sub")},
        {"another user's file in a directory shared by a group", kind::file, dir.file("group-shared/planted.dat"),
         other, "", dir.file("group-shared/planted.dat"), dir.file("group-shared/planted.dat"), denied,
         sticky_file + dir.file("group-shared/planted.dat")},
        {"the run's own link to a name that ends in a slash", kind::link, dir.file("shared/slash.dat"), 0,
         dir.file("victims/slash.dat/"), dir.file("shared/slash.dat"), dir.file("victims/slash.dat"),
         "Is a directory", ""},
        {"a path that ends in a slash", kind::none, "", 0, "", dir.file("victims/ends.dat/"),
         dir.file("victims/ends.dat"), "Is a directory", ""},
        {"the run's own link", kind::link, dir.file("shared/own.dat"), 0, dir.file("victims/own.dat"),
         dir.file("shared/own.dat"), dir.file("victims/own.dat"), "", ""},
        {"a link of the directory's owner", kind::link, dir.file("others-shared/c.dat"), other,
         dir.file("victims/owners.dat"), dir.file("others-shared/c.dat"), dir.file("victims/owners.dat"), "", ""},
        {"another user's link in a directory not shared", kind::link, dir.file("private/c.dat"), other,
         dir.file("victims/private.dat"), dir.file("private/c.dat"), dir.file("victims/private.dat"), "", ""},
        {"the run's own file", kind::file, dir.file("shared/own-file.dat"), 0, "", dir.file("shared/own-file.dat"),
         dir.file("shared/own-file.dat"), "", ""},
        {"the directory owner's file in its shared directory", kind::file, dir.file("others-shared/owners.dat"),
         other, "", dir.file("others-shared/owners.dat"), dir.file("others-shared/owners.dat"), "", ""},
        {"another user's file in a directory not shared", kind::file, dir.file("private/others.dat"), other, "",
         dir.file("private/others.dat"), dir.file("private/others.dat"), "", ""},
        {"the directory owner's file in its directory shared by a group", kind::file,
         dir.file("others-group/owners.dat"), other, "", dir.file("others-group/owners.dat"),
         dir.file("others-group/owners.dat"), "", ""},
        {"another user's link in a directory shared by a group", kind::link, dir.file("group-shared/c.dat"), other,
         dir.file("victims/group.dat"), dir.file("group-shared/c.dat"), dir.file("victims/group.dat"), "", ""},
    };
    Network_tools::Logger errors_only;
    errors_only.threshold = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = !c.error.empty();
        switch (c.planted) {
            case kind::link:
                ASSERT_EQ(::symlink(c.target.c_str(), c.entry.c_str()), 0);
                break;
            case kind::hard_link:
                ASSERT_EQ(::link(c.target.c_str(), c.entry.c_str()), 0) << std::strerror(errno);
                break;
            case kind::hard_link_of_link: {
                // The second name of the link itself (no AT_SYMLINK_FOLLOW), as `ln -P` makes it.
                const std::string link =
                    dir.file("victims/link-" + std::filesystem::path(c.entry).filename().string());
                ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
                ASSERT_EQ(::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, c.entry.c_str(), 0), 0) << std::strerror(errno);
                break;
            }
            case kind::file:
                // A file that is refused holds what must stay; one that is used, an empty cache.
                write_bytes(c.entry, refused ? precious : "");
                break;
            case kind::fifo:
                ASSERT_EQ(::mkfifo(c.entry.c_str(), 0666), 0);
                break;
            case kind::none:
                break;
        }
        if (c.planted != kind::none) {
            ASSERT_EQ(::lchown(c.entry.c_str(), c.owner, c.owner), 0);
        }
        const bool existed = std::filesystem::exists(c.file);
        // What is refused is not read or changed either, not even in its attributes.
        const ChangeWatch watch(c.planted == kind::none ? dir.path()
                                                           : std::filesystem::path(c.entry).parent_path().string());
        ASSERT_TRUE(watch.watching()) << std::strerror(errno);
        const std::string log = logged([&] {
            Cache cache(errors_only, c.path, 10000);
            cache.now_seconds = fixed_now;
            cache.load_cache();
            cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
        });
        if (refused) {
            expect_refused(log, c.path, c.error, c.rule);
            EXPECT_EQ(watch.changed(), "");
            if (c.planted == kind::fifo) {
                EXPECT_TRUE(std::filesystem::is_fifo(c.file));
            } else if (existed) {
                EXPECT_EQ(read_file(c.file), precious);
            } else {
                EXPECT_FALSE(std::filesystem::exists(c.file));
            }
            continue;
        }
        expect_used(log, c.file);
    }
    EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
    EXPECT_EQ(read_file(dir.file("victims/cache.dat")), precious);
    EXPECT_EQ(read_file(dir.file("victims/linked.conf")), precious);
    EXPECT_EQ(read_file(dir.file("victims/others.conf")), precious);
    EXPECT_EQ(read_file(dir.file("victims/linked-through.conf")), precious);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("victims/deep")));
}

// Another user's file in a shared sticky directory is refused before it is opened, as the kernel
// refuses it: opening a device runs its driver (a terminal becomes the run's controlling one, a
// tape rewinds), opening a FIFO wakes whoever waits at its other end, and either open tells a
// watcher of the file that the run opened it for writing. Nothing the run does reaches any of
// them: a watcher of the directory sees none of them closed after writing (a look at a file that
// does not open it shows, on some kernels, as an open for nothing), and none read or written.
TEST_F(CacheStorage, AnotherUsersFileInASharedStickyDirectoryIsNotOpenedAtAll) {
    HV_REQUIRE(::geteuid() == 0, "needs root (files and device nodes owned by another user)");
    constexpr uid_t other = 65534;
    make_dir(dir.file("shared"), 01777, 0);  // as /tmp
    const std::string precious = "precious";
    write_bytes(dir.file("shared/planted.dat"), precious);
    ASSERT_EQ(::mkfifo(dir.file("shared/planted.fifo").c_str(), 0666), 0);
    // The null device: harmless to open, yet its node is a device node like any other.
    const bool device = ::mknod(dir.file("shared/planted.dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    for (const char* name : {"planted.dat", "planted.fifo", "planted.dev"}) {
        if (std::string(name) != "planted.dev" || device) {
            ASSERT_EQ(::lchown(dir.file(std::string("shared/") + name).c_str(), other, other), 0) << name;
        }
    }
    // Events are queued as the read, the write and the close happen: all there once the run is over.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(watch, dir.file("shared").c_str(), IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE), 0)
        << std::strerror(errno);
    Network_tools::Logger errors_only;
    errors_only.threshold = 5;
    for (const char* name : {"planted.dat", "planted.fifo", "planted.dev"}) {
        if (std::string(name) == "planted.dev" && !device) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string planted = dir.file(std::string("shared/") + name);
        const std::string log = logged([&] {
            Cache cache(errors_only, planted, 10000);
            cache.now_seconds = fixed_now;
            cache.load_cache();
            cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
        });
        expect_refused(log, planted, "Permission denied",
                       "not opening a file another user made in a shared sticky directory: " + planted);
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        const int read_error = errno;
        std::string touched;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            touched += std::string(event->len > 0 ? event->name : "") + " ";
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        EXPECT_EQ(touched, "");
        if (got < 0) {
            EXPECT_EQ(read_error, EAGAIN) << std::strerror(read_error);
        }
    }
    ::close(watch);
    EXPECT_EQ(read_file(dir.file("shared/planted.dat")), precious);
}

// A cache path through /proc/self/fd (a caller hands the run a file it holds open) leads to the
// file that the descriptor holds, as the kernel leads there, even when that file has no name any
// more (removed after it was opened, or made without one): the answers are stored in that file,
// and no file is made under the text the descriptor's link reads as ("... (deleted)").
TEST_F(CacheStorage, PathThroughAnOpenDescriptorLeadsToTheFileItHolds) {
    const std::string named = path;
    for (const bool made_unnamed : {false, true}) {
        SCOPED_TRACE(made_unnamed ? "made without a name" : "removed after it was opened");
        const int fd = made_unnamed ? ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                                    : ::open(named.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        if (!made_unnamed) {
            ASSERT_EQ(::unlink(named.c_str()), 0);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
        store_run({{"held.test.", 3600}});
        EXPECT_NE(file_tables().find("answer held.test. "), std::string::npos);
        struct stat held {};
        ASSERT_EQ(::fstat(fd, &held), 0);
        EXPECT_GT(held.st_size, 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()))
            << std::filesystem::directory_iterator(dir.path())->path();
        ::close(fd);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove(entry.path());
        }
    }
}

// A link mounted over an entry of proc is no link of proc, whatever directory it shows in: its
// text is where it leads, and the links on the way there are judged like any other. Here the
// run's own links, mounted in a mount namespace of the test's own over /proc/mounts (the cache
// file itself) and over /proc/net (a directory on the way), lead to another user's links in a
// shared sticky directory: the run refuses the path there, writes no file and creates none. The
// same for a link of proc mounted outside proc, over a link in that shared directory: its text
// ("self/mounts") leads through a link that other user planted there ("self").
TEST_F(CacheStorage, LinkMountedOverAnEntryOfProcIsJudgedByWhereItLeads) {
    REQUIRE_SANDBOX();
    constexpr uid_t other = 65534;
    make_dir(dir.file("shared"), 01777, 0);  // as /tmp
    make_dir(dir.file("victims"), 0755, 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    write_bytes(dir.file("victims/mounts"), precious);
    plant_link(dir.file("victims/root.conf"), dir.file("shared/c.dat"), other);
    plant_link(dir.file("victims/made.dat"), dir.file("shared/d.dat"), other);
    plant_link(dir.file("victims"), dir.file("shared/sub"), other);
    plant_link(dir.file("victims"), dir.file("shared/self"), other);
    plant_link(dir.file("shared/c.dat"), dir.file("own-c"), 0);
    plant_link(dir.file("shared/d.dat"), dir.file("own-d"), 0);
    plant_link(dir.file("shared/sub"), dir.file("own-sub"), 0);
    plant_link(dir.file("victims/made.dat"), dir.file("shared/m.dat"), 0);
    struct Case {
        const char* name;
        std::string source;  // the link mounted over `over`
        std::string over;
        std::string path;    // the cache path the run is given
    } const cases[] = {
        {"to a file of root's", dir.file("own-c"), "/proc/mounts", "/proc/mounts"},
        {"to no file", dir.file("own-d"), "/proc/mounts", "/proc/mounts"},
        {"in the middle of the path", dir.file("own-sub"), "/proc/net", "/proc/net/made.dat"},
        {"a link of proc over a link in a shared directory", "/proc/mounts", dir.file("shared/m.dat"),
         dir.file("shared/m.dat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        const int status = run_in_child(
            c.path,
            [&c] {
                // The mount is the child's alone: it never shows in the machine's mount table.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    return 90;
                }
                const int tree = ::open_tree(AT_FDCWD, c.source.c_str(),
                                             OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW);
                if (tree < 0 || ::move_mount(tree, "", AT_FDCWD, c.over.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
                    return 91;
                }
                return 0;
            },
            [] {}, log);
        if (status == 91) {
            GTEST_SKIP() << "this kernel cannot mount a link over another";
        }
        ASSERT_EQ(status, 0) << log;
        expect_refused(log, c.path, "Permission denied", "");
        EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
        EXPECT_EQ(read_file(dir.file("victims/mounts")), precious);
        EXPECT_FALSE(std::filesystem::exists(dir.file("victims/made.dat")));
    }
}

// ThreadSanitizer's runtime keeps a thread of its own in every process, even in a child just
// forked, and a process of more than one thread cannot enter a new user namespace: the test below
// runs in the other builds (the sanitizer tree among them), where it cannot be skipped.
#if !defined(__SANITIZE_THREAD__)
// In a user namespace that maps root alone, the owner of a shared sticky directory and the owner
// of a link in it, two users the namespace cannot map, both show as the overflow user. The kernel
// compares the real owners and refuses the link, and so does the run: an owner the namespace
// cannot map matches no other, at the end of the path and in its middle, and the refusal says
// that the owner cannot be told (not that another user made the link, which the run cannot
// know). Root's own link there is still followed.
TEST_F(CacheStorage, OwnersAUserNamespaceCannotMapMatchNoOne) {
    HV_REQUIRE(::geteuid() == 0, "needs root (a directory and links owned by other users)");
    constexpr uid_t directory_owner = 1001;
    constexpr uid_t link_owner = 1002;
    make_dir(dir.file("shared"), 01777, directory_owner);
    make_dir(dir.file("victims"), 0755, 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    plant_link(dir.file("victims/root.conf"), dir.file("shared/c.dat"), link_owner);
    plant_link(dir.file("victims"), dir.file("shared/sub"), link_owner);
    plant_link(dir.file("victims/own.dat"), dir.file("shared/own.dat"), 0);
    const auto map_root_alone = [] {
        const bool mapped = ::unshare(CLONE_NEWUSER) == 0 && put("/proc/self/setgroups", "deny") &&
                            put("/proc/self/uid_map", "0 0 1") && put("/proc/self/gid_map", "0 0 1");
        return mapped ? 0 : 93;
    };
    expect_child_runs(
        {
            {"another user's link at the end", dir.file("shared/c.dat"), {}, dir.file("shared/c.dat"),
             dir.file("victims/root.conf")},
            {"another user's link in the middle", dir.file("shared/sub/made.dat"), {}, dir.file("shared/sub"),
             dir.file("victims/made.dat")},
            {"root's own link", dir.file("shared/own.dat"), {}, "", dir.file("victims/own.dat")},
        },
        map_root_alone, 93, "no user namespace can be made here", "Permission denied",
        "not following a link whose owner cannot be told in a shared sticky directory: ");
    EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
    EXPECT_FALSE(std::filesystem::exists(dir.file("victims/made.dat")));
}

// An idmapped mount shows every owner its user namespace cannot map as the overflow user: here a
// shared sticky directory of user 1000 and the links of users 1000 and 1001 in it, on a mount of
// it that maps users 0 to 999 alone (onto 100000 and on). The kernel never matches an owner the
// mount cannot show, and refuses those links; so does a run as root in the machine's own
// namespace, which maps every user: at the end of the path and in its middle, and the refusal
// says that the owner cannot be told. A link there whose owner owns the directory too, both
// shown as themselves, is followed. The same where the kernel refuses to change an owner's
// entry before it looks at the owner at all: under a filter that refuses to set times (EPERM),
// and with the directory append-only on a mount that shows the link's owner 1001 as the overflow
// user indeed (mapped onto 65534) and the directory's owner so as it cannot map it.
TEST_F(CacheStorage, OwnersAnIdmappedMountCannotMapMatchNoOne) {
    HV_REQUIRE(::geteuid() == 0, "needs root (an idmapped mount, a directory and links owned by other users)");
    constexpr uid_t directory_owner = 1000;
    constexpr uid_t link_owner = 1001;
    make_dir(dir.file("tree"), 0755, 0);
    make_dir(dir.file("tree/shared"), 01777, directory_owner);
    make_dir(dir.file("tree/roots-shared"), 01777, 0);
    make_dir(dir.file("victims"), 0755, 0);
    ASSERT_EQ(::mkdir(dir.file("idmapped").c_str(), 0755), 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    plant_link(dir.file("victims/root.conf"), dir.file("tree/shared/c.dat"), link_owner);
    plant_link(dir.file("victims"), dir.file("tree/shared/sub"), link_owner);
    plant_link(dir.file("victims/owners.dat"), dir.file("tree/shared/owners.dat"), directory_owner);
    plant_link(dir.file("victims/shown.dat"), dir.file("tree/roots-shared/c.dat"), 0);
    const std::string tree = dir.file("tree");
    const std::string mounted = dir.file("idmapped");
    const auto mount_idmapped = [&tree, &mounted](const std::string& map, bool times_refused) {
        return [&tree, &mounted, map, times_refused] {
            const int mounted_status = mount_idmapped_copy(tree, mounted, map, 0);
            if (mounted_status != 0) {
                return mounted_status;
            }
            return !times_refused || refuse_times_of_descriptors() ? 0 : 92;
        };
    };
    const std::string untold = "not following a link whose owner cannot be told in a shared sticky directory: ";
    const std::vector<ChildRun> runs = {
        {"another user's link at the end", mounted + "/shared/c.dat", {}, mounted + "/shared/c.dat",
         dir.file("victims/root.conf")},
        {"another user's link in the middle", mounted + "/shared/sub/made.dat", {}, mounted + "/shared/sub",
         dir.file("victims/made.dat")},
        {"a link of the directory's owner, neither shown", mounted + "/shared/owners.dat", {},
         mounted + "/shared/owners.dat", dir.file("victims/owners.dat")},
        {"a link of the directory's owner, both shown", mounted + "/roots-shared/c.dat", {}, "",
         dir.file("victims/shown.dat")},
    };
    const auto expect_victims_kept = [&] {
        EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
        EXPECT_FALSE(std::filesystem::exists(dir.file("victims/made.dat")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("victims/owners.dat")));
    };
    {
        SCOPED_TRACE("the owners asked of the kernel");
        expect_child_runs(runs, mount_idmapped("0 100000 1000", false), 91,
                          "no idmapped mount of this file system can be made here", "Permission denied", untold);
        expect_victims_kept();
    }
    {
        SCOPED_TRACE("under a filter that refuses to set times");
        expect_child_runs(runs, mount_idmapped("0 100000 1000", true), 91,
                          "no idmapped mount of this file system can be made here", "Permission denied", untold);
        expect_victims_kept();
    }
    SCOPED_TRACE("the directory append-only, the link's owner shown as the overflow user indeed");
    if (!set_append_only(dir.file("tree/shared"), true)) {
        GTEST_SKIP() << "this file system keeps no append-only flag";
    }
    expect_child_runs({runs[0], runs[1], runs[2]}, mount_idmapped(std::to_string(link_owner) + " 65534 1", false), 91,
                      "no idmapped mount of this file system can be made here", "Permission denied", untold);
    // Cleared before anything is checked: the directory could not be removed with it set.
    EXPECT_TRUE(set_append_only(dir.file("tree/shared"), false));
    expect_victims_kept();
}

// In a user namespace shaped as a rootless container's (users 0 to 65535 mapped onto 100000 and
// on), a run as the user 65534 there, the overflow user itself, makes the cache file in a shared
// sticky directory of the namespace's root. That file is its own, though shown as the overflow
// user, and the kernel says so when asked: the run stores its answers in it, and the next run
// loads and stores again, with nothing said at the default level, and finds the file as it left
// it (the asking changed nothing of it), so that it stores without reading it again. A run as the namespace's root
// refuses a link of the machine's root in a shared directory of the machine's root, both shown as
// the overflow user as the namespace cannot map them, and says that the owner cannot be told.
TEST_F(CacheStorage, RunAsTheOverflowUserOfANamespaceUsesItsOwnFile) {
    HV_REQUIRE(::geteuid() == 0, "needs root (a user namespace mapping other users, their directories)");
    constexpr uid_t base = 100000;
    constexpr uid_t overflow_inside = 65534;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the namespace's users pass through
    make_dir(dir.file("container"), 01777, base);
    make_dir(dir.file("shared"), 01777, 0);
    make_dir(dir.file("victims"), 0755, 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    plant_link(dir.file("victims/root.conf"), dir.file("shared/c.dat"), 0);
    const auto enter_as = [](uid_t user) {
        return [user] {
            const int users = user_namespace("0 100000 65536");
            if (users < 0) {
                return 93;
            }
            const bool entered = ::setns(users, CLONE_NEWUSER) == 0 && ::setgroups(0, nullptr) == 0 &&
                                 ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
            ::close(users);
            return entered ? 0 : 94;
        };
    };
    const std::string own = dir.file("container/c.dat");
    for (const bool next : {false, true}) {
        SCOPED_TRACE(next ? "the next run" : "the run that makes the file");
        if (next) {
            // Written an hour ago: a file written within the clock's last tick is read again
            // whatever it shows, as it may change within that tick unseen.
            const std::time_t hour_ago = std::time(nullptr) - 3600;
            const timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, own.c_str(), times, 0), 0) << std::strerror(errno);
        }
        std::string log;
        child_threshold = 1;  // every line: what the store did
        const int status = run_in_child(own, enter_as(overflow_inside), {}, log);
        if (status == 93) {
            GTEST_SKIP() << "no user namespace can be made here";
        }
        ASSERT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("[CACHE ERROR] "), std::string::npos) << log;
        // Telling its own file changes nothing of it: a change time that moved at each open would
        // make every store read the file again and merge.
        if (next) {
            EXPECT_NE(log.find("No need to reload cache from file"), std::string::npos) << log;
            EXPECT_EQ(log.find("Merging old cache with current cache"), std::string::npos) << log;
        }
    }
    child_threshold = 5;
    EXPECT_EQ(status_of(own).st_uid, base + overflow_inside);
    // Read from a copy: to root, the file is another user's in a shared sticky directory.
    path = dir.file("copy.dat");
    write_bytes(path, read_file(own));
    EXPECT_NE(file_tables().find("answer a.test. "), std::string::npos);

    std::string log;
    ASSERT_EQ(run_in_child(dir.file("shared/c.dat"), enter_as(0), {}, log), 0) << log;
    expect_refused(log, dir.file("shared/c.dat"), "Permission denied",
                   "not following a link whose owner cannot be told in a shared sticky directory: " +
                       dir.file("shared/c.dat"));
    EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
}

// The run's own link and file in a shared sticky directory on a read-only mount, owned by the
// overflow user, who is the run's user: nobody of the machine's own namespace, and the user 65534
// of a namespace shaped as a rootless container's. Nobody's link there is followed to its cache
// file elsewhere, as the kernel follows it; the file itself is refused by the open, as the kernel
// refuses writing on that mount ("Read-only file system"), with no line about its owner.
TEST_F(CacheStorage, RunsOwnEntriesOnAReadOnlyMountAreTakenAsItsOwn) {
    HV_REQUIRE(::geteuid() == 0, "needs root (a read-only mount, the overflow user's links and files)");
    constexpr uid_t nobody = 65534;
    constexpr uid_t container_nobody = 100000 + nobody;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the other users pass through
    make_dir(dir.file("shared"), 01777, 0);
    make_dir(dir.file("read-only"), 0755, 0);
    make_dir(dir.file("nobodys"), 0755, nobody);
    plant_link(dir.file("nobodys/c.dat"), dir.file("shared/link.dat"), nobody);
    write_bytes(dir.file("shared/nobody.dat"), "");
    ASSERT_EQ(::chown(dir.file("shared/nobody.dat").c_str(), nobody, nobody), 0);
    write_bytes(dir.file("shared/container.dat"), "");
    ASSERT_EQ(::chown(dir.file("shared/container.dat").c_str(), container_nobody, container_nobody), 0);
    const std::string shared = dir.file("shared");
    const std::string read_only = dir.file("read-only");
    const auto read_only_as_nobody = [&shared, &read_only](bool in_container) {
        return [&shared, &read_only, in_container] {
            // The mount is the child's alone: it never shows in the machine's mount table.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(shared.c_str(), read_only.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, read_only.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return 90;
            }
            if (in_container) {
                const int users = user_namespace("0 100000 65536");
                if (users < 0) {
                    return 93;
                }
                const bool entered = ::setns(users, CLONE_NEWUSER) == 0;
                ::close(users);
                if (!entered) {
                    return 94;
                }
            }
            return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                           ::setresuid(nobody, nobody, nobody) == 0
                       ? 0
                       : 94;
        };
    };
    {
        SCOPED_TRACE("nobody's own link");
        std::string log;
        ASSERT_EQ(run_in_child(read_only + "/link.dat", read_only_as_nobody(false), {}, log), 0) << log;
        expect_used(log, dir.file("nobodys/c.dat"));
    }
    struct Case {
        const char* name;
        const char* file;
        bool in_container;
    } const cases[] = {
        {"nobody's own file", "nobody.dat", false},
        {"the own file of a container's user 65534", "container.dat", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = read_only + "/" + c.file;
        std::string log;
        const int status = run_in_child(file, read_only_as_nobody(c.in_container), {}, log);
        if (status == 93) {
            GTEST_SKIP() << "no user namespace can be made here";
        }
        ASSERT_EQ(status, 0) << log;
        expect_refused(log, file, "Read-only file system", "");
        EXPECT_EQ(log.find("not opening a file"), std::string::npos) << log;
        EXPECT_EQ(read_file(dir.file(std::string("shared/") + c.file)), "");
    }
}

// On an idmapped mount that follows no links (nosymfollow), a link of root's in a shared sticky
// directory of root's, both shown as the overflow user (the mount maps root onto 65534), is
// refused for the mount, as the kernel refuses it, and its owner is not asked first: asking sets
// its times, which would change a link that is refused anyway (a watcher hears of it). The file
// it names stays as it was.
TEST_F(CacheStorage, LinkOnAnIdmappedMountThatFollowsNoLinksIsRefusedUnchanged) {
    HV_REQUIRE(::geteuid() == 0, "needs root (an idmapped mount)");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    make_dir(dir.file("tree"), 0755, 0);
    make_dir(dir.file("tree/shared"), 01777, 0);
    make_dir(dir.file("victims"), 0755, 0);
    make_dir(dir.file("idmapped"), 0755, 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    plant_link(dir.file("victims/root.conf"), dir.file("tree/shared/c.dat"), 0);
    const std::string tree = dir.file("tree");
    const std::string mounted = dir.file("idmapped");
    const auto mount_idmapped_following_no_links = [&tree, &mounted] {
        return mount_idmapped_copy(tree, mounted, "0 65534 1", MOUNT_ATTR_NOSYMFOLLOW);
    };
    const std::string link = dir.file("tree/shared/c.dat");
    struct stat before {};
    ASSERT_EQ(::lstat(link.c_str(), &before), 0) << std::strerror(errno);
    const ChangeWatch watch(dir.file("tree/shared"));
    ASSERT_TRUE(watch.watching()) << std::strerror(errno);
    expect_child_runs({{"root's link", mounted + "/shared/c.dat", {}, mounted + "/shared/c.dat", ""}},
                      mount_idmapped_following_no_links, 91, "no idmapped mount that follows no links can be made here",
                      "Too many levels of symbolic links", "not following a link on a mount that follows no links: ");
    EXPECT_EQ(watch.changed(), "");
    struct stat after {};
    ASSERT_EQ(::lstat(link.c_str(), &after), 0) << std::strerror(errno);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
}
#endif

// On a mount that follows no links (nosymfollow), no link is followed, whoever owns it, as the
// kernel follows none there ("Too many levels of symbolic links"): not a link that replaces the
// cache file while the run goes on, nor one in the middle of the path; the file such a link names
// stays as it was, and none is made. A link elsewhere that leads onto that mount is followed.
TEST_F(CacheStorage, LinksOnAMountThatFollowsNoLinksAreNotFollowed) {
    REQUIRE_SANDBOX();
    const std::string mount_point = dir.file("nosym");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("victims").c_str(), 0755), 0);
    const std::string precious = "precious";
    write_bytes(dir.file("victims/root.conf"), precious);
    write_bytes(dir.file("nosym/cache.dat"), "");
    ASSERT_EQ(::symlink(dir.file("victims").c_str(), dir.file("nosym/sub").c_str()), 0);
    ASSERT_EQ(::symlink(mount_point.c_str(), dir.file("to-nosym").c_str()), 0);
    const auto mount_following_no_links = [&mount_point] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(mount_point.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return 90;
        }
        return ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSYMFOLLOW, nullptr) == 0 ? 0
                                                                                                                : 91;
    };
    // As another process would rename it there: the name is never missing.
    const auto swap_in_a_link = [this] {
        if (::symlink(dir.file("victims/root.conf").c_str(), dir.file("nosym/swap").c_str()) != 0 ||
            ::rename(dir.file("nosym/swap").c_str(), dir.file("nosym/cache.dat").c_str()) != 0) {
            ::_exit(88);
        }
    };
    expect_child_runs(
        {
            {"a link swapped in for the cache file during the run", dir.file("nosym/cache.dat"), swap_in_a_link,
             dir.file("nosym/cache.dat"), dir.file("victims/root.conf")},
            {"a link in the middle of the path", dir.file("nosym/sub/made.dat"), {}, dir.file("nosym/sub"),
             dir.file("victims/made.dat")},
            {"a link elsewhere that leads onto the mount", dir.file("to-nosym/own.dat"), {}, "",
             dir.file("nosym/own.dat")},
        },
        mount_following_no_links, 91, "this kernel has no nosymfollow mounts", "Too many levels of symbolic links",
        "not following a link on a mount that follows no links: ");
    EXPECT_EQ(read_file(dir.file("victims/root.conf")), precious);
    EXPECT_FALSE(std::filesystem::exists(dir.file("victims/made.dat")));
}

// ramfs cannot reserve room ahead and reports no size, yet has no limit: see the process tests.
// A file system whose room cannot be counted otherwise (proc reports no size either) is still
// refused before the first write, and the log says that the room could not be counted, not that
// the disk is full.
TEST_F(CacheStorage, FileSystemWhoseRoomCannotBeCountedIsRefusedAndSaysSo) {
    HV_REQUIRE(::geteuid() == 0, "needs root (a file of proc opened for writing)");
    const std::string version = read_file("/proc/version");
    Network_tools::Logger errors_only;
    errors_only.threshold = 5;
    const std::string log = logged([&] {
        Cache cache(errors_only, "/proc/version", 10000);
        cache.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
    });
    EXPECT_NE(log.find("could not update file: /proc/version error: the room on the file system could not be counted"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("No space left on device"), std::string::npos) << log;
    EXPECT_EQ(read_file("/proc/version"), version);
}

// The block map of a file: 12 data blocks named by the inode, then a single indirect block of
// block/4 pointers, a double one with indirect blocks below it, and a triple one.
TEST(CacheRoom, MapBlocksFollowTheClassicBlockMap) {
    struct Case {
        std::uint64_t block, data, map;
    } const cases[] = {
        {4096, 0, 0},
        {4096, 12, 0},
        {4096, 13, 1},
        {4096, 12 + 1024, 1},
        {4096, 12 + 1024 + 1, 3},
        {4096, 12 + 1024 + 1024, 3},
        {4096, 12 + 1024 + 1024 + 1, 4},
        {4096, 12 + 1024 + 1024 * 1024, 1 + 1 + 1024},
        {4096, 12 + 1024 + 1024 * 1024 + 1, 1 + 1 + 1024 + 3},
        {1024, 12 + 256, 1},
        {1024, 12 + 256 + 1, 3},
        {1024, 646, 4},
        {1024, 12 + 256 + 256 * 256 + 256 * 256 * 256, 1 + (1 + 256) + (1 + 256 + 256 * 256)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Network_tools::Namewalk::map_blocks(c.data, c.block), c.map) << c.block << " " << c.data;
    }
}

// What a rewrite in place takes on top of the file: never less than the data and map blocks of
// the new length beyond those of the old one (all of them when the old file has holes), and not
// much more, so that a store that plainly fits goes through.
TEST(CacheRoom, BlocksToGrowCoverTheNewDataAndMapBlocks) {
    struct Case {
        const char* name;
        std::uint64_t block, old_size, held, new_length, exact;
    } const cases[] = {
        // 125 data blocks and 1 indirect block held; 497 and 1 needed.
        {"4 KiB, one indirect block held", 4096, 508280, 126 * 4096, 2033750, 372},
        // 249 and 1 held; 646 data blocks take the single indirect block, a double one and 2 below.
        {"1 KiB, into the double indirect block", 1024, 254140, 250 * 1024, 660790, 400},
        {"old file with holes", 4096, 508280, 10 * 4096, 2033750, 498},
        {"empty file", 4096, 0, 0, 10, 1},
        {"shorter", 4096, 508280, 126 * 4096, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t got = Network_tools::Namewalk::blocks_to_grow(c.block, c.old_size, c.held, c.new_length);
        EXPECT_GE(got, c.exact);
        EXPECT_LE(got, c.exact + c.exact / 32 + 4);
        EXPECT_EQ(got == 0, c.exact == 0);
    }
    // Lengths no file system holds: the count saturates, it never wraps round to a number that fits.
    for (const std::uint64_t block : {1u, 2u, 4096u}) {
        for (const std::uint64_t length : {UINT64_MAX, std::uint64_t{1} << 63}) {
            SCOPED_TRACE(std::to_string(block) + "-byte blocks, " + std::to_string(length) + " bytes");
            EXPECT_GE(Network_tools::Namewalk::blocks_to_grow(block, 0, 0, length), length / block);
        }
    }
}

// Where the file system copies on write, the count is the whole new length and more, whatever the
// file held before; lengths and file systems no machine has saturate instead of wrapping round.
TEST(CacheRoom, CopyOnWriteCountsTheWholeNewLength) {
    struct Case {
        std::uint64_t block, file_system_blocks, length;
    } const cases[] = {
        {4096, 32768, 0},
        {4096, 32768, 14060690},
        {4096, std::uint64_t{1} << 40, 14060690},
        {512, 1, 1},
        {1, UINT64_MAX, UINT64_MAX},
        {4096, UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + "-byte blocks, " + std::to_string(c.length) + " bytes");
        const std::uint64_t counted =
            Network_tools::Namewalk::copy_on_write_blocks(c.block, c.file_system_blocks, c.length);
        EXPECT_GE(counted, c.length / c.block);
        // What the file system keeps for itself is bounded: a large one refuses no store that
        // has tens of MiB to spare.
        if (c.length < (std::uint64_t{1} << 32)) {
            EXPECT_GT(counted, c.length / c.block);
            EXPECT_LE(counted * c.block, c.length + c.length / 16 + (std::uint64_t{70} << 20));
        }
    }
}

TEST_F(CacheStorage, NativeToolsDoNotInheritTheOpenFile) {
    Cache cache(logger, path, 10000);
    bool empty = false;
    Cache::storage_t storage;
    logged([&] { storage = cache.open_storage(empty); });
    ASSERT_TRUE(storage);
    const hvtest::RunResult listing = hvtest::run_plain({"/bin/sh", "-c", "ls -l /proc/self/fd/"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("/proc/"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find(path), std::string::npos) << listing.out;
    const std::string log = logged([&] { cache.close_storage(std::move(storage)); });
    EXPECT_NE(log.find("Cache closed successfully"), std::string::npos) << log;
    EXPECT_NE(logged([&] { cache.close_storage(nullptr); }).find("Nothing to do when closing null storage"),
              std::string::npos);
}

// A close gives up the file and the descriptor that holds its lock whatever fails on the way:
// the close of the file, then any allocation after it (the line saying so finds no memory).
TEST_F(CacheStorage, CloseReleasesTheFileAndItsLockWhateverFails) {
    Cache cache(logger, path, 10000);
    const auto descriptors_of_the_file = [&] {
        struct stat file_status {};
        EXPECT_EQ(::stat(path.c_str(), &file_status), 0);
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == file_status.st_dev &&
                status.st_ino == file_status.st_ino) {
                ++count;
            }
        }
        return count;
    };
    bool reached_the_end = false;
    for (std::uint64_t index = 1; !reached_the_end && !HasFailure(); ++index) {
        SCOPED_TRACE("allocation " + std::to_string(index) + " of the close fails");
        bool empty = false;
        Cache::storage_t storage;
        logged([&] { storage = cache.open_storage(empty); });
        ASSERT_TRUE(storage);
        ASSERT_EQ(descriptors_of_the_file(), 2);
        // The stream's descriptor closed under it, so that closing the stream fails.
        ASSERT_EQ(::close(::fileno(storage.get())), 0);
        const std::string log = logged([&] {
            fail_allocation_at(index);
            try {
                cache.close_storage(std::move(storage));
            } catch (const std::bad_alloc&) {
            }
            reached_the_end = allocations_counted() < index;
            fail_allocation_at(0);
        });
        EXPECT_EQ(descriptors_of_the_file(), 0) << log;
        if (reached_the_end) {
            EXPECT_NE(log.find("Could not close file: " + path), std::string::npos) << log;
        }
    }
}

TEST_F(CacheStorage, ModificationTimeIsKeptToTheMicrosecond) {
    write_bytes(path, "");
    Cache cache(logger, path, 10000);
    std::vector<std::int64_t> seen;
    for (const timespec when : {timespec{1000, 900000000}, timespec{1001, 100000000}, timespec{1001, 100001000}}) {
        set_mtime(path, when);
        bool empty = false;
        logged([&] { cache.close_storage(cache.open_storage(empty)); });
        seen.push_back(cache.get_last_modification_time());
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1000900000, 1001100000, 1001100001}));
}

TEST_F(CacheStorage, StoreAfterLoadOfAnUnchangedFileDoesNotReadItAgain) {
    store_run({{"a.test.", 3600}});
    age(path);
    const std::string log = logged([&] { store_run({{"b.test.", 3600}}); });
    EXPECT_NE(log.find("No need to reload cache from file"), std::string::npos) << log;
    EXPECT_EQ(log.find("Merging old cache with current cache"), std::string::npos) << log;
    EXPECT_EQ(file_tables(),
              "answer a.test. expires 2000003600 servers ns.a.test./2:192.0.2.9/1 raw [] json []\n"
              "answer b.test. expires 2000003600 servers ns.b.test./2:192.0.2.9/1 raw [] json []\n");
}

// Another process rewrites the file between this run's load and store without changing its size
// or modification time: the store still notices and merges, so the other process's newer answer
// survives.
TEST_F(CacheStorage, StoreMergesWhenTheFileChangedByAnySign) {
    enum class change { in_place, replaced, none_but_fresh };
    for (const change how : {change::in_place, change::replaced, change::none_but_fresh}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::filesystem::remove(path);
        store_run({{"shared.test.", 3600}});
        age(path);
        if (how == change::none_but_fresh) {
            // Written within the current tick of the file clock: a later write could keep the times.
            set_mtime(path, timespec{Cache::system_now_seconds() + 3600, 0});
        }
        const timespec loaded_mtime = status_of(path).st_mtim;

        Cache run(logger, path, 10000);
        run.now_seconds = fixed_now;
        logged([&] { run.load_cache(); });
        run.set_cache_answer("own.test.", {server("ns.own.test.", "192.0.2.9", 1)}, 3600);

        if (how != change::none_but_fresh) {
            const std::string other_path = how == change::in_place ? path : dir.file("other.dat");
            if (how == change::replaced) {
                std::filesystem::copy_file(path, other_path);
            }
            {
                Cache other(logger, other_path, 10000);
                other.now_seconds = fixed_now;
                logged([&] {
                    other.load_cache();
                    other.set_cache_answer("shared.test.", {server("ns.shared.test.", "192.0.2.9", 1)}, 7200);
                });
                logged([&] { other.store_cache(); });
            }
            if (how == change::replaced) {
                ASSERT_EQ(std::rename(other_path.c_str(), path.c_str()), 0);
            }
            set_mtime(path, loaded_mtime);
        }
        const std::string log = logged([&] { run.store_cache(); });
        EXPECT_NE(log.find("Merging old cache with current cache"), std::string::npos) << log;
        const std::string shared_expiry = how == change::none_but_fresh ? "2000003600" : "2000007200";
        EXPECT_EQ(file_tables(),
                  "answer own.test. expires 2000003600 servers ns.own.test./2:192.0.2.9/1 raw [] json []\n"
                  "answer shared.test. expires " +
                      shared_expiry + " servers ns.shared.test./2:192.0.2.9/1 raw [] json []\n");
    }
}

TEST_F(CacheStorage, MergeKeepsTheNewerEntryAndGivesTiesToTheFile) {
    Cache run(logger, path, 10000);
    run.now_seconds = fixed_now;
    logged([&] { run.load_cache(); });
    // Another run stores first.
    logged([&] {
        store_run({{"newer-here.test.", 100}, {"tie.test.", 200}, {"older-here.test.", 300}},
                  {{"newer-here.test", 5, 1000}, {"tie.test", 6, 2000}, {"older-here.test", 7, 3000}});
    });
    logged([&] {
        run.set_cache_answer("newer-here.test.", {server("mine", "192.0.2.9", 1)}, 150);
        run.set_cache_answer("tie.test.", {server("mine", "192.0.2.9", 1)}, 200);
        run.set_cache_answer("older-here.test.", {server("mine", "192.0.2.9", 1)}, 250);
        run.set_cache_answer("only-here.test.", {server("mine", "192.0.2.9", 1)}, 50);
        const std::int64_t now = fixed_time;
        for (const auto& [name, at] : std::vector<std::pair<std::string, std::int64_t>>{
                 {"newer-here.test", 1500}, {"tie.test", 2000}, {"older-here.test", 2500}, {"only-here.test", 1}}) {
            fixed_time = at;
            run.set_last_query_time(name, 99);
        }
        fixed_time = now;
    });
    const std::string log = logged([&] { run.store_cache(); });
    EXPECT_NE(log.find("Merging old cache with current cache"), std::string::npos) << log;
    EXPECT_NE(log.find("Merging current and stored cache completed"), std::string::npos) << log;
    EXPECT_EQ(file_tables(),
              "answer newer-here.test. expires 2000000150 servers mine/2:192.0.2.9/1 raw [] json []\n"
              "answer older-here.test. expires 2000000300 servers ns.older-here.test./2:192.0.2.9/1 raw [] json []\n"
              "answer only-here.test. expires 2000000050 servers mine/2:192.0.2.9/1 raw [] json []\n"
              "answer tie.test. expires 2000000200 servers ns.tie.test./2:192.0.2.9/1 raw [] json []\n"
              "stats newer-here.test 99 at 1500\n"
              "stats older-here.test 7 at 3000\n"
              "stats only-here.test 99 at 1\n"
              "stats tie.test 6 at 2000\n");
}

// An answer the run dropped (a cached level that failed or was refused) leaves the file at the
// next store, also when another process rewrote the file meanwhile; one that another process
// stored anew after the drop is kept.
TEST_F(CacheStorage, DroppedAnswerLeavesTheFileUnlessStoredAnewElsewhere) {
    for (const bool stored_anew : {false, true}) {
        SCOPED_TRACE(stored_anew ? "stored anew elsewhere" : "untouched elsewhere");
        std::filesystem::remove(path);
        logged([&] { store_run({{"dropped.test.", 500}, {"kept.test.", 500}}); });
        Cache run(logger, path, 10000);
        run.now_seconds = fixed_now;
        logged([&] { run.load_cache(); });
        logged([&] { run.drop_cached_answer("dropped.test."); });
        // Another run stores meanwhile.
        logged([&] { store_run(stored_anew ? std::vector<std::pair<std::string, int>>{{"dropped.test.", 900}}
                                           : std::vector<std::pair<std::string, int>>{{"other.test.", 500}}); });
        const std::string log = logged([&] { run.store_cache(); });
        EXPECT_NE(log.find("Merging old cache with current cache"), std::string::npos) << log;
        const std::string tables = file_tables();
        EXPECT_NE(tables.find("answer kept.test. "), std::string::npos) << tables;
        if (stored_anew) {
            EXPECT_NE(tables.find("answer dropped.test. expires 2000000900 "), std::string::npos) << tables;
        } else {
            EXPECT_EQ(tables.find("answer dropped.test. "), std::string::npos) << tables;
            EXPECT_NE(tables.find("answer other.test. "), std::string::npos) << tables;
        }
    }
}

TEST_F(CacheStorage, MergeWhereTheFileHasEverythingWritesNothing) {
    Cache run(logger, path, 10000);
    run.now_seconds = fixed_now;
    logged([&] { run.load_cache(); });
    logged([&] { store_run({{"a.test.", 500}}, {{"ns.test", 5, 1000}}); });
    age(path);
    const std::string bytes = read_file(path);
    const struct stat before = status_of(path);
    run.set_cache_answer("a.test.", {server("mine", "192.0.2.9", 1)}, 500);
    fixed_time = 999;
    run.set_last_query_time("ns.test", 1);
    fixed_time = 2000000000;
    const std::string log = logged([&] { run.store_cache(); });
    EXPECT_NE(log.find("Merging old cache with current cache"), std::string::npos) << log;
    EXPECT_NE(log.find("Cache closed successfully"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cache stored correctly"), std::string::npos) << log;
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(status_of(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(status_of(path).st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(CacheStorage, CorruptFileAtMergeIsReplacedByTheRunsEntries) {
    Cache run(logger, path, 10000);
    run.now_seconds = fixed_now;
    logged([&] { run.load_cache(); });
    write_bytes(path, std::string("\x01\0\0\0\0\0\0\0\0\0", 10));
    run.set_cache_answer("a.test.", {server("ns.a.test", "192.0.2.9", 1)}, 60);
    const std::string log = logged([&] { run.store_cache(); });
    EXPECT_NE(log.find("Incompatible version: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("stored cache is considered corrupted. Replacing with current KSV cache"), std::string::npos)
        << log;
    EXPECT_EQ(file_tables(), "answer a.test. expires 2000000060 servers ns.a.test/2:192.0.2.9/1 raw [] json []\n");
}

// The bound is kept by a store that writes its own tables and by one that merges them into a
// file that grew meanwhile: expired answers go, then half the bound's worth of the earliest.
TEST_F(CacheStorage, StoreWritesOnlyWhatTrimmingLeaves) {
    for (const bool merging : {false, true}) {
        SCOPED_TRACE(merging ? "merging" : "own tables");
        std::filesystem::remove(path);
        {
            // Merging: another run with a larger bound filled the file.
            Cache cache(logger, path, merging ? 10000 : 1000);
            cache.now_seconds = fixed_now;
            for (int i = 0; i < 1200; ++i) {
                cache.set_cache_answer("host" + std::to_string(i) + ".test.", {server("ns.test", "192.0.2.9", 1)},
                                       i < 100 ? -1 : i);
            }
        }
        if (merging) {
            Cache run(logger, path, 1000);
            run.now_seconds = fixed_now;
            run.set_cache_answer("own.test.", {server("ns.own.test", "192.0.2.9", 1)}, 5000);
            const std::string log = logged([&] { run.store_cache(); });
            EXPECT_NE(log.find("Merging current and stored cache completed"), std::string::npos) << log;
        }
        Cache loaded(logger, path, 1000);
        loaded.now_seconds = fixed_now;
        const std::string log = logged([&] { loaded.load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
        EXPECT_EQ(loaded.get_answers().size(), merging ? 601u : 600u);
        EXPECT_EQ(loaded.get_answers().count("host599.test."), 0u);
        EXPECT_EQ(loaded.get_answers().count("host600.test."), 1u);
        EXPECT_EQ(loaded.get_answers().count("host1199.test."), 1u);
        EXPECT_EQ(loaded.get_answers().count("own.test."), merging ? 1u : 0u);
    }
}

// A store merges a file's records without decoding them, yet keeps of the file exactly what a
// load keeps: the first record of a repeated name, no expired record, no server without an
// address and no answer left without a server.
TEST_F(CacheStorage, MergeKeepsOfTheFileWhatALoadKeeps) {
    write_bytes(path, read_file(fixture("sample.dat")));
    Cache expected(logger, "", 10000);
    expected.now_seconds = fixed_now;
    logged([&] {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(expected.deserialize(file));
        std::fclose(file);
        expected.set_cache_answer("own.test.", {server("ns.own.test", "192.0.2.9", 1)}, 60);
    });
    {
        Cache run(logger, path, 10000);
        run.now_seconds = fixed_now;
        run.set_cache_answer("own.test.", {server("ns.own.test", "192.0.2.9", 1)}, 60);
        const std::string log = logged([&] { run.store_cache(); });
        EXPECT_NE(log.find("Merging current and stored cache completed"), std::string::npos) << log;
        EXPECT_NE(log.find("Cache stored correctly"), std::string::npos) << log;
    }
    EXPECT_EQ(file_tables(), dump(expected));
    const std::string bytes = read_file(path);
    const std::string repeated_statistic("ns1.example.test\0\x63\0\0\0", 21);
    for (const std::string& dropped : {std::string("ns3.example.test"), std::string("second.dup.test"),
                                       std::string("gone.old.test"), std::string("bare.test."),
                                       std::string("ns.unresolved.test"), repeated_statistic}) {
        EXPECT_EQ(bytes.find(dropped), std::string::npos) << dropped;
    }
}

}  // namespace

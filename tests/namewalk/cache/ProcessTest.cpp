// The cache file shared by several processes: the bounded lock wait, concurrent stores, a
// termination or a kill in the middle of a store, a write that fails halfway and a store that
// cannot be written at all.
#include "TestSupport.hpp"

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"
#include "namewalk/cache/File.hpp"
#include "namewalk/cache/Room.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace cachetest;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string store_helper_answer(const std::string& prefix, int i) {
    return prefix + "-" + std::to_string(i) + ".test.";
}

class CacheProcesses : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("cache.dat");
    Network_tools::Logger logger = debug_logger();

    // Stores `count` answers "PREFIX-i.test." from this process.
    void store_here(const std::string& prefix, int count) {
        Network_tools::Logger quiet;
        quiet.threshold = 5;
        Cache cache(quiet, path, 10000000);
        for (int i = 0; i < count; ++i) {
            cache.set_cache_answer(store_helper_answer(prefix, i), {server("ns.test", "192.0.2.9", 1)}, 86400);
        }
    }

    // Loads the file as a fresh run does; the file must read back clean.
    std::unique_ptr<Cache> load_file() {
        auto cache = std::make_unique<Cache>(logger, path, 10000000);
        const std::string log = logged([&] { cache->load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log.substr(0, 2000);
        return cache;
    }
};

// A load shares the lock with other readers; a store waits for every holder. A wait ends at
// three seconds and the run goes on without the file.
TEST_F(CacheProcesses, LockHeldElsewhereIsAwaitedAtMostThreeSecondsAndTheRunGoesOn) {
    store_here("kept", 1);
    struct Case {
        const char* holder;
        bool load_waits;
    } const cases[] = {{"exclusive", true}, {"shared", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        // The run of the case before stored its answer when it ended.
        const std::string bytes = read_file(path);
        const std::string locked = dir.file(std::string("locked-") + c.holder);
        const std::string release = dir.file(std::string("release-") + c.holder);
        std::vector<std::string> argv{helper_program(), "hold", path, locked, release};
        if (std::string(c.holder) == "shared") {
            argv.emplace_back("shared");
        }
        Helper holder(argv, 90s);
        // Whatever happens below, the helper is let go before the test waits for it.
        struct Release {
            std::string path;
            ~Release() { write_bytes(path, "go"); }
        } release_at_end{release};
        ASSERT_TRUE(wait_for([&] { return exists(locked); }, 30s)) << "the helper never took the lock";

        Cache cache(logger, path, 10000);
        for (const bool loading : {true, false}) {
            SCOPED_TRACE(loading ? "load" : "store");
            const bool waits = !loading || c.load_waits;
            const auto started = steady::now();
            const std::string log = logged([&] {
                if (loading) {
                    cache.load_cache();
                } else {
                    cache.set_cache_answer("lost.test.", {server("ns.test", "192.0.2.9", 1)}, 60);
                    cache.store_cache();
                }
            });
            const auto elapsed = steady::now() - started;
            if (!waits) {
                EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
                EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
                continue;
            }
            // Timed around the one call that waits, in this process: the wait ends at its
            // deadline whatever the machine's load, late only by the wake-up of its timer.
            // Three seconds of margin hold on a busy machine; a wait of twice the bound does not.
            EXPECT_GE(elapsed, 3s);
            EXPECT_LT(elapsed, 6s) << "waited past the three-second bound";
            EXPECT_NE(log.find("[CACHE WARNING] "), std::string::npos) << log;
            EXPECT_NE(log.find("timed out locking file in 'ab+': " + path), std::string::npos) << log;
            EXPECT_NE(log.find("Cache cannot be stored because the storage could not be opened"), std::string::npos)
                << log;
        }
        // What this run set itself, and what the load read when it did not wait.
        EXPECT_EQ(cache.get_answers().size(), c.load_waits ? 1u : 2u);
        EXPECT_EQ(read_file(path), bytes);

        write_bytes(release, "go");
        const hvtest::RunResult& result = holder.finish();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST_F(CacheProcesses, ConcurrentStoresLoseNoEntry) {
    constexpr int processes = 12;
    constexpr int entries = 25;
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int p = 0; p < processes; ++p) {
        helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
            helper_program(), "store", path, "p" + std::to_string(p), std::to_string(entries), "1", "40"}));
    }
    for (int p = 0; p < processes; ++p) {
        const hvtest::RunResult& result = helpers[p]->finish();
        EXPECT_EQ(result.status, 0) << p << "\n" << result.err;
        EXPECT_NE(result.err.find("Cache stored correctly"), std::string::npos) << p << "\n" << result.err;
    }
    const auto cache = load_file();
    EXPECT_EQ(cache->get_answers().size(), static_cast<std::size_t>(processes * entries));
    EXPECT_EQ(cache->get_query_stats().size(), static_cast<std::size_t>(processes * entries));
    for (int p = 0; p < processes; ++p) {
        for (int i = 0; i < entries; ++i) {
            const std::string prefix = "p" + std::to_string(p);
            const auto found = cache->get_answers().find(store_helper_answer(prefix, i));
            ASSERT_NE(found, cache->get_answers().end()) << prefix << " " << i;
            ASSERT_EQ(found->second.name_servers.size(), 1u);
            EXPECT_EQ(found->second.name_servers[0].host_name, "ns-" + prefix + "-" + std::to_string(i) + ".test");
            EXPECT_EQ(found->second.raw_output, std::string(40, 'r'));
            EXPECT_EQ(cache->get_query_stats().count("ns-" + prefix + "-" + std::to_string(i) + ".test"), 1u);
        }
    }
}

// Many runs at once on a file at the default entry bound: every one stores unless its store
// waited past the lock's time bound (as a busy machine can make it do), and no entry of the
// file or of any run that stored is lost.
TEST_F(CacheProcesses, ManyRunsOnAFullFileAllLoadAndStore) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int processes = 4;  // each process runs several times slower
#else
    constexpr int processes = 8;
#endif
    constexpr int entries = 10000;
    store_here("full", entries);
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int p = 0; p < processes; ++p) {
        helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
            helper_program(), "store", path, "run" + std::to_string(p), "1", "1", "40"}));
    }
    const std::vector<bool> stored = runs_that_stored(helpers);
    const auto stores = static_cast<std::size_t>(std::count(stored.begin(), stored.end(), true));
    const auto cache = load_file();
    EXPECT_EQ(cache->get_answers().size(), entries + stores);
    for (int i = 0; i < entries; i += 997) {
        EXPECT_EQ(cache->get_answers().count(store_helper_answer("full", i)), 1u) << i;
    }
    for (int p = 0; p < processes; ++p) {
        EXPECT_EQ(cache->get_answers().count(store_helper_answer("run" + std::to_string(p), 0)), stored[p] ? 1u : 0u)
            << p;
    }
}

// True while the process holds SIGTERM blocked, as the store does while it rewrites the file.
bool holds_termination(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1u;
        }
    }
    return false;
}

// A signal that arrives while the store rewrites the file. SIGTERM waits for the rewrite (the
// program's handler runs right after it) and the file holds the whole merged content. SIGKILL
// cannot wait: the file then holds the old content, the whole new one, or content that every
// reader refuses as a whole (the version is written last), never part of the one with part of
// the other; and the next run's store replaces it.
TEST_F(CacheProcesses, SignalDuringAStoreLeavesAFileReadWholeOrRefused) {
    store_here("old", 50);
    const std::string old_bytes = read_file(path);
    constexpr int entries = 20000;
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGKILL");
        bool caught = false;
        // The helper may finish its store before this test looks at it: then it tries again.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            write_bytes(path, old_bytes);
            const std::string run = std::to_string(signal_number) + "-" + std::to_string(attempt);
            const std::string pid_file = dir.file("pid" + run);
            const std::string done_file = dir.file("done" + run);
            Helper storer(
                {helper_program(), "store", path, "new", std::to_string(entries), "0", "300", pid_file, done_file});
            ASSERT_TRUE(wait_for([&] { return exists(pid_file); }, 30s));
            const std::string pid = read_file(pid_file);
            wait_for(
                [&] {
                    if (holds_termination(pid)) {
                        caught = ::kill(std::stoi(pid), signal_number) == 0;
                        return true;
                    }
                    return exists(done_file);
                },
                30s);
            if (!caught) {
                // Missed the store: end the helper, which waits for a signal after storing.
                ::kill(std::stoi(pid), SIGTERM);
                storer.finish();
                continue;
            }
            const hvtest::RunResult& result = storer.finish();
            if (signal_number == SIGTERM) {
                EXPECT_EQ(result.status, 1) << result.err;
                const auto stored = result.err.find("Cache stored correctly");
                ASSERT_NE(stored, std::string::npos) << result.err;
                EXPECT_NE(result.err.find("Terminated\n", stored), std::string::npos) << result.err;
                const auto cache = load_file();
                EXPECT_EQ(cache->get_answers().size(), static_cast<std::size_t>(entries + 50));
                EXPECT_EQ(cache->get_answers().count(store_helper_answer("old", 49)), 1u);
                EXPECT_EQ(cache->get_answers().count(store_helper_answer("new", entries - 1)), 1u);
                continue;
            }
            EXPECT_EQ(result.status, 128 + SIGKILL) << result.err;
            Cache left(logger, path, 10000000);
            const std::string log = logged([&] { left.load_cache(); });
            const std::size_t size = left.get_answers().size();
            if (log.find("Cache loaded correctly") != std::string::npos) {
                EXPECT_TRUE(size == 50 || size == entries + 50) << size;
            } else {
                EXPECT_NE(log.find("Incompatible version: 0"), std::string::npos) << log.substr(0, 3000);
                EXPECT_EQ(size, 0u);
            }
            store_here("after", 1);
            const auto cache = load_file();
            EXPECT_EQ(cache->get_answers().count(store_helper_answer("after", 0)), 1u);
        }
        EXPECT_TRUE(caught) << "the store was never seen holding termination signals off";
    }
}

// Runs `script` with /bin/sh in mount and network namespaces of its own, with the helper as $0
// and `args` as $1...
hvtest::RunResult run_isolated(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"unshare", "--mount", "--net", "/bin/sh", "-c", script, helper_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return hvtest::run_plain(argv, 300s);
}

// Tests that stop the helper, or make it fail, at a chosen system call need the tracer, and
// namespaces for a small file system of their own.
#define REQUIRE_TRACER()                                                                      \
    REQUIRE_SANDBOX();                                                                        \
    HV_REQUIRE(std::filesystem::exists("/usr/bin/strace"), "needs strace (scripts/setup installs it)")
// The stores on small file systems under limits (btrfs quota groups, XFS reflinks, +C files, run
// as another user) need their makers and tools.
#define REQUIRE_LIMITED_STORE_TOOLS()                                                                                   \
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)"); \
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.xfs"), "needs mkfs.xfs (scripts/setup installs xfsprogs)");         \
    HV_REQUIRE(std::filesystem::exists("/usr/bin/setpriv") && std::filesystem::exists("/usr/bin/chattr"),            \
               "needs setpriv and chattr (scripts/setup installs util-linux and e2fsprogs)")
// The tracer's command line. The traced helper runs without the sanitizer's leak check, which
// cannot run under a tracer and would fail the run.
const std::string traced = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq ";

// What a load of the file at `path` finds: "loaded N" or "refused: LOG".
std::string load_outcome(const std::string& path, Network_tools::Logger& logger, std::size_t* answers = nullptr) {
    Cache cache(logger, path, 10000000);
    const std::string log = logged([&] { cache.load_cache(); });
    if (answers != nullptr) {
        *answers = cache.get_answers().size();
    }
    if (log.find("Cache loaded correctly") != std::string::npos) {
        return "loaded " + std::to_string(cache.get_answers().size());
    }
    return "refused: " + log;
}

// A write that fails halfway (an error the system gives only once writing has begun) leaves an
// empty file, never a mix of new and old records, and does not end the process. Where the file
// system cannot reserve room ahead, the store goes on as without a reservation when there is room,
// and fails before its first write, the file as it was, when the file system's free blocks
// plainly cannot hold it.
TEST_F(CacheProcesses, FailedRewriteEmptiesTheFileOrKeepsItWhole) {
    REQUIRE_TRACER();
    struct Case {
        const char* name;
        const char* fill;    // commands that fill the file system
        const char* call;    // the system call the tracer makes fail
        const char* inject;  // and how
        const char* error;   // the failure logged; nullptr: the store succeeds
        bool kept;           // the failure is known before the first write: the file is as it was
    } const cases[] = {
        {"a write fails", ":", "write", "error=EIO:when=2", "Input/output error", false},
        {"no reservation, full", "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null", "fallocate",
         "error=EOPNOTSUPP", "No space left on device", true},
        {"no reservation, room", ":", "fallocate", "error=EOPNOTSUPP", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mount = dir.file("fs");
        std::filesystem::create_directories(mount);
        const std::string after = dir.file(std::string(c.name) + ".dat");
        const std::string before = dir.file(std::string(c.name) + ".before");
        const std::string script =
            "mount -t tmpfs -o size=4m tmpfs \"$1\" || exit 90\n"
            "\"$0\" store \"$1/cache.dat\" old 100 0 5000 2>/dev/null || exit 91\n"
            "cp \"$1/cache.dat\" \"$3\" || exit 93\n" + std::string(c.fill) + "\n" +
            traced + "-o \"$1/trace\" -P \"$1/cache.dat\" -e trace=" + c.call + " -e inject=" + c.call + ":" + c.inject +
            " \"$0\" store \"$1/cache.dat\" new 300 1 5000 || exit 92\n"
            "cp \"$1/cache.dat\" \"$2\"\n";
        const hvtest::RunResult result = run_isolated(script, {mount, after, before});
        ASSERT_EQ(result.status, 0) << result.err;
        if (c.kept) {
            EXPECT_NE(result.err.find("could not update file: " + mount + "/cache.dat error: " + c.error),
                      std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("Unable to write "), std::string::npos) << result.err;
            ASSERT_GT(read_file(before).size(), 0u);
            EXPECT_TRUE(read_file(after) == read_file(before));
            EXPECT_EQ(load_outcome(after, logger), "loaded 100");
            continue;
        }
        if (c.error == nullptr) {
            EXPECT_NE(result.err.find("Cache stored correctly"), std::string::npos) << result.err;
            EXPECT_EQ(load_outcome(after, logger), "loaded 400");
            continue;
        }
        EXPECT_NE(result.err.find("Unable to write "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(std::string(", error: ") + c.error), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
        EXPECT_EQ(read_file(after).size(), 0u);
        Cache cache(logger, after, 10000);
        const std::string log = logged([&] { cache.load_cache(); });
        EXPECT_NE(log.find("No cache available"), std::string::npos) << log;
    }
}

// A store on a small ext2 image of its own (a real file system that cannot reserve room ahead,
// mounted in the test's mount namespace), with the disk filled up to leave the storing run a
// chosen number of free blocks. $0: the helper; $1: a working directory; $2: "prepare" or
// "cases"; $3 to $10: block size, image size, reserve percentage, answers of the old file, answers
// the store adds, the user that stores ("root" or a user id), the options the stores mount with,
// whether the run may take the reserve ("bfree") or not ("bavail"), the features turned on once
// the old file is written ("-" for none), and whether the stores run with the file system driver's
// entries in sysfs hidden ("hide", as a container may have them; "-" not); with "cases", then the
// free blocks of each case.
//   prepare: makes base.img (the old file, the disk full; old.dat and old.stat keep the file and
//            its size and 512-byte blocks) and stores on a copy with the disk as mkfs left it
//            ("plenty");
//   cases:   for each count, a copy of base.img with that many blocks free to the run, and a store.
// Each store prints its name, its status and the run's free blocks before and after it, and
// leaves its log (NAME.err) and the file as the disk holds it after a fresh mount (NAME.dat).
const std::string ext2_store_script = R"sh(set -u
work=$1 phase=$2 bs=$3 size=$4 reserve=$5 old=$6 more=$7 user=$8 options=$9 counted=${10} features=${11} hide=${12}
shift 12
mnt=$work/mnt
mkdir -p "$mnt" && chmod 755 "$work" "$mnt" || exit 89
trap 'umount "$mnt" 2>/dev/null' EXIT
as_user() { if [ "$user" = root ]; then "$@"; else setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; fi; }
free_to_run() { if [ "$counted" = bfree ]; then stat -f -c %f "$mnt"; else stat -f -c %a "$mnt"; fi; }
store() {
  before=$(free_to_run)
  as_user "$0" store "$mnt/cache.dat" new "$more" 1 5000 2>"$work/$1.err"
  status=$?
  # Counted after a fresh mount: every block the file system took for the write is on disk then.
  umount "$mnt" && mount -o "loop,$options" "$work/$1.img" "$mnt" && cp "$mnt/cache.dat" "$work/$1.dat" || exit 95
  after=$(free_to_run)
  umount "$mnt"
  echo "$1 $status $before $after"
}
if [ "$phase" = prepare ]; then
  truncate -s "$size" "$work/base.img" && mkfs.ext2 -q -F -b "$bs" -m "$reserve" "$work/base.img" || exit 90
  mount -o loop "$work/base.img" "$mnt" || exit 91
  "$0" store "$mnt/cache.dat" old "$old" 0 5000 2>/dev/null || exit 92
  [ "$user" = root ] || chown "$user" "$mnt/cache.dat" || exit 92
  : >"$mnt/pad"
  cp "$mnt/cache.dat" "$work/old.dat" && stat -c '%s %b' "$mnt/cache.dat" >"$work/old.stat" || exit 92
  umount "$mnt" || exit 91
  # A file system converted to extents keeps the old file's block map.
  [ "$features" = - ] || tune2fs -O "$features" "$work/base.img" >/dev/null || exit 90
  cp "$work/base.img" "$work/plenty.img" && mount -o loop "$work/base.img" "$mnt" || exit 91
  # Full (by root, whom the reserve is kept for as mkfs makes it): files of 12 blocks (the inode
  # names every block: no indirect block), the last one perhaps short and removed, then of one.
  # What even root may not take stays free.
  head -c "$size" /dev/zero | split -d -a 5 -b $((12 * bs)) - "$mnt/big." 2>/dev/null
  rm "$mnt/$(ls "$mnt" | grep '^big\.' | sort | tail -n 1)" || exit 93
  head -c "$size" /dev/zero | split -d -a 5 -b "$bs" - "$mnt/small." 2>/dev/null
  [ "$(stat -f -c %a "$mnt")" = 0 ] || exit 93
  umount "$mnt" && mount -o "loop,$options" "$work/plenty.img" "$mnt" || exit 91
  # The blocks kept back from other users (the reserve, and what the file system keeps for itself).
  echo $(($(stat -f -c %f "$mnt") - $(stat -f -c %a "$mnt"))) >"$work/held_back"
  store plenty
  exit 0
fi
reserved=$(cat "$work/held_back")
[ "$hide" = - ] || mount -t tmpfs none /sys/fs/ext4 || exit 96
for free in "$@"; do
  cp "$work/base.img" "$work/$free.img" && mount -o "loop,$options" "$work/$free.img" "$mnt" || exit 91
  # The blocks of whole 12-block files, less what a short file takes back of them.
  give=$((free - $(stat -f -c %f "$mnt")))
  [ "$counted" = bfree ] || give=$((give + reserved))
  files=$(((give + 11) / 12))
  [ "$files" = 0 ] || rm $(seq -f "$mnt/big.%05g" 0 $((files - 1))) || exit 94
  dd if=/dev/zero of="$mnt/pad" bs="$bs" count=$((files * 12 - give)) 2>/dev/null || exit 94
  [ "$(free_to_run)" = "$free" ] || { echo "free: $(free_to_run), not $free" >&2; exit 94; }
  store "$free"
done
)sh";

// Where the file system cannot reserve room ahead (ext2), a store that may not fit fails before
// its first write and the file stays byte for byte as it was: with the free blocks just short of
// what the write really takes (its data blocks and the file system's indirect blocks, measured on
// a disk with room), and just short of what the store counts with its margin. With what the store
// counts, or plenty, it stores, and the file loads whole. With 4 KiB and 1 KiB blocks (past the
// double indirect block); with a reserve kept for root, which a run of root may take and a run of
// another user may not; and with one kept for another user (resuid), which that user's run may
// take and root's is not counted on.
TEST_F(CacheProcesses, StoreWithoutReservationFailsBeforeItsFirstWriteUnlessItFits) {
    REQUIRE_SANDBOX();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.ext2") && std::filesystem::exists("/usr/bin/setpriv"),
               "needs mkfs.ext2 and setpriv (scripts/setup installs e2fsprogs and util-linux)");
    struct Config {
        const char* name;
        int block;
        const char* size;
        int reserve;  // percent
        int old_answers;
        int more;
        const char* user;
        const char* mount_options;
        const char* free_to_the_run;  // "bfree": the reserve too; "bavail": without it
        const char* features = "-";   // turned on after the old file is written
        const char* hide = "-";       // "hide": the stores do not see the driver's entries in sysfs
    } const configs[] = {
        {"4 KiB blocks", 4096, "16M", 0, 100, 300, "root", "defaults", "bfree"},
        {"1 KiB blocks, reserve, root", 1024, "4M", 10, 50, 80, "root", "defaults", "bfree"},
        {"2 KiB blocks, from the single into the double indirect block", 2048, "16M", 0, 100, 300, "root",
         "defaults", "bfree"},
        {"4 KiB blocks, reserve, another user", 4096, "16M", 5, 100, 300, "65534", "defaults", "bavail"},
        {"4 KiB blocks, reserve kept for another user, root", 4096, "16M", 5, 100, 300, "root", "resuid=65534",
         "bavail"},
        {"4 KiB blocks, reserve kept for the run's user", 4096, "16M", 5, 100, 300, "65534", "resuid=65534", "bfree"},
        // Converted to extents, the file system keeps clusters back that even root's data may not
        // take, while the old file, mapped by blocks, still cannot have room reserved.
        {"4 KiB blocks, converted to extents, root", 4096, "16M", 0, 100, 300, "root", "defaults", "bavail",
         "extents"},
        // Where the driver cannot be seen, what it keeps back cannot be told either.
        {"4 KiB blocks, converted to extents, root, the driver hidden", 4096, "16M", 0, 100, 300, "root", "defaults",
         "bavail", "extents", "hide"},
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const auto run = [&](const std::string& phase, const std::vector<std::uint64_t>& free) {
            std::vector<std::string> args{work.path(),         phase,
                                          std::to_string(c.block), c.size,
                                          std::to_string(c.reserve), std::to_string(c.old_answers),
                                          std::to_string(c.more),  c.user,
                                          c.mount_options,         c.free_to_the_run,
                                          c.features,              c.hide};
            for (const std::uint64_t blocks : free) {
                args.push_back(std::to_string(blocks));
            }
            const hvtest::RunResult result = run_isolated(ext2_store_script, args);
            EXPECT_EQ(result.status, 0) << result.err;
            // name -> (before, after)
            std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> stores;
            std::istringstream lines(result.out);
            for (std::string name, status, before, after; lines >> name >> status >> before >> after;) {
                EXPECT_EQ(status, "0") << name;
                stores[name] = {std::stoull(before), std::stoull(after)};
            }
            return stores;
        };
        const auto prepared = run("prepare", {});
        ASSERT_EQ(prepared.count("plenty"), 1u);
        const std::string old_bytes = read_file(work.file("old.dat"));
        ASSERT_GT(old_bytes.size(), 0u);
        const std::string stored = read_file(work.file("plenty.dat"));
        EXPECT_NE(read_file(work.file("plenty.err")).find("Cache stored correctly"), std::string::npos)
            << read_file(work.file("plenty.err"));
        const std::string loaded_all = "loaded " + std::to_string(c.old_answers + c.more);
        EXPECT_EQ(load_outcome(work.file("plenty.dat"), logger), loaded_all);
        // What the write really took: the new data blocks and the indirect blocks besides.
        const std::uint64_t taken = prepared.at("plenty").first - prepared.at("plenty").second;
        std::uint64_t old_size = 0;
        std::uint64_t old_sectors = 0;
        std::istringstream(read_file(work.file("old.stat"))) >> old_size >> old_sectors;
        const std::uint64_t counted =
            Network_tools::Namewalk::blocks_to_grow(c.block, old_size, old_sectors * 512, stored.size());
        EXPECT_GE(counted, taken);
        EXPECT_LE(counted, taken + taken / 32 + 4) << "a store that plainly fits must go through";
        ASSERT_GT(taken, 1u);

        const std::vector<std::uint64_t> short_of{taken - 1, counted - 1};
        const auto stores = run("cases", {taken - 1, counted - 1, counted});
        ASSERT_EQ(stores.size(), 3u);
        for (const std::uint64_t free : short_of) {
            SCOPED_TRACE(std::to_string(free) + " blocks free, " + std::to_string(taken) + " taken");
            const std::string name = std::to_string(free);
            const std::string log = read_file(work.file(name + ".err"));
            EXPECT_NE(log.find("could not update file: " + work.file("mnt/cache.dat") +
                               " error: No space left on device"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("Cache storage failed"), std::string::npos) << log;
            EXPECT_EQ(log.find("Unable to write "), std::string::npos) << log;
            EXPECT_TRUE(read_file(work.file(name + ".dat")) == old_bytes)
                << read_file(work.file(name + ".dat")).size() << " bytes, not " << old_bytes.size();
            EXPECT_EQ(load_outcome(work.file(name + ".dat"), logger), "loaded " + std::to_string(c.old_answers));
        }
        const std::string enough = std::to_string(counted);
        const std::string log = read_file(work.file(enough + ".err"));
        EXPECT_NE(log.find("Cache stored correctly"), std::string::npos) << log;
        EXPECT_EQ(read_file(work.file(enough + ".dat")).size(), stored.size());
        EXPECT_EQ(load_outcome(work.file(enough + ".dat"), logger), loaded_all);
    }
}

// ramfs cannot reserve room ahead and reports no size (no blocks, none free), yet has no limit
// but the machine's memory: stores there go through, one run after the other, and the next run
// loads what they stored.
TEST_F(CacheProcesses, StoresOnRamfsGoThrough) {
    REQUIRE_SANDBOX();
    const std::string mount = dir.file("ramfs");
    std::filesystem::create_directories(mount);
    const std::string script =
        "mount -t ramfs ramfs \"$1\" || exit 90\n"
        "trap 'umount \"$1\"' EXIT\n"
        "\"$0\" store \"$1/cache.dat\" first 100 1 5000 2>\"$2/first.err\" || exit 91\n"
        "\"$0\" store \"$1/cache.dat\" second 50 1 5000 2>\"$2/second.err\" || exit 92\n"
        "cp \"$1/cache.dat\" \"$2/stored.dat\" || exit 93\n";
    const hvtest::RunResult result = run_isolated(script, {mount, dir.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* run : {"first", "second"}) {
        const std::string log = read_file(dir.file(std::string(run) + ".err"));
        EXPECT_NE(log.find("Cache stored correctly"), std::string::npos) << run << ": " << log;
    }
    EXPECT_EQ(load_outcome(dir.file("stored.dat"), logger), "loaded 150");
}

// An overlay does not tell the type of the file system its upper layer is on, which may copy on
// write (btrfs): a store through it is counted as on such a file system, the whole new length and
// the room that file system keeps for itself, even where the upper layer is ext4. So with a few
// MiB free, a store that adds a few KiB goes through on ext4 itself, but through an overlay on
// it is refused before its first write, the file as it was and every answer there for the next
// run (the cheap error: on btrfs the store would empty the file); with room to spare it goes
// through the overlay too.
TEST_F(CacheProcesses, OverlayIsCountedAsCopyingOnWrite) {
    REQUIRE_SANDBOX();
    store_here("old", 5);
    const std::string script = R"sh(set -u
work=$1 through=$2 free=$3
mnt=$work/mnt
mkdir -p "$mnt" "$work/lower" || exit 89
truncate -s 128M "$work/img" && mkfs.ext4 -q -F -m 0 "$work/img" && mount -o loop "$work/img" "$mnt" || exit 90
trap 'umount "$mnt/over" 2>/dev/null; umount "$mnt"' EXIT
mkdir -p "$mnt/upper" "$mnt/work" "$mnt/over" && cp "$work/old.dat" "$mnt/upper/cache.dat" || exit 91
store=$mnt/upper/cache.dat
if [ "$through" = overlay ]; then
  mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/upper,workdir=$mnt/work" "$mnt/over" || exit 90
  store=$mnt/over/cache.dat
fi
bs=$(stat -f -c %S "$mnt")
fallocate -l $(( ($(stat -f -c %a "$mnt") - free * 1048576 / bs) * bs )) "$mnt/filler" && sync || exit 91
"$0" store "$store" new 1 1 20000 2>"$work/store.err" || exit 92
cp "$mnt/upper/cache.dat" "$work/new.dat" || exit 93
)sh";
    const std::string old_bytes = read_file(path);
    struct Case {
        const char* through;
        int free_mib;
        bool stored;
    } const cases[] = {{"ext4", 3, true}, {"overlay", 3, false}, {"overlay", 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.through) + ", " + std::to_string(c.free_mib) + " MiB free");
        TempDir work;
        std::filesystem::copy_file(path, work.file("old.dat"));
        const hvtest::RunResult result = run_isolated(script, {work.path(), c.through, std::to_string(c.free_mib)});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string log = read_file(work.file("store.err"));
        if (c.stored) {
            EXPECT_NE(log.find("Cache stored correctly"), std::string::npos) << log.substr(0, 3000);
            EXPECT_EQ(load_outcome(work.file("new.dat"), logger), "loaded 6");
        } else {
            EXPECT_NE(log.find(" error: No space left on device"), std::string::npos) << log.substr(0, 3000);
            EXPECT_TRUE(read_file(work.file("new.dat")) == old_bytes);
            EXPECT_EQ(load_outcome(work.file("new.dat"), logger), "loaded 5");
        }
    }
}

// A store of a table of stores on file systems of the test's own, each nearly full or with room.
struct StoreCase {
    const char* name;
    int live;     // answers of the old file that the store keeps
    int expired;  // and that it drops
    int more;     // answers the store adds
    int free_mib;
    bool room;
    bool overlay = false;  // the store goes through an overlay
    const char* refusal = "No space left on device";  // what a refused store logs
    // The error given to the store's requests for room instead of the file system's answer, as
    // the tracer's injection ("fallocate:" and this: "error=ENOMEM:when=1+"); none where null.
    const char* injected = nullptr;
    // With `injected`: the error given to the store's requests for the file's map instead
    // ("ioctl:" and this); none where null.
    const char* map_injected = nullptr;
};

// Writes an old cache file of `live` answers and `expired` answers that have expired since
// ("old-i.test.", 20000 bytes of raw text each) at `path`; returns its bytes.
std::string write_old_file(const std::string& path, int live, int expired) {
    const std::int64_t clock_before = fixed_time;
    {
        // Written with a clock of the past: the expired answers are still there to be dropped.
        fixed_time = Cache::system_now_seconds() - 200000;
        Network_tools::Logger quiet;
        quiet.threshold = 5;
        Cache old(quiet, path, 10000000);
        old.now_seconds = fixed_now;
        const std::string raw(20000, 'r');
        for (int i = 0; i < live + expired; ++i) {
            const int ttl = i < expired ? 1000 : 400000;
            old.set_cache_answer(store_helper_answer("old", i), {server("ns.test", "192.0.2.9", 1)}, ttl, raw, "{}");
        }
    }
    fixed_time = clock_before;
    return read_file(path);
}

// What the store of `c` in `work` left (its log store.err, the file new.dat): never out of room
// halfway; with room, every answer stored; else the file as it was (the store refused at
// `store_path`, under `work`, with `refusal`) or every answer stored: the next run loads every
// live answer.
void expect_every_live_answer_kept(const TempDir& work, const std::string& store_path, const std::string& refusal,
                                   const std::string& old_bytes, const StoreCase& c) {
    const int live = c.live;
    const int more = c.more;
    const bool room = c.room;
    Network_tools::Logger logger = debug_logger();
    const std::string log = read_file(work.file("store.err"));
    EXPECT_EQ(log.find("Unable to write "), std::string::npos) << log.substr(0, 3000);
    const std::string outcome = load_outcome(work.file("new.dat"), logger);
    const std::string all = "loaded " + std::to_string(live + more);
    if (room) {
        EXPECT_NE(log.find("Cache stored correctly"), std::string::npos) << log.substr(0, 3000);
        EXPECT_EQ(outcome, all) << outcome.substr(0, 3000);
        return;
    }
    if (read_file(work.file("new.dat")) == old_bytes) {
        EXPECT_NE(log.find("could not update file: " + work.file(store_path) + " error: " + refusal), std::string::npos)
            << log.substr(0, 3000);
        EXPECT_EQ(outcome, "loaded " + std::to_string(live)) << outcome.substr(0, 3000);
    } else {
        EXPECT_EQ(outcome, all) << outcome.substr(0, 3000);
    }
}

// A shell function for the scripts below: fill_to MIB fills the file system mounted at $mnt until
// MIB MiB are left free to the user ($bs: its block size), in passes: the free count settles once
// a pass is on disk.
const std::string fill_to_function = R"sh(
fill_to() {
  bs=$(stat -f -c %S "$mnt")
  want=$(($1 * 1048576 / bs))
  for pass in 1 2 3 4 5 6; do
    left=$(( $(stat -f -c %a "$mnt") - want ))
    [ "$left" -le 0 ] && break
    dd if=/dev/zero of="$mnt/filler$pass" bs="$bs" count="$left" 2>/dev/null
    sync
  done
}
)sh";

// A store on a small btrfs image of its own (a file system that copies on write: a rewrite in
// place takes new blocks for every block it writes, and a reservation ahead holds none for that),
// in mixed mode (data and the file system's own blocks share the room), filled to leave the
// store a chosen room. $0: the helper; $1: a working directory holding old.dat; $2: the MiB left
// free to the store; $3: the answers the store adds (20000 bytes of raw text each). Prints the
// blocks free before the store and the block size, and leaves the store's log (store.err) and the
// file as the disk holds it after a fresh mount (new.dat). With $4 "overlay", the file is kept in
// the upper layer, on the image, of an overlay that the store goes through (mnt/over).
const std::string btrfs_store_script = fill_to_function + R"sh(set -u
work=$1 free=$2 more=$3 overlay=${4:-}
mnt=$work/mnt
mkdir -p "$mnt" || exit 89
truncate -s 128M "$work/img" && mkfs.btrfs -q --mixed "$work/img" >/dev/null || exit 90
mount -o loop "$work/img" "$mnt" || exit 90
trap 'umount "$mnt/over" 2>/dev/null; umount "$mnt" 2>/dev/null' EXIT
file=$mnt/cache.dat
if [ -n "$overlay" ]; then
  mkdir -p "$mnt/upper" "$mnt/work" "$mnt/over" "$work/lower" || exit 89
  file=$mnt/upper/cache.dat
fi
cp "$work/old.dat" "$file" && sync || exit 91
if [ -n "$overlay" ]; then
  mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/upper,workdir=$mnt/work" "$mnt/over" || exit 90
fi
fill_to "$free"
echo "$(stat -f -c %a "$mnt") $bs"
store=$mnt/cache.dat
[ -n "$overlay" ] && store=$mnt/over/cache.dat
"$0" store "$store" new "$more" 1 20000 2>"$work/store.err" || exit 92
[ -n "$overlay" ] && { umount "$mnt/over" || exit 95; }
umount "$mnt" && mount -o loop "$work/img" "$mnt" && cp "$file" "$work/new.dat" || exit 95
)sh";

// On a file system that copies on write, a store counts the whole new length as new blocks,
// whether the file grows or shrinks (its expired answers go): one that may not fit fails before
// its first write, the file as it was, so that the next run loads every live answer; with room to
// spare it goes through. A store that ran out halfway would leave a file refused as a whole.
TEST_F(CacheProcesses, CopyOnWriteFileSystemKeepsTheFileWhenTheStoreMayNotFit) {
    REQUIRE_SANDBOX();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)");
    const StoreCase cases[] = {
        {"shrinking, nearly full", 700, 300, 1, 6, false},
        {"shrinking, room to spare", 700, 300, 1, 40, true},
        {"growing, nearly full", 300, 0, 400, 12, false},
        {"growing, room to spare", 300, 0, 400, 40, true},
        {"shrinking through an overlay, nearly full", 700, 300, 1, 6, false, true},
        {"shrinking through an overlay, room to spare", 700, 300, 1, 40, true, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string old_bytes = write_old_file(work.file("old.dat"), c.live, c.expired);
        ASSERT_GT(old_bytes.size(), static_cast<std::size_t>(c.live + c.expired) * 20000);
        const hvtest::RunResult result = run_isolated(
            btrfs_store_script,
            {work.path(), std::to_string(c.free_mib), std::to_string(c.more), c.overlay ? "overlay" : ""});
        ASSERT_EQ(result.status, 0) << result.err;
        std::uint64_t free_blocks = 0;
        std::uint64_t block = 0;
        std::istringstream(result.out) >> free_blocks >> block;
        ASSERT_GT(block, 0u) << result.out;
        const std::uint64_t free_mib = free_blocks * block >> 20;
        EXPECT_LE(free_mib, static_cast<std::uint64_t>(c.free_mib) + 1) << "the image was not filled";
        expect_every_live_answer_kept(work, c.overlay ? "mnt/over/cache.dat" : "mnt/cache.dat",
                                      c.refusal, old_bytes, c);
    }
}

// A store on a file system whose limit the free blocks do not show, or where the blocks a rewrite
// in place takes are not those the file system's kind suggests, each nearly full and with room to
// spare: a btrfs subvolume under a quota group limit, its file copied on write or not (chattr +C:
// btrfs writes it in place only while no snapshot was made of the subvolume since its extents were
// written, and its extent map does not tell; "-snapshot": one was made and deleted, nearly full or
// under the limit), an XFS file that shares its blocks with a copy (a rewrite in place gives the
// file blocks of its own first) or shares none, and overlays whose upper layer is in memory (tmpfs
// sized to the file and what is left free, tmpfs size=0, ramfs). "btrfs-1g...": a subvolume of a
// 1 GiB btrfs with quotas off, on without a limit ("-quota"), under a limit of its own group
// ("-qgroup") or of a group above it ("-parent-qgroup"), the same with the file system's sysfs
// hidden ("-qgroup-hidden") or its group's figures cut short ("-qgroup-unreadable"), and an overlay
// whose upper layer is in that subvolume under its limit ("overlay-btrfs-1g-qgroup"). The store
// runs as another user than root, who owns the file with its set-user-ID and set-group-ID bits on,
// so that the kernel would clear them at a change of the file. $0: the helper; $1: a working
// directory holding old.dat; $2: the file system; $3: the MiB left to the store (under the limit,
// or free on the disk); $4: the answers the store adds; $5: the cgroup.procs file of a memory
// control group to run the store in ("-": none); $6, if any: what the tracer injects into the
// store's requests for room ("fallocate:" and this; "-": nothing); $7, if any, with $6: what it
// injects into the requests for the file's map ("ioctl:" and this; "-": nothing). Leaves the
// store's log (store.err), the file's mode after the store (mode), and the file as it is after the
// store, from a fresh mount of an image (new.dat).
const std::string limited_store_script = R"sh(set -u
work=$1 kind=$2 free=$3 more=$4 group=$5 inject=${6:--} inject_map=${7:--}
user=65534
mnt=$work/mnt
mkdir -p "$mnt" && chmod 755 "$work" "$mnt" || exit 89
trap 'umount "$mnt/over" 2>/dev/null; umount "$mnt" 2>/dev/null' EXIT
image=
qgroup() {
  btrfs quota enable "$mnt" && btrfs quota rescan -w "$mnt" >/dev/null || exit 90
  used=$(btrfs qgroup show --raw "$mnt" | awk '$1 == "0/256" { print $2 }')
  [ -n "$used" ] && btrfs qgroup limit $((used + free * 1048576)) "$mnt/sv" || exit 90
}
fill() {
  bs=$(stat -f -c %S "$mnt")
  fallocate -l $(( ($(stat -f -c %a "$mnt") - free * 1048576 / bs) * bs )) "$mnt/filler" && sync || exit 91
}
in_memory() { mkdir -p "$mnt/upper" "$mnt/work" "$mnt/over" "$work/lower" && chmod 755 "$mnt/upper" || exit 89; }
case $kind in
btrfs-qgroup|btrfs-nocow-qgroup|btrfs-nocow-snapshot|btrfs-nocow-snapshot-qgroup)
  truncate -s 512M "$work/img" && mkfs.btrfs -q "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
  btrfs subvolume create "$mnt/sv" >/dev/null || exit 90
  file=sv/cache.dat store=$mnt/sv/cache.dat image=1
  : >"$store" || exit 91
  [ "$kind" = btrfs-qgroup ] || chattr +C "$store" || exit 90
  cat "$work/old.dat" >"$store" && sync || exit 91
  case $kind in
  *-snapshot*)
    btrfs subvolume snapshot -r "$mnt/sv" "$mnt/snap" >/dev/null && btrfs subvolume delete "$mnt/snap" >/dev/null &&
      btrfs subvolume sync "$mnt" >/dev/null && sync || exit 90
    ;;
  esac
  case $kind in
  *-qgroup) qgroup ;;
  *) fill ;;
  esac
  ;;
btrfs-1g|btrfs-1g-quota|btrfs-1g-qgroup|btrfs-1g-parent-qgroup|btrfs-1g-qgroup-hidden|btrfs-1g-qgroup-unreadable|\
btrfs-1g-qgroup-unlisted|overlay-btrfs-1g-qgroup)
  truncate -s 1G "$work/img" && mkfs.btrfs -q "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
  btrfs subvolume create "$mnt/sv" >/dev/null || exit 90
  file=sv/cache.dat store=$mnt/sv/cache.dat image=1
  if [ "$kind" = overlay-btrfs-1g-qgroup ]; then
    mkdir -p "$mnt/sv/upper" "$mnt/sv/work" "$mnt/over" "$work/lower" && chmod 755 "$mnt/sv/upper" || exit 89
    file=sv/upper/cache.dat store=$mnt/over/cache.dat
  fi
  cat "$work/old.dat" >"$mnt/$file" && sync || exit 91
  case $kind in
  btrfs-1g) ;;
  btrfs-1g-quota) btrfs quota enable "$mnt" && btrfs quota rescan -w "$mnt" >/dev/null || exit 90 ;;
  btrfs-1g-parent-qgroup)
    btrfs quota enable "$mnt" && btrfs qgroup create 1/100 "$mnt" && btrfs qgroup assign 0/256 1/100 "$mnt" &&
      btrfs quota rescan -w "$mnt" >/dev/null || exit 90
    used=$(btrfs qgroup show --raw "$mnt" | awk '$1 == "1/100" { print $3 }')
    [ -n "$used" ] && btrfs qgroup limit -e $((used + free * 1048576)) 1/100 "$mnt" || exit 90
    ;;
  *) qgroup ;;
  esac
  groups=/sys/fs/btrfs/$(btrfs filesystem show --raw "$mnt" | awk '/uuid:/ { print $NF }')/qgroups
  case $kind in
  # What the kernel shows of the file system cannot be seen (no sysfs of the host in this mount
  # namespace), or the figures of the subvolume's group cannot be read whole.
  btrfs-1g-qgroup-hidden) mount -t tmpfs -o mode=755 tmpfs /sys/fs/btrfs || exit 90 ;;
  # The file system's directory shows no quota groups while quotas are on: a kernel that does not
  # list them there (as before 5.9).
  btrfs-1g-qgroup-unlisted) [ -d "$groups" ] && mount -t tmpfs -o mode=755 tmpfs "${groups%/qgroups}" || exit 90 ;;
  btrfs-1g-qgroup-unreadable)
    [ -d "$groups/0_256" ] && mount -t tmpfs -o mode=755 tmpfs "$groups/0_256" &&
      echo 1 >"$groups/0_256/limit_flags" && echo 0 >"$groups/0_256/referenced" && chmod 444 "$groups/0_256/"* || exit 90
    ;;
  esac
  [ "$kind" != overlay-btrfs-1g-qgroup ] ||
    mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/sv/upper,workdir=$mnt/sv/work" "$mnt/over" || exit 90
  ;;
xfs-reflink|xfs)
  truncate -s 300M "$work/img" && mkfs.xfs -q -f "$work/img" && mount -o loop "$work/img" "$mnt" || exit 90
  file=cache.dat store=$mnt/cache.dat image=1
  cp "$work/old.dat" "$store" && sync || exit 91
  [ "$kind" = xfs ] || cp --reflink=always "$store" "$mnt/cache.bak" && sync || exit 91
  fill
  ;;
tmpfs)
  mount -t tmpfs -o size=$(( $(stat -c %s "$work/old.dat") / 1048576 + 1 + free ))m tmpfs "$mnt" || exit 90
  file=cache.dat store=$mnt/cache.dat
  cp "$work/old.dat" "$store" || exit 91
  ;;
overlay-ext2|overlay-ext2-private)
  # An overlay whose upper layer is ext2 (no extents: the file system cannot be asked for room),
  # with room to spare; "-private": the layer under a directory only root may enter, as container
  # runtimes keep theirs.
  truncate -s 64M "$work/img" && mkfs.ext2 -q "$work/img" && mount -o loop "$work/img" "$mnt" || exit 90
  mkdir -p "$mnt/layers/upper" "$mnt/layers/work" "$mnt/over" "$work/lower" && chmod 755 "$mnt/layers/upper" || exit 89
  [ "$kind" = overlay-ext2 ] || chmod 700 "$mnt/layers" || exit 89
  file=layers/upper/cache.dat store=$mnt/over/cache.dat image=1
  cp "$work/old.dat" "$mnt/$file" && sync || exit 91
  mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/layers/upper,workdir=$mnt/layers/work" "$mnt/over" || exit 90
  ;;
overlay-tmpfs|overlay-tmpfs0|overlay-ramfs)
  case $kind in
  overlay-ramfs) mount -t ramfs ramfs "$mnt" ;;
  overlay-tmpfs0) mount -t tmpfs -o size=0 tmpfs "$mnt" ;;
  *) mount -t tmpfs -o size=$(( $(stat -c %s "$work/old.dat") / 1048576 + 1 + free ))m tmpfs "$mnt" ;;
  esac || exit 90
  in_memory
  file=upper/cache.dat store=$mnt/over/cache.dat
  cp "$work/old.dat" "$mnt/upper/cache.dat" || exit 91
  mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/upper,workdir=$mnt/work" "$mnt/over" || exit 90
  ;;
*) exit 88 ;;
esac
chown "$user:$user" "$mnt/$file" && chmod 6775 "$mnt/$file" || exit 91
tracer=
if [ "$inject" != - ]; then
  # The sanitizer's leak check cannot run under a tracer.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  tracer="strace -f -qq -o /dev/null -e trace=fallocate,ioctl -e inject=fallocate:$inject"
  [ "$inject_map" = - ] || tracer="$tracer -e inject=ioctl:$inject_map"
fi
# The store alone in the memory group: the file's pages were taken before it.
TRACER=$tracer sh -c '[ "$1" = - ] || echo $$ >"$1" || exit 97; shift
exec $TRACER setpriv --reuid="$0" --regid="$0" --clear-groups "$@"' \
  "$user" "$group" "$0" store "$store" new "$more" 1 20000 2>"$work/store.err" || exit 92
stat -c %a "$mnt/$file" >"$work/mode" || exit 95
umount "$mnt/over" 2>/dev/null
if [ -n "$image" ]; then
  umount "$mnt" && mount -o loop "$work/img" "$mnt" || exit 95
fi
cp "$mnt/$file" "$work/new.dat" || exit 95
)sh";

// The path of the store of a kind of `limited_store_script`, under its working directory.
std::string limited_store_path(const std::string& kind) {
    return kind.rfind("overlay-", 0) == 0 ? "mnt/over/cache.dat"
           : kind.rfind("btrfs-", 0) == 0 ? "mnt/sv/cache.dat"
                                          : "mnt/cache.dat";
}

// Runs the store of `c` on `limited_store_script`'s file system of that name (in the memory group
// whose cgroup.procs file is `group`, "-" for none) and checks what it left: every live answer
// kept, and a store refused leaves the file's mode as it was too, its set-ID bits on.
void expect_limited_store(const StoreCase& c, const std::string& group = "-") {
    TempDir work;
    const std::string old_bytes = write_old_file(work.file("old.dat"), c.live, c.expired);
    const hvtest::RunResult result =
        run_isolated(limited_store_script, {work.path(), c.name, std::to_string(c.free_mib), std::to_string(c.more), group,
                                            c.injected != nullptr ? c.injected : "-",
                                            c.map_injected != nullptr ? c.map_injected : "-"});
    ASSERT_EQ(result.status, 0) << result.err << read_file(work.file("store.err")).substr(0, 3000);
    expect_every_live_answer_kept(work, limited_store_path(c.name), c.refusal, old_bytes, c);
    if (read_file(work.file("new.dat")) == old_bytes) {
        EXPECT_EQ(read_file(work.file("mode")), "6775\n");
    }
}

TEST_F(CacheProcesses, StoreKeepsTheFileWhereTheFreeBlocksDoNotShowTheLimit) {
    REQUIRE_SANDBOX();
    REQUIRE_LIMITED_STORE_TOOLS();
    // The name is the file system.
    const StoreCase cases[] = {
        {"btrfs-qgroup", 500, 0, 20, 4, false, false, "Disk quota exceeded"},
        {"btrfs-qgroup", 350, 150, 1, 4, false, false, "Disk quota exceeded"},
        {"btrfs-qgroup", 500, 0, 20, 40, true},
        // Not copied on write until a snapshot is made, kept or not: counted as copied all the same.
        {"btrfs-nocow-qgroup", 500, 0, 1, 2, false, false, "Disk quota exceeded"},
        {"btrfs-nocow-qgroup", 350, 150, 1, 1, false, false, "Disk quota exceeded"},
        {"btrfs-nocow-qgroup", 300, 0, 200, 2, false, false, "Disk quota exceeded"},
        {"btrfs-nocow-qgroup", 300, 0, 200, 40, true},
        {"btrfs-nocow-snapshot-qgroup", 500, 0, 1, 4, false, false, "Disk quota exceeded"},
        {"btrfs-nocow-snapshot-qgroup", 350, 150, 1, 4, false, false, "Disk quota exceeded"},
        {"btrfs-nocow-snapshot-qgroup", 500, 0, 20, 40, true},
        {"btrfs-nocow-snapshot", 500, 0, 1, 4, false},
        {"btrfs-nocow-snapshot", 500, 0, 20, 60, true},
        {"xfs-reflink", 350, 150, 1, 4, false},
        {"xfs-reflink", 500, 0, 1, 4, false},
        {"xfs-reflink", 300, 0, 200, 6, false},
        {"xfs-reflink", 350, 150, 1, 40, true},
        {"xfs-reflink", 300, 0, 200, 40, true},
        // Nothing shared: less free than the file is room for a rewrite in place.
        {"xfs", 500, 0, 1, 4, true},
        {"xfs", 350, 150, 1, 1, true},
        {"xfs", 300, 0, 200, 2, false},
        {"xfs", 300, 0, 200, 8, true},
        {"overlay-tmpfs", 300, 0, 200, 1, false},
        {"overlay-tmpfs", 500, 0, 20, 8, true},
        {"overlay-tmpfs0", 500, 0, 20, 0, true, true},
        {"overlay-ramfs", 500, 0, 20, 0, true, true},
        // An upper layer on ext2, which cannot be asked for room and has plenty: its free blocks
        // are the count, whether the layer can be found or not (only btrfs has limits they do not
        // show).
        {"overlay-ext2", 500, 0, 20, 50, true},
        {"overlay-ext2-private", 500, 0, 20, 50, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.live) + " live, " +
                     std::to_string(c.expired) + " expired, " + std::to_string(c.more) + " more, " +
                     std::to_string(c.free_mib) + " MiB");
        expect_limited_store(c);
    }
}

// On a file system that copies on write only a request for room that the file system grants is
// room: one that fails for any other reason than that it cannot be asked tells nothing of the
// room, and the store is refused with the file as it was (one cut short by a signal is asked
// again, a few times). A btrfs subvolume under a quota group limit with little left, each error
// a request for room can end with given to every request of the store, or from the second on;
// with room to spare under the limit, a file system that cannot be asked leaves it to the count,
// and one whose first request was granted stores whatever its request for the growth answers.
// The same of the request that gives an XFS file blocks of its own where it shares them.
TEST_F(CacheProcesses, StoreKeepsTheFileWhereTheRequestForRoomFails) {
    REQUIRE_TRACER();
    REQUIRE_LIMITED_STORE_TOOLS();
    const char* const uncounted = "the room on the file system could not be counted";
    std::vector<StoreCase> cases;
    std::deque<std::string> injections;  // what the cases' `injected` point to
    for (const char* error : {"ENOMEM", "EIO", "EINTR", "EPERM", "EACCES", "EINVAL", "ENOSYS", "EBADF", "ENODEV",
                              "ESPIPE", "ETXTBSY", "EROFS", "EAGAIN", "EBUSY", "ENOLCK"}) {
        injections.push_back(std::string("error=") + error + ":when=1+");
        cases.push_back({"btrfs-qgroup", 500, 0, 20, 4, false, false, uncounted, injections.back().c_str()});
    }
    const StoreCase more[] = {
        {"btrfs-qgroup", 500, 0, 20, 4, false, false, "File too large", "error=EFBIG:when=1+"},
        {"btrfs-nocow-snapshot-qgroup", 500, 0, 20, 4, false, false, uncounted, "error=ENOMEM:when=1+"},
        {"btrfs-qgroup", 350, 150, 1, 4, false, false, uncounted, "error=EIO:when=1+"},
        // The first request is the file system's own answer.
        {"btrfs-qgroup", 500, 0, 20, 4, false, false, "Disk quota exceeded", "error=ENOMEM:when=2+"},
        {"btrfs-qgroup", 500, 0, 20, 40, true, false, "", "error=ENOMEM:when=2+"},
        {"btrfs-qgroup", 500, 0, 20, 40, true, false, "", "error=EOPNOTSUPP:when=1+"},
        // Cut short once: asked again.
        {"btrfs-qgroup", 500, 0, 20, 40, true, false, "", "error=EINTR:when=1"},
        {"xfs-reflink", 350, 150, 1, 4, false, false, "Cannot allocate memory", "error=ENOMEM:when=1+"},
        {"xfs-reflink", 350, 150, 1, 40, true, false, "", "error=EINTR:when=1"},
        // The map shows blocks shared with the copy: a request refused as not known (a filter that
        // answers for the file system) makes none of them the file's own, and the rewrite takes new
        // blocks for them, as where the file system copies on write: counted so, nearly full is
        // no room; with room to spare a file system that cannot be asked is left to the count.
        {"xfs-reflink", 350, 150, 1, 4, false, false, "No space left on device", "error=ENOSYS:when=1+"},
        {"xfs-reflink", 350, 150, 1, 4, false, false, "No space left on device", "error=EINVAL:when=1+"},
        {"xfs-reflink", 350, 150, 1, 4, false, false, "No space left on device", "error=EOPNOTSUPP:when=1+"},
        {"xfs-reflink", 350, 150, 1, 40, true, false, "", "error=EOPNOTSUPP:when=1+"},
        // The same answers to the request for room past the end are read as they were at the request
        // for blocks of the file's own: the file system cannot be asked, and the count decides,
        // shrinking or growing.
        {"xfs-reflink", 350, 150, 1, 40, true, false, "", "error=ENOSYS:when=1+"},
        {"xfs-reflink", 350, 150, 1, 40, true, false, "", "error=EINVAL:when=1+"},
        {"xfs-reflink", 300, 0, 200, 40, true, false, "", "error=ENOSYS:when=1+"},
        {"xfs-reflink", 300, 0, 200, 40, true, false, "", "error=EINVAL:when=1+"},
        // Nearly full, the count of the whole new length refuses the growing store too.
        {"xfs-reflink", 300, 0, 200, 2, false, false, "No space left on device", "error=ENOSYS:when=1+"},
        {"xfs-reflink", 300, 0, 200, 2, false, false, "No space left on device", "error=EINVAL:when=1+"},
        // Where the file's map cannot be read either (a filter that answers for the file system),
        // nothing shows that the blocks are not shared: an XFS file is counted as one that shares
        // them, as where its map shows them. Nearly full, a shrinking store that writes over them
        // would run out halfway.
        {"xfs-reflink", 350, 150, 1, 4, false, false, "No space left on device", "error=ENOSYS:when=1+",
         "error=EOPNOTSUPP:when=1+"},
        {"xfs-reflink", 350, 150, 1, 40, true, false, "", "error=ENOSYS:when=1+", "error=EOPNOTSUPP:when=1+"},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.injected + (c.map_injected ? std::string(", map: ") + c.map_injected : "") +
                     ", " + std::to_string(c.live) + " live, " + std::to_string(c.expired) + " expired, " +
                     std::to_string(c.more) + " more, " + std::to_string(c.free_mib) + " MiB");
        expect_limited_store(c);
    }
}

// On btrfs under a quota group limit, where the file system cannot be asked for room (a zoned
// btrfs answers every request so, and so may a filter in front of any btrfs: EOPNOTSUPP), the
// count of free blocks does not see the limit: the count reads the groups that may hold the file
// too, as the kernel shows them, the subvolume's own and any group above the subvolumes' level.
// A 5 MB file on a 1 GiB btrfs, shrinking to 3.5 MB or growing, a few MiB under the limit of its
// subvolume's group, of a group above it, or through an overlay whose upper layer is on that
// subvolume: refused with the file as it was (a rewrite would run out halfway and lose every
// answer). Where what the kernel shows of the file system cannot be seen, or a limit that applies
// cannot be read, that the store fits cannot be told: refused. With 100 MiB left under the limit,
// with quotas on and no limit, and with quotas off, the store goes through.
TEST_F(CacheProcesses, StoreUnderAQuotaGroupLimitWhereBtrfsCannotBeAskedKeepsTheFile) {
    REQUIRE_TRACER();
    REQUIRE_LIMITED_STORE_TOOLS();
    const char* const uncounted = "the room on the file system could not be counted";
    const char* const unasked = "error=EOPNOTSUPP:when=1+";
    const char* const over_limit = "Disk quota exceeded";
    const StoreCase cases[] = {
        // 5 MB shrinking to 3.5 MB, and 5 MB growing.
        {"btrfs-1g-qgroup", 175, 75, 1, 2, false, false, over_limit, unasked},
        {"btrfs-1g-qgroup", 175, 75, 1, 4, false, false, over_limit, unasked},
        {"btrfs-1g-qgroup", 250, 0, 20, 2, false, false, over_limit, unasked},
        {"btrfs-1g-qgroup", 250, 0, 20, 4, false, false, over_limit, unasked},
        {"btrfs-1g-qgroup", 250, 0, 20, 100, true, false, "", unasked},
        // The limit of a group above the subvolume's, on the bytes it alone holds.
        {"btrfs-1g-parent-qgroup", 175, 75, 1, 2, false, false, over_limit, unasked},
        {"overlay-btrfs-1g-qgroup", 175, 75, 1, 2, false, false, over_limit, unasked},
        {"overlay-btrfs-1g-qgroup", 250, 0, 20, 100, true, false, "", unasked},
        // That the store fits cannot be told: refused, the cheap error.
        {"btrfs-1g-qgroup-hidden", 175, 75, 1, 2, false, false, uncounted, unasked},
        {"btrfs-1g-qgroup-unreadable", 175, 75, 1, 2, false, false, uncounted, unasked},
        {"btrfs-1g-qgroup-unlisted", 175, 75, 1, 2, false, false, uncounted, unasked},
        // No limit, or quotas off: the free blocks are all there is to count.
        {"btrfs-1g-quota", 250, 0, 20, 0, true, false, "", unasked},
        {"btrfs-1g", 250, 0, 20, 0, true, false, "", unasked},
        // 10 MiB under the limit hold a 5.4 MB rewrite: btrfs, when it is asked, grants it; the
        // count of the groups must not charge them the file system's own reserve of free blocks.
        {"btrfs-1g-qgroup", 250, 0, 20, 10, true, false, "", nullptr},
        {"btrfs-1g-qgroup", 250, 0, 20, 10, true, false, "", unasked},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.live) + " live, " + std::to_string(c.expired) +
                     " expired, " + std::to_string(c.more) + " more, " + std::to_string(c.free_mib) + " MiB");
        expect_limited_store(c);
    }
}

// A memory control group of the test's own, made at the root of the machine's memory controller
// (cgroup v2 where its root offers the controller to the groups below, else the v1 memory
// hierarchy) and removed at the end: a process moved into it (by writing its id to procs()) is
// charged for the memory it takes from then on, and killed past the group's limit.
class MemoryGroup {
public:
    // None where no such group can be made, with the reason in `why`.
    static std::unique_ptr<MemoryGroup> make(std::string& why) {
        std::ifstream mounts("/proc/self/mountinfo");
        std::string v1;
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, numbers, root, point;
            fields >> id >> parent >> numbers >> root >> point;
            const auto separator = line.find(" - ");
            std::istringstream tail(separator == std::string::npos ? std::string() : line.substr(separator + 3));
            std::string type, source, options;
            tail >> type >> source >> options;
            if (type == "cgroup2") {
                std::ifstream offered(point + "/cgroup.subtree_control");
                for (std::string controller; offered >> controller;) {
                    if (controller == "memory") {
                        return create(point, true, why);
                    }
                }
            } else if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos) {
                v1 = point;
            }
        }
        if (v1.empty()) {
            why = "no memory controller in /proc/self/mountinfo (cgroup v2 offering memory, or cgroup v1 memory)";
            return nullptr;
        }
        return create(v1, false, why);
    }
    ~MemoryGroup() {
        // Its last process has been waited for; the kernel may take a moment to let it go.
        if (!wait_for([this] { return ::rmdir(dir_.c_str()) == 0 || errno != EBUSY; }, 10s)) {
            ADD_FAILURE() << "memory group " << dir_ << " could not be removed";
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    std::string procs() const { return dir_ + "/cgroup.procs"; }
    // At most `bytes` of memory for the group, none of it swapped out.
    bool limit(std::uint64_t bytes) const {
        const std::string value = std::to_string(bytes);
        if (v2_) {
            return put("memory.max", value) &&
                   (!std::filesystem::exists(dir_ + "/memory.swap.max") || put("memory.swap.max", "0"));
        }
        return put("memory.limit_in_bytes", value) &&
               (!std::filesystem::exists(dir_ + "/memory.memsw.limit_in_bytes") ||
                put("memory.memsw.limit_in_bytes", value));
    }
    // The most memory the group has been charged for at once.
    std::uint64_t peak() const {
        std::ifstream in(dir_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes"));
        std::uint64_t bytes = 0;
        in >> bytes;
        return bytes;
    }

private:
    MemoryGroup(std::string dir, bool v2) : dir_(std::move(dir)), v2_(v2) {}
    static std::unique_ptr<MemoryGroup> create(const std::string& hierarchy, bool v2, std::string& why) {
        static int made = 0;
        const std::string dir =
            hierarchy + "/hv-namewalk-cache-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        if (::mkdir(dir.c_str(), 0755) != 0) {
            why = "cannot make the memory group " + dir + ": " + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<MemoryGroup>(new MemoryGroup(dir, v2));
    }
    bool put(const char* name, const std::string& value) const {
        std::ofstream out(dir_ + "/" + name);
        out << value << std::flush;
        EXPECT_TRUE(out.good()) << dir_ << "/" << name << " = " << value;
        return out.good();
    }
    std::string dir_;
    bool v2_;
};

// An in-place rewrite on tmpfs takes no new pages: through an overlay whose upper layer is tmpfs,
// a store takes no more memory than on tmpfs itself, so that in a memory control group with room
// for the run but not for the run and the file's length again it still stores (a request for room
// past the end of the file would take that length in pages, charged to the run, and the group's
// limit would kill the run midway). The run's own need is measured by the same store on tmpfs
// itself, in a group without a limit.
TEST_F(CacheProcesses, StoreThroughAnOverlayInMemoryTakesNoMemoryPastTheFile) {
    REQUIRE_SANDBOX();
    HV_REQUIRE(std::filesystem::exists("/usr/bin/setpriv") && std::filesystem::exists("/usr/bin/chattr"),
               "needs setpriv and chattr (scripts/setup installs util-linux and e2fsprogs)");
    std::string why;
    const std::unique_ptr<MemoryGroup> measured = MemoryGroup::make(why);
    HV_REQUIRE(measured != nullptr, why);
    // About 40 MB of answers, rewritten in place, with plenty of room on the file system.
    expect_limited_store({"tmpfs", 2000, 0, 1, 480, true}, measured->procs());
    const std::uint64_t run = measured->peak();
    ASSERT_GT(run, 0u);
    const std::unique_ptr<MemoryGroup> limited = MemoryGroup::make(why);
    ASSERT_NE(limited, nullptr) << why;
    ASSERT_TRUE(limited->limit(run + (std::uint64_t{20} << 20)));
    expect_limited_store({"overlay-tmpfs", 2000, 0, 1, 480, true}, limited->procs());
}

// Where nothing lies past the end of the file, a store on a file system that copies on write asks
// for room once and gives it back with one cut, whatever the length of the file's last block:
// then it reserves what the file grows by, and writes. Files of a few lengths on one btrfs image.
TEST_F(CacheProcesses, StoreAsksForRoomOnceAndGivesItBackOnce) {
    REQUIRE_TRACER();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)");
    const std::vector<std::string> raw_bytes = {"2600", "3900", "5100", "6300", "8000", "9500", "12000", "15000"};
    std::string script = R"sh(set -u
work=$1; shift
mnt=$work/mnt
mkdir -p "$mnt" || exit 89
trap 'umount "$mnt" 2>/dev/null' EXIT
truncate -s 128M "$work/img" && mkfs.btrfs -q --mixed "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
for raw in "$@"; do
  "$0" store "$mnt/$raw.dat" old 3 0 "$raw" 2>/dev/null && sync || exit 91
)sh" + traced + R"sh(-o "$work/$raw.trace" -P "$mnt/$raw.dat" -e trace=fallocate,ftruncate,write,pwrite64 \
    "$0" store "$mnt/$raw.dat" new 1 1 "$raw" 2>"$work/$raw.err" || exit 92
done
)sh";
    std::vector<std::string> args{dir.path()};
    args.insert(args.end(), raw_bytes.begin(), raw_bytes.end());
    const hvtest::RunResult result = run_isolated(script, args);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const std::string& raw : raw_bytes) {
        SCOPED_TRACE(raw + " bytes of raw text an answer");
        EXPECT_NE(read_file(dir.file(raw + ".err")).find("Cache stored correctly"), std::string::npos);
        // The calls before the first write, by name ("PID name(...) = result").
        std::istringstream trace(read_file(dir.file(raw + ".trace")));
        std::vector<std::string> calls;
        for (std::string line; std::getline(trace, line);) {
            const std::size_t open = line.find('(');
            const std::size_t start = line.find_first_not_of("0123456789 ");
            if (open == std::string::npos || start == std::string::npos || start > open) {
                continue;
            }
            const std::string name = line.substr(start, open - start);
            if (name == "write" || name == "pwrite64") {
                break;
            }
            calls.push_back(name + (line.find(" = 0") != std::string::npos ? " = 0" : " failed"));
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"fallocate = 0", "ftruncate = 0", "fallocate = 0"}))
            << read_file(dir.file(raw + ".trace"));
    }
}

// A run killed between its request for room and giving it back (at the cut that gives it back)
// leaves blocks past the end of the file, which the file holds without using them: they are
// neither room that the next store's rewrite can use nor room that it lacks. On a btrfs subvolume
// under a quota group limit, a later store that asks for no more than those blocks already cover
// must not take them for room: with little left under the limit it fails before its first write
// with the file as it was, with room to spare it stores every answer. On a btrfs image and on an
// overlay over ext4 with room for the store only once those blocks are free again, it stores.
// $0: the helper; $1: a working directory holding old.dat; $2: "qgroup", "btrfs" or
// "overlay-ext4"; $3: the MiB left to the store (under the limit; on the disk before the killed
// run). Leaves the store's log (store.err) and the file from a fresh mount (new.dat).
const std::string killed_reservation_script = fill_to_function + R"sh(set -u
work=$1 kind=$2 free=$3
mnt=$work/mnt
mkdir -p "$mnt" || exit 89
trap 'umount "$mnt/over" 2>/dev/null; umount "$mnt" 2>/dev/null' EXIT
case $kind in
qgroup)
  truncate -s 512M "$work/img" && mkfs.btrfs -q "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
  btrfs subvolume create "$mnt/sv" >/dev/null || exit 90
  file=$mnt/sv/cache.dat store=$file
  ;;
btrfs)
  truncate -s 128M "$work/img" && mkfs.btrfs -q --mixed "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
  file=$mnt/cache.dat store=$file
  ;;
overlay-ext4)
  truncate -s 128M "$work/img" && mkfs.ext4 -q -F -m 0 "$work/img" && mount -o loop "$work/img" "$mnt" || exit 90
  mkdir -p "$mnt/upper" "$mnt/work" "$mnt/over" "$work/lower" || exit 89
  file=$mnt/upper/cache.dat store=$mnt/over/cache.dat
  ;;
*) exit 88 ;;
esac
cp "$work/old.dat" "$file" && sync || exit 91
[ "$kind" = overlay-ext4 ] && { mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/upper,workdir=$mnt/work" "$mnt/over" || exit 90; }
[ "$kind" = qgroup ] || fill_to "$free"
# The run that adds 40 answers asks for more than the next one will, and is killed at the cut
# that would give its request back.
)sh" + traced + R"sh(-o "$work/trace" -P "$store" -e trace=ftruncate -e inject=ftruncate:signal=SIGKILL:when=1 \
  "$0" store "$store" killed 40 1 20000 >/dev/null 2>&1
grep -q 'killed by SIGKILL' "$work/trace" && sync || exit 93
if [ "$kind" = qgroup ]; then
  btrfs quota enable "$mnt" && btrfs quota rescan -w "$mnt" >/dev/null || exit 90
  used=$(btrfs qgroup show --raw "$mnt" | awk '$1 == "0/256" { print $2 }')
  [ -n "$used" ] && btrfs qgroup limit $((used + free * 1048576)) "$mnt/sv" || exit 90
fi
"$0" store "$store" new 1 1 20000 2>"$work/store.err" || exit 92
umount "$mnt/over" 2>/dev/null
umount "$mnt" && mount -o loop "$work/img" "$mnt" && cp "$file" "$work/new.dat" || exit 95
)sh";

TEST_F(CacheProcesses, BlocksLeftPastTheEndByAKilledRunAreNoRoomForTheNextStore) {
    REQUIRE_TRACER();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)");
    // The name is the kind of file system.
    const StoreCase cases[] = {
        {"qgroup", 500, 0, 1, 4, false, false, "Disk quota exceeded"},
        {"qgroup", 500, 0, 1, 40, true},
        {"btrfs", 500, 0, 1, 20, true},
        {"overlay-ext4", 500, 0, 1, 20, true},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.free_mib) + " MiB");
        TempDir work;
        const std::string old_bytes = write_old_file(work.file("old.dat"), c.live, c.expired);
        const hvtest::RunResult result =
            run_isolated(killed_reservation_script, {work.path(), c.name, std::to_string(c.free_mib)});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string file = std::string(c.name) == "qgroup" ? "mnt/sv/cache.dat"
                                 : std::string(c.name) == "btrfs" ? "mnt/cache.dat"
                                                                  : "mnt/over/cache.dat";
        expect_every_live_answer_kept(work, file, c.refusal, old_bytes, c);
    }
}

// An overlay whose upper layer is on btrfs, where a tmpfs of the same figures was mounted since
// over the directory that the overlay's options name (the name leads to another file system now,
// as a relative name or another mount namespace may): the store must not take the layer for one
// in memory, whose rewrite in place needs no room asked ahead. Nearly full, it fails before its
// first write with the file as it was. $0: the helper; $1: a working directory holding old.dat;
// $2: the MiB left free. Leaves the store's log (store.err) and the file from a fresh mount
// (new.dat).
const std::string hidden_upper_layer_script = fill_to_function + R"sh(set -u
work=$1 free=$2
mnt=$work/mnt
mkdir -p "$mnt" "$work/over" "$work/lower" || exit 89
trap 'umount "$work/over" 2>/dev/null; umount "$mnt" 2>/dev/null; umount "$mnt" 2>/dev/null' EXIT
truncate -s 256M "$work/img" && mkfs.btrfs -q --mixed "$work/img" >/dev/null && mount -o loop "$work/img" "$mnt" || exit 90
mkdir -p "$mnt/upper" "$mnt/work" && cp "$work/old.dat" "$mnt/upper/cache.dat" && sync || exit 91
mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$mnt/upper,workdir=$mnt/work" "$work/over" || exit 90
fill_to "$free"
figures=$(stat -f -c '%b %S %c' "$work/over") || exit 94
set -- $figures
blocks=$1 bsize=$2 files=$3
mount -t tmpfs -o "size=$((blocks * bsize)),nr_inodes=$files" tmpfs "$mnt" && mkdir "$mnt/upper" || exit 90
cp "$work/old.dat" "$mnt/upper/cache.dat" || exit 91
[ "$(stat -f -c '%b %S %c %T' "$mnt/upper")" = "$blocks $bsize $files tmpfs" ] || exit 94
"$0" store "$work/over/cache.dat" new 10 1 20000 2>"$work/store.err" || exit 92
umount "$work/over" && umount "$mnt" && umount "$mnt" && mount -o loop "$work/img" "$mnt" || exit 95
cp "$mnt/upper/cache.dat" "$work/new.dat" || exit 95
)sh";

TEST_F(CacheProcesses, OverlayUpperLayerNamedInAnotherFileSystemIsNotTakenForOneInMemory) {
    REQUIRE_SANDBOX();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)");
    const StoreCase c{"hidden upper layer", 300, 0, 10, 3, false, true};
    TempDir work;
    const std::string old_bytes = write_old_file(work.file("old.dat"), c.live, c.expired);
    const hvtest::RunResult result =
        run_isolated(hidden_upper_layer_script, {work.path(), std::to_string(c.free_mib)});
    ASSERT_EQ(result.status, 0) << result.err << read_file(work.file("store.err")).substr(0, 3000);
    expect_every_live_answer_kept(work, "over/cache.dat", c.refusal, old_bytes, c);
}

// Under a file-size limit below the length the store would write, the reservation knows before
// the first byte that the file cannot be written: the store fails with the file as it was,
// byte for byte, and the run goes on to its end. The same whether the store rewrites the file it
// loaded or merges into one that changed since.
TEST_F(CacheProcesses, SizeLimitBelowTheNewLengthKeepsTheFile) {
    store_here("old", 200);
    const std::string old_bytes = read_file(path);
    for (const char* load : {"1", "0"}) {
        SCOPED_TRACE(std::string("load ") + load);
        write_bytes(path, old_bytes);
        // Not one byte past the old length can be written.
        const hvtest::RunResult result = hvtest::run_plain({"prlimit", "--fsize=" + std::to_string(old_bytes.size()),
                                                            helper_program(), "store", path, "new", "1", load, "100"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("could not update file: " + path + " error: File too large"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
        EXPECT_TRUE(read_file(path) == old_bytes) << read_file(path).size() << " bytes";
        EXPECT_EQ(load_outcome(path, logger), "loaded 200");
    }
}

// A store killed at any system call of its update, one call after the other: the file is read
// whole, or refused as a whole, never read as something else. Killed before its first write (at
// a request for room, or right after the last), the store leaves the file as it was and the next
// run loads every old answer. On a file system that reserves room ahead (tmpfs), on one that
// cannot (ext2), on one that copies on write (btrfs) and on one where the file shares its blocks
// with a copy (XFS), the last three on images of the test's own.
TEST_F(CacheProcesses, KillAtEachStepOfAStoreLeavesTheFileReadWholeOrRefused) {
    REQUIRE_TRACER();
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.ext2"), "needs mkfs.ext2 (scripts/setup installs e2fsprogs)");
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.btrfs"), "needs mkfs.btrfs (scripts/setup installs btrfs-progs)");
    HV_REQUIRE(std::filesystem::exists("/sbin/mkfs.xfs"), "needs mkfs.xfs (scripts/setup installs xfsprogs)");
    // The calls before the content is written: a request for blocks of the file's own where it
    // shares them with another file (where the file system does not tell which blocks it shares,
    // over the whole range, refused where it shares none), on a file system that copies on write
    // a reservation of the whole new length given back at once (a cut at the file's own length),
    // then the reservation of the growth (tried, where it cannot be made).
    struct FileSystem {
        const char* name;
        const char* mount;  // mounts it on $1 ($3: a path for an image)
        int fallocates;
        int cuts_before_writing;
    } const file_systems[] = {
        // Its map of the file's blocks is not told: asked to make the file's blocks its own.
        {"tmpfs", "mount -t tmpfs -o size=64m tmpfs \"$1\"", 2, 0},
        {"ext2", "truncate -s 64M \"$3\" && mkfs.ext2 -q -F \"$3\" && mount -o loop \"$3\" \"$1\"", 1, 0},
        // Copies on write: the rewrite takes new blocks for every block it writes. The file shares
        // its blocks with the copy it is made from (cp makes reflinks there too), which btrfs does
        // not make its own ahead: asked over them all the same.
        {"btrfs", "truncate -s 128M \"$3\" && mkfs.btrfs -q --mixed \"$3\" >/dev/null && mount -o loop \"$3\" \"$1\"", 3, 1},
        // The file shares its blocks with the copy it is made from (cp makes reflinks there).
        {"xfs", "truncate -s 300M \"$3\" && mkfs.xfs -q -f \"$3\" && mount -o loop \"$3\" \"$1\"", 2, 0},
    };
    for (const FileSystem& fs : file_systems) {
        SCOPED_TRACE(fs.name);
        const std::string mount = dir.file(std::string("fs-") + fs.name);
        const std::string kept = dir.file(std::string("kept-") + fs.name);
        std::filesystem::create_directories(mount);
        std::filesystem::create_directories(kept);
        constexpr int old_answers = 3000;
        // Each kill is at the N-th call of its kind on the file, until a run makes no N-th call.
        const std::string script =
            std::string(fs.mount) + " || exit 90\n"
            "trap 'umount \"$1\"' EXIT\n"
            "\"$0\" store \"$1/old.dat\" old " + std::to_string(old_answers) + " 0 1000 2>/dev/null || exit 91\n"
            "cp \"$1/old.dat\" \"$2/old.dat\"\n"
            "for call in fallocate write ftruncate pwrite64; do\n"
            "  n=1\n"
            "  while [ $n -le 20 ]; do\n"
            "    cp --reflink=auto \"$1/old.dat\" \"$1/cache.dat\"\n"
            "    " + traced + "-o \"$2.trace\" -P \"$1/cache.dat\" -e trace=$call -e inject=$call:signal=SIGKILL:when=$n"
            "    \"$0\" store \"$1/cache.dat\" new 1 1 1000 >/dev/null 2>&1\n"
            "    grep -q 'killed by SIGKILL' \"$2.trace\" || break\n"
            "    cp \"$1/cache.dat\" \"$2/$call-$n.dat\"\n"
            "    n=$((n + 1))\n"
            "  done\n"
            "  echo \"$call $((n - 1))\"\n"
            "done\n";
        const hvtest::RunResult result = run_isolated(script, {mount, kept, dir.file(std::string(fs.name) + ".img")});
        ASSERT_EQ(result.status, 0) << result.err;
        // The calls of the update: the requests for room, the content in several pieces, the
        // cut, the version.
        std::istringstream counts(result.out);
        std::map<std::string, int> calls;
        for (std::string call; counts >> call;) {
            counts >> calls[call];
        }
        EXPECT_EQ(calls["fallocate"], fs.fallocates) << result.out;
        EXPECT_GE(calls["write"], 2) << result.out;
        EXPECT_EQ(calls["ftruncate"], fs.cuts_before_writing + 1) << result.out;
        EXPECT_EQ(calls["pwrite64"], 1) << result.out;
        const std::string old_bytes = read_file(kept + "/old.dat");
        for (const auto& entry : std::filesystem::directory_iterator(kept)) {
            const std::string name = entry.path().stem().string();
            if (name == "old") {
                continue;
            }
            SCOPED_TRACE("killed at " + name);
            std::size_t answers = 0;
            const std::string outcome = load_outcome(entry.path().string(), logger, &answers);
            const auto before_writing = [&] {
                for (int n = 1; n <= fs.cuts_before_writing; ++n) {
                    if (name == "ftruncate-" + std::to_string(n)) {
                        return true;
                    }
                }
                return name.rfind("fallocate-", 0) == 0 || name == "write-1";
            };
            if (before_writing()) {
                EXPECT_TRUE(read_file(entry.path().string()) == old_bytes);
                EXPECT_EQ(outcome, "loaded " + std::to_string(old_answers)) << outcome.substr(0, 3000);
            } else if (outcome.rfind("loaded ", 0) == 0) {
                EXPECT_TRUE(answers == old_answers || answers == old_answers + 1) << outcome;
            } else {
                EXPECT_NE(outcome.find("Incompatible version: 0"), std::string::npos) << outcome.substr(0, 3000);
                EXPECT_EQ(answers, 0u);
            }
        }
    }
}

// The memory made ready for a load follows what the file holds: a process that loads a file of
// a few entries peaks within a few MiB of one that loads nothing.
TEST_F(CacheProcesses, TinyFileCostsLittleMemory) {
    store_here("tiny", 2);
    ASSERT_LT(read_file(path).size(), 2048u);
    const auto peak_kib = [&](const std::string& file) {
        const hvtest::RunResult r = hvtest::run_plain({helper_program(), "peak", file});
        EXPECT_EQ(r.status, 0) << r.err;
        return std::strtol(r.out.c_str(), nullptr, 10);
    };
    const long without = peak_kib("-");
    const long with = peak_kib(path);
    ASSERT_GT(without, 0);
    EXPECT_LT(with - without, 4096) << with << " KiB against " << without << " KiB";
}

// A store that grows the file on a full file system (a small tmpfs of the test's own mount
// namespace, filled up) leaves the old content byte for byte: every answer stays readable,
// whether the store rewrites the file it loaded or merges into one that changed meanwhile. The
// failure is logged.
TEST_F(CacheProcesses, FullFileSystemKeepsTheOldContent) {
    REQUIRE_SANDBOX();
    for (const char* load : {"1", "0"}) {
        SCOPED_TRACE(std::string("load ") + load);
        const std::string mount = dir.file(std::string("fs") + load);
        std::filesystem::create_directory(mount);
        const std::string before = dir.file(std::string("before") + load + ".dat");
        const std::string after = dir.file(std::string("after") + load + ".dat");
        const std::string script =
            "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 90\n"
            "\"$0\" store \"$1/cache.dat\" old 200 0 100 2>/dev/null || exit 91\n"
            "cp \"$1/cache.dat\" \"$2\" || exit 92\n"
            // Until the file system is full: dd ends with an error then, at most 1 MiB later.
            "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
            "[ \"$(df --output=avail -k \"$1\" | tail -n 1 | tr -d ' ')\" = 0 ] || exit 93\n"
            "\"$0\" store \"$1/cache.dat\" new 50 \"$4\" 1000 || exit 94\n"
            "cp \"$1/cache.dat\" \"$3\"\n";
        const hvtest::RunResult result = hvtest::run_plain(
            {"unshare", "--mount", "--net", "/bin/sh", "-c", script, helper_program(), mount, before, after, load});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("could not update file: " + mount + "/cache.dat error: No space left on device"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Cache storage failed"), std::string::npos) << result.err;
        ASSERT_GT(read_file(before).size(), 20000u);
        const std::string kept = read_file(after);
        EXPECT_TRUE(kept == read_file(before)) << kept.size() << " bytes, not the " << read_file(before).size()
                                               << " bytes before";
        Cache cache(logger, after, 10000000);
        const std::string log = logged([&] { cache.load_cache(); });
        EXPECT_NE(log.find("Cache loaded correctly"), std::string::npos) << log;
        int readable = 0;
        for (int i = 0; i < 200; ++i) {
            readable += static_cast<int>(cache.get_answers().count(store_helper_answer("old", i)));
        }
        EXPECT_EQ(readable, 200);
        EXPECT_EQ(cache.get_answers().size(), 200u);
    }
}

}  // namespace

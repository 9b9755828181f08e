// The answer-cache file on disk: opening and locking it, loading it, and writing it back merged
// with what other processes stored meanwhile.
//
// Many namewalk processes share the file and any of them may be killed at any time, so:
// - every access holds a lock over the whole file from the open to the close (shared by loads,
//   exclusive for a store), waited for at most a few seconds against a monotonic deadline (a
//   repeating per-thread timer ends the wait, so no signal can be lost or outlive it);
// - the path is opened as given, through symbolic links (the cache may be kept on another disk),
//   but only through links that no other user can have planted, and never to another user's file
//   in a shared sticky directory (Link.cpp: the kernel's own rules, applied whether or not they
//   are switched on), and must end at a regular file, which is read and rewritten in place, so
//   that a link stays a link and every run locks the file itself; its descriptor is never
//   inherited by the native tools;
// - a store merges whenever anything about the file (inode, size, modification or change time)
//   differs from what the load saw, copying the file's records as bytes;
// - the rewrite writes the version last and holds termination signals off until the file is
//   closed, so that the file holds either the whole new content or content the reader refuses,
//   never new bytes followed by old ones;
// - before its first write the rewrite has all it needs: its memory, then the room to write the
//   new length (Room.cpp: within the file-size limit, room reserved without changing the file,
//   or, where the file system cannot reserve, counted on the free blocks the process may take;
//   where it copies on write, every block written counted as new and asked of the file system):
//   when it cannot, or when that is in doubt, the file stays as it was;
// - a run without the memory to read the file (at the load or for the merge) goes on without it
//   and does not write it: running out of memory says nothing about the file's bytes;
// - what the lock protects is kept short: memory is made ready before the lock is requested.
// The bytes of the file are the format's (Format.cpp): the storage hands it the open file as a
// FormatStream and calls it, never the reverse.
#include "namewalk/cache/Cache.hpp"
#include "namewalk/cache/File.hpp"
#include "namewalk/cache/FormatStream.hpp"
#include "namewalk/cache/Link.hpp"
#include "namewalk/cache/Room.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <new>
#include <optional>
#include <pthread.h>
#include <stdio_ext.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace Network_tools::Namewalk {

namespace {

const std::string tag_info = "CACHE";
const std::string tag_warning = "CACHE WARNING";
const std::string tag_error = "CACHE ERROR";

using steady = std::chrono::steady_clock;

std::string error_text(int error_number) {
    return std::strerror(error_number);
}

// Non-blocking open: a FIFO or a device at the path must not stall the run before it is refused.
constexpr int open_flags = O_CLOEXEC | O_NONBLOCK;

// Opens the path, which must be a regular file. -1 on failure, with the system's error number in
// `error_number`, or 0 when the path is something else than a regular file; when a rule of
// Link.cpp refused the path, `refusal` says which and why.
int open_regular(const std::string& path, int flags, int& error_number, std::string& refusal) {
    // Symbolic links are followed only where no other user can have planted them (Link.cpp).
    const int fd = open_following_safe_links(path, flags | open_flags, 0666, error_number, refusal);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error_number = S_ISREG(status.st_mode) ? errno : 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes a descriptor that an exception (a log line that found no memory) carries away from the
// code that owns it, so that the file does not stay open and locked for the rest of the process.
class ClosedOnThrow {
public:
    explicit ClosedOnThrow(const int& fd) : fd(fd) {}
    ~ClosedOnThrow() {
        if (held && fd >= 0 && std::uncaught_exceptions() > entered) {
            ::close(fd);
        }
    }
    ClosedOnThrow(const ClosedOnThrow&) = delete;
    ClosedOnThrow& operator=(const ClosedOnThrow&) = delete;
    // The descriptor is closed, or owned by what closes it, from here on.
    void release() { held = false; }

private:
    const int& fd;
    const int entered = std::uncaught_exceptions();
    bool held = true;
};

std::string open_error_text(int error_number) {
    return error_number == 0 ? std::string("not a regular file") : error_text(error_number);
}

// A lock over a range of the file (shared by readers, or exclusive), or its release; from
// `start` to the end of any file by default. The lock belongs to the open file description, not to
// the process: closing another descriptor of the file does not drop it, and it still excludes the
// record locks of every other process.
int set_lock(int fd, short type, int command = F_OFD_SETLK, off_t start = 0, off_t length = 0) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock);
}

// The file's lock has two ranges. The content is everything a file can hold, up to a byte far
// past any real size: the turnstile, which every load and store takes alone before it asks for
// the content and lets go as soon as it has it. A store that waits for loads to finish holds the
// turnstile meanwhile, so that loads arriving later wait behind it instead of keeping it out as
// long as one of them still reads. A lock over the whole file (another program's) covers both.
constexpr off_t turnstile = off_t{1} << 62;

enum class lock_result { locked, timed_out, failed };

void on_lock_timeout(int) {}

// Ends a blocking lock wait at the deadline: a timer signals this thread, whose handler does
// nothing, so that the wait fails with EINTR. The timer goes on firing until it is removed, so a
// signal that arrives just before the wait starts cannot leave the wait blocked.
class LockDeadline {
public:
    explicit LockDeadline(steady::time_point deadline) {
        struct sigaction action {};
        action.sa_handler = on_lock_timeout;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
        if (::sigaction(SIGALRM, &action, &previous) != 0) {
            return;
        }
        handler_installed = true;
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = static_cast<pid_t>(::gettid());
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
            return;
        }
        timer_created = true;
        const auto left = std::max<steady::duration>(deadline - steady::now(), std::chrono::microseconds(1));
        const auto to_timespec = [](steady::duration d) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
            return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        };
        itimerspec when {};
        when.it_value = to_timespec(left);
        when.it_interval = to_timespec(std::chrono::milliseconds(5));
        armed = ::timer_settime(timer, 0, &when, nullptr) == 0;
    }
    ~LockDeadline() {
        if (timer_created) {
            ::timer_delete(timer);
        }
        if (handler_installed) {
            // A signal still queued for this thread would meet the default action, which ends the
            // process: it is taken while the empty handler is still in place.
            sigset_t pending;
            sigemptyset(&pending);
            sigaddset(&pending, SIGALRM);
            const timespec none{0, 0};
            sigset_t blocked;
            ::pthread_sigmask(SIG_BLOCK, &pending, &blocked);
            while (::sigtimedwait(&pending, nullptr, &none) == SIGALRM) {
            }
            ::sigaction(SIGALRM, &previous, nullptr);
            ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
        }
    }
    LockDeadline(const LockDeadline&) = delete;
    LockDeadline& operator=(const LockDeadline&) = delete;

    bool is_armed() const { return armed; }

private:
    struct sigaction previous {};
    bool handler_installed = false;
    timer_t timer{};
    bool timer_created = false;
    bool armed = false;
};

// Waits for one range until the deadline; the waiters are woken as soon as the holder lets go.
lock_result lock_range_until(int fd, short type, off_t start, off_t length, steady::time_point deadline) {
    while (true) {
        if (set_lock(fd, type, F_OFD_SETLKW, start, length) == 0) {
            return lock_result::locked;
        }
        if (errno != EINTR) {
            return lock_result::failed;
        }
        if (steady::now() >= deadline) {
            return lock_result::timed_out;
        }
    }
}

// Passes the turnstile and locks the content (`type`), both within the deadline.
lock_result lock_until(int fd, short type, steady::time_point deadline) {
    lock_result result = lock_range_until(fd, F_WRLCK, turnstile, 1, deadline);
    if (result != lock_result::locked) {
        return result;
    }
    result = lock_range_until(fd, type, 0, turnstile, deadline);
    const int error_number = errno;
    set_lock(fd, F_UNLCK, F_OFD_SETLK, turnstile, 1);
    errno = error_number;
    return result;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Cache::FileSignature signature_of(const struct stat& status) {
    Cache::FileSignature signature;
    signature.device = status.st_dev;
    signature.inode = status.st_ino;
    signature.size = status.st_size;
    signature.mtime_sec = status.st_mtim.tv_sec;
    signature.mtime_nsec = status.st_mtim.tv_nsec;
    signature.ctime_sec = status.st_ctim.tv_sec;
    signature.ctime_nsec = status.st_ctim.tv_nsec;
    // File times come from the coarse clock: a write made before its current tick is told apart
    // from every later write by the modification time alone.
    timespec coarse{};
    signature.settled = ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse) == 0 && before(status.st_mtim, coarse);
    return signature;
}

// Holds termination signals off for its lifetime; one that arrived meanwhile is delivered when
// the hold ends. The store runs on the only thread left at the end of a run.
class TerminationHold {
public:
    TerminationHold() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
            sigaddset(&held, signal_number);
        }
        active = ::pthread_sigmask(SIG_BLOCK, &held, &previous) == 0;
        // Past a file-size limit a write fails instead of killing the process halfway.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ignored_size_limit = ::sigaction(SIGXFSZ, &ignore, &previous_size_limit) == 0;
    }
    ~TerminationHold() {
        if (ignored_size_limit) {
            ::sigaction(SIGXFSZ, &previous_size_limit, nullptr);
        }
        if (active) {
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    TerminationHold(const TerminationHold&) = delete;
    TerminationHold& operator=(const TerminationHold&) = delete;

private:
    sigset_t previous{};
    bool active = false;
    struct sigaction previous_size_limit {};
    bool ignored_size_limit = false;
};

// The heap that a load's tables are built in, made ready for `bytes`: as much as the file will
// take, not more. A file of less than a huge page is read in a few page faults, which cost less
// than touching its memory beforehand: nothing is made ready for it.
void prepare_heap(std::uint64_t bytes) {
    if (bytes < huge_page || bytes > Cache::max_prepared_size) {
        return;
    }
    // Pieces this large come from the heap, where they were touched, instead of mappings of
    // their own; freed memory stays with the process (it ends soon) instead of going back.
    constexpr std::size_t piece = std::size_t{30} << 20;
    static const bool kept = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(piece + huge_page)) == 1 &&
                             ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * Cache::max_prepared_size)) == 1;
    if (!kept) {
        return;
    }
    std::vector<void*> pieces;
    pieces.reserve(static_cast<std::size_t>(bytes / piece) + 1);
    for (std::uint64_t done = 0; done < bytes; done += piece) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, bytes - done));
        void* memory = std::malloc(size);
        if (memory == nullptr) {
            break;
        }
        touch(static_cast<unsigned char*>(memory), size);
        pieces.push_back(memory);
    }
    for (void* memory : pieces) {
        std::free(memory);
    }
}

// The size of the file at the path, 0 when it cannot be read or is not a regular file. Found as
// the file itself is opened, so that a link the open would refuse says nothing of its target
// (the size sets how much memory is made ready).
std::uint64_t file_size(const std::string& path, std::optional<Cache::FileSignature>* signature = nullptr) {
    int error_number = 0;
    std::string refusal;
    const int fd = open_following_safe_links(path, O_PATH, 0, error_number, refusal);
    struct stat status {};
    const bool found = fd >= 0 && ::fstat(fd, &status) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!found || !S_ISREG(status.st_mode)) {
        return 0;
    }
    if (signature != nullptr) {
        *signature = signature_of(status);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// Address space that a load cannot take, set aside before the file is read and given back after
// it. A load that runs out of memory gives back its tables, but not always the heap's address
// space: the allocator keeps the last few small blocks freed for reuse, and those of the last
// records read sit at the heap's top. What the run maps after the load (the stack each tool is
// started on, above all) then still finds room, as it would in a run with an empty cache; what
// it allocates comes from the freed heap. Under a limit too low for all of it, as much as can
// be had, down to room for a few such stacks.
class SetAside {
public:
    static constexpr std::size_t most = std::size_t{8} << 20;
    static constexpr std::size_t least = std::size_t{128} << 10;
    SetAside() {
        for (size = most; size >= least; size /= 2) {
            // Writable, so that a data-size limit counts it too; never touched, so it takes no
            // memory.
            memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (memory != MAP_FAILED) {
                return;
            }
        }
    }
    ~SetAside() {
        if (memory != MAP_FAILED) {
            ::munmap(memory, size);
        }
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

private:
    void* memory = MAP_FAILED;
    std::size_t size = 0;
};

// The open cache file as the format reads and writes it: the stream's own calls, nothing
// buffered or allocated on top of them.
class FileStream final : public FormatStream {
public:
    explicit FileStream(std::FILE* file) : file(file) {}

    bool write(const void* data, std::size_t size) override { return std::fwrite(data, 1, size, file) == size; }
    bool flush() override { return std::fflush(file) == 0; }
    bool read(void* data, std::size_t size) override { return std::fread(data, 1, size, file) == size; }
    bool failed() const override { return std::ferror(file) != 0; }
    bool more() override { return std::getc(file) != EOF; }
    std::int64_t position() override { return std::ftell(file); }
    bool left(std::uint64_t& bytes) override {
        struct stat status {};
        const long position = std::ftell(file);
        if (::fstat(::fileno(file), &status) != 0 || position < 0) {
            return false;
        }
        bytes = status.st_size > position ? static_cast<std::uint64_t>(status.st_size - position) : 0;
        return true;
    }

private:
    std::FILE* file;
};

}  // namespace

Cache::storage_t Cache::open_storage(bool& empty, bool shared) {
    empty = false;
    log(level_t::debug, tag_info, "Opening cache storage path");
    // The first open creates the file when it is missing and carries the lock; the second gives
    // the descriptor that is read and rewritten from the start. The lock stays on the first until
    // the file is closed, so no other process gets in between the two.
    int open_error = 0;
    std::string refusal;
    // The file cannot be used at all: why is said at the level a run shows by default, and which
    // link or file on the way was refused, when a rule of Link.cpp refused it.
    const auto log_open_failure = [&](const std::string& mode) {
        log(level_t::error, tag_error,
            "could not open cache storage file: " + cache_path + " in " + mode + " mode, with error: " +
                open_error_text(open_error));
        if (!refusal.empty()) {
            log(level_t::error, tag_error, refusal);
        }
    };
    const int first = open_regular(cache_path, O_RDWR | O_APPEND | O_CREAT, open_error, refusal);
    if (first < 0) {
        log_open_failure("append");
        return nullptr;
    }
    ClosedOnThrow first_guard(first);
    const auto close_first = [&](const std::string& failure) {
        first_guard.release();
        if (::close(first) != 0) {
            const int error_number = errno;
            log(level_t::warning, tag_warning,
                "could not close file in 'ab+': " + cache_path + failure + ", with error: " + error_text(error_number));
        }
    };
    const auto started = steady::now();
    const auto deadline = started + std::chrono::seconds(lock_timeout_seconds);
    lock_result locked = lock_result::failed;
    {
        const LockDeadline timer(deadline);
        if (!timer.is_armed()) {
            log(level_t::warning, tag_error, "could not setup lock timeout for file: " + cache_path);
            close_first(" on lockf failure");
            return nullptr;
        }
        log(level_t::debug, tag_info, "Lock timeout setup correctly");
        locked = lock_until(first, shared ? F_RDLCK : F_WRLCK, deadline);
    }
    switch (locked) {
        case lock_result::locked:
            break;
        case lock_result::timed_out:
            log(level_t::warning, tag_warning, "timed out locking file in 'ab+': " + cache_path);
            close_first(" on lockf failure");
            return nullptr;
        case lock_result::failed: {
            const int error_number = errno;
            log(level_t::warning, tag_warning,
                "could not lock file in 'ab+': " + cache_path + ", with error: " + error_text(error_number));
            close_first(" on lockf failure");
            return nullptr;
        }
    }

    int second = open_regular(cache_path, O_RDWR, open_error, refusal);
    ClosedOnThrow second_guard(second);
    struct stat status {};
    struct stat locked_status {};
    if (second >= 0 && (::fstat(second, &status) != 0 || ::fstat(first, &locked_status) != 0 ||
                        status.st_dev != locked_status.st_dev || status.st_ino != locked_status.st_ino)) {
        // The path now names another file than the one locked (it was replaced meanwhile).
        open_error = ESTALE;
        ::close(second);
        second = -1;
    }
    if (second < 0) {
        log_open_failure("read");
        close_first(" on reopen failure");
        return nullptr;
    }
    std::FILE* file = ::fdopen(second, "r+b");
    if (file == nullptr) {
        const int error_number = errno;
        log(level_t::warning, tag_warning,
            "could not get file descriptor while reopening the file: " + cache_path +
                " error: " + error_text(error_number));
        second_guard.release();
        if (::close(second) != 0) {
            const int close_error = errno;
            log(level_t::warning, tag_warning,
                "could not close reopened file: " + cache_path + ", with error: " + error_text(close_error));
        }
        close_first(" after reopening");
        return nullptr;
    }
    // The stream is used by this thread alone and is read or written whole: no lock per call
    // (a file at the entry bound holds a million name bytes, read one at a time).
    ::__fsetlocking(file, FSETLOCKING_BYCALLER);
    second_guard.release();
    first_guard.release();
    storage_t storage(file, FileCloser{first});
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steady::now() - started).count();
    log(level_t::info, tag_info,
        "elapsed time in the lock timeout critical section " + std::to_string(elapsed) + "s");

    last_modification_time =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
    seen_signature = signature_of(status);
    empty = status.st_size == 0;
    log(level_t::debug, tag_info, "Opened cache storage path successfully");
    return storage;
}

void Cache::close_storage(storage_t storage) const {
    if (!storage) {
        log(level_t::debug, tag_info, "Nothing to do when closing null storage");
        return;
    }
    // Everything is given up before anything is said: a line that finds no memory must not
    // leave the file, or the descriptor that holds its lock, open for the rest of the process.
    const int fd = storage.get_deleter().lock_fd;
    const bool flushed = std::fflush(storage.get()) == 0;
    const int flush_error = flushed ? 0 : errno;
    const bool unlocked = fd >= 0 && set_lock(fd, F_UNLCK) == 0;
    const int unlock_error = unlocked ? 0 : errno;
    const bool stream_closed = std::fclose(storage.release()) == 0;
    const int stream_close_error = stream_closed ? 0 : errno;
    const bool lock_closed = fd < 0 || ::close(fd) == 0;
    const int lock_close_error = lock_closed ? 0 : errno;
    bool failed = false;
    if (!flushed) {
        log(level_t::error, tag_error, "Could not update file: " + cache_path + " error: " + error_text(flush_error));
        failed = true;
    }
    if (fd < 0) {
        log(level_t::warning, tag_warning,
            "Could not get file descriptor when closing file: " + cache_path + " error: " + error_text(EBADF));
        failed = true;
    } else if (!unlocked) {
        log(level_t::warning, tag_warning, "Could not unlock file: " + cache_path + " error: " + error_text(unlock_error));
        failed = true;
    }
    if (!stream_closed) {
        log(level_t::warning, tag_warning,
            "Could not close file: " + cache_path + " error: " + error_text(stream_close_error));
        failed = true;
    }
    if (!lock_closed) {
        log(level_t::warning, tag_warning, "Could not close file: " + cache_path + " error: " + error_text(lock_close_error));
        failed = true;
    }
    if (failed) {
        log(level_t::warning, tag_warning, "Cache is not updated or could be corrupted check previous logs");
    } else {
        log(level_t::debug, tag_info, "Cache closed successfully");
    }
}

bool Cache::serialize(std::FILE* file) {
    if (file == nullptr) {
        log(level_t::error, tag_error, "Trying to serialize to an invalid file, skipping the operation");
        return false;
    }
    WritePlan plan;
    try {
        plan_tables(plan);
    } catch (const std::bad_alloc&) {
        log(level_t::error, tag_error, std::string("Unable to write answer entries, error: ") + std::strerror(ENOMEM));
        return false;
    }
    FileStream stream(file);
    if (write_plan(stream, plan, current_cache_version) != write_t::written) {
        return false;
    }
    log(level_t::debug, tag_info, "Cache successfully serialized");
    return true;
}

bool Cache::deserialize(std::FILE* file) {
    if (file == nullptr) {
        log(level_t::error, tag_error, "Trying to deserialize to an invalid file, skipping the operation");
        return false;
    }
    FileStream stream(file);
    const file_read_t read = read_file(stream, nullptr, nullptr);
    if (read == file_read_t::corrupt) {
        answers.clear();
        query_stats.clear();
    }
    return read == file_read_t::read;
}

void Cache::load_cache() {
    // Memory that runs out anywhere in the load (not only in the reading, also for a log line)
    // leaves the run as with an empty cache: the cache never ends a run.
    // The first log line's time stamp reads the time zone, which the C library keeps for the
    // rest of the process: read here, low in the heap and in every run alike, it is not read
    // first by the line saying that the load ran out, where it would stay on top of the heap
    // the failure gave back.
    ::tzset();
    heap_top_before_load = ::mallinfo2().keepcost;
    const SetAside room_for_the_run;
    try {
        const std::uint64_t size = file_size(cache_path);
        prepare_heap(size + size / 4);
        bool empty = false;
        // Loads only read the file: they share the lock, and wait only for a store.
        storage_t storage = open_storage(empty, true);
        if (!storage) {
            log(level_t::error, tag_error, "Cache cannot be stored because the storage could not be opened");
            return;
        }
        if (empty) {
            log(level_t::debug, tag_info, "No cache available");
        } else if (deserialize(storage.get())) {
            log(level_t::debug, tag_info, "Cache loaded correctly");
        } else {
            log(level_t::warning, tag_warning, "Cache load failed");
        }
        close_storage(std::move(storage));
    } catch (const std::bad_alloc&) {
        go_on_without_file();
        try {
            log(level_t::error, tag_error,
                std::string("Unable to load the cache, the cache file is kept as it is, error: ") + std::strerror(ENOMEM));
        } catch (const std::bad_alloc&) {
        }
    }
}

bool Cache::merge_entries(const FileImage& image, const FileRecords& records, answers_t& decoded, WritePlan& plan) {
    plan.image = &image;
    const auto name_of = [&image](const FileRecord& record) {
        return std::string_view(reinterpret_cast<const char*>(image.data() + record.begin), record.name_length);
    };
    // Each name of the file once (a repeated name keeps its first record, as a load does), and
    // whether its record stays.
    const auto index = [&name_of](const std::vector<FileRecord>& list, std::vector<bool>& kept) {
        std::unordered_map<std::string_view, std::size_t> by_name;
        by_name.reserve(list.size());
        kept.assign(list.size(), true);
        for (std::size_t i = 0; i < list.size(); ++i) {
            kept[i] = by_name.emplace(name_of(list[i]), i).second;
        }
        return by_name;
    };
    bool run_won = false;
    std::vector<bool> answer_kept;
    const auto file_answers = index(records.answers, answer_kept);
    // What this run dropped goes from the file too, unless another process stored it anew since.
    for (const auto& [name, expiration] : dropped_answers) {
        const auto found = file_answers.find(name);
        if (found != file_answers.end() && answer_kept[found->second] &&
            records.answers[found->second].time <= expiration) {
            answer_kept[found->second] = false;
            run_won = true;
        }
    }
    // An entry of this run replaces the file's only when strictly newer: ties go to the file.
    const auto plan_own = [&run_won](const auto& table, const auto& in_file, std::vector<bool>& kept,
                                     const std::vector<FileRecord>& list, auto time_of, auto& planned, auto plan) {
        for (const auto& entry : table) {
            const auto found = in_file.find(entry.first);
            const bool there = found != in_file.end() && kept[found->second];
            if (!there || list[found->second].time < time_of(entry.second)) {
                if (there) {
                    kept[found->second] = false;
                }
                planned.push_back(plan(entry));
                run_won = true;
            }
        }
    };
    std::vector<WritePlan::Answer> own_answers;
    plan_own(answers, file_answers, answer_kept, records.answers, [](const AnswerData& data) { return data.expiration; },
             own_answers, [](const auto& entry) { return WritePlan::Answer{&entry, nullptr, entry.second.expiration}; });
    std::vector<bool> statistic_kept;
    const auto file_statistics = index(records.statistics, statistic_kept);
    std::vector<WritePlan::Statistic> own_statistics;
    plan_own(query_stats, file_statistics, statistic_kept, records.statistics,
             [](const QueryStatsData& data) { return data.timestamp; }, own_statistics,
             [](const auto& entry) { return WritePlan::Statistic{&entry, nullptr, entry.second.duration_ms}; });
    if (!run_won) {
        return false;
    }
    plan.answers.reserve(records.answers.size() + own_answers.size());
    for (std::size_t i = 0; i < records.answers.size(); ++i) {
        const FileRecord& record = records.answers[i];
        if (!answer_kept[i]) {
            continue;
        }
        if (record.whole) {
            plan.answers.push_back({nullptr, &record, record.time});
        } else {
            // Its servers without an address are left out of the file.
            const auto& entry = *decoded.insert(decode_record(image, record)).first;
            plan.answers.push_back({&entry, nullptr, entry.second.expiration});
        }
    }
    plan.answers.insert(plan.answers.end(), own_answers.begin(), own_answers.end());
    plan.statistics.reserve(records.statistics.size() + own_statistics.size());
    for (std::size_t i = 0; i < records.statistics.size(); ++i) {
        if (statistic_kept[i]) {
            plan.statistics.push_back({nullptr, &records.statistics[i], records.statistics[i].duration_ms});
        }
    }
    plan.statistics.insert(plan.statistics.end(), own_statistics.begin(), own_statistics.end());
    return true;
}

void Cache::rewrite(std::FILE* file, const WritePlan& plan) {
    const int fd = ::fileno(file);
    const auto cut = [&](off_t length) {
        if (::ftruncate(fd, length) != 0) {
            const int error_number = errno;
            log(level_t::error, tag_error,
                "Could not truncate file: " + cache_path + " to the right size, error: " + error_text(error_number));
            return false;
        }
        return true;
    };
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        const int error_number = errno;
        log(level_t::error, tag_error,
            "Could not truncate file: " + cache_path + " to the right size, error: " + error_text(error_number));
        return;
    }
    // Written over the old content (its pages are reused, not freed and taken anew) with no
    // version at its head until the rest is in place and the file is cut to it: a rewrite stopped
    // midway leaves a file the reader refuses as a whole, never new records followed by the rest
    // of the old ones. A full file system or the process's file-size limit would stop it midway
    // and so empty the file every process shares: that the new length can be written is made
    // sure first, and when it cannot the old content stays as it is.
    bool no_room = false;
    const auto room = [&](std::uint64_t length) {
        const std::string refusal = make_room(fd, length);
        if (!refusal.empty()) {
            log(level_t::error, tag_error, "could not update file: " + cache_path + " error: " + refusal);
            no_room = true;
        }
        return !no_room;
    };
    FileStream stream(file);
    const write_t written = write_plan(stream, plan, unfinished_version, room);
    if (written != write_t::written) {
        log(level_t::warning, tag_warning, "Cache storage failed");
        if (no_room || written == write_t::untouched) {
            return;
        }
        // What is still buffered must not reach the file when it is closed.
        ::__fpurge(file);
        std::clearerr(file);
        cut(0);
        return;
    }
    // From here to the version the file is refused as a whole: nothing on the way allocates, so
    // that no failure to allocate (a log line) can leave it so. What went well is said once the
    // version is written.
    const long position = std::ftell(file);
    if (!cut(position > 0 ? static_cast<off_t>(position) : 0)) {
        return;
    }
    const unsigned char version[2] = {static_cast<unsigned char>(current_cache_version & 0xff),
                                      static_cast<unsigned char>(current_cache_version >> 8)};
    if (::pwrite(fd, version, sizeof version, 0) != static_cast<ssize_t>(sizeof version)) {
        const int error_number = errno;
        log(level_t::error, tag_error, std::string("Unable to write version, error: ") + error_text(error_number));
        log(level_t::warning, tag_warning, "Cache storage failed");
        cut(0);
        return;
    }
    try {
        log(level_t::debug, tag_info, "Cache successfully serialized");
        log(level_t::info, tag_info, "Cache stored correctly");
    } catch (const std::bad_alloc&) {
    }
}

void Cache::store_cache() {
    const std::optional<FileSignature> seen_at_load = seen_signature;
    // A file that changed since the load is read again to be merged, under the lock, into an
    // image made ready beforehand.
    std::optional<FileSignature> now_seen;
    const std::uint64_t size = file_size(cache_path, &now_seen);
    FileImage image;
    if (!(seen_at_load && now_seen && *seen_at_load == *now_seen)) {
        image.prepare(static_cast<std::size_t>(size + size / 8));
    }
    bool empty = false;
    storage_t storage = open_storage(empty);
    if (!storage) {
        log(level_t::error, tag_error, "Cache cannot be stored because the storage could not be opened");
        return;
    }
    const bool unchanged = seen_at_load && seen_at_load->settled && seen_signature && *seen_at_load == *seen_signature;
    WritePlan plan;
    FileRecords records;
    answers_t decoded;
    bool merged = false;
    if (empty || unchanged) {
        log(level_t::debug, tag_info, "No need to reload cache from file");
    } else {
        log(level_t::debug, tag_info, "Merging old cache with current cache");
        file_read_t read = file_read_t::read;
        try {
            FileStream stream(storage.get());
            read = read_file(stream, &image, &records);
            if (read == file_read_t::read) {
                log(level_t::debug, tag_info,
                    "Data deserialized correctly proceeding with the update merging current and stored cache");
                const bool run_won = merge_entries(image, records, decoded, plan);
                log(level_t::debug, tag_info, "Merging current and stored cache completed");
                if (!run_won) {
                    close_storage(std::move(storage));
                    return;
                }
                trim(plan);
                merged = true;
            }
        } catch (const std::bad_alloc&) {
            log(level_t::error, tag_error,
                std::string("Unable to merge the cache file, it is kept as it is, error: ") + std::strerror(ENOMEM));
            read = file_read_t::no_memory;
        }
        if (read == file_read_t::no_memory) {
            // Without memory for the file the run cannot know what it holds: it is left as it is,
            // which a run shows at its default level (its own entries are lost).
            log(level_t::error, tag_error, "Cache not stored, the cache file is kept as it is");
            log(level_t::warning, tag_warning, "Cache storage failed");
            close_storage(std::move(storage));
            return;
        }
        if (!merged) {
            log(level_t::warning, tag_warning,
                "stored cache is considered corrupted. Replacing with current KSV cache");
            plan = WritePlan{};
        }
    }
    if (!merged) {
        try {
            filter_expired_entries();
            plan_tables(plan);
        } catch (const std::bad_alloc&) {
            log(level_t::error, tag_error, std::string("Unable to write answer entries, error: ") + std::strerror(ENOMEM));
            log(level_t::warning, tag_warning, "Cache storage failed");
            close_storage(std::move(storage));
            return;
        }
    }
    {
        const TerminationHold hold;
        rewrite(storage.get(), plan);
        close_storage(std::move(storage));
    }
}

}  // namespace Network_tools::Namewalk

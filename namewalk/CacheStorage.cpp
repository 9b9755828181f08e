// The answer-cache file on disk: opening and locking it, loading it, and writing it back merged
// with what other processes stored meanwhile.
//
// Many namewalk processes share the file and any of them may be killed at any time, so:
// - every access holds an exclusive lock over the whole file from the open to the close, waited
//   for at most a few seconds against a monotonic deadline (a repeating per-thread timer ends the
//   wait, so no signal can be lost or outlive it);
// - the file is never followed through a symbolic link, must be a regular file, and its
//   descriptor is never inherited by the native tools;
// - a store merges whenever anything about the file (inode, size, modification or change time)
//   differs from what the load saw;
// - the rewrite empties the file first and holds termination signals off until the file is
//   closed, so that the file holds either the whole new content or a prefix the reader refuses,
//   never new bytes followed by old ones.
#include "namewalk/Cache.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <new>
#include <optional>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
constexpr int open_flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Opens the path, which must be a regular file. -1 on failure, with the system's error number in
// `error_number`, or 0 when the path is something else than a regular file.
int open_regular(const std::string& path, int flags, int& error_number) {
    const int fd = ::open(path.c_str(), flags | open_flags, 0666);
    if (fd < 0) {
        error_number = errno;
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

std::string open_error_text(int error_number) {
    return error_number == 0 ? std::string("not a regular file") : error_text(error_number);
}

// An exclusive lock over the whole file, or its release. The lock belongs to the open file
// description, not to the process: closing another descriptor of the file does not drop it, and
// it still excludes the record locks of every other process.
int set_lock(int fd, short type, int command = F_OFD_SETLK) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, command, &lock);
}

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

// Waits for the lock until the deadline; the waiters are woken as soon as the holder lets go.
lock_result lock_until(int fd, steady::time_point deadline) {
    while (true) {
        if (set_lock(fd, F_WRLCK, F_OFD_SETLKW) == 0) {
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

// Memory a process touches for the first time comes page fault by page fault, which on some
// machines (virtual ones above all) costs far more than reading the file. What a reading of the
// file will allocate is touched before the lock is requested and left with the allocator, so that
// the time the lock is held goes to the reading itself.
void prepare_heap(std::uint64_t bytes) {
    if (bytes == 0 || bytes > Cache::max_prepared_size) {
        return;
    }
    // Freed memory stays with the process (it ends soon) instead of going back at each free.
    static const bool kept = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * Cache::max_prepared_size)) == 1;
    if (!kept) {
        return;
    }
    // Pieces the allocator serves from its heap (it maps larger ones on their own).
    constexpr std::size_t piece = std::size_t{32} << 10;
    constexpr std::size_t page = 4096;
    std::vector<void*> pieces;
    pieces.reserve(static_cast<std::size_t>(bytes / piece) + 1);
    for (std::uint64_t done = 0; done < bytes; done += piece) {
        void* memory = std::malloc(piece);
        if (memory == nullptr) {
            break;
        }
        auto* touched = static_cast<volatile unsigned char*>(memory);
        for (std::size_t i = 0; i < piece; i += page) {
            touched[i] = 0;
        }
        pieces.push_back(memory);
    }
    for (void* memory : pieces) {
        std::free(memory);
    }
}

// The size of the file at the path, 0 when it cannot be read or is not a regular file.
std::uint64_t file_size(const std::string& path, std::optional<Cache::FileSignature>* signature = nullptr) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    if (signature != nullptr) {
        *signature = signature_of(status);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// Moves into `stored` each entry of `own` that it lacks or holds older (by `time_of`); true when
// any did. The entries move as they are, so that with room reserved beforehand nothing allocates.
template <typename Table, typename TimeOf>
bool merge_table(Table& stored, Table& own, TimeOf time_of) {
    bool own_won = false;
    for (auto entry = own.begin(); entry != own.end();) {
        const auto next = std::next(entry);
        const auto found = stored.find(entry->first);
        if (found == stored.end()) {
            stored.insert(own.extract(entry));
            own_won = true;
        } else if (time_of(found->second) < time_of(entry->second)) {
            found->second = std::move(entry->second);
            own_won = true;
        }
        entry = next;
    }
    return own_won;
}

}  // namespace

Cache::storage_t Cache::open_storage(bool& empty) {
    empty = false;
    log(level_t::debug, tag_info, "Opening cache storage path");
    // The first open creates the file when it is missing and carries the lock; the second gives
    // the descriptor that is read and rewritten from the start. The lock stays on the first until
    // the file is closed, so no other process gets in between the two.
    int open_error = 0;
    const int first = open_regular(cache_path, O_RDWR | O_APPEND | O_CREAT, open_error);
    if (first < 0) {
        log(level_t::warning, tag_warning,
            "could not open cache storage file: " + cache_path + " in append mode, with error: " +
                open_error_text(open_error));
        return nullptr;
    }
    const auto close_first = [&](const std::string& failure) {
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
        locked = lock_until(first, deadline);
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

    int second = open_regular(cache_path, O_RDWR, open_error);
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
        log(level_t::warning, tag_warning,
            "could not open cache storage file: " + cache_path + " in read mode, with error: " +
                open_error_text(open_error));
        close_first(" on reopen failure");
        return nullptr;
    }
    std::FILE* file = ::fdopen(second, "r+b");
    if (file == nullptr) {
        const int error_number = errno;
        log(level_t::warning, tag_warning,
            "could not get file descriptor while reopening the file: " + cache_path +
                " error: " + error_text(error_number));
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
    bool failed = false;
    if (std::fflush(storage.get()) != 0) {
        const int error_number = errno;
        log(level_t::error, tag_error, "Could not update file: " + cache_path + " error: " + error_text(error_number));
        failed = true;
    }
    const int fd = storage.get_deleter().lock_fd;
    if (fd < 0) {
        log(level_t::warning, tag_warning,
            "Could not get file descriptor when closing file: " + cache_path + " error: " + error_text(EBADF));
        failed = true;
    } else if (set_lock(fd, F_UNLCK) != 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning, "Could not unlock file: " + cache_path + " error: " + error_text(error_number));
        failed = true;
    }
    if (std::fclose(storage.release()) != 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning, "Could not close file: " + cache_path + " error: " + error_text(error_number));
        failed = true;
    }
    if (fd >= 0 && ::close(fd) != 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning, "Could not close file: " + cache_path + " error: " + error_text(error_number));
        failed = true;
    }
    if (failed) {
        log(level_t::warning, tag_warning, "Cache is not updated or could be corrupted check previous logs");
    } else {
        log(level_t::debug, tag_info, "Cache closed successfully");
    }
}

void Cache::load_cache() {
    prepare_heap(file_size(cache_path) + file_size(cache_path) / 4);
    bool empty = false;
    storage_t storage = open_storage(empty);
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
}

bool Cache::merge_entries(std::FILE* file) {
    answers_t own_answers = std::move(answers);
    query_stats_t own_stats = std::move(query_stats);
    answers.clear();
    query_stats.clear();
    const auto replace_by_own = [&] {
        log(level_t::warning, tag_warning, "stored cache is considered corrupted. Replacing with current KSV cache");
        answers = std::move(own_answers);
        query_stats = std::move(own_stats);
        return true;
    };
    if (!deserialize(file)) {
        return replace_by_own();
    }
    log(level_t::debug, tag_info, "Data deserialized correctly proceeding with the update merging current and stored cache");
    try {
        // Room for every entry first: the run's entries then move over without allocating, so
        // that running out of memory leaves both sides whole.
        answers.reserve(answers.size() + own_answers.size());
        query_stats.reserve(query_stats.size() + own_stats.size());
    } catch (const std::bad_alloc&) {
        answers.clear();
        query_stats.clear();
        return replace_by_own();
    } catch (const std::length_error&) {
        answers.clear();
        query_stats.clear();
        return replace_by_own();
    }
    bool run_won = false;
    // What this run dropped goes from the file too, unless another process stored it anew since.
    for (const auto& [name, expiration] : dropped_answers) {
        const auto stored = answers.find(name);
        if (stored != answers.end() && stored->second.expiration <= expiration) {
            answers.erase(stored);
            run_won = true;
        }
    }
    // An entry of this run replaces the file's only when strictly newer: ties go to the file.
    run_won |= merge_table(answers, own_answers, [](const AnswerData& data) { return data.expiration; });
    run_won |= merge_table(query_stats, own_stats, [](const QueryStatsData& data) { return data.timestamp; });
    log(level_t::debug, tag_info, "Merging current and stored cache completed");
    return run_won;
}

void Cache::rewrite(std::FILE* file) {
    const int fd = ::fileno(file);
    // Emptied first: a rewrite stopped midway leaves a prefix, which the reader refuses as a
    // whole, instead of new records followed by the rest of the old ones.
    if (std::fseek(file, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0) {
        const int error_number = errno;
        log(level_t::error, tag_error,
            "Could not truncate file: " + cache_path + " to the right size, error: " + error_text(error_number));
        return;
    }
    off_t length = 0;
    if (serialize(file)) {
        log(level_t::info, tag_info, "Cache stored correctly");
        const long position = std::ftell(file);
        length = position > 0 ? static_cast<off_t>(position) : 0;
    } else {
        log(level_t::warning, tag_warning, "Cache storage failed");
        // What is still buffered must not reach the file when it is closed.
        ::__fpurge(file);
        std::clearerr(file);
    }
    if (::ftruncate(fd, length) != 0) {
        const int error_number = errno;
        log(level_t::error, tag_error,
            "Could not truncate file: " + cache_path + " to the right size, error: " + error_text(error_number));
    }
}

void Cache::store_cache() {
    const std::optional<FileSignature> seen_at_load = seen_signature;
    // A file that changed since the load is read again to be merged, under the lock.
    std::optional<FileSignature> now_seen;
    const std::uint64_t size = file_size(cache_path, &now_seen);
    if (!(seen_at_load && now_seen && *seen_at_load == *now_seen)) {
        prepare_heap(size + size / 4);
    }
    bool empty = false;
    storage_t storage = open_storage(empty);
    if (!storage) {
        log(level_t::error, tag_error, "Cache cannot be stored because the storage could not be opened");
        return;
    }
    const bool unchanged = seen_at_load && seen_at_load->settled && seen_signature && *seen_at_load == *seen_signature;
    if (empty || unchanged) {
        log(level_t::debug, tag_info, "No need to reload cache from file");
    } else {
        log(level_t::debug, tag_info, "Merging old cache with current cache");
        if (!merge_entries(storage.get())) {
            close_storage(std::move(storage));
            return;
        }
    }
    filter_expired_entries();
    {
        const TerminationHold hold;
        rewrite(storage.get());
        close_storage(std::move(storage));
    }
}

}  // namespace Network_tools::Namewalk

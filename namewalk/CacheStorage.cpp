// The answer-cache file on disk: opening and locking it, loading it, and writing it back merged
// with what other processes stored meanwhile.
//
// Many namewalk processes share the file and any of them may be killed at any time, so:
// - every access holds an exclusive record lock over the whole file, waited for at most a few
//   seconds by polling against a monotonic deadline (no alarm that could be lost or outlive it);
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

// An exclusive lock over the whole file, or its release.
int set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(fd, F_SETLK, &lock);
}

enum class lock_result { locked, timed_out, failed };

// Polls the lock until the deadline; a process holding it ends the wait at the deadline at most.
lock_result lock_until(int fd, steady::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (set_lock(fd, F_WRLCK) == 0) {
            return lock_result::locked;
        }
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
            return lock_result::failed;
        }
        const auto now = steady::now();
        if (now >= deadline) {
            return lock_result::timed_out;
        }
        std::this_thread::sleep_for(std::min<steady::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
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

}  // namespace

Cache::storage_t Cache::open_storage(bool& empty) {
    empty = false;
    log(level_t::debug, tag_info, "Opening cache storage path");
    // The first open creates the file when it is missing; the second gives the descriptor that
    // is read and rewritten from the start.
    int open_error = 0;
    const int first = open_regular(cache_path, O_RDWR | O_APPEND | O_CREAT, open_error);
    if (first < 0) {
        log(level_t::warning, tag_warning,
            "could not open cache storage file: " + cache_path + " in append mode, with error: " +
                open_error_text(open_error));
        return nullptr;
    }
    const auto started = steady::now();
    const auto deadline = started + std::chrono::seconds(lock_timeout_seconds);
    log(level_t::debug, tag_info, "Lock timeout setup correctly");

    const auto close_first = [&](const std::string& failure) {
        if (::close(first) != 0) {
            const int error_number = errno;
            log(level_t::warning, tag_warning,
                "could not close file in 'ab+': " + cache_path + failure + ", with error: " + error_text(error_number));
        }
    };
    switch (lock_until(first, deadline)) {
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

    const int second = open_regular(cache_path, O_RDWR, open_error);
    if (second < 0) {
        log(level_t::warning, tag_warning,
            "could not open cache storage file: " + cache_path + " in read mode, with error: " +
                open_error_text(open_error));
        close_first(" on reopen failure");
        return nullptr;
    }
    if (steady::now() >= deadline) {
        log(level_t::warning, tag_warning, "timed out unlocking file: " + cache_path);
        if (set_lock(first, F_UNLCK) != 0) {
            const int error_number = errno;
            log(level_t::warning, tag_warning,
                "could not unlock file: " + cache_path + ", with error: " + error_text(error_number));
        }
        close_first(" on unlock time-out");
        ::close(second);
        return nullptr;
    }
    if (set_lock(first, F_UNLCK) != 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning,
            "could not unlock file: " + cache_path + ", with error: " + error_text(error_number));
    }
    // Record locks belong to the process: closing any descriptor of the file drops them all, so
    // the first descriptor goes before the second one is locked.
    close_first(" after reopening");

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
        return nullptr;
    }
    // The stream is used by this thread alone and is read or written whole: no lock per call
    // (a file at the entry bound holds a million name bytes, read one at a time).
    ::__fsetlocking(file, FSETLOCKING_BYCALLER);
    storage_t storage(file);
    const lock_result locked = lock_until(second, deadline);
    if (locked != lock_result::locked) {
        const int error_number = errno;
        if (locked == lock_result::timed_out) {
            log(level_t::warning, tag_warning, "timed out locking reopened file: " + cache_path);
        } else {
            log(level_t::warning, tag_warning,
                "could not lock reopened file: " + cache_path + ", with error: " + error_text(error_number));
        }
        if (std::fclose(storage.release()) != 0) {
            const int close_error = errno;
            log(level_t::warning, tag_warning,
                "could not close reopened file: " + cache_path + ", with error: " + error_text(close_error));
        }
        return nullptr;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steady::now() - started).count();
    log(level_t::info, tag_info,
        "elapsed time in the lock timeout critical section " + std::to_string(elapsed) + "s");

    struct stat status {};
    if (::fstat(second, &status) != 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning,
            "could nor read file stats: " + cache_path + " assuming the file is old, with error: " +
                error_text(error_number));
        last_modification_time = 0;
        seen_signature.reset();
    } else {
        last_modification_time =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
        seen_signature = signature_of(status);
        empty = status.st_size == 0;
    }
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
    const int fd = ::fileno(storage.get());
    if (fd < 0) {
        const int error_number = errno;
        log(level_t::warning, tag_warning,
            "Could not get file descriptor when closing file: " + cache_path + " error: " + error_text(error_number));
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
    if (failed) {
        log(level_t::warning, tag_warning, "Cache is not updated or could be corrupted check previous logs");
    } else {
        log(level_t::debug, tag_info, "Cache closed successfully");
    }
}

void Cache::load_cache() {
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
    if (!deserialize(file)) {
        log(level_t::warning, tag_warning,
            "stored cache is considered corrupted. Replacing with current KSV cache");
        answers = std::move(own_answers);
        query_stats = std::move(own_stats);
        return true;
    }
    log(level_t::debug, tag_info, "Data deserialized correctly proceeding with the update merging current and stored cache");
    // An entry of this run replaces the file's only when strictly newer: ties go to the file.
    bool run_won = false;
    for (auto& [name, answer] : own_answers) {
        auto stored = answers.find(name);
        if (stored == answers.end() || stored->second.expiration < answer.expiration) {
            answers[name] = std::move(answer);
            run_won = true;
        }
    }
    for (auto& [server, stats] : own_stats) {
        auto stored = query_stats.find(server);
        if (stored == query_stats.end() || stored->second.timestamp < stats.timestamp) {
            query_stats[server] = stats;
            run_won = true;
        }
    }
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

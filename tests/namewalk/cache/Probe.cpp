// A process that shares the answer-cache file with the tests:
//
//   namewalk_cache_probe hold FILE LOCKED RELEASE [shared]
//       locks the whole of FILE with a record lock (with "shared": opens it as a load does),
//       creates LOCKED, and keeps the lock until RELEASE exists (at most 60 s);
//   namewalk_cache_probe store FILE PREFIX COUNT LOAD RAW_BYTES [PID_FILE DONE_FILE]
//       installs the program's signal handlers, loads FILE when LOAD is 1, adds COUNT answers
//       "PREFIX-i.test." (each with RAW_BYTES of raw text) and COUNT query times, and stores the
//       cache by destroying it. With PID_FILE it first writes its process id there; with
//       DONE_FILE it creates that file after the store and then waits (at most 30 s) for a
//       signal to end it.
//   namewalk_cache_probe peak FILE
//       loads FILE (nothing for "-") and prints the process's peak memory (max RSS) in KiB.
#include "ProbeLines.hpp"
#include "namewalk/cache/Cache.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/Signals.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Network_tools::Namewalk::Cache;
using Network_tools::Namewalk::ServerInfo;

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void create(const std::string& path, const std::string& text) {
    std::ofstream out(path + ".part");
    out << text;
    out.close();
    // Appears whole or not at all for the test that polls for it.
    std::rename((path + ".part").c_str(), path.c_str());
}

// Polls for `condition` for at most `limit`.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int hold(const std::string& file, const std::string& locked, const std::string& release, bool shared) {
    Network_tools::Logger logger;
    logger.threshold = 5;
    Cache cache(logger, file, 10000000);
    Cache::storage_t storage;
    if (shared) {
        bool empty = false;
        storage = cache.open_storage(empty, true);
        if (!storage) {
            return 2;
        }
    } else {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || !wait_for([&] { return ::lockf(fd, F_TLOCK, 0) == 0; }, std::chrono::seconds(20))) {
            return 2;
        }
    }
    create(locked, "locked\n");
    return wait_for([&] { return exists(release); }, std::chrono::seconds(60)) ? 0 : 3;
}

int store(int argc, char** argv) {
    const std::string file = argv[2];
    const std::string prefix = argv[3];
    const int count = std::stoi(argv[4]);
    const bool load = std::string(argv[5]) == "1";
    const std::size_t raw_bytes = std::stoul(argv[6]);
    const std::string pid_file = argc > 7 ? argv[7] : "";
    const std::string done_file = argc > 8 ? argv[8] : "";

    // The test runner may start this process with signals blocked; the handlers must be live.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    Network_tools::register_handlers();
    if (!pid_file.empty()) {
        create(pid_file, std::to_string(::getpid()));
    }
    Network_tools::Logger logger;
    logger.threshold = 2;
    std::chrono::steady_clock::time_point store_started;
    {
        Cache cache(logger, file, 10000000);
        if (load) {
            cache.load_cache();
        }
        const std::string raw(raw_bytes, 'r');
        for (int i = 0; i < count; ++i) {
            const std::string index = std::to_string(i);
            ServerInfo server;
            server.host_name = "ns-" + prefix + "-" + index + ".test";
            server.address = Network_tools::IP::Address("192.0.2." + std::to_string(i % 250 + 1));
            server.resolution_time_ms = i;
            cache.set_cache_answer(prefix + "-" + index + ".test.", {server}, 86400, raw, "{}");
            cache.set_last_query_time(server.host_name, i);
        }
        // What the log says from here on is the store's (the cache stores when it goes).
        std::fputs(cachetest::store_begins, stderr);
        std::fflush(stderr);
        store_started = std::chrono::steady_clock::now();
    }
    std::fprintf(stderr, "%s%lld\n", cachetest::store_took_ms,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - store_started).count()));
    if (!done_file.empty()) {
        create(done_file, "stored\n");
        wait_for([] { return false; }, std::chrono::seconds(30));
    }
    return 0;
}

int peak(const std::string& file) {
    Network_tools::Logger logger;
    logger.threshold = 5;
    if (file != "-") {
        Cache cache(logger, file, 10000000);
        cache.load_cache();
    }
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return 1;
    }
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "shared"))) {
        return hold(argv[2], argv[3], argv[4], argc == 6);
    }
    if (mode == "store" && argc >= 7) {
        return store(argc, argv);
    }
    if (mode == "peak" && argc == 3) {
        return peak(argv[2]);
    }
    return 64;
}

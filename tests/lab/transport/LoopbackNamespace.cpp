/*
 * Creates a uniquely named network namespace with ip, brings its loopback up and moves the calling
 * thread into it. The destructor moves the thread back through the descriptor saved before
 * entering, then deletes the namespace. available() computes its answer once and keeps it for the
 * process.
 */
#include "lab/transport/LoopbackNamespace.hpp"

#include "blackbox/Sandbox.hpp"

#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace hvtest {

bool LoopbackNamespace::available() {
    static int verdict = -1;
    if (verdict < 0) {
        verdict = Sandbox::available() && run_plain({"ip", "-V"}).status == 0 ? 1 : 0;
    }
    return verdict == 1;
}

LoopbackNamespace::LoopbackNamespace() {
    static std::atomic<int> counter{0};
    // The pid and a process-wide counter keep names apart between test processes and between
    // objects of one process, e.g. hvlo4242x0 then hvlo4242x1.
    name_ = "hvlo" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    RunResult added = run_plain({"ip", "netns", "add", name_});
    if (added.status != 0) {
        throw std::runtime_error("cannot add network namespace " + name_ + ": " + added.err);
    }
    RunResult up = run_plain({"ip", "-n", name_, "link", "set", "lo", "up"});
    // The thread's current namespace is opened before setns, so there is a descriptor to return
    // to.
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int const target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    bool const entered = up.status == 0 && original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) {
        ::close(target);
    }
    if (!entered) {
        if (original_ >= 0) {
            ::close(original_);
        }
        run_plain({"ip", "netns", "del", name_});
        throw std::runtime_error("cannot enter network namespace " + name_);
    }
}

LoopbackNamespace::~LoopbackNamespace() {
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
    run_plain({"ip", "netns", "del", name_});
}

}  // namespace hvtest

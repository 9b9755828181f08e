#include "wrapper/ToolWatchdog.hpp"

// Everything that runs in the watchdog is in this file, built with the attributes it needs (no
// stack guard, no sanitizer checks: see the header). The rest is the caller's side, which runs in
// this process and may use the C library.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wrapper/NativeTool.hpp"

namespace Network_tools {

// Constant-initialised: a tool may start before any dynamic initialisation of this file has run.
constinit tool_watchdog watchdog;

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define HV_THREAD_SANITIZER 1
#endif

// ThreadSanitizer's runtime takes over clone: before the child's function it runs, in the child,
// its own reset for a forked process, on the runtime's state, which here is this process's own
// (the memory is shared), through the thread pointer of the thread that started it. The
// watchdog would corrupt what this process's threads report, and sometimes dies of it at once.
// Built with it, a probe runs without a watchdog, as when one cannot start.
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(HV_THREAD_SANITIZER)
#define HV_DIRECT_SYSCALLS 1

#define HV_WATCHDOG_CODE \
    __attribute__((no_stack_protector, no_sanitize("address", "thread", "undefined"), noinline))

HV_WATCHDOG_CODE long direct_syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) noexcept {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
#else
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

// The kernel's own layout of a signal action, without the C library's translation.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

HV_WATCHDOG_CODE int watch_over(void* argument) noexcept {
    const int channel = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    direct_syscall(SYS_setpgid, 0, 0);
    for (int number = 1; number <= 64; ++number) {
        if (number == SIGKILL || number == SIGSTOP) {
            continue;
        }
        kernel_sigaction action{};
        action.handler = number == SIGHUP || number == SIGINT || number == SIGQUIT ? SIG_IGN : SIG_DFL;
        direct_syscall(SYS_rt_sigaction, number, reinterpret_cast<long>(&action), 0, sizeof action.mask);
    }
    const unsigned long none = 0;
    direct_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
    if (channel > 0) {
        direct_syscall(SYS_close_range, 0, channel - 1, 0);
    }
    if (direct_syscall(SYS_close_range, channel + 1, ~0u, 0) < 0) {
        for (int fd = channel + 1; fd < 4096; ++fd) {  // a kernel without close_range
            direct_syscall(SYS_close, fd);
        }
    }

    int live[pipe_registry::capacity];
    unsigned count = 0;
    int changes[256];
    unsigned held = 0;  // bytes of a change split between two reads
    while (true) {
        // read, not recvfrom: recvfrom takes six arguments and this call passes four, so the
        // address pointers it would write through would be whatever the registers held.
        const long n = direct_syscall(SYS_read, channel, reinterpret_cast<long>(changes) + held,
                                      static_cast<long>(sizeof changes - held));
        if (n == -EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // end of input, or no input to be had any more: this process has gone
        }
        held += static_cast<unsigned>(n);
        const unsigned whole = held / sizeof(int);
        for (unsigned i = 0; i < whole; ++i) {
            const int change = changes[i];
            if (change > 0 && count < pipe_registry::capacity) {
                live[count++] = change;
            } else if (change < 0) {
                for (unsigned j = 0; j < count; ++j) {
                    if (live[j] == -change) {
                        live[j] = live[--count];
                        break;
                    }
                }
            }
        }
        held -= whole * sizeof(int);
        for (unsigned byte = 0; byte < held; ++byte) {
            reinterpret_cast<volatile unsigned char*>(changes)[byte] =
                reinterpret_cast<unsigned char*>(changes)[whole * sizeof(int) + byte];
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        direct_syscall(SYS_kill, -live[i], SIGKILL);
    }
    direct_syscall(SYS_exit_group, 0);
    return 0;
}

// The watchdog's stack: once per process, never freed (the watchdog may outlive this process).
alignas(64) unsigned char watchdog_stack[64 * 1024];
#endif

}  // namespace

void tool_watchdog::start() {
#if HV_DIRECT_SYSCALLS
    std::call_once(started_, [this] {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return;
        }
        // No handler of this process may run in the watchdog before it has set its own.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = ::clone(watch_over, watchdog_stack + sizeof watchdog_stack, CLONE_VM | SIGCHLD,
                                  reinterpret_cast<void*>(static_cast<std::intptr_t>(ends[1])));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(ends[1]);  // the watchdog has descriptors of its own: this closes only ours
        if (pid < 0) {
            ::close(ends[0]);
            return;
        }
        // Also here, so that the group is its own before any tool starts: a SIGKILL of
        // this process's group right after the first start must not reach it.
        ::setpgid(pid, pid);
        pid_.store(pid, std::memory_order_release);
        fd_.store(ends[0], std::memory_order_release);
    });
#endif
}

void tool_watchdog::tell(char change, pid_t group) noexcept {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || group <= 0) {
        return;
    }
    const int record = change == '+' ? group : -group;
    const int saved_errno = errno;
    const char* bytes = reinterpret_cast<const char*>(&record);
    std::size_t left = sizeof record;
    timespec give_up{};
    bool waiting = false;
    while (left > 0) {
        const ssize_t sent = ::send(fd, bytes, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            left -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            retire();  // gone (killed from outside, or retired by another thread meanwhile)
            break;
        }
        // Full: the watchdog is behind. Wait for room, up to the patience; not once the process
        // is ending (the count goes up before the flag is read, and hurry sets the flag before it
        // reads the count: one of the two sees the other).
        waiting_.fetch_add(1);
        if (hurried_.load()) {
            waiting_.fetch_sub(1);
            retire();
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (!waiting) {
            waiting = true;
            const long long patience = patience_ms_.load();
            give_up = now;
            give_up.tv_sec += static_cast<time_t>(patience / 1000);
            give_up.tv_nsec += static_cast<long>(patience % 1000) * 1000000L;
            if (give_up.tv_nsec >= 1000000000L) {
                give_up.tv_sec += 1;
                give_up.tv_nsec -= 1000000000L;
            }
        }
        const long long remaining_ms = (static_cast<long long>(give_up.tv_sec) - now.tv_sec) * 1000 +
                                       (give_up.tv_nsec - now.tv_nsec) / 1000000;
        if (remaining_ms <= 0) {
            waiting_.fetch_sub(1);
            retire();
            break;
        }
        // Also ends when the watchdog is retired meanwhile: its end of the channel closes.
        pollfd room{fd, POLLOUT, 0};
        (void)::poll(&room, 1, static_cast<int>(remaining_ms));
        waiting_.fetch_sub(1);
    }
    errno = saved_errno;
}

void tool_watchdog::hurry() noexcept {
    hurried_.store(true);
    if (waiting_.load() > 0) {
        retire();
    }
}

void tool_watchdog::retire() noexcept {
    // No change is told any more. The descriptor stays open: another thread may be about to
    // send on it, and a number closed here could meanwhile name another file. With the
    // watchdog gone, a send on it fails at once.
    fd_.store(-1, std::memory_order_release);
    const pid_t pid = pid_.exchange(0, std::memory_order_acq_rel);
    if (pid > 0) {
        // SIGKILL, which a stopped process also obeys, ends it before it acts on its list; it
        // is this process's child, reaped here.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace Network_tools

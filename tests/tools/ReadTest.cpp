// Reading the answers of a run: a read that fails every time is told apart from a connected
// receiver's errors, which a flood of ICMP errors can make fail any number of reads in a row.
// Each case runs in a child process under a system-call filter, as a sandbox's policy would
// refuse the call.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox/NativeArch.hpp"
#include "traceroute/Sockets.hpp"

namespace {

using hvtest::native_arch;

// recvmsg fails with `error`: on descriptor `only` alone where it is not negative, else on all.
bool refuse_recvmsg(int error, int only) {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvmsg, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (only >= 0) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(only), 1, 0));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What read_waiting does with a socket of nothing waiting whose every read fails with `error`
// (on that socket alone, or on every socket): "returned", or the text of the error it threw.
std::string read_where_every_read_fails(int error, bool every_socket) {
    int report[2];
    if (::pipe(report) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string outcome;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || !refuse_recvmsg(error, every_socket ? -1 : fd)) {
            outcome = "set-up failed";
        } else {
            try {
                hvprobe::read_waiting(fd, [](const hvprobe::Datagram&) {});
                outcome = "returned";
            } catch (const hvprobe::ToolError& e) {
                outcome = e.what();
            }
        }
        const auto written = ::write(report[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string outcome;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        outcome.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

// A connected raw receiver holds the error of each hard ICMP error about its addresses until
// a read takes it, whatever the ports: under a flood of them every read of a round fails, on
// that socket only. That is no refusal of the call, and the run goes on; a read refused on
// every socket ends the run with the call's error.
TEST(Sockets, EveryReadOfARoundFailingEndsTheRunOnlyWhereTheCallItselfIsRefused) {
    const struct {
        const char* name;
        int error;
        bool every_socket;
        const char* outcome;
    } table[] = {
        {"port unreachables flooding a connected receiver", ECONNREFUSED, false, "returned"},
        {"prohibitions flooding a connected IPv6 receiver", EACCES, false, "returned"},
        {"host unreachables flooding a connected receiver", EHOSTUNREACH, false, "returned"},
        {"recvmsg refused by a policy", EPERM, true, "recvmsg: Operation not permitted"},
        {"recvmsg refused by a policy with EACCES", EACCES, true, "recvmsg: Permission denied"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(read_where_every_read_fails(row.error, row.every_socket), row.outcome) << row.name;
    }
}

}  // namespace

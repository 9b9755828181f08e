// hv-refuse-calls WHAT PROGRAM ARGS...: runs PROGRAM under a system-call filter that refuses
// one kind of call, as a service's policy or a sandboxed kernel would. The filter holds for
// every process PROGRAM starts. WHAT is one of
//   packet-sockets           opening a socket of the packet family fails with EAFNOSUPPORT (a
//                            service whose allowed address families leave it out)
//   socket-filters=ERRNO     attaching a socket filter (setsockopt SOL_SOCKET SO_ATTACH_FILTER)
//                            fails with ERRNO: EPERM (a policy) or ENOPROTOOPT (a kernel that
//                            does not implement them)
//   ipv6-error-queue         asking an IPv6 socket to queue its errors (setsockopt IPPROTO_IPV6
//                            IPV6_RECVERR) fails with ENOPROTOOPT (a kernel without it)

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The architecture of this program's own calls, and so of the programs it runs: a filter that
// named another would refuse nothing, and a test that relies on it would test nothing.
#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
#error "hv-refuse-calls: name this architecture's AUDIT_ARCH value"
#endif

// A call refused: its number, the arguments that must hold these values (their low 32 bits),
// and the error it then fails with.
struct Refusal {
    std::uint32_t call;
    std::vector<std::pair<std::size_t, std::uint32_t>> arguments;
    std::uint32_t error;
};

bool refusal_named(const std::string& what, Refusal& out) {
    if (what == "packet-sockets") {
        out = {SYS_socket, {{0, AF_PACKET}}, EAFNOSUPPORT};
        return true;
    }
    if (what == "ipv6-error-queue") {
        out = {SYS_setsockopt, {{1, IPPROTO_IPV6}, {2, IPV6_RECVERR}}, ENOPROTOOPT};
        return true;
    }
    const std::string filters = "socket-filters=";
    if (what.rfind(filters, 0) == 0) {
        const std::string error = what.substr(filters.size());
        out = {SYS_setsockopt, {{1, SOL_SOCKET}, {2, SO_ATTACH_FILTER}}, 0};
        out.error = error == "EPERM" ? EPERM : error == "ENOPROTOOPT" ? ENOPROTOOPT : 0;
        return out.error != 0;
    }
    return false;
}

// The filter: the refused call with every argument as named fails; anything else, and any
// call of another architecture (not ours to judge), is let be.
std::vector<sock_filter> program_for(const Refusal& r) {
    std::vector<sock_filter> code;
    std::vector<std::size_t> to_allow;  // jumps whose false branch lets the call be
    auto require = [&](std::uint32_t offset, std::uint32_t value) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
        to_allow.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    require(offsetof(seccomp_data, arch), native_arch);
    require(offsetof(seccomp_data, nr), r.call);
    for (const auto& [index, value] : r.arguments) {
        require(static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index), value);
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | r.error));
    const std::size_t allow = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const std::size_t at : to_allow) {
        code[at].jf = static_cast<std::uint8_t>(allow - at - 1);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Refusal refusal;
    if (argc < 3 || !refusal_named(argv[1], refusal)) {
        std::fprintf(stderr,
                     "usage: hv-refuse-calls packet-sockets|socket-filters=EPERM|socket-filters=ENOPROTOOPT|ipv6-error-queue "
                     "PROGRAM ARGS...\n");
        return 2;
    }
    std::vector<sock_filter> code = program_for(refusal);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("hv-refuse-calls: seccomp");
        return 126;
    }
    ::execvp(argv[2], argv + 2);
    std::perror("hv-refuse-calls: exec");
    return 127;
}

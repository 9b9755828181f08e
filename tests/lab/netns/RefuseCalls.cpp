// hv-refuse-calls WHAT PROGRAM ARGS...: runs PROGRAM under a system-call filter that refuses
// some calls, as a service's policy or a sandboxed kernel would. The filter holds for every
// process PROGRAM starts. WHAT is one refusal or several joined by '+', each one of
//   packet-sockets           opening a socket of the packet family fails with EAFNOSUPPORT (a
//                            service whose allowed address families leave it out)
//   socket-filters=ERRNO     attaching a socket filter (setsockopt SOL_SOCKET SO_ATTACH_FILTER)
//                            fails with ERRNO: EPERM (a policy) or ENOPROTOOPT (a kernel that
//                            does not implement them)
//   CALL[=VALUE,...]=ERRNO   CALL fails with ERRNO where its arguments hold the VALUEs (numbers,
//                            decimal or 0x hexadecimal; their low 32 bits) and any call of it
//                            where none are named. CALL and the arguments the VALUEs are, in order:
//                              socket       FAMILY, TYPE, PROTOCOL
//                              setsockopt   LEVEL, OPTNAME   (after the descriptor)
//                              getsockopt   LEVEL, OPTNAME
//                              ioctl        REQUEST
//                              fcntl        CMD
//                              getsockname  (none)
//                              poll         (none) poll and ppoll alike: the C library's poll()
//                                           makes either call, as the architecture has them
//                              recvmsg      (none)
//                              recvfrom     (none) also recv(), which is recvfrom where the
//                                           architecture has no call of its own for it (x86_64)
//                              sendto       (none) also send(), as recv() is recvfrom
//                              sendmsg      (none)
//                              connect      (none)
// ERRNO is EPERM, EACCES, ENOPROTOOPT, EINVAL, ENOTTY, EOPNOTSUPP, EAFNOSUPPORT, ENOSYS, ENOBUFS,
// ENOMEM or EMSGSIZE.
// E.g. `setsockopt=41,23=ENOPROTOOPT+ioctl=0x8921=EPERM`.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

#include "blackbox/NativeArch.hpp"

namespace {

using hvtest::native_arch;

// A call refused: its number, the arguments that must hold these values (their low 32 bits),
// and the error it then fails with.
struct Refusal {
    std::uint32_t call;
    std::vector<std::pair<std::size_t, std::uint32_t>> arguments;
    std::uint32_t error;
};

std::uint32_t error_named(const std::string& name) {
    static const std::pair<const char*, std::uint32_t> errors[] = {
        {"EPERM", EPERM},           {"EACCES", EACCES}, {"ENOPROTOOPT", ENOPROTOOPT},   {"EINVAL", EINVAL},
        {"ENOTTY", ENOTTY},         {"EOPNOTSUPP", EOPNOTSUPP}, {"EAFNOSUPPORT", EAFNOSUPPORT}, {"ENOSYS", ENOSYS},
        {"ENOBUFS", ENOBUFS},       {"ENOMEM", ENOMEM}, {"EMSGSIZE", EMSGSIZE}};
    for (const auto& [known, value] : errors) {
        if (name == known) {
            return value;
        }
    }
    return 0;
}

// The calls that serve what one name refuses: poll is ppoll where the architecture has no
// poll of its own, and the C library may make either.
std::vector<std::uint32_t> poll_calls() {
#ifdef SYS_poll
    return {SYS_poll, SYS_ppoll};
#else
    return {SYS_ppoll};
#endif
}

// CALL[=VALUE,...]=ERRNO: the values are the call's arguments from the first one named. Adds
// a refusal for each call that serves the name.
bool call_refused(const std::string& what, std::vector<Refusal>& out) {
    static const struct {
        const char* name;
        std::vector<std::uint32_t> calls;
        std::size_t first;  // the argument the first value is
        std::size_t values;  // how many may be named
    } calls[] = {{"socket", {SYS_socket}, 0, 3},         {"setsockopt", {SYS_setsockopt}, 1, 2},
                 {"getsockopt", {SYS_getsockopt}, 1, 2}, {"ioctl", {SYS_ioctl}, 1, 1},
                 {"fcntl", {SYS_fcntl}, 1, 1},           {"getsockname", {SYS_getsockname}, 1, 0},
                 {"poll", poll_calls(), 0, 0},           {"recvmsg", {SYS_recvmsg}, 1, 0},
                 {"recvfrom", {SYS_recvfrom}, 1, 0},     {"sendto", {SYS_sendto}, 1, 0},
                 {"sendmsg", {SYS_sendmsg}, 1, 0},       {"connect", {SYS_connect}, 1, 0}};
    const std::size_t name_end = what.find('='), error_at = what.rfind('=');
    if (name_end == std::string::npos) {
        return false;
    }
    for (const auto& c : calls) {
        if (what.compare(0, name_end, c.name) != 0) {
            continue;
        }
        Refusal refusal{0, {}, error_named(what.substr(error_at + 1))};
        if (error_at > name_end) {
            const std::string values = what.substr(name_end + 1, error_at - name_end - 1) + ",";
            for (std::size_t at = 0, comma; (comma = values.find(',', at)) != std::string::npos; at = comma + 1) {
                char* end = nullptr;
                const std::string value = values.substr(at, comma - at);
                const unsigned long number = std::strtoul(value.c_str(), &end, 0);
                if (value.empty() || *end != '\0' || refusal.arguments.size() == c.values) {
                    return false;
                }
                refusal.arguments.emplace_back(c.first + refusal.arguments.size(), static_cast<std::uint32_t>(number));
            }
        }
        for (const std::uint32_t call : c.calls) {
            refusal.call = call;
            out.push_back(refusal);
        }
        return refusal.error != 0;
    }
    return false;
}

bool refusal_named(const std::string& what, std::vector<Refusal>& out) {
    if (what == "packet-sockets") {
        out.push_back({SYS_socket, {{0, AF_PACKET}}, EAFNOSUPPORT});
        return true;
    }
    const std::string filters = "socket-filters=";
    if (what.rfind(filters, 0) == 0) {
        const std::string error = what.substr(filters.size());
        out.push_back({SYS_setsockopt, {{1, SOL_SOCKET}, {2, SO_ATTACH_FILTER}}, 0});
        out.back().error = error == "EPERM" ? EPERM : error == "ENOPROTOOPT" ? ENOPROTOOPT : 0;
        return out.back().error != 0;
    }
    return call_refused(what, out);
}

// The filter: a call refused with every argument as named fails; anything else, and any call
// of another architecture (not ours to judge), is let be. Each refusal is a block of its own
// whose failed comparisons go on to the next one.
std::vector<sock_filter> program_for(const std::vector<Refusal>& refusals) {
    std::vector<sock_filter> code;
    std::vector<std::size_t> to_next;  // jumps whose false branch goes to the next block
    auto require = [&](std::uint32_t offset, std::uint32_t value) {
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
        to_next.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    auto next_block = [&] {
        for (const std::size_t at : to_next) {
            code[at].jf = static_cast<std::uint8_t>(code.size() - at - 1);
        }
        to_next.clear();
    };
    require(offsetof(seccomp_data, arch), native_arch);
    const std::size_t foreign = to_next.back();
    to_next.clear();
    for (const Refusal& r : refusals) {
        require(offsetof(seccomp_data, nr), r.call);
        for (const auto& [index, value] : r.arguments) {
            require(static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index), value);
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | r.error));
        next_block();
    }
    code[foreign].jf = static_cast<std::uint8_t>(code.size() - foreign - 1);
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Refusal> refusals;
    bool named = argc >= 3;
    for (std::string what = named ? argv[1] : ""; named;) {
        const std::size_t plus = what.find('+');
        named = refusal_named(what.substr(0, plus), refusals);
        if (plus == std::string::npos) {
            break;
        }
        what.erase(0, plus + 1);
    }
    if (!named) {
        std::fprintf(stderr,
                     "usage: hv-refuse-calls WHAT[+WHAT...] PROGRAM ARGS...\n"
                     "  WHAT: packet-sockets | socket-filters=ERRNO | CALL[=VALUE,...]=ERRNO\n");
        return 2;
    }
    std::vector<sock_filter> code = program_for(refusals);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("hv-refuse-calls: seccomp");
        return 126;
    }
    ::execvp(argv[2], argv + 2);
    std::perror("hv-refuse-calls: exec");
    return 127;
}

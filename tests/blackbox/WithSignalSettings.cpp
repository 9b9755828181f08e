// Runs a program with signal settings that a careless parent may pass on:
//
//   with_signal_settings [ignore=N | block=N]... -- PROGRAM [ARG...]
//
// ignore=N starts PROGRAM with signal N ignored, block=N with it blocked; both survive the exec.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    sigset_t blocked;
    sigemptyset(&blocked);
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strncmp(argv[i], "ignore=", 7) == 0) {
            std::signal(std::atoi(argv[i] + 7), SIG_IGN);
        } else if (std::strncmp(argv[i], "block=", 6) == 0) {
            sigaddset(&blocked, std::atoi(argv[i] + 6));
        } else {
            std::fprintf(stderr, "with_signal_settings: unknown setting %s\n", argv[i]);
            return 125;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: with_signal_settings [ignore=N | block=N]... -- PROGRAM [ARG...]\n");
        return 125;
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    execv(argv[i + 1], argv + i + 1);
    std::perror("with_signal_settings: exec");
    return 127;
}

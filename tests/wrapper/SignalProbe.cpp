// Starts a slow native command, announces its process group, then waits for its output:
// the test sends a signal while it waits.
#include "wrapper/NativeTool.hpp"
#include "wrapper/Signals.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    Network_tools::register_handlers();
    std::string command = argc > 1 ? argv[1] : "sleep 30";
    auto handle = Network_tools::launch_bash_command(command, Network_tools::pipes);
    if (!handle) {
        return 2;
    }
    std::printf("%d\n", static_cast<int>(handle->pid()));
    std::fflush(stdout);
    if (argc > 2 && std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    }
    int status = -1;
    Network_tools::parse_bash_command_output(std::move(handle), status);
    return 0;
}

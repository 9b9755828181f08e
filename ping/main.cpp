// The ping program: one ping measurement per process.
#include "ping/Wrapper.hpp"
#include "wrapper/EntryPoint.hpp"
#include "wrapper/Program.hpp"

int main(int argc, char** argv) {
    Network_tools::program() = {"Ping", ""};
    return Network_tools::run_wrapper_program<Network_tools::Ping::Wrapper>(argc, argv);
}

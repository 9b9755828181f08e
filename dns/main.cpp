// The dig program: one DNS query per process.
#include "dns/Dig/Wrapper.hpp"
#include "wrapper/EntryPoint.hpp"
#include "wrapper/Program.hpp"

int main(int argc, char** argv) {
    Network_tools::program() = {"Dig", "1.16.7.1"};
    return Network_tools::run_wrapper_program<Network_tools::Dig::Wrapper>(argc, argv);
}

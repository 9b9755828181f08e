// The traceroute program: one trace per process.
#include "traceroute/Wrapper.hpp"
#include "wrapper/EntryPoint.hpp"
#include "wrapper/Program.hpp"

int main(int argc, char** argv) {
    Network_tools::program() = {"Traceroute", ""};
    return Network_tools::run_wrapper_program<Network_tools::Traceroute::Wrapper>(argc, argv);
}

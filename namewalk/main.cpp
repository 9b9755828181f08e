// The namewalk program: one level-by-level resolution per process.
#include "namewalk/walk/Wrapper.hpp"
#include "wrapper/EntryPoint.hpp"
#include "wrapper/Program.hpp"

int main(int argc, char** argv) {
    Network_tools::program() = {"Namewalk", "1.16.7.2"};
    return Network_tools::run_wrapper_program<Network_tools::Namewalk::Wrapper>(argc, argv);
}

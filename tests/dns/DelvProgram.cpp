// The delv wrapper on its own, from the command line, for black-box tests of its run: no
// program of the suite builds it this way, but its command-line path and its exits are the
// same as in the dig run.
#include "dns/Delv/Wrapper.hpp"
#include "wrapper/EntryPoint.hpp"
#include "wrapper/Program.hpp"

int main(int argc, char** argv) {
    using namespace Network_tools;
    program() = {"Dig", "1.16.7.1"};
    register_handlers();
    Logger logger;
    std::string output;
    int status = 0;
    try {
        Delv::Wrapper wrapper(argc, argv, logger, "");
        wrapper.input_sanity_check();
        output = wrapper.run();
    } catch (const exception& e) {
        status = detail::report_exception(e, logger, output);
    }
    detail::print_output(output);
    return status;
}

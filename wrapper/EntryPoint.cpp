#include "wrapper/EntryPoint.hpp"

#include <cstdlib>

namespace Network_tools {
namespace detail {

int report_exception(const exception& e, Logger& logger, std::string& output) {
    if (e.error_code() == 0 && dynamic_cast<const help_or_version*>(&e) != nullptr) {
        output = e.what();
        return 0;
    }
    // Any other exception, including a framework error (code 0) that its tool failed to
    // convert, is a failure: it must never be printed as if it were help text.
    logger.write(level_t::error, "ERROR", e.what());
    if (e.error_code() != 0 && e.need_JSON_output()) {
        output = e.error_message();
    }
    return 1;
}

void last_chance(const std::exception& e) {
    std::cerr << "Caught exception: " << e.what() << std::endl;
    pipes.stop_all();
    std::_Exit(1);
}

void print_output(const std::string& output) {
    if (output.empty()) {
        return;
    }
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
}

}  // namespace detail
}  // namespace Network_tools

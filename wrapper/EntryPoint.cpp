#include "wrapper/EntryPoint.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Network_tools {
namespace detail {

void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor is this one: every lower one is open by now.
            (void)::open("/dev/null", O_RDONLY);
        }
    }
}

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

bool print_output(const std::string& output) {
    if (output.empty()) {
        return true;
    }
    errno = 0;
    const bool written =
        std::fwrite(output.data(), 1, output.size(), stdout) == output.size() && std::fflush(stdout) == 0;
    if (!written) {
        const int number = errno != 0 ? errno : EIO;
        std::cerr << "Fatal error: Cannot write to standard output: " << errno_text(number) << std::endl;
    }
    return written;
}

}  // namespace detail
}  // namespace Network_tools

// The "hostname.bind" query of the last server asked.
#include "namewalk/Wrapper.hpp"

namespace Network_tools::Namewalk {

void Wrapper::query_hostname_BIND(Dig::Parameters&) {
    if ((parameters.query_flags & Parameters::hostname_bind_flag) == 0) {
        logger->write(level_t::debug, get_log_tag_prefix(), "Hostname bind not enabled");
    }
}

}  // namespace Network_tools::Namewalk

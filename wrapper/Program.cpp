/*
 * Holds the single program_t of the process, created on the first call to program().
 */
#include "wrapper/Program.hpp"

namespace Network_tools {

program_t& program() {
    static program_t current;
    return current;
}

}  // namespace Network_tools

#pragma once

namespace Network_tools {

// Installs sig_handler for SIGSEGV, SIGABRT and SIGTERM, in that order.
// Throws std::runtime_error "Cannot set action to SIG... (errno=N)" when one cannot be installed.
void register_handlers();

// Stops every listed native command, writes the signal's word on standard error and
// ends the process with status 1.
void sig_handler(int signal_number);

}  // namespace Network_tools

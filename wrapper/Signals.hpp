#pragma once

namespace Network_tools {

// Puts back what a parent may have left that would break a run (SIGCHLD ignored, so that
// no child's status could be read; the handled signals or SIGCHLD blocked), then installs
// sig_handler for SIGSEGV, SIGABRT and SIGTERM, in that order, and stop_and_reraise for
// SIGINT, SIGHUP and SIGQUIT unless the process was started with that signal ignored (a
// command run in the background or under a hang-up guard stays out of their reach).
// Throws std::runtime_error "Cannot set action to SIG... (errno=N)" when one cannot be installed.
void register_handlers();

// Stops every listed native command, writes the signal's word on standard error and
// ends the process with status 1.
void sig_handler(int signal_number);

// Stops every listed native command, then ends the process by the same signal at its
// default action, so that the caller sees it ended by that signal; nothing is written.
void stop_and_reraise(int signal_number);

}  // namespace Network_tools

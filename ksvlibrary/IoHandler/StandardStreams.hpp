#pragma once

namespace KsvLibrary::IoHandler {

// Called first in main, before anything opens a file or a socket.
//
// A descriptor 0, 1 or 2 that is closed at start would be the next one handed out: the test
// socket would take it, and the result document or the log would go to the peer. Each closed
// one is therefore filled before anything else is opened:
// - standard input and output by the read end of an empty pipe whose write end is closed, so
//   that they behave as closed descriptors do for this program: standard input reports an end
//   without data, and a write of the document fails, which the run reports;
// - standard error by the null device, which takes every log line and drops it: a caller that
//   closed it wants no log, and a log line that cannot be written must not cost the
//   measurement. Where the null device cannot be opened it gets a pipe's read end too.
//
// A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the
// process by SIGPIPE, so that the failure is reported like any other.
void GuardStandardStreams() noexcept;

}  // namespace KsvLibrary::IoHandler

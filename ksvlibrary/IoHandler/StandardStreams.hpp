#pragma once

namespace KsvLibrary::IoHandler {

// Called first in main, before anything opens a file or a socket.
//
// A descriptor 0, 1 or 2 that is closed at start would be the next one handed out: the test
// socket would take it, and the result document or the log would go to the peer. Each closed
// one is therefore taken by the read end of an empty pipe whose write end is closed, so it
// behaves as a closed descriptor does for this program: a write fails, and standard input
// reports an end without data.
//
// A write to a pipe or socket whose reader has gone fails with EPIPE instead of ending the
// process by SIGPIPE, so that the failure is reported like any other.
void GuardStandardStreams() noexcept;

}  // namespace KsvLibrary::IoHandler

#pragma once

#include "transport/TransportTestResult.hpp"

#include "ksvlibrary/Networking/XReceiveError.hpp"

#include <string>

namespace Transport {

// Records a failed receive in `result` (its error code and details) and returns the text of
// the client error that reports it.
std::string RecordReceiveFailure(TransportTestResult& result, KsvLibrary::Networking::XReceiveError const& error);

// The received data cannot be kept: memory ran out while receiving, or while its Base64 text
// or the document holding it was made, or it is larger than a Base64 text can be. The data
// is dropped and its memory given back; its size and the timings stay, and the receive is
// recorded as failed for want of memory, whatever it ended with before. Returns the text of
// the client error that reports it.
std::string DropReceivedData(TransportTestResult& result);

}  // namespace Transport
